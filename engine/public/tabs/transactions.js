// Transactions: the trade form and the log, a page at a time, filtered and sorted by the engine
// (newest first unless asked otherwise). The form and the rows are templates of their own.
import { html, nothing, repeat, live } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { change } from '../page/requests.js';
import { plain, plainDate, editable, editableDay, dayPattern, dayText, money, count, signClass, today } from '../page/format.js';
import { dataTable, actionsHead } from '../page/tables.js';
import { list, loadList, setQuery, sortableHead, pager, searchBox, filterSelect, listErrors } from '../page/lists.js';
import { itemPicker, chosen } from '../page/picker.js';
import { errorBox, confirmButton } from '../page/controls.js';
import { focusAfterRender } from '../page/focus.js';

const LOG_COLUMNS = [
  { key: 'date', label: 'Date' },
  { key: 'side', label: 'Type' },
  { key: 'item', label: 'Item' },
  { key: 'qty', label: 'Quantity', num: true },
  { key: 'unitPrice', label: 'Unit price', num: true },
  { key: 'fee', label: 'Fee', num: true },
  { key: 'flow', label: 'Cash flow', num: true },
];

const log = list('transactions', '/api/transactions', { sort: 'date', dir: 'desc', q: '', item: '', side: '', from: '', to: '' }, { rowKey: 'id', noun: ['trade', 'trades'] });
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
  return html`<form class="card" novalidate @submit=${submit} @keydown=${escape}>
    <h2>${draft.editing ? `Edit trade #${draft.editing}` : 'Record a trade'}</h2>
    <div class="form-row">
      <label class="field">Date<input .value=${live(draft.date)} placeholder=${dayPattern()} size="11" data-key="trade:date" @input=${bind('date')}></label>
      <label class="field">Type<select @change=${bind('side')}><option value="buy" .selected=${draft.side === 'buy'}>Buy</option><option value="sell" .selected=${draft.side === 'sell'}>Sell</option></select></label>
      <label class="field grow">Item${itemPicker({ key: 'trade:item', label: 'Item', pick: draft.item })}</label>
      <label class="field">Quantity<input class="num" inputmode="numeric" .value=${live(draft.qty)} @input=${bind('qty')}></label>
      <label class="field">Unit price<input class="num" inputmode="decimal" .value=${live(draft.unitPrice)} @input=${bind('unitPrice')}></label>
      <label class="field">Fee<input class="num" inputmode="decimal" .value=${live(draft.fee)} placeholder=${editable(0, 2)} @input=${bind('fee')}></label>
      <button type="submit" class="button primary" data-key="trade:submit">${draft.editing ? 'Save' : 'Add'}</button>
      ${draft.editing ? html`<button type="button" class="button ghost" @click=${() => closeEdit(draft.editing)}>Cancel</button>` : nothing}
    </div>
    ${errorBox('transactions')}
  </form>`;
}

function tradeRow(t) {
  const flow = t.side === 'buy' ? -(t.qty * t.unitPrice + t.fee) : t.qty * t.unitPrice - t.fee;
  return html`<tr data-row=${`trade:${t.id}`}>
    <td class="date">${dayText(t.date)}</td>
    <td><span class=${`badge ${t.side}`}>${t.side === 'buy' ? 'Buy' : 'Sell'}</span></td>
    <td><span class="item-name" dir="auto">${t.name}</span></td>
    <td class="num">${count(t.qty)}</td>
    <td class="num">${money(t.unitPrice)}</td>
    <td class="num">${t.fee ? money(t.fee) : '—'}</td>
    <td class=${`num ${signClass(flow)}`}>${money(Math.round(flow * 100) / 100)}</td>
    <td class="actions"><button type="button" class="button small ghost" data-rove data-key=${`edit-trade:${t.id}`} aria-label=${`Edit trade #${t.id}`} @click=${() => editTrade(t)}>Edit</button>${confirmButton({ key: `delete-trade:${t.id}`, label: 'Delete', title: `Delete trade #${t.id}`, onConfirm: () => change('transactions', '/api/transactions/remove', { id: t.id }) })}</td>
  </tr>`;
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
      ${filterSelect('transactions', 'side', 'Type shown', [['', 'Buys and sells'], ['buy', 'Buys'], ['sell', 'Sells']])}
      <label class="inline">From ${dateFilter('from', 'From date')}</label>
      <label class="inline">to ${dateFilter('to', 'To date')}</label>
    </div>
    ${listErrors(log)}
    ${dataTable({
      name: 'Transaction log',
      head: sortableHead('transactions', LOG_COLUMNS, actionsHead()),
      rows: repeat(rows, (t) => t.id, tradeRow),
      count: rows.length,
      columns: 8,
      empty: data ? (filtered ? 'No trade matches the filters.' : 'No trades recorded yet.') : 'Loading the log…',
    })}
    ${pager('transactions', q.sort === 'date' && q.dir === 'desc' ? { newer: 'Newer', older: 'Older' } : {})}
  </div>`;
}

export function renderTransactions() {
  return html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Transactions</h1><p>Your buys and sells on the market. Fees are optional: a purchase fee adds to the cost, a sale fee comes off the proceeds.</p></div></div>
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
    unitPrice: editable(t.unitPrice),
    fee: t.fee ? editable(t.fee) : '',
  };
  ui.errors.transactions = [];
  focusAfterRender('trade:date');
  render();
  window.scrollTo({ top: 0 });
}
