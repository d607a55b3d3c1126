// Import: prices or trades from a CSV file or from rows pasted from a
// spreadsheet. The preview shows the rows with their problems (of a large
// file, the first rows and the first rows with problems); the import itself
// keeps all rows or none.
import { ui, render, h, api, toast, announce, count, errorBox, scroller } from '../shared.js';
import { DATE_FORMS, DATE_ORDERS, dateChoice, dateOrderText } from './import-dates.js';

// The engine takes at most this much text in one import.
const MAX_BYTES = 8 * 1024 * 1024;
const PAGE_ROWS = 200;
const KIND_LABEL = { prices: 'prices', transactions: 'transactions' };
const SEPARATOR_LABEL = { ',': 'comma', ';': 'semicolon', '\t': 'tab' };

function draft() {
  return ui.importDraft || (ui.importDraft = { kind: 'auto', separator: 'auto', decimal: 'auto', dateOrder: 'auto', pasted: '', file: null });
}

// What is sent to path: the file when one was chosen, else the pasted rows, as
// the body itself; the options go in the query.
function request(path) {
  const d = draft();
  const text = d.file ? d.file.text : d.pasted;
  const query = new URLSearchParams({ kind: d.kind, separator: d.separator, decimal: d.decimal, dateOrder: d.dateOrder });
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

async function preview() {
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
  return h(
    'label',
    { class: 'field' },
    label,
    h('select', { 'aria-label': label, onchange: (e) => { onchange(e.target.value); forget(); render(); } }, options.map(([v, text]) => h('option', { value: v, selected: v === value }, text))),
  );
}

function previewTable(p) {
  const width = Math.max(p.header.length, ...p.rows.map((r) => r.cells.length));
  const onlyBad = Boolean(ui.importOnlyProblems);
  const rows = onlyBad ? p.rows.filter((r) => r.problems.length) : p.rows;
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_ROWS));
  const page = Math.min(ui.importPage || 0, pages - 1);
  const shown = rows.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS);
  const turn = (to) => {
    ui.importPage = to;
    render();
    announce(`Rows ${count(to * PAGE_ROWS + 1)} to ${count(Math.min((to + 1) * PAGE_ROWS, rows.length))} of ${count(rows.length)}`);
  };
  const body = shown.map((r) =>
    h(
      'tr',
      { class: r.problems.length ? 'bad' : null },
      h('td', { class: 'num muted' }, String(r.line)),
      Array.from({ length: width }, (_, i) => h('td', { class: 'cell' }, r.cells[i] ?? '')),
      h('td', { class: r.problems.length ? 'neg' : 'pos' }, r.problems.length ? r.problems.join(' ') : 'OK'),
    ),
  );
  const pager =
    pages > 1
      ? h(
          'div',
          { class: 'preview-pager' },
          h('button', { type: 'button', class: 'button small', 'aria-disabled': page === 0 ? 'true' : null, onclick: () => { if (page > 0) turn(page - 1); } }, 'Previous'),
          h('span', { class: 'muted' }, `Rows ${count(page * PAGE_ROWS + 1)}–${count(page * PAGE_ROWS + shown.length)} of ${count(rows.length)}`),
          h('button', { type: 'button', class: 'button small', 'aria-disabled': page === pages - 1 ? 'true' : null, onclick: () => { if (page < pages - 1) turn(page + 1); } }, 'Next'),
        )
      : null;
  return h(
    'div',
    { class: 'card flush' },
    h(
      'div',
      { class: 'toolbar' },
      h('label', { class: 'check' }, h('input', { type: 'checkbox', checked: onlyBad, onchange: (e) => { ui.importOnlyProblems = e.target.checked; ui.importPage = 0; render(); } }), 'Only rows with problems'),
      pager,
    ),
    p.rows.length < p.rowCount
      ? h('p', { class: 'muted preview-cut' }, `Every one of the ${count(p.rowCount)} rows was checked; shown are the first ${count(Math.min(p.rows.length, 1000))} and the first rows with problems.`)
      : null,
    scroller(h(
      'div',
      { class: 'table-wrap' },
      h(
        'table',
        { class: 'import-preview', 'aria-label': 'Import preview' },
        h('thead', null, h('tr', null, h('th', { class: 'num' }, 'Line'), Array.from({ length: width }, (_, i) => h('th', null, p.header[i] || `Column ${i + 1}`)), h('th', null, 'Problems'))),
        h('tbody', null, body.length ? body : h('tr', null, h('td', { class: 'empty', colspan: width + 2 }, 'No row has a problem.'))),
      ),
    )),
  );
}

