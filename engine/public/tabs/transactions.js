// Transactions: the trade form and the log, a page at a time, filtered and sorted by the engine
// (newest first unless asked otherwise). The form and the rows are templates of their own.
import { html, nothing, repeat, live } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { change } from '../page/requests.js';
import { plain, plainDate, editable, editableDay, dayPattern, count, today } from '../page/format.js';
import { dataTable, actionsHead } from '../page/tables.js';
import { list, loadList, setQuery, sortableHead, pager, searchBox, filterSelect, listErrors } from '../page/lists.js';
import { itemPicker, chosen } from '../page/picker.js';
import { errorBox } from '../page/controls.js';
import { focusAfterRender } from '../page/focus.js';
import { logRow, logTotals } from './log-rows.js';
import { askFilters, removalBar, importsCard } from './log-removal.js';

const LOG_COLUMNS = [
  { key: 'date', label: 'Date' },
  { key: 'side', label: 'Type' },
  { key: 'item', label: 'Item' },
  { key: 'qty', label: 'Quantity', num: true },
  { key: 'unitPrice', label: 'Unit price', num: true },
  { key: 'fee', label: 'Fee', num: true },
  { key: 'flow', label: 'Cash flow', num: true },
];

const log = list('transactions', '/api/transactions', { sort: 'date', dir: 'desc', q: '', item: '', side: '', from: '', to: '' }, { rowKey: 'id', noun: ['entry', 'entries'] });
const filterItem = { id: '', name: '' };

export function loadTransactions() {
  return loadList('transactions');
}

// A date filter, typed in the locale's order: applied once the field is left, or emptied.
function dateFilter(field, label) {
  return html`<input class="date" type="text" placeholder=${dayPattern()} size="11" aria-label=${label} .value=${live(editableDay(log.query[field]))} @change=${(e) => setQuery('transactions', { [field]: plainDate(e.target.value) })}>`;
}

function blankTrade(date = editableDay(today())) {
  return { date, side: 'buy', item: { id: '', name: '' }, qty: '', unitPrice: '', fee: '' };
}

function closeEdit(id) {
  focusAfterRender(`edit-trade:${id}`);
  ui.txnDraft = null;
  ui.errors.transactions = [];
  render();
}

