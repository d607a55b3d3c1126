'use strict';
// Realised returns at average cost, and what is held valued at today's
// prices against that cost. Pure functions of an item's trades in order.

const { itemMap } = require('../rules/document.cjs');
const { roundRatio, mulDiv, percentOf, byName, within, toCents, fromCents } = require('../rules/amounts.cjs');

/**
 * Realised returns per item, using the average cost method: every purchase
 * (quantity x price plus its fee) goes into the item's stock cost, and each
 * sale takes out the current average cost per unit for the units sold.
 * Sale fees reduce proceeds. Transactions are applied by date, and in entry
 * order within a day. Units sold beyond the recorded stock have no cost
 * basis; they count at zero cost and the row carries a warning.
 *
 * Every sum is whole cents. The average cost is a ratio, so it is never kept:
 * a sale of n of the s units in stock takes out stockCost x n / s rounded to
 * the cent (half away from zero), and what is left of the stock cost carries
 * the remainder, so the cost of what was sold plus the cost of what is still
 * held is always exactly what was spent; the last unit sold takes out all
 * that is left. sale_fees (the fees of sales) is kept for the log's limits.
 *
 * An item's sums depend on its own trades only, so each item is worked out
 * apart: applyTrade adds one trade (prices in cents), in that order, to an
 * item's sums.
 */
function newSums() {
  return { bought: 0, spent: 0, sold: 0, proceeds: 0, cogs: 0, stock: 0, stockCost: 0, uncovered: 0, saleFees: 0 };
}

function applyTrade(a, side, qty, unitPriceCents, feeCents) {
  if (side === 'buy') {
    const cost = qty * unitPriceCents + feeCents;
    a.bought += qty;
    a.spent += cost;
    a.stock += qty;
    a.stockCost += cost;
  } else {
    const covered = Math.min(qty, a.stock);
    const costOut = covered === a.stock ? a.stockCost : mulDiv(a.stockCost, covered, a.stock);
    a.sold += qty;
    a.proceeds += qty * unitPriceCents - feeCents;
    a.saleFees += feeCents;
    a.cogs += costOut;
    a.stock -= covered;
    a.stockCost -= costOut;
    a.uncovered += qty - covered;
  }
  return a;
}

/** Every item's sums (cents) from trades in order (by date, then entry; prices in currency units): Map(item -> sums). */
function ledgerOf(ordered) {
  const acc = new Map();
  for (const t of ordered) {
    let a = acc.get(t.item);
    if (!a) acc.set(t.item, (a = newSums()));
    applyTrade(a, t.side, t.qty, toCents(t.unitPrice), toCents(t.fee));
  }
  return acc;
}

/** One row of the Returns tab from an item's sums (cents). */
function returnsRow(item, name, a) {
  const realised = a.proceeds - a.cogs;
  return {
    item,
    name,
    bought: a.bought,
    spent: fromCents(a.spent),
    sold: a.sold,
    proceeds: fromCents(a.proceeds),
    costOfSold: fromCents(a.cogs),
    realised: fromCents(realised),
    roiPercent: percentOf(realised, a.cogs),
    held: a.stock,
    heldCost: fromCents(a.stockCost),
    averageCost: a.stock > 0 ? fromCents(roundRatio(a.stockCost, a.stock)) : null,
    uncoveredSold: a.uncovered,
  };
}

/** The Returns tab's totals from sums (cents) over every item: { spent, proceeds, cogs, stockCost }. */
function returnsTotals(t) {
  const realised = t.proceeds - t.cogs;
  return {
    spent: fromCents(t.spent),
    proceeds: fromCents(t.proceeds),
    costOfSold: fromCents(t.cogs),
    realised: fromCents(realised),
    roiPercent: percentOf(realised, t.cogs),
    heldCost: fromCents(t.stockCost),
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
 * average cost of the Returns ledger: the held units the log's purchases
 * account for cost their share of the stock cost (all of it when every unit
 * in stock is held; otherwise stockCost x units / stock, rounded to the cent
 * half away from zero). Units
 * held beyond those (a starting quantity or a correction typed by hand) have
 * no recorded cost; they are valued but left out of the unrealised profit,
 * and the row counts them. Amounts beyond MAX_AMOUNT show as null.
 * heldRows: [{ item, name, price, correction, traded, stock, stockCost }],
 * price in currency units, stock and stockCost (cents) from the item's
 * ledger sums (0 without trades).
 */
function heldStock(heldRows) {
  const totals = { value: 0, costBasis: 0, unrealised: 0 };
  const shown = (x) => (within(fromCents(x)) ? fromCents(x) : null);
  const rows = [];
  for (const { item: id, name, price, correction, traded, stock, stockCost } of heldRows) {
    const held = Math.max(0, correction + traded);
    if (held === 0) continue;
    const costed = Math.min(held, stock);
    const priceCents = toCents(price);
    const averageCost = costed > 0 ? roundRatio(stockCost, stock) : null;
    const value = held * priceCents;
    const costBasis = costed === 0 ? 0 : costed === stock ? stockCost : mulDiv(stockCost, costed, stock);
    const unrealised = costed * priceCents - costBasis;
    totals.value += value;
    totals.costBasis += costBasis;
    totals.unrealised += unrealised;
    rows.push({
      item: id,
      name,
      held,
      price,
      value: shown(value),
      averageCost: averageCost === null ? null : fromCents(averageCost),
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