function described(p) {
  return `${count(p.rowCount)} row${p.rowCount === 1 ? '' : 's'} of ${KIND_LABEL[p.kind]}, separated by ${SEPARATOR_LABEL[p.separator]}, ${decimalText(p)}${dateOrderText(p)}`;
}
function problems(p) {
  return `${count(p.badRows)} row${p.badRows === 1 ? ' has' : 's have'} problems. Nothing is imported until every row is right.`;
}
function ready(p) {
  return `Ready: importing adds ${count(p.adds)} ${p.kind === 'prices' ? `price${p.adds === 1 ? '' : 's'}` : `transaction${p.adds === 1 ? '' : 's'}`}.`;
}
// What the preview says, in one announcement.
function outcome(p) {
  return [described(p), ...p.errors, p.badRows ? problems(p) : p.ok ? ready(p) : ''].filter(Boolean).join('. ');
}

function summary(p) {
  const what = described(p);
  const lines = [h('p', null, what)];
  if (p.unused.length) lines.push(h('p', { class: 'muted' }, `Columns not read: ${p.unused.join(', ')}.`));
  if (p.errors.length) lines.push(h('div', { class: 'errors' }, h('ul', null, p.errors.map((m) => h('li', null, m)))));
  if (p.badRows) lines.push(h('p', { class: 'neg' }, problems(p)));
  else if (p.ok) lines.push(h('p', { class: 'pos' }, ready(p)));
  return lines;
}

export function renderImport(panel) {
  const d = draft();
  const p = ui.importPreview;
  panel.append(
    h('div', { class: 'panel-head' }, h('div', null, h('h1', null, 'Import'), h('p', null, 'Prices or transactions from a CSV file or from rows pasted from a spreadsheet. The first line names the columns: for transactions Date, Type (buy or sell), Item, Quantity, Unit price and optionally Fee (the Transactions export reads back as it is); for prices Item, Price and/or Sell price, and optionally Date. Items must exist already.'), h('p', null, DATE_FORMS))),
  );
  if (ui.importResult) panel.append(h('div', { class: 'card import-result' }, h('strong', null, 'Imported. '), ui.importResult));
  const fileInput = h('input', { type: 'file', accept: '.csv,.tsv,.txt,text/csv,text/plain', 'aria-label': 'CSV file', onchange: (e) => chooseFile(e.target) });
  panel.append(
    h(
      'div',
      { class: 'card' },
      h(
        'div',
        { class: 'form-row' },
        select('Rows hold', d.kind, [['auto', 'Tell from the first line'], ['transactions', 'Transactions'], ['prices', 'Prices']], (v) => { d.kind = v; }),
        select('Separator', d.separator, [['auto', 'Detect'], [',', 'Comma'], [';', 'Semicolon'], ['\t', 'Tab']], (v) => { d.separator = v; }),
        select('Decimal mark', d.decimal, [['auto', 'Detect'], ['.', 'Point (12.50)'], [',', 'Comma (12,50)']], (v) => { d.decimal = v; }),
        select('Date order', d.dateOrder, DATE_ORDERS, (v) => { d.dateOrder = v; }),
      ),
      h('div', { class: 'form-row' }, h('label', { class: 'field grow' }, 'CSV file', fileInput)),
      d.file
        ? h('p', null, `Using ${d.file.name} (${count(Math.ceil(d.file.size / 1024))} KB). `, h('button', { type: 'button', class: 'button small ghost', onclick: () => { d.file = null; forget(); render(); } }, 'Use pasted rows instead'))
        : h(
            'label',
            { class: 'field grow' },
            'Or paste rows',
            h('textarea', {
              class: 'paste',
              rows: 8,
              spellcheck: 'false',
              'aria-label': 'Pasted rows',
              placeholder: 'Date\tType\tItem\tQuantity\tUnit price\n2025-03-01\tbuy\tDriftsand\t10\t2.50',
              value: d.pasted,
              oninput: (e) => {
                d.pasted = e.target.value;
                if (!ui.importPreview) return;
                // The preview no longer matches the rows; drop it and keep the caret where it was.
                const caret = e.target.selectionStart;
                forget();
                render();
                const again = document.querySelector('#panel-import textarea.paste');
                if (again) again.setSelectionRange(caret, caret);
              },
            }),
          ),
      h(
        'div',
        { class: 'form-row' },
        // Unavailable rather than disabled while busy, so the keyboard stays on the button pressed.
        h('button', { type: 'button', class: 'button', 'data-key': 'import:preview', 'aria-disabled': ui.importBusy ? 'true' : null, onclick: () => ui.importBusy || preview() }, 'Preview'),
        h('button', { type: 'button', class: 'button primary', 'data-key': 'import:run', 'aria-disabled': ui.importBusy || !(p && p.ok) ? 'true' : null, onclick: () => ui.importBusy || !(p && p.ok) || runImport(), title: 'Preview first; every row must be right' }, 'Import'),
      ),
      errorBox('import'),
      p ? summary(p) : null,
      p && p.decimal === null ? decimalChoice(p) : null,
      p && p.dateOrder === null && p.dateAmbiguous.length ? dateChoice(p, () => preview()) : null,
    ),
  );
  if (p) panel.append(previewTable(p));
}