function tradeForm() {
  const draft = ui.txnDraft || (ui.txnDraft = blankTrade());
  const bind = (field) => (e) => {
    draft[field] = e.target.value;
  };
  const submit = async (e) => {
    e.preventDefault();
    const { editing, ...fields } = draft;
    const body = { ...fields, date: plainDate(fields.date), item: chosen(fields.item), qty: plain(fields.qty), unitPrice: plain(fields.unitPrice), fee: plain(fields.fee) };
    if (fields.side === 'craft') delete body.unitPrice; // a craft costs what its ingredients cost
    const ok = editing
      ? await change('transactions', '/api/transactions/edit', { ...body, id: editing })
      : await change('transactions', '/api/transactions/add', body);
    if (!ok) return;
    ui.txnDraft = { ...blankTrade(editing ? editableDay(today()) : fields.date), side: fields.side, item: fields.item };
    // An edit goes back to the row it came from; an added trade leaves the form ready for the next.
    if (editing) focusAfterRender(`edit-trade:${editing}`);
    render();
  };
  const escape = (e) => {
    if (e.key === 'Escape' && draft.editing) closeEdit(draft.editing);
  };
  const craft = draft.side === 'craft';
  const sideChanged = (e) => {
    draft.side = e.target.value;
    render();
  };
  const what = draft.editing ? `Edit ${craft ? 'craft' : 'trade'} #${draft.editing}` : craft ? 'Record a craft' : 'Record a trade';
  return html`<form class="card" novalidate @submit=${submit} @keydown=${escape}>
    <h2>${what}</h2>
    <div class="form-row">
      <label class="field">Date<input .value=${live(draft.date)} placeholder=${dayPattern()} size="11" data-key="trade:date" @input=${bind('date')}></label>
      <label class="field">Type<select data-key="trade:side" @change=${sideChanged}><option value="buy" .selected=${draft.side === 'buy'}>Buy</option><option value="sell" .selected=${draft.side === 'sell'}>Sell</option><option value="craft" .selected=${craft}>Craft</option></select></label>
      <label class="field grow">${craft ? 'Item crafted' : 'Item'}${itemPicker({ key: craft ? 'trade:crafted' : 'trade:item', label: craft ? 'Item crafted' : 'Item', pick: draft.item, crafted: craft })}</label>
      <label class="field">${craft ? 'Times crafted' : 'Quantity'}<input class="num" inputmode="numeric" data-key="trade:qty" .value=${live(draft.qty)} @input=${bind('qty')}></label>
      ${craft ? nothing : html`<label class="field">Unit price<input class="num" inputmode="decimal" .value=${live(draft.unitPrice)} @input=${bind('unitPrice')}></label>`}
      <label class="field">Fee<input class="num" inputmode="decimal" .value=${live(draft.fee)} placeholder=${editable(0, 2)} @input=${bind('fee')}></label>
      <button type="submit" class="button primary" data-key="trade:submit">${draft.editing ? 'Save' : 'Add'}</button>
      ${draft.editing ? html`<button type="button" class="button ghost" @click=${() => closeEdit(draft.editing)}>Cancel</button>` : nothing}
    </div>
    ${craft ? html`<p class="muted note">A craft uses up its recipe's ingredients from what you hold, at what they cost you on average, and adds what it makes to what you hold at that cost (the fee included). Sales of what you crafted then have a real cost.</p>` : nothing}
    ${errorBox('transactions')}
  </form>`;
}

function logCard() {
  const data = log.data;
  const rows = data ? data.rows : [];
  const q = log.query;
  const filtered = q.q || q.item || q.side || q.from || q.to;
  const total = data ? data.total : ui.overview.counts.transactions;
  const order = q.sort === 'date' ? (q.dir === 'desc' ? 'Newest first' : 'Oldest first') : 'Sorted by the marked column';
  const title = filtered ? `Log (${data && data.more ? 'more than ' : ''}${count(total)} of ${count(ui.overview.counts.transactions)})` : `Log (${count(total)})`;
  const onlyItem = (pick) => {
    if (pick.id || q.item) setQuery('transactions', { item: pick.id });
  };
  return html`<div class="card flush">
    <div class="card-head"><h2>${title}</h2><span class="muted">${order}</span></div>
    <div class="toolbar">
      ${searchBox('transactions', 'Search item names')}
      ${itemPicker({ key: 'transactions:only-item', label: 'Only item', pick: filterItem, placeholder: 'Only item…', onPick: onlyItem })}
      ${filterSelect('transactions', 'side', 'Type shown', [['', 'Every entry'], ['buy', 'Buys'], ['sell', 'Sells'], ['craft', 'Crafts']])}
      <label class="inline">From ${dateFilter('from', 'From date')}</label>
      <label class="inline">to ${dateFilter('to', 'To date')}</label>
    </div>
    ${listErrors(log)}
    ${dataTable({
      name: 'Transaction log',
      head: sortableHead('transactions', LOG_COLUMNS, actionsHead()),
      rows: repeat(rows, (t) => t.id, (t) => logRow(t, { edit: editTrade, remove: (r) => change('transactions', '/api/transactions/remove', { id: r.id }) })),
      count: rows.length,
      columns: 8,
      empty: data ? (filtered ? 'No entry matches the filters.' : 'No trades or crafts recorded yet.') : 'Loading the log…',
      foot: data ? logTotals(data.totals, filtered) : nothing,
    })}
    <div class="toolbar">
      ${filtered && data && data.total ? html`<button type="button" class="button small ghost danger" data-key="removal:ask" @click=${() => askFilters(q)}>Remove the entries these filters show…</button>` : nothing}
      ${importsCard()}
    </div>
    ${removalBar()}
    ${pager('transactions', q.sort === 'date' && q.dir === 'desc' ? { newer: 'Newer', older: 'Older' } : {})}
  </div>`;
}

export function renderTransactions() {
  return html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Transactions</h1><p>Your buys and sells on the market, and what you crafted. Fees are optional: a purchase or craft fee adds to the cost, a sale fee comes off the proceeds.</p></div></div>
    ${tradeForm()}
    ${logCard()}`;
}

// Fills the trade form with a logged trade; saving replaces it in place.
function editTrade(t) {
  ui.txnDraft = {
    editing: t.id,
    date: editableDay(t.date),
    side: t.side,
    item: { id: t.item, name: t.name },
    qty: String(t.qty),
    unitPrice: t.side === 'craft' ? '' : editable(t.unitPrice),
    fee: t.fee ? editable(t.fee) : '',
  };
  ui.errors.transactions = [];
  focusAfterRender('trade:date');
  render();
  window.scrollTo({ top: 0 });
}
