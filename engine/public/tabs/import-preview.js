// The Import tab's preview: the rows as the engine read them, with their problems, a page of
// them at a time, and the choice of decimal mark when numbers read two ways.
import { html, nothing } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { announce } from '../page/live.js';
import { count } from '../page/format.js';
import { draft, preview } from './import.js';
import { dateOrderText } from './import-dates.js';

const PAGE_ROWS = 200;
const KIND_LABEL = { prices: 'prices', transactions: 'transactions' };
const SEPARATOR_LABEL = { ',': 'comma', ';': 'semicolon', '\t': 'tab' };

export function previewTable(p) {
  const width = Math.max(p.header.length, ...p.rows.map((r) => r.cells.length));
  const onlyBad = Boolean(ui.importOnlyProblems);
  const rows = onlyBad ? p.rows.filter((r) => r.problems.length) : p.rows;
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_ROWS));
  const page = Math.min(ui.importPage || 0, pages - 1);
  const shown = rows.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS);
  const columns = Array.from({ length: width }, (_, i) => i);
  const turn = (to) => {
    ui.importPage = to;
    render();
    announce(`Rows ${count(to * PAGE_ROWS + 1)} to ${count(Math.min((to + 1) * PAGE_ROWS, rows.length))} of ${count(rows.length)}`);
  };
  const row = (r) => html`<tr class=${r.problems.length ? 'bad' : nothing}>
    <td class="num muted">${String(r.line)}</td>
    ${columns.map((i) => html`<td class="cell" dir="auto">${r.cells[i] ?? ''}</td>`)}
    <td class=${r.problems.length ? 'neg' : 'pos'}>${r.problems.length ? r.problems.join(' ') : 'OK'}</td>
  </tr>`;
  const pager = pages > 1
    ? html`<div class="preview-pager">
        <button type="button" class="button small" aria-disabled=${page === 0 ? 'true' : nothing} @click=${() => { if (page > 0) turn(page - 1); }}>Previous</button>
        <span class="muted">Rows ${count(page * PAGE_ROWS + 1)}–${count(page * PAGE_ROWS + shown.length)} of ${count(rows.length)}</span>
        <button type="button" class="button small" aria-disabled=${page === pages - 1 ? 'true' : nothing} @click=${() => { if (page < pages - 1) turn(page + 1); }}>Next</button>
      </div>`
    : nothing;
  const onlyProblems = (e) => {
    ui.importOnlyProblems = e.target.checked;
    ui.importPage = 0;
    render();
  };
  return html`<div class="card flush">
    <div class="toolbar"><label class="check"><input type="checkbox" .checked=${onlyBad} @change=${onlyProblems}>Only rows with problems</label>${pager}</div>
    ${p.rows.length < p.rowCount ? html`<p class="muted preview-cut">Every one of the ${count(p.rowCount)} rows was checked; shown are the first ${count(Math.min(p.rows.length, 1000))} and the first rows with problems.</p>` : nothing}
    <div class="table-wrap"><table class="import-preview" aria-label="Import preview">
      <thead><tr><th class="num">Line</th>${columns.map((i) => html`<th>${p.header[i] || `Column ${i + 1}`}</th>`)}<th>Problems</th></tr></thead>
      <tbody>${shown.length ? shown.map(row) : html`<tr><td class="empty" colspan=${width + 2}>No row has a problem.</td></tr>`}</tbody>
    </table></div>
  </div>`;
}

function decimalText(p) {
  if (p.decimal === null) return 'decimal mark not chosen yet';
  const from = p.decimalFrom ? ` (as in "${p.decimalFrom.text}", ${p.decimalFrom.column} on line ${p.decimalFrom.line})` : '';
  return `decimal mark "${p.decimal}"${from}`;
}
function described(p) {
  return `${count(p.rowCount)} row${p.rowCount === 1 ? '' : 's'} of ${KIND_LABEL[p.kind]}, separated by ${SEPARATOR_LABEL[p.separator]}, ${decimalText(p)}${dateOrderText(p)}`;
}
function problems(p) {
  return `${count(p.badRows)} row${p.badRows === 1 ? ' has' : 's have'} problems. Nothing is imported until every row is right.`;
}
function ready(p) {
  const adds = `Ready: importing adds ${count(p.adds)} ${p.kind === 'prices' ? `price${p.adds === 1 ? '' : 's'}` : `transaction${p.adds === 1 ? '' : 's'}`}.`;
  if (p.kind !== 'transactions') return adds;
  const keep = draft().known === 'keep';
  // A trade counts once: those the log holds already, and rows the file repeats, are said apart.
  const known = p.known
    ? ` ${count(p.known)} ${p.known === 1 ? 'is' : 'are'} in the log already${keep ? ' and will be imported again, as you chose' : ' and will be left out (choose "Import them again" to add them anyway)'}.`
    : '';
  const repeated = p.repeated ? ` ${count(p.repeated)} row${p.repeated === 1 ? ' repeats' : 's repeat'} a row above ${p.repeated === 1 ? 'it' : 'them'} in the file, kept as trades of their own.` : '';
  return `${adds}${known}${repeated}`;
}
/** What the preview says, in one announcement. */
export function outcome(p) {
  return [described(p), ...p.errors, p.badRows ? problems(p) : p.ok ? ready(p) : ''].filter(Boolean).join('. ');
}

export function summary(p) {
  return html`<p>${described(p)}</p>
    ${p.unused.length ? html`<p class="muted">Columns not read: ${p.unused.join(', ')}.</p>` : nothing}
    ${p.errors.length ? html`<div class="errors"><ul>${p.errors.map((m) => html`<li>${m}</li>`)}</ul></div>` : nothing}
    ${p.badRows ? html`<p class="neg">${problems(p)}</p>` : p.ok ? html`<p class="pos">${ready(p)}</p>` : nothing}`;
}

// Numbers that read two ways ("1,000": one, or a thousand): the engine does not guess, so the
// user says which mark is the decimal one, seeing both readings.
export function decimalChoice(p) {
  const d = draft();
  const choose = (mark) => {
    d.decimal = mark;
    preview();
  };
  const cells = p.ambiguous.flatMap((a) => a.cells.map((c) => html`<tr><td>${a.column}</td><td class="num">${String(c.line)}</td><td class="cell">${c.text}</td><td class="num">${c.point}</td><td class="num">${c.comma}</td></tr>`));
  const more = p.ambiguous.filter((a) => a.count > a.cells.length).map((a) => `${count(a.count - a.cells.length)} more in ${a.column}`);
  return html`<div class="decimal-choice">
    <p><strong>Which mark is the decimal one? </strong>These numbers mean different amounts with a decimal point or a decimal comma, so nothing is imported until you choose.</p>
    ${cells.length ? html`<div class="table-wrap"><table class="import-preview" aria-label="Numbers that read two ways"><thead><tr><th>Column</th><th class="num">Line</th><th>As written</th><th class="num">With a decimal point</th><th class="num">With a decimal comma</th></tr></thead><tbody>${cells}</tbody></table></div>` : nothing}
    ${more.length ? html`<p class="muted">And ${more.join(', ')}.</p>` : nothing}
    <div class="form-row">
      <button type="button" class="button" @click=${() => ui.importBusy || choose('.')}>Decimal point (12.50)</button>
      <button type="button" class="button" @click=${() => ui.importBusy || choose(',')}>Decimal comma (12,50)</button>
    </div>
  </div>`;
}
