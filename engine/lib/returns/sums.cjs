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
 * order within a day.
 *
 * A craft is an entry of its output's log: it consumes its inputs from what
 * is held ('use', on each input's own sums: the average cost then goes out
 * with the units, as a sale's would) and adds what it made to the output's
 * stock at what the inputs cost plus the craft's fee. Units sold (or
 * consumed) beyond the recorded stock have no cost basis: a sale's share of
 * its proceeds for them is kept apart (uncoveredProceeds) and left out of
 * realised profit and ROI, and an input consumed beyond what is held goes
 * into its craft at zero cost; both are counted, so the page can say so.
 *
 * Every sum is whole cents. The average cost is a ratio, so it is never kept:
 * a sale of n of the s units in stock takes out stockCost x n / s rounded to
 * the cent (half away from zero), and what is left of the stock cost carries
 * the remainder, so the cost of what was sold or consumed plus the cost of
 * what is still held is always exactly what was spent and crafted; the last
 * unit out takes out all that is left. sale_fees (the fees of sales) is kept
 * for the log's limits.
 *
 * An item's sums depend on its own entries only, its consumption by crafts
 * included (the cost a craft's output is made at is kept with the craft),
 * so each item is worked out apart: applyTrade adds one entry (prices in
 * cents), in that order, to an item's sums.
 */
function newSums() {
  return {
    bought: 0, spent: 0, sold: 0, proceeds: 0, cogs: 0, stock: 0, stockCost: 0, uncovered: 0, saleFees: 0,
    uncoveredProceeds: 0, buyFees: 0, buys: 0, sells: 0,
    crafts: 0, made: 0, craftCost: 0, craftFees: 0, madeShort: 0, used: 0, usedCost: 0, usedShort: 0,
  };
}

// Takes n units out of the stock at their average cost: [cost, units not covered].
function takeOut(a, n) {
  const covered = Math.min(n, a.stock);
  const cost = covered === a.stock ? a.stockCost : mulDiv(a.stockCost, covered, a.stock);
  a.stock -= covered;
  a.stockCost -= cost;
  return [cost, n - covered];
}

/**
 * Adds one entry to an item's sums. side: 'buy' and 'sell' (qty, unit price and fee in cents),
 * 'craft' (the output: craft = { made, cost, short }, cost with the fee), 'use' (an input a craft
 * consumed: qty). day: the sums of the entry's day (newDaySums), or null. Returns what a 'use'
 * took out, { cost, short }; otherwise nothing.
 */
function applyTrade(a, side, qty, unitPriceCents, feeCents, craft = null, day = null) {
  if (side === 'buy') {
    const cost = qty * unitPriceCents + feeCents;
    a.bought += qty;
    a.spent += cost;
    a.stock += qty;
    a.stockCost += cost;
    a.buyFees += feeCents;
    a.buys += 1;
    if (day) addDay(day, { buys: 1, bought: qty, spent: cost, buyFees: feeCents });
  } else if (side === 'sell') {
    const [cost, uncovered] = takeOut(a, qty);
    const net = qty * unitPriceCents - feeCents;
    const unpriced = uncovered === 0 ? 0 : uncovered === qty ? net : mulDiv(net, uncovered, qty);
    a.sold += qty;
    a.proceeds += net;
    a.saleFees += feeCents;
    a.cogs += cost;
    a.uncovered += uncovered;
    a.uncoveredProceeds += unpriced;
    a.sells += 1;
    if (day) addDay(day, { sells: 1, sold: qty, proceeds: net, saleFees: feeCents, counted: net - unpriced, cogs: cost, uncovered });
  } else if (side === 'craft') {
    a.crafts += 1;
    a.made += craft.made;
    a.craftCost += craft.cost;
    a.craftFees += feeCents;
    a.madeShort += craft.short;
    a.stock += craft.made;
    a.stockCost += craft.cost;
    if (day) addDay(day, { crafts: 1, craftFees: feeCents });
  } else {
    const [cost, short] = takeOut(a, qty);
    a.used += qty;
    a.usedCost += cost;
    a.usedShort += short;
    return { cost, short };
  }
  return undefined;
}

/** A day's sums of one item (or of all): what the log's totals and the profit per period add up. */
function newDaySums() {
  return { buys: 0, sells: 0, crafts: 0, bought: 0, sold: 0, spent: 0, proceeds: 0, buyFees: 0, saleFees: 0, craftFees: 0, counted: 0, cogs: 0, uncovered: 0 };
}
const DAY_FIELDS = Object.keys(newDaySums());

function addDay(day, parts) {
  for (const key in parts) day[key] += parts[key];
}

/**
 * Every item's sums (cents) from the log in order (by date, then entry; prices in currency units):
 * Map(item -> sums); an entry may carry its amounts in cents instead (unitPriceCents, feeCents). A craft carries { made, inputs: [{ item, qty }] }: its inputs are taken out of
 * their items' stock there and then, and what they cost (with the fee) is what its output is made
 * at. crafted: a Map it fills with each craft's id -> { cost, short, inputs: [[item, cost, short]] }.
 * days: a Map it fills with item -> Map(day -> newDaySums()). dayDone(day, Map(item -> day sums)):
 * told of each day once the log has passed it, instead (the log must then be in date order).
 */
function ledgerOf(ordered, { crafted = null, days = null, dayDone = null } = {}) {
  const acc = new Map();
  const sumsOf = (item) => {
    let a = acc.get(item);
    if (!a) acc.set(item, (a = newSums()));
    return a;
  };
  let today = null;
  let todays = new Map();
  const dayOf = (item, date) => {
    if (dayDone) {
      if (date !== today) {
        if (todays.size) dayDone(today, todays);
        today = date;
        todays = new Map();
      }
      let day = todays.get(item);
      if (!day) todays.set(item, (day = newDaySums()));
      return day;
    }
    if (!days) return null;
    let byDay = days.get(item);
    if (!byDay) days.set(item, (byDay = new Map()));
    let day = byDay.get(date);
    if (!day) byDay.set(date, (day = newDaySums()));
    return day;
  };
  for (const t of ordered) {
    const fee = t.feeCents ?? toCents(t.fee);
    if (t.side !== 'craft') {
      applyTrade(sumsOf(t.item), t.side, t.qty, t.unitPriceCents ?? toCents(t.unitPrice), fee, null, dayOf(t.item, t.date));
      continue;
    }
    const craft = { made: t.made, cost: fee, short: 0 };
    const inputs = [];
    for (const input of t.inputs) {
      const { cost, short } = applyTrade(sumsOf(input.item), 'use', input.qty, 0, 0);
      craft.cost += cost;
      craft.short += short;
      inputs.push([input.item, cost, short]);
    }
    applyTrade(sumsOf(t.item), 'craft', t.qty, 0, fee, craft, dayOf(t.item, t.date));
    if (crafted) crafted.set(t.id, { cost: craft.cost, short: craft.short, inputs });
  }
  if (dayDone && todays.size) dayDone(today, todays);
  return acc;
}

/** One row of the Returns tab from an item's sums (cents). */
function returnsRow(item, name, a) {
  // Proceeds of units sold with no purchase or craft before them have no cost to set against: left out.
  const realised = a.proceeds - a.uncoveredProceeds - a.cogs;
  return {
    item,
    name,
    bought: a.bought,
    spent: fromCents(a.spent),
    made: a.made,
    craftCost: fromCents(a.craftCost),
    used: a.used,
    usedCost: fromCents(a.usedCost),
    sold: a.sold,
    proceeds: fromCents(a.proceeds),
    costOfSold: fromCents(a.cogs),
    realised: fromCents(realised),
    roiPercent: percentOf(realised, a.cogs),
    held: a.stock,
    heldCost: fromCents(a.stockCost),
    averageCost: a.stock > 0 ? fromCents(roundRatio(a.stockCost, a.stock)) : null,
    uncoveredSold: a.uncovered,
    uncoveredProceeds: fromCents(a.uncoveredProceeds),
    usedShort: a.usedShort,
    madeShort: a.madeShort,
  };
}

const TOTAL_FIELDS = ['spent', 'proceeds', 'cogs', 'stockCost', 'uncovered', 'uncoveredProceeds', 'craftFees', 'madeShort'];

/** The Returns tab's totals from sums (cents) over every item (TOTAL_FIELDS). */
function returnsTotals(t) {
  const realised = t.proceeds - t.uncoveredProceeds - t.cogs;
  return {
    spent: fromCents(t.spent),
    craftFees: fromCents(t.craftFees),
    proceeds: fromCents(t.proceeds),
    costOfSold: fromCents(t.cogs),
    realised: fromCents(realised),
    roiPercent: percentOf(realised, t.cogs),
    heldCost: fromCents(t.stockCost),
    uncoveredSold: t.uncovered,
    uncoveredProceeds: fromCents(t.uncoveredProceeds),
    madeShort: t.madeShort,
  };
}

/** The Returns tab worked out from trades in order, every item by name. */
function returns(ws, ordered) {
  const items = itemMap(ws);
  const sums = Object.fromEntries(TOTAL_FIELDS.map((key) => [key, 0]));
  const rows = [];
  for (const [id, a] of ledgerOf(ordered)) {
    for (const key of TOTAL_FIELDS) sums[key] += a[key];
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
// The cost basis of what is held now (cents) of one row of heldStock's: the units its kept stock
// accounts for, at their share of its stock cost.
function heldCostOf({ correction, traded, stock, stockCost }) {
  const costed = Math.min(Math.max(0, correction + traded), stock);
  return costed === 0 ? 0 : costed === stock ? stockCost : mulDiv(stockCost, costed, stock);
}

/**
 * The one cost of what is held, in cents: what is held now at its average cost (heldStock's cost
 * basis), with what the trades left in stock beside it; they differ by what was set by hand on the
 * Craft plan tab (units taken away there keep no cost; units added have none). stockCost: the sum
 * of the kept stock costs.
 */
function heldCostTotals(heldRows, stockCost) {
  let held = 0;
  for (const row of heldRows) held += heldCostOf(row);
  const shown = (x) => (within(fromCents(x)) ? fromCents(x) : null);
  return { heldCost: shown(held), heldCostByTrades: shown(stockCost), heldCostCorrection: held === stockCost ? null : shown(held - stockCost) };
}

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
    const costBasis = heldCostOf({ correction, traded, stock, stockCost });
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

module.exports = { newSums, newDaySums, DAY_FIELDS, addDay, applyTrade, ledgerOf, TOTAL_FIELDS, returnsRow, returnsTotals, returns, heldStock, heldCostTotals };
