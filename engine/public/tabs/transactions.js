// Transactions: the trade form and the paged log, newest first.
import { ui, render, api, h, dataTable, money, count, signClass, today, itemOptions, errorBox, confirmButton, change } from '../shared.js';

export function renderTransactions(panel) {
  const view = ui.view;
  const draft = ui.txnDraft || (ui.txnDraft = { date: today(), side: 'buy', item: '', qty: '', unitPrice: '', fee: '' });
  const bind = (field) => (e) => {
    draft[field] = e.target.value;
  };
  panel.append(
    h('div', { class: 'panel-head' }, h('div', null, h('h2', null, 'Transactions'), h('p', null, 'Your buys and sells on the market. Fees are optional: a purchase fee adds to the cost, a sale fee comes off the proceeds.'))),
  );
  const form = h(
    'form',
    {
      class: 'card',
      novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        const { editing, ...fields } = draft;
        const sent = editing ? change('transactions', '/api/transactions/edit', { id: editing, ...fields }) : change('transactions', '/api/transactions/add', fields);
        sent.then((ok) => {
          if (ok) {
            ui.txnDraft = { ...fields, qty: '', unitPrice: '', fee: '', date: editing ? today() : fields.date };
            render();
          }
        });
      },
    },
    h('h3', null, draft.editing ? `Edit trade #${draft.editing}` : 'Record a trade'),
    h(
      'div',
      { class: 'form-row' },
      h('label', { class: 'field' }, 'Date', h('input', { value: draft.date, placeholder: 'YYYY-MM-DD', size: 11, oninput: bind('date') })),
      h('label', { class: 'field' }, 'Type', h('select', { onchange: bind('side') }, h('option', { value: 'buy', selected: draft.side === 'buy' }, 'Buy'), h('option', { value: 'sell', selected: draft.side === 'sell' }, 'Sell'))),
      h('label', { class: 'field grow' }, 'Item', h('select', { onchange: bind('item') }, itemOptions(draft.item))),
      h('label', { class: 'field' }, 'Quantity', h('input', { class: 'num', inputmode: 'numeric', value: draft.qty, oninput: bind('qty') })),
      h('label', { class: 'field' }, 'Unit price', h('input', { class: 'num', inputmode: 'decimal', value: draft.unitPrice, oninput: bind('unitPrice') })),
      h('label', { class: 'field' }, 'Fee', h('input', { class: 'num', inputmode: 'decimal', value: draft.fee, placeholder: '0.00', oninput: bind('fee') })),
      h('button', { type: 'submit', class: 'button primary' }, draft.editing ? 'Save' : 'Add'),
      draft.editing ? h('button', { type: 'button', class: 'button ghost', onclick: () => { ui.txnDraft = null; ui.errors.transactions = []; render(); } }, 'Cancel') : null,
    ),
    errorBox('transactions'),
  );
  panel.append(form);

  // The engine sends the newest page with the view; older pages on request.
  const log = ui.txnLog || { rows: view.transactions, ...view.transactionPage };
  const pages = Math.max(1, Math.ceil(log.total / log.pageSize));
  const rows = log.rows.map((t) => {
    const flow = t.side === 'buy' ? -(t.qty * t.unitPrice + t.fee) : t.qty * t.unitPrice - t.fee;
    return h(
      'tr',
      null,
      h('td', null, t.date),
      h('td', null, h('span', { class: `badge ${t.side}` }, t.side === 'buy' ? 'Buy' : 'Sell')),
      h('td', null, h('span', { class: 'item-name' }, t.name)),
      h('td', { class: 'num' }, count(t.qty)),
      h('td', { class: 'num' }, money(t.unitPrice)),
      h('td', { class: 'num' }, t.fee ? money(t.fee) : '—'),
      h('td', { class: `num ${signClass(flow)}` }, money(Math.round(flow * 100) / 100)),
      h(
        'td',
        { class: 'actions' },
        h('button', { type: 'button', class: 'button small ghost', 'aria-label': `Edit trade #${t.id}`, onclick: () => editTrade(t) }, 'Edit'),
        confirmButton('Delete', () => change('transactions', '/api/transactions/remove', { id: t.id })),
      ),
    );
  });
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      h('div', { class: 'card-head' }, h('h3', null, `Log (${count(log.total)})`), h('span', { class: 'muted' }, pages > 1 ? `Newest first · page ${count(log.page)} of ${count(pages)}` : 'Newest first')),
      dataTable(h('tr', null, h('th', null, 'Date'), h('th', null, 'Type'), h('th', null, 'Item'), h('th', { class: 'num' }, 'Quantity'), h('th', { class: 'num' }, 'Unit price'), h('th', { class: 'num' }, 'Fee'), h('th', { class: 'num' }, 'Cash flow'), h('th', null, '')), rows, 8, 'No trades recorded yet.'),
      pages > 1
        ? h(
            'div',
            { class: 'form-row' },
            h('button', { type: 'button', class: 'button small', disabled: log.page <= 1, onclick: () => showLogPage(log.page - 1) }, 'Newer'),
            h('button', { type: 'button', class: 'button small', disabled: log.page >= pages, onclick: () => showLogPage(log.page + 1) }, 'Older'),
          )
        : null,
    ),
  );
}

async function showLogPage(page) {
  try {
    ui.txnLog = page === 1 ? null : await api(`/api/transactions?page=${page}`);
    ui.errors.transactions = [];
  } catch (err) {
    ui.errors.transactions = err.messages;
  }
  render();
}

// Fills the trade form with a logged trade; saving replaces it in place.
function editTrade(t) {
  const plain = (n) => String(n);
  ui.txnDraft = { editing: t.id, date: t.date, side: t.side, item: t.item, qty: plain(t.qty), unitPrice: plain(t.unitPrice), fee: t.fee ? plain(t.fee) : '' };
  ui.errors.transactions = [];
  render();
  window.scrollTo({ top: 0 });
}
