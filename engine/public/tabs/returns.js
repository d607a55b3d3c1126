// Returns: realised profit per item, worked out by the engine from the whole
// log, a page of items at a time, searchable and sortable by every column.
import { h, dataTable, money, count, percent, signClass, list, loadList, sortableHead, pager, searchBox, filterSelect } from '../shared.js';

const RETURN_COLUMNS = [
  { key: 'name', label: 'Item' },
  { key: 'bought', label: 'Bought', num: true },
  { key: 'spent', label: 'Spent', num: true },
  { key: 'sold', label: 'Sold', num: true },
  { key: 'proceeds', label: 'Proceeds', num: true },
  { key: 'costOfSold', label: 'Cost of sold', num: true },
  { key: 'realised', label: 'Realised', num: true },
  { key: 'roiPercent', label: 'ROI', num: true },
  { key: 'held', label: 'Left by trades', num: true, title: 'Bought − sold in the log; quantities set by hand on the Craft plan tab are not counted' },
  { key: 'averageCost', label: 'Avg cost', num: true, title: 'Average cost per unit of what the trades leave' },
];

const returns = list('returns', '/api/returns', { sort: 'name', dir: 'asc', q: '', only: '' }, { noun: ['item', 'items'] });
const held = list('returnsHeld', '/api/returns/held', { sort: 'name', dir: 'asc', q: '' }, { noun: ['held item', 'held items'] });

export function loadReturns() {
  return Promise.all([loadList('returns'), loadList('returnsHeld')]);
}

export function renderReturns(panel) {
  const r = returns.data;
  panel.append(h('div', { class: 'panel-head' }, h('div', null, h('h1', null, 'Returns'), h('p', null, 'Realised profit per item from your transaction log.'))));
  if (!r) {
    const failed = returns.errors;
    panel.append(h('p', { class: failed ? 'errors' : 'muted' }, failed ? failed.join(' ') : 'Working out returns…'));
    return;
  }
  panel.append(
    h(
      'div',
      { class: 'method' },
      h('strong', null, 'Method: average cost. '),
      'Each purchase (quantity × price, plus its fee) adds to the item’s stock cost. Each sale takes out the average cost per unit of the units sold. ',
      'Realised profit = sale proceeds after fees − cost of the units sold. ROI = realised profit ÷ cost of the units sold. Trades are applied in date order.',
    ),
    h(
      'div',
      { class: 'method' },
      h('strong', null, 'Two counts of stock. '),
      'Left by trades (the table) is bought − sold in your log. Held now (held stock) is that plus the quantities you set by hand on the Craft plan tab, never below zero. ',
      'They differ when a quantity was set by hand, or more was sold than the log bought.',
    ),
    h(
      'div',
      { class: 'stats' },
      h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Realised profit'), h('div', { class: `stat-value ${signClass(r.totals.realised)}` }, money(r.totals.realised))),
      h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Return on cost'), h('div', { class: `stat-value ${signClass(r.totals.roiPercent)}` }, percent(r.totals.roiPercent))),
      h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Proceeds'), h('div', { class: 'stat-value' }, money(r.totals.proceeds))),
      h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Cost of stock held'), h('div', { class: 'stat-value' }, money(r.totals.heldCost))),
    ),
  );
  const body = [];
  for (const row of r.rows) {
    body.push(
      h(
        'tr',
        null,
        h('td', null, h('span', { class: 'item-name' }, row.name)),
        h('td', { class: 'num' }, count(row.bought)),
        h('td', { class: 'num' }, money(row.spent)),
        h('td', { class: 'num' }, count(row.sold)),
        h('td', { class: 'num' }, money(row.proceeds)),
        h('td', { class: 'num' }, money(row.costOfSold)),
        h('td', { class: `num ${signClass(row.realised)}` }, h('strong', null, money(row.realised))),
        h('td', { class: `num ${signClass(row.roiPercent)}` }, percent(row.roiPercent)),
        h('td', { class: 'num' }, count(row.held)),
        h('td', { class: 'num' }, money(row.averageCost)),
      ),
    );
    if (row.uncoveredSold > 0) {
      body.push(
        h('tr', { class: 'warn-row' }, h('td', { colspan: 10 }, `${count(row.uncoveredSold)} sold unit(s) of ${row.name} have no recorded purchase before the sale, so they count at zero cost. Record the purchase (or the crafting cost as a buy) to correct this.`)),
      );
    }
  }
  panel.append(heldStockCard());
  const filtered = returns.query.q || returns.query.only;
  const totals = r.totals;
  // The footer sums every item, whatever the filters show.
  const foot = r.total
    ? h('tfoot', null, h('tr', null, h('td', null, 'All items'), h('td', null, ''), h('td', { class: 'num' }, money(totals.spent)), h('td', null, ''), h('td', { class: 'num' }, money(totals.proceeds)), h('td', { class: 'num' }, money(totals.costOfSold)), h('td', { class: `num ${signClass(totals.realised)}` }, money(totals.realised)), h('td', { class: `num ${signClass(totals.roiPercent)}` }, percent(totals.roiPercent)), h('td', null, ''), h('td', null, '')))
    : null;
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      h(
        'div',
        { class: 'toolbar' },
        searchBox('returns', 'Search items'),
        filterSelect('returns', 'only', 'Items shown', [['', 'All items'], ['profitable', 'In profit'], ['losing', 'At a loss']]),
        h('span', { class: 'muted' }, `${count(r.total)} item${r.total === 1 ? '' : 's'}`),
      ),
      returns.errors ? h('div', { class: 'toolbar' }, h('div', { class: 'errors' }, returns.errors.join(' '))) : null,
      dataTable(sortableHead('returns', RETURN_COLUMNS), body, 10, filtered ? 'No item matches the filters.' : 'No trades yet. Record buys and sells on the Transactions tab.', foot),
      pager('returns'),
    ),
  );
}

