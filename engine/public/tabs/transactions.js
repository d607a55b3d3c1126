// Transactions: the trade form and the log, a page at a time, filtered and
// sorted by the engine (newest first unless asked otherwise).
import { ui, render, h, plain, editable, dataTable, dayText, roving, actionsHead, focusAfterRender, money, count, signClass, today, errorBox, confirmButton, change, list, loadList, setQuery, sortableHead, pager, searchBox, filterSelect, itemPicker } from '../shared.js';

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

// A date filter: applied once the field holds a whole date, or is emptied.
function dateFilter(field, label) {
  return h('input', {
    class: 'date',
    type: 'text',
    placeholder: 'YYYY-MM-DD',
    size: 11,
    'aria-label': label,
    value: log.query[field] || '',
    onchange: (e) => setQuery('transactions', { [field]: e.target.value.trim() }),
  });
}

function tradeForm() {
  const draft = ui.txnDraft || (ui.txnDraft = { date: today(), side: 'buy', item: { id: '', name: '' }, qty: '', unitPrice: '', fee: '' });
  const bind = (field) => (e) => {
    draft[field] = e.target.value;
  };
  return h(
    'form',
    {
      class: 'card',
      novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        // An item typed but not recognised goes as typed: the engine names it in its refusal.
        const { editing, ...fields } = draft;
        const item = fields.item.id || fields.item.name.trim();
        const numbers = { unitPrice: plain(fields.unitPrice), fee: plain(fields.fee) };
        const sent = editing
          ? change('transactions', '/api/transactions/edit', { ...fields, ...numbers, id: editing, item })
          : change('transactions', '/api/transactions/add', { ...fields, ...numbers, item });
        sent.then((ok) => {
          if (ok) {
            ui.txnDraft = { ...fields, qty: '', unitPrice: '', fee: '', date: editing ? today() : fields.date };
            // An edit goes back to the row it came from; an added trade leaves the form ready for the next.
            if (editing) focusAfterRender(`edit-trade:${editing}`);
            render();
          }
        });
      },
    },
    h('h2', null, draft.editing ? `Edit trade #${draft.editing}` : 'Record a trade'),
    h(
      'div',
      { class: 'form-row' },
      h('label', { class: 'field' }, 'Date', h('input', { value: draft.date, placeholder: 'YYYY-MM-DD', size: 11, 'data-key': 'trade:date', oninput: bind('date') })),
      h('label', { class: 'field' }, 'Type', h('select', { onchange: bind('side') }, h('option', { value: 'buy', selected: draft.side === 'buy' }, 'Buy'), h('option', { value: 'sell', selected: draft.side === 'sell' }, 'Sell'))),
      h('label', { class: 'field grow' }, 'Item', itemPicker({ label: 'Item', pick: draft.item })),
      h('label', { class: 'field' }, 'Quantity', h('input', { class: 'num', inputmode: 'numeric', value: draft.qty, oninput: bind('qty') })),
      h('label', { class: 'field' }, 'Unit price', h('input', { class: 'num', inputmode: 'decimal', value: draft.unitPrice, oninput: bind('unitPrice') })),
      h('label', { class: 'field' }, 'Fee', h('input', { class: 'num', inputmode: 'decimal', value: draft.fee, placeholder: editable(0, 2), oninput: bind('fee') })),
      h('button', { type: 'submit', class: 'button primary', 'data-key': 'trade:submit' }, draft.editing ? 'Save' : 'Add'),
      draft.editing ? h('button', { type: 'button', class: 'button ghost', onclick: () => { focusAfterRender(`edit-trade:${draft.editing}`); ui.txnDraft = null; ui.errors.transactions = []; render(); } }, 'Cancel') : null,
    ),
    errorBox('transactions'),
  );
}

export function renderTransactions(panel) {
  panel.append(
    h('div', { class: 'panel-head' }, h('div', null, h('h1', null, 'Transactions'), h('p', null, 'Your buys and sells on the market. Fees are optional: a purchase fee adds to the cost, a sale fee comes off the proceeds.'))),
    tradeForm(),
  );

  const data = log.data;
  const rows = data
    ? data.rows.map((t) => {
        const flow = t.side === 'buy' ? -(t.qty * t.unitPrice + t.fee) : t.qty * t.unitPrice - t.fee;
        const remove = confirmButton('Delete', () => change('transactions', '/api/transactions/remove', { id: t.id }), `Delete trade #${t.id}`);
        remove.dataset.rove = '';
        return roving(h(
          'tr',
          null,
          h('td', { class: 'date' }, dayText(t.date)),
          h('td', null, h('span', { class: `badge ${t.side}` }, t.side === 'buy' ? 'Buy' : 'Sell')),
          h('td', null, h('span', { class: 'item-name' }, t.name)),
          h('td', { class: 'num' }, count(t.qty)),
          h('td', { class: 'num' }, money(t.unitPrice)),
          h('td', { class: 'num' }, t.fee ? money(t.fee) : '—'),
          h('td', { class: `num ${signClass(flow)}` }, money(Math.round(flow * 100) / 100)),
          h(
            'td',
            { class: 'actions' },
            h('button', { type: 'button', class: 'button small ghost', 'data-rove': true, 'data-key': `edit-trade:${t.id}`, 'aria-label': `Edit trade #${t.id}`, onclick: () => editTrade(t) }, 'Edit'),
            remove,
          ),
        ), `trade:${t.id}`);
      })
    : [];
  const q = log.query;
  const filtered = q.q || q.item || q.side || q.from || q.to;
  const total = data ? data.total : ui.overview.counts.transactions;
  const order = q.sort === 'date' ? (q.dir === 'desc' ? 'Newest first' : 'Oldest first') : 'Sorted by the marked column';
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      h('div', { class: 'card-head' }, h('h2', null, filtered ? `Log (${data && data.more ? 'more than ' : ''}${count(total)} of ${count(ui.overview.counts.transactions)})` : `Log (${count(total)})`), h('span', { class: 'muted' }, order)),
      h(
        'div',
        { class: 'toolbar' },
        searchBox('transactions', 'Search item names'),
        itemPicker({ label: 'Only item', pick: filterItem, placeholder: 'Only item…', onPick: (pick) => {
          if (pick.id || q.item) setQuery('transactions', { item: pick.id });
        } }),
        filterSelect('transactions', 'side', 'Type shown', [['', 'Buys and sells'], ['buy', 'Buys'], ['sell', 'Sells']]),
        h('label', { class: 'inline' }, 'From ', dateFilter('from', 'From date')),
        h('label', { class: 'inline' }, 'to ', dateFilter('to', 'To date')),
      ),
      log.errors ? h('div', { class: 'toolbar' }, h('div', { class: 'errors' }, log.errors.join(' '))) : null,
      dataTable(sortableHead('transactions', LOG_COLUMNS, actionsHead()), rows, 8, data ? (filtered ? 'No trade matches the filters.' : 'No trades recorded yet.') : 'Loading the log…'),
      pager('transactions', q.sort === 'date' && q.dir === 'desc' ? { newer: 'Newer', older: 'Older' } : {}),
    ),
  );
}

// Fills the trade form with a logged trade; saving replaces it in place.
function editTrade(t) {
  ui.txnDraft = {
    editing: t.id,
    date: t.date,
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
