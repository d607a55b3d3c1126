// Returns: realised profit per item, worked out by the engine from the whole log, a page of
// items at a time, searchable and sortable by every column; and what is held, valued now.
import { html, nothing, repeat } from '../page/lit.js';
import { money, count, percent, signClass } from '../page/format.js';
import { dataTable, plainHead } from '../page/tables.js';
import { list, loadList, sortableHead, pager, searchBox, filterSelect, listErrors } from '../page/lists.js';
import { periodsCard, loadPeriods } from './returns-periods.js';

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
  return Promise.all([loadList('returns'), loadList('returnsHeld'), loadPeriods()]);
}

const stat = (label, value, cls = '') => html`<div class="stat"><div class="stat-label">${label}</div><div class=${`stat-value ${cls}`}>${value}</div></div>`;

// An item's row, and under it what its figures leave out: units sold with no purchase or craft
// before them (their proceeds are not counted as profit), and ingredients a craft used that were
// not held (counted at no cost).
function returnRows(row) {
  const notes = [];
  if (row.uncoveredSold > 0) {
    notes.push(html`${count(row.uncoveredSold)} sold unit(s) of <bdi>${row.name}</bdi> have no recorded purchase or craft before the sale, so their ${money(row.uncoveredProceeds)} of proceeds are left out of realised profit and ROI. Record the buy or the craft they came from to count them.`);
  }
  if (row.madeShort > 0) {
    notes.push(html`<bdi>${row.name}</bdi> was crafted from ${count(row.madeShort)} ingredient unit(s) that were not held, counted at no cost: record the buys they came from.`);
  }
  const warn = notes.length ? html`<tr class="warn-row"><td colspan="10">${notes.map((n, i) => html`${i ? ' ' : ''}${n}`)}</td></tr>` : nothing;
  return html`<tr>
    <td><span class="item-name" dir="auto">${row.name}</span></td>
    <td class="num">${count(row.bought)}${row.made ? html`<span class="sub">+${count(row.made)} crafted</span>` : nothing}</td>
    <td class="num">${money(row.spent)}${row.made ? html`<span class="sub">+${money(row.craftCost)} crafting</span>` : nothing}</td>
    <td class="num">${count(row.sold)}</td>
    <td class="num">${money(row.proceeds)}</td>
    <td class="num">${money(row.costOfSold)}</td>
    <td class=${`num ${signClass(row.realised)}`}><strong>${money(row.realised)}</strong></td>
    <td class=${`num ${signClass(row.roiPercent)}`}>${percent(row.roiPercent)}</td>
    <td class="num">${count(row.held)}</td>
    <td class="num">${money(row.averageCost)}</td>
  </tr>${warn}`;
}

function returnsCard(r) {
  const filtered = returns.query.q || returns.query.only;
  const totals = r.totals;
  // The footer sums every item, whatever the filters show.
  const foot = r.total
    ? html`<tfoot><tr><td>All items</td><td></td><td class="num">${money(totals.spent)}</td><td></td><td class="num">${money(totals.proceeds)}</td><td class="num">${money(totals.costOfSold)}</td><td class=${`num ${signClass(totals.realised)}`}>${money(totals.realised)}</td><td class=${`num ${signClass(totals.roiPercent)}`}>${percent(totals.roiPercent)}</td><td></td><td></td></tr></tfoot>`
    : nothing;
  return html`<div class="card flush">
    <div class="toolbar">
      ${searchBox('returns', 'Search items')}
      ${filterSelect('returns', 'only', 'Items shown', [['', 'All items'], ['profitable', 'In profit'], ['losing', 'At a loss']])}
      <span class="muted">${count(r.total)} item${r.total === 1 ? '' : 's'}</span>
    </div>
    ${listErrors(returns)}
    ${dataTable({ name: 'Returns per item', head: sortableHead('returns', RETURN_COLUMNS), rows: repeat(r.rows, (row) => row.item ?? row.name, returnRows), count: r.rows.length, columns: 10, empty: filtered ? 'No item matches the filters.' : 'No trades yet. Record buys, sells and crafts on the Transactions tab.', foot })}
    ${pager('returns')}
  </div>`;
}

