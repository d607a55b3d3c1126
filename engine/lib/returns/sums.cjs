'use strict';
// Realised returns at average cost, and what is held valued at today's
// prices against that cost. Pure functions of an item's trades in order.

const { itemMap } = require('../rules/document.cjs');
const { cents, ratioPercent, byName, within } = require('../rules/amounts.cjs');

/**
 * Realised returns per item, using the average cost method: every purchase
 * (quantity x price plus its fee) goes into the item's stock cost, and each
 * sale takes out the current average cost per unit for the units sold.
 * Sale fees reduce proceeds. Transactions are applied by date, and in entry
 * order within a day. Units sold beyond the recorded stock have no cost
 * basis; they count at zero cost and the row carries a warning.
 *
 * An item's sums depend on its own trades only, so each item is worked out
 * apart: applyTrade adds one trade, in that order, to an item's sums.
 */
function newSums() {
  return { bought: 0, spent: 0, sold: 0, proceeds: 0, cogs: 0, stock: 0, stockCost: 0, uncovered: 0 };
}

function applyTrade(a, side, qty, unitPrice, fee) {
  if (side === 'buy') {
    const cost = qty * unitPrice + fee;
    a.bought += qty;
    a.spent += cost;
    a.stock += qty;
    a.stockCost += cost;
  } else {
    const covered = Math.min(qty, a.stock);
    const costOut = covered === 0 ? 0 : (a.stockCost / a.stock) * covered;
    a.sold += qty;
    a.proceeds += qty * unitPrice - fee;
    a.cogs += costOut;
    a.stock -= covered;
    a.stockCost = a.stock === 0 ? 0 : a.stockCost - costOut;
    a.uncovered += qty - covered;
  }
  return a;
}

/** Every item's sums from trades in order (by date, then entry): Map(item -> sums). */
function ledgerOf(ordered) {
  const acc = new Map();
  for (const t of ordered) {
    let a = acc.get(t.item);
    if (!a) acc.set(t.item, (a = newSums()));
    applyTrade(a, t.side, t.qty, t.unitPrice, t.fee);
  }
  return acc;
}

/** One row of the Returns tab from an item's sums. */
function returnsRow(item, name, a) {
  const realised = a.proceeds - a.cogs;
  return {
    item,
    name,
    bought: a.bought,
    spent: cents(a.spent),
    sold: a.sold,
    proceeds: cents(a.proceeds),
    costOfSold: cents(a.cogs),
    realised: cents(realised),
    roiPercent: ratioPercent(realised, a.cogs),
    held: a.stock,
    heldCost: cents(a.stockCost),
    averageCost: a.stock > 0 ? cents(a.stockCost / a.stock) : null,
    uncoveredSold: a.uncovered,
  };
}

/** The Returns tab's totals from sums over every item: { spent, proceeds, cogs, stockCost }. */
function returnsTotals(t) {
  const realised = t.proceeds - t.cogs;
  return {
    spent: cents(t.spent),
    proceeds: cents(t.proceeds),
    costOfSold: cents(t.cogs),
    realised: cents(realised),
    roiPercent: ratioPercent(realised, t.cogs),
    heldCost: cents(t.stockCost),
  };
}

/** The Returns tab worked out from trades in order, every item by name. */
function returns(ws, ordered) {
  const items = itemMap(ws);
  const sums = { spent: 0, proceeds: 0, cogs: 0, stockCost: 0 };
  const rows = [];
  for (const [id, a] of ledgerOf(ordered)) {
    for (const key of Object.keys(sums)) sums[key] += a[key];
    rows.push(returnsRow(id, items.get(id).name, a));
  }
  rows.sort(byName);
  return { method: 'average cost', rows, totals: returnsTotals(sums) };
}

/**
 * What is held, valued at today's market price. The cost basis is the
 * average cost of the Returns ledger: each held unit the log's purchases
 * account for costs the item's average cost per unit still in stock. Units
 * held beyond those (a starting quantity or a correction typed by hand) have
 * no recorded cost; they are valued but left out of the unrealised profit,
 * and the row counts them. Amounts beyond MAX_AMOUNT show as null.
 * heldRows: [{ item, name, price, correction, traded, stock, stockCost }],
 * stock and stockCost from the item's ledger sums (0 without trades).
 */
function heldStock(heldRows) {
  const totals = { value: 0, costBasis: 0, unrealised: 0 };
  const shown = (x) => (within(x) ? cents(x) : null);
  const rows = [];
  for (const { item: id, name, price, correction, traded, stock, stockCost } of heldRows) {
    const held = Math.max(0, correction + traded);
    if (held === 0) continue;
    const costed = Math.min(held, stock);
    const averageCost = costed > 0 ? stockCost / stock : null;
    const value = held * price;
    const costBasis = costed > 0 ? costed * averageCost : 0;
    const unrealised = costed * price - costBasis;
    totals.value += value;
    totals.costBasis += costBasis;
    totals.unrealised += unrealised;
    rows.push({
      item: id,
      name,
      held,
      price,
      value: shown(value),
      averageCost: averageCost === null ? null : cents(averageCost),
      costBasis: shown(costBasis),
      unrealised: costed > 0 ? shown(unrealised) : null,
      uncosted: held - costed,
    });
  }
  rows.sort(byName);
  return {
    method: 'average cost',
    rows,
    totals: { value: shown(totals.value), costBasis: shown(totals.costBasis), unrealised: shown(totals.unrealised) },
  };
}

module.exports = { newSums, applyTrade, ledgerOf, returnsRow, returnsTotals, returns, heldStock };
