// Import: prices or trades from a CSV file or from rows pasted from a
// spreadsheet. The preview shows the rows with their problems (of a large
// file, the first rows and the first rows with problems); the import itself
// keeps all rows or none.
import { html, nothing, live } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { api } from '../page/requests.js';
import { toast, announce } from '../page/live.js';
import { count } from '../page/format.js';
import { errorBox } from '../page/controls.js';
import { previewTable, decimalChoice, outcome, summary } from './import-preview.js';
import { DATE_FORMS, DATE_ORDERS, dateChoice } from './import-dates.js';

// The engine takes at most this much text in one import.
const MAX_BYTES = 8 * 1024 * 1024;

export function draft() {
  return ui.importDraft || (ui.importDraft = { kind: 'auto', separator: 'auto', decimal: 'auto', dateOrder: 'auto', known: 'skip', pasted: '', file: null });
}

// What is sent to path: the file when one was chosen, else the pasted rows, as
// the body itself; the options go in the query.
function request(path) {
  const d = draft();
  const text = d.file ? d.file.text : d.pasted;
  const query = new URLSearchParams({ kind: d.kind, separator: d.separator, decimal: d.decimal, dateOrder: d.dateOrder, known: d.known });
  return { target: `${path}?${query}`, text, body: new Blob([text], { type: `${d.file ? 'text/csv' : 'text/plain'};charset=utf-8` }) };
}

function forget() {
  ui.importPreview = null;
  ui.errors.import = [];
}

async function chooseFile(input) {
  const file = input.files && input.files[0];
  const d = draft();
  forget();
  ui.importResult = null;
  if (!file) {
    d.file = null;
    render();
    return;
  }
  if (file.size > MAX_BYTES) {
    d.file = null;
    ui.errors.import = [`${file.name} is ${(file.size / 1024 / 1024).toFixed(1)} MB; at most 8 MB can be imported at once. Split the file.`];
    render();
    return;
  }
  try {
    // Refuse text that is not UTF-8 rather than importing replacement characters.
    const text = new TextDecoder('utf-8', { fatal: true }).decode(await file.arrayBuffer());
    d.file = { name: file.name, size: file.size, text };
  } catch {
    d.file = null;
    ui.errors.import = [`${file.name} is not UTF-8 text. Save it as CSV UTF-8 and choose it again.`];
  }
  render();
}

// The engine counts the text's bytes as they are sent.
function tooLarge(body) {
  if (body.size <= MAX_BYTES) return null;
  return `These rows take ${(body.size / 1024 / 1024).toFixed(1)} MB to send; at most 8 MB can be imported at once. Split them.`;
}

export async function preview() {
  const { target, text, body } = request('/api/import/preview');
  const refused = !text.trim() ? 'Choose a file or paste rows first.' : tooLarge(body);
  if (refused) {
    ui.errors.import = [refused];
    render();
    announce(refused);
    return;
  }
  ui.importBusy = true;
  render();
  try {
    ui.importPreview = await api(target, body);
    ui.importPage = 0;
    ui.errors.import = [];
  } catch (err) {
    ui.importPreview = null;
    ui.errors.import = err.messages;
  } finally {
    ui.importBusy = false;
  }
  render();
  announce(ui.importPreview ? outcome(ui.importPreview) : ui.errors.import.join(' '));
}

async function runImport() {
  ui.importBusy = true;
  render();
  try {
    const { target, body } = request('/api/import');
    const result = await api(target, body);
    ui.overview = result.overview;
    ui.importResult = result.message;
    ui.importDraft = null;
    forget();
    toast(result.message);
  } catch (err) {
    ui.errors.import = err.messages;
    announce(err.messages.join(' '));
  } finally {
    ui.importBusy = false;
  }
  render();
}

function select(label, value, options, onchange) {
  const changed = (e) => {
    onchange(e.target.value);
    forget();
    render();
  };
  return html`<label class="field">${label}<select aria-label=${label} @change=${changed}>${options.map(([v, text]) => html`<option value=${v} .selected=${v === value}>${text}</option>`)}</select></label>`;
}

function pastedRows(d) {
  const typed = (e) => {
    d.pasted = e.target.value;
    if (!ui.importPreview) return;
    // The preview no longer matches the rows: it goes (the field and its caret stay).
    forget();
    render();
  };
  return html`<label class="field grow">Or paste rows<textarea class="paste" rows="8" spellcheck="false" aria-label="Pasted rows" placeholder=${'Date\tType\tItem\tQuantity\tUnit price\n2025-03-01\tbuy\tDriftsand\t10\t2.50'} .value=${live(d.pasted)} @input=${typed}></textarea></label>`;
}

export function renderImport() {
  const d = draft();
  const p = ui.importPreview;
  const pasteInstead = () => {
    d.file = null;
    forget();
    render();
  };
  // Unavailable rather than disabled while busy, so the keyboard stays on the button pressed.
  const blocked = ui.importBusy || !(p && p.ok);
  return html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Import</h1><p>Prices or transactions from a CSV file or from rows pasted from a spreadsheet. The first line names the columns: for transactions Date, Type (buy, sell or craft), Item, Quantity, Unit price and optionally Fee (the Transactions export reads back as it is; a craft names the item its recipe makes, how many times it was crafted, and no unit price); for prices Item, Price and/or Sell price, and optionally Date. Items must exist already. Trades the log holds already are recognised and left out unless you choose otherwise.</p><p>${DATE_FORMS}</p></div></div>
    ${ui.importResult ? html`<div class="card import-result"><strong>Imported. </strong>${ui.importResult}</div>` : nothing}
    <div class="card">
      <div class="form-row">
        ${select('Rows hold', d.kind, [['auto', 'Tell from the first line'], ['transactions', 'Transactions'], ['prices', 'Prices']], (v) => { d.kind = v; })}
        ${select('Separator', d.separator, [['auto', 'Detect'], [',', 'Comma'], [';', 'Semicolon'], ['\t', 'Tab']], (v) => { d.separator = v; })}
        ${select('Decimal mark', d.decimal, [['auto', 'Detect'], ['.', 'Point (12.50)'], [',', 'Comma (12,50)']], (v) => { d.decimal = v; })}
        ${select('Date order', d.dateOrder, DATE_ORDERS, (v) => { d.dateOrder = v; })}
        ${select('Trades already in the log', d.known, [['skip', 'Leave them out'], ['keep', 'Import them again']], (v) => { d.known = v; })}
      </div>
      <div class="form-row"><label class="field grow">CSV file<input type="file" accept=".csv,.tsv,.txt,text/csv,text/plain" aria-label="CSV file" @change=${(e) => chooseFile(e.target)}></label></div>
      ${d.file
        ? html`<p>Using ${d.file.name} (${count(Math.ceil(d.file.size / 1024))} KB). <button type="button" class="button small ghost" @click=${pasteInstead}>Use pasted rows instead</button></p>`
        : pastedRows(d)}
      <div class="form-row">
        <button type="button" class="button" data-key="import:preview" aria-disabled=${ui.importBusy ? 'true' : nothing} @click=${() => ui.importBusy || preview()}>Preview</button>
        <button type="button" class="button primary" data-key="import:run" aria-disabled=${blocked ? 'true' : nothing} title="Preview first; every row must be right" @click=${() => blocked || runImport()}>Import</button>
      </div>
      ${errorBox('import')}
      ${p ? summary(p) : nothing}
      ${p && p.decimal === null ? decimalChoice(p) : nothing}
      ${p && p.dateOrder === null && p.dateAmbiguous.length ? dateChoice(p, () => preview()) : nothing}
    </div>
    ${p ? previewTable(p) : nothing}`;
}
