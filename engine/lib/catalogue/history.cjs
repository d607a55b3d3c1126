'use strict';
// Every price an item had, buy and sell apart, with when it was set: the
// History tab's chart, and what an import asks before it adds a point or
// moves a current price. Points are written with the workspace's rows
// (store/rows.cjs: recordPrice, and a price change through writeChanges).

const { toCents, fromCents } = require('../rules/amounts.cjs');
const { ValidationError, shown } = require('../rules/validate.cjs');

// The newest points of one item's history that a chart is given, per side.
const HISTORY_POINTS = 2000;

/**
 * An item's price history on one side, oldest first: { points: [[at,
 * price]], total } with at most the newest HISTORY_POINTS points.
 */
function pricePoints(db, item, side) {
  // Newest first, so the limit keeps the latest points; they are turned round below.
  const newest = db.cached(
    `SELECT at, price_cents FROM price_history WHERE item = ? AND side = ?
     ORDER BY at DESC, id DESC LIMIT ${HISTORY_POINTS}`,
  );
  newest.setReturnArrays(true);
  const points = newest.all(item, side).map(([at, price]) => [at, fromCents(price)]);
  points.reverse();
  const total =
    points.length < HISTORY_POINTS
      ? points.length
      : db.cached('SELECT count(*) AS n FROM price_history WHERE item = ? AND side = ?').get(item, side).n;
  return { points, total };
}

/** The latest { at, price } of an item on one side, or null. */
function latestPrice(db, item, side) {
  const row = db
    .cached('SELECT at, price_cents FROM price_history WHERE item = ? AND side = ? ORDER BY at DESC, id DESC LIMIT 1')
    .get(item, side);
  return row ? { at: row.at, price: fromCents(row.price_cents) } : null;
}

/** Whether the history holds this very point already. */
function hasPricePoint(db, item, at, side, price) {
  const found = db.cached('SELECT 1 AS found FROM price_history WHERE item = ? AND side = ? AND at = ? AND price_cents = ? LIMIT 1');
  return found.get(item, side, at, toCents(price)) !== undefined;
}

/** An item's price history, buy and sell apart, with when its price last changed. */
function priceHistory(live, id) {
  const item = live.ws.items.find((i) => i.id === id);
  if (!item) throw new ValidationError(`Unknown item "${shown(id)}".`);
  const buy = pricePoints(live.db, id, 'buy');
  const sell = pricePoints(live.db, id, 'sell');
  const times = [buy.points.at(-1), sell.points.at(-1)].filter(Boolean).map((p) => p[0]);
  return { item: id, name: item.name, price: item.price, buy, sell, updated: times.sort().pop() ?? null };
}

module.exports = { HISTORY_POINTS, pricePoints, latestPrice, hasPricePoint, priceHistory };