// What is held now, at today's prices, against its average cost: a page at a time, with the
// totals over all of it.
function heldStockCard() {
  const page = held.data;
  if (!page) {
    return html`<div class="card"><p class=${held.errors ? 'errors' : 'muted'}>${held.errors ? held.errors.join(' ') : 'Valuing what you hold…'}</p></div>`;
  }
  const row = (r) => html`<tr>
    <td><span class="item-name" dir="auto">${r.name}</span>${r.uncosted ? html`<span class="sub">${count(r.uncosted)} held with no recorded purchase: valued, not in the profit</span>` : nothing}</td>
    <td class="num">${count(r.held)}</td>
    <td class="num">${money(r.price)}</td>
    <td class="num">${money(r.value)}</td>
    <td class="num">${money(r.averageCost)}</td>
    <td class="num">${money(r.costBasis)}</td>
    <td class=${`num ${signClass(r.unrealised)}`}><strong>${money(r.unrealised)}</strong></td>
  </tr>`;
  const totals = page.totals;
  // The footer sums everything held, whatever the search shows.
  const foot = page.total
    ? html`<tfoot><tr><td colspan="3">All held stock</td><td class="num">${money(totals.value)}</td><td></td><td class="num">${money(totals.costBasis)}</td><td class=${`num ${signClass(totals.unrealised)}`}>${money(totals.unrealised)}</td></tr></tfoot>`
    : nothing;
  const searched = held.query.q;
  return html`<div class="card flush">
    <div class="card-head"><h2>Held stock at current prices</h2><span class="muted">Held now: your trades and crafts, plus quantities set by hand. Unrealised profit = value now − average cost of the units your purchases and crafts account for</span></div>
    ${page.total > page.pageSize || searched ? html`<div class="toolbar">${searchBox('returnsHeld', 'Search held items')}<span class="muted">${count(page.total)} item${page.total === 1 ? '' : 's'}</span></div>` : nothing}
    ${listErrors(held)}
    ${dataTable({ name: 'Held stock at current prices', head: plainHead(['Item', 'Held now', 'Price', 'Value', 'Avg cost', 'Cost basis', 'Unrealised']), rows: repeat(page.rows, (r) => r.item ?? r.name, row), count: page.rows.length, columns: 7, empty: searched ? 'No held item matches the search.' : 'Nothing held.', foot })}
    ${pager('returnsHeld')}
  </div>`;
}

// What the totals leave out, and the one correction between what the trades left and what is held
// now, each said once.
function leftOut(t) {
  const notes = [];
  if (t.uncoveredSold) notes.push(`${count(t.uncoveredSold)} unit(s) sold with no recorded purchase or craft before the sale are left out: ${money(t.uncoveredProceeds)} of proceeds not counted as profit. The rows below name them.`);
  if (t.heldCostCorrection !== null && t.heldCostCorrection !== undefined) {
    notes.push(`The cost of stock held is what you hold now. Your trades and crafts left ${money(t.heldCostByTrades)}; quantities set by hand on the Craft plan tab (or sold beyond what was held) change it by ${money(t.heldCostCorrection)}.`);
  }
  return notes.length ? html`<div class="method">${notes.map((n) => html`<p>${n}</p>`)}</div>` : nothing;
}

export function renderReturns() {
  const r = returns.data;
  const head = html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Returns</h1><p>Realised profit per item from your transaction log.</p></div></div>`;
  if (!r) {
    const failed = returns.errors;
    return html`${head}<p class=${failed ? 'errors' : 'muted'}>${failed ? failed.join(' ') : 'Working out returns…'}</p>`;
  }
  return html`${head}
    <div class="method"><strong>Method: average cost. </strong>Each purchase (quantity × price, plus its fee) adds to the item’s stock cost; a craft takes its ingredients out at their average cost and adds what it made at that cost, its fee included. Each sale takes out the average cost per unit of the units sold. Realised profit = sale proceeds after fees − cost of the units sold; units sold with no purchase or craft before them are left out, as they have no cost. ROI = realised profit ÷ cost of the units sold. Entries are applied in date order.</div>
    <div class="stats">
      ${stat('Realised profit', money(r.totals.realised), signClass(r.totals.realised))}
      ${stat('Return on cost', percent(r.totals.roiPercent), signClass(r.totals.roiPercent))}
      ${stat('Proceeds', money(r.totals.proceeds))}
      ${stat('Cost of stock held', money(r.totals.heldCost))}
    </div>
    ${leftOut(r.totals)}
    ${returnsCard(r)}
    ${periodsCard()}
    ${heldStockCard()}`;
}