// Numbers that read two ways ("1,000": one, or a thousand): the engine does
// not guess, so the user says which mark is the decimal one, seeing both readings.
function decimalChoice(p) {
  const d = draft();
  const choose = (mark) => {
    d.decimal = mark;
    preview();
  };
  const cells = p.ambiguous.flatMap((a) =>
    a.cells.map((c) => h('tr', null, h('td', null, a.column), h('td', { class: 'num' }, String(c.line)), h('td', { class: 'cell' }, c.text), h('td', { class: 'num' }, c.point), h('td', { class: 'num' }, c.comma))),
  );
  const more = p.ambiguous.filter((a) => a.count > a.cells.length).map((a) => `${count(a.count - a.cells.length)} more in ${a.column}`);
  return h(
    'div',
    { class: 'decimal-choice' },
    h('p', null, h('strong', null, 'Which mark is the decimal one? '), 'These numbers mean different amounts with a decimal point or a decimal comma, so nothing is imported until you choose.'),
    cells.length
      ? h(
          'div',
          { class: 'table-wrap' },
          h(
            'table',
            { class: 'import-preview', 'aria-label': 'Numbers that read two ways' },
            h('thead', null, h('tr', null, h('th', null, 'Column'), h('th', { class: 'num' }, 'Line'), h('th', null, 'As written'), h('th', { class: 'num' }, 'With a decimal point'), h('th', { class: 'num' }, 'With a decimal comma'))),
            h('tbody', null, cells),
          ),
        )
      : null,
    more.length ? h('p', { class: 'muted' }, `And ${more.join(', ')}.`) : null,
    h(
      'div',
      { class: 'form-row' },
      h('button', { type: 'button', class: 'button', onclick: () => ui.importBusy || choose('.') }, 'Decimal point (12.50)'),
      h('button', { type: 'button', class: 'button', onclick: () => ui.importBusy || choose(',') }, 'Decimal comma (12,50)'),
    ),
  );
}

function decimalText(p) {
  if (p.decimal === null) return 'decimal mark not chosen yet';
  const from = p.decimalFrom ? ` (as in "${p.decimalFrom.text}", ${p.decimalFrom.column} on line ${p.decimalFrom.line})` : '';
  return `decimal mark "${p.decimal}"${from}`;
}
