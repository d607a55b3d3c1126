// Returns: realised profit per item, worked out by the engine on request.
import { ui, render, api, h, dataTable, money, count, percent, signClass } from '../shared.js';

// The engine works returns out from the whole log, so the page asks for
// them when this tab is first shown, not with every view.
async function loadReturns() {
  if (ui.returnsLoading) return;
  ui.returnsLoading = true;
  try {
    ui.returns = await api('/api/returns');
    ui.errors.returns = [];
  } catch (err) {
    ui.errors.returns = err.messages;
  } finally {
    ui.returnsLoading = false;
  }
  if (ui.tab === 'returns') render();
}

export function renderReturns(panel) {
  const r = ui.returns;
  if (!r) {
    const failed = ui.errors.returns && ui.errors.returns.length;
    panel.append(h('p', { class: 'muted', role: failed ? 'alert' : 'status' }, failed ? ui.errors.returns.join(' ') : 'Working out returns…'));
    if (!failed) loadReturns();
    return;
  }
  panel.append(
    h('div', { class: 'panel-head' }, h('div', null, h('h2', null, 'Returns'), h('p', null, 'Realised profit per item from your transaction log.'))),
    h(
      'div',
      { class: 'method' },
      h('strong', null, 'Method: average cost. '),
      'Each purchase (quantity × price, plus its fee) adds to the item’s stock cost. Each sale takes out the average cost per unit of the units sold. ',
      'Realised profit = sale proceeds after fees − cost of the units sold. ROI = realised profit ÷ cost of the units sold. Trades are applied in date order.',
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
  panel.append(heldStockCard(r.holdings));
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      dataTable(h('tr', null, ['Item', 'Bought', 'Spent', 'Sold', 'Proceeds', 'Cost of sold', 'Realised', 'ROI', 'Held', 'Avg cost held'].map((label, i) => h('th', { class: i ? 'num' : null }, label))), body, 10, 'No trades yet. Record buys and sells on the Transactions tab.', r.rows.length ? h('tfoot', null, h('tr', null, h('td', null, 'All items'), h('td', null, ''), h('td', { class: 'num' }, money(r.totals.spent)), h('td', null, ''), h('td', { class: 'num' }, money(r.totals.proceeds)), h('td', { class: 'num' }, money(r.totals.costOfSold)), h('td', { class: `num ${signClass(r.totals.realised)}` }, money(r.totals.realised)), h('td', { class: `num ${signClass(r.totals.roiPercent)}` }, percent(r.totals.roiPercent)), h('td', null, ''), h('td', null, ''))) : null),
    ),
  );
}

// What is held now, at today's prices, against its average cost.
function heldStockCard(held) {
  const rows = held.rows.map((row) =>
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
  const foot = rows.length
    ? h('tfoot', null, h('tr', null, h('td', { colspan: 3 }, 'All held stock'), h('td', { class: 'num' }, money(held.totals.value)), h('td', null, ''), h('td', { class: 'num' }, money(held.totals.costBasis)), h('td', { class: `num ${signClass(held.totals.unrealised)}` }, money(held.totals.unrealised))))
    : null;
  return h(
    'div',
    { class: 'card flush' },
    h('div', { class: 'card-head' }, h('h3', null, 'Held stock at current prices'), h('span', { class: 'muted' }, 'Unrealised profit = value now − average cost of the units your purchases account for')),
    dataTable(h('tr', null, ['Item', 'Held', 'Price', 'Value', 'Avg cost', 'Cost basis', 'Unrealised'].map((label, i) => h('th', { class: i ? 'num' : null }, label))), rows, 7, 'Nothing held.', foot),
  );
}