// What is held now, at today's prices, against its average cost: a page at a
// time, with the totals over all of it.
function heldStockCard() {
  const page = held.data;
  if (!page) {
    return h('div', { class: 'card' }, h('p', { class: held.errors ? 'errors' : 'muted' }, held.errors ? held.errors.join(' ') : 'Valuing what you hold…'));
  }
  const rows = page.rows.map((row) =>
    h(
      'tr',
      null,
      h('td', null, h('span', { class: 'item-name' }, row.name), row.uncosted ? h('span', { class: 'sub' }, `${count(row.uncosted)} held with no recorded purchase: valued, not in the profit`) : null),
      h('td', { class: 'num' }, count(row.held)),
      h('td', { class: 'num' }, money(row.price)),
      h('td', { class: 'num' }, money(row.value)),
      h('td', { class: 'num' }, money(row.averageCost)),
      h('td', { class: 'num' }, money(row.costBasis)),
      h('td', { class: `num ${signClass(row.unrealised)}` }, h('strong', null, money(row.unrealised))),
    ),
  );
  const totals = page.totals;
  // The footer sums everything held, whatever the search shows.
  const foot = page.total
    ? h('tfoot', null, h('tr', null, h('td', { colspan: 3 }, 'All held stock'), h('td', { class: 'num' }, money(totals.value)), h('td', null, ''), h('td', { class: 'num' }, money(totals.costBasis)), h('td', { class: `num ${signClass(totals.unrealised)}` }, money(totals.unrealised))))
    : null;
  const searched = held.query.q;
  return h(
    'div',
    { class: 'card flush' },
    h('div', { class: 'card-head' }, h('h2', null, 'Held stock at current prices'), h('span', { class: 'muted' }, 'Held now: your trades plus quantities set by hand. Unrealised profit = value now − average cost of the units your purchases account for')),
    page.total > page.pageSize || searched
      ? h('div', { class: 'toolbar' }, searchBox('returnsHeld', 'Search held items'), h('span', { class: 'muted' }, `${count(page.total)} item${page.total === 1 ? '' : 's'}`))
      : null,
    held.errors ? h('div', { class: 'toolbar' }, h('div', { class: 'errors' }, held.errors.join(' '))) : null,
    dataTable(h('tr', null, ['Item', 'Held now', 'Price', 'Value', 'Avg cost', 'Cost basis', 'Unrealised'].map((label, i) => h('th', { class: i ? 'num' : null }, label))), rows, 7, searched ? 'No held item matches the search.' : 'Nothing held.', foot),
    pager('returnsHeld'),
  );
}
