'use strict';
// An entry of the log: a trade (a date, buy or sell, an item of the
// catalogue, a quantity, a unit price and a fee), or a craft (a date, the
// recipe named by its output item, how many times it was crafted and an
// optional fee; what it made and consumed are the recipe's then, kept with it).

const { MAX_AMOUNT, Problems, plainNumber, readNumber, readMoney, readQuantity, readDate, readChoice, isPlainObject } = require('../rules/validate.cjs');
const { LIMITS, itemMap, readItemRef, fieldLabel } = require('../rules/document.cjs');
const { toCents, fromCents } = require('../rules/amounts.cjs');

const SIDES = ['buy', 'sell', 'craft'];

/**
 * Reads an entry of the log. recipes (Map output -> recipe): a craft is of the recipe as it is
 * now, which gives what it made and consumed; without them (an entry kept in a file) a craft
 * carries those itself: made, and inputs [{ item, qty }].
 */
function readTransaction(problems, items, raw, where, recipes = null) {
  if (!isPlainObject(raw)) return problems.add(`${where || 'The transaction'} is malformed.`);
  const date = readDate(problems, raw.date, fieldLabel(where, 'date'));
  const side = readChoice(problems, raw.side, fieldLabel(where, 'type'), SIDES);
  const item = readItemRef(problems, items, raw.item, where);
  const qty = readQuantity(problems, raw.qty, fieldLabel(where, 'quantity'));
  // A craft has no price of its own: what it costs is what its inputs cost.
  const unitPrice = side === 'craft' ? 0 : readMoney(problems, raw.unitPrice, fieldLabel(where, 'unit price'));
  const fee = readMoney(problems, raw.fee, fieldLabel(where, 'fee'), { optional: true });
  if ([date, side, item, qty, unitPrice, fee].includes(undefined)) return undefined;
  if (side !== 'craft') return { date, side, item, qty, unitPrice, fee };
  const made = recipes ? craftOfRecipe(problems, items, recipes, item, qty, where) : craftAsKept(problems, items, raw, where);
  return made && { date, side, item, qty, unitPrice, fee, ...made };
}

// What crafting a recipe qty times makes and consumes, or a problem.
function craftOfRecipe(problems, items, recipes, item, qty, where) {
  const recipe = recipes.get(item);
  const name = items.get(item).name;
  if (!recipe) return problems.add(`${where ? `${where}: ` : ''}${name} has no recipe, so it cannot be crafted. Add its recipe on the Crafts tab, or record it as a buy.`);
  const made = qty * recipe.yield;
  const inputs = recipe.ingredients.map((ing) => ({ item: ing.item, qty: qty * ing.qty }));
  if (made > MAX_AMOUNT || inputs.some((input) => input.qty > MAX_AMOUNT)) {
    return problems.add(`${where ? `${where}: ` : ''}crafting ${name} ${plainNumber(qty)} times would move more than ${plainNumber(MAX_AMOUNT)} units.`);
  }
  return { made, inputs };
}

// A craft as a file keeps it: made, and its inputs.
function craftAsKept(problems, items, raw, where) {
  const label = where || 'The craft';
  const made = readNumber(problems, raw.made, fieldLabel(where, 'made'), { integer: true, positive: true, max: MAX_AMOUNT });
  if (!Array.isArray(raw.inputs) || raw.inputs.length > MAX_INPUTS) return problems.add(`${label}: its inputs must be a list of at most ${MAX_INPUTS}.`);
  const seen = new Set();
  const inputs = raw.inputs.map((input, i) => {
    const at = `${label}, input ${i + 1}`;
    if (!isPlainObject(input)) return problems.add(`${at} is malformed.`);
    const item = readItemRef(problems, items, input.item, at);
    const qty = readNumber(problems, input.qty, `${at}: quantity`, { integer: true, positive: true, max: MAX_AMOUNT });
    if (item !== undefined && seen.has(item)) return problems.add(`${at}: ${items.get(item).name} is listed twice.`);
    seen.add(item);
    return item === undefined || qty === undefined ? undefined : { item, qty };
  });
  if (made === undefined || inputs.includes(undefined)) return undefined;
  return { made, inputs };
}

// A craft consumes what its recipe lists, and no recipe lists more than this.
const MAX_INPUTS = LIMITS.ingredients;

/** Checks a new entry against the catalogue and recipes; throws a ValidationError listing every problem. */
function readNewTransaction(ws, input) {
  const problems = new Problems();
  const recipes = new Map(ws.recipes.map((r) => [r.output, r]));
  const txn = readTransaction(problems, itemMap(ws), input, '', recipes);
  problems.throwIfAny();
  return txn;
}

/**
 * The log's money, in cents: what its purchases cost (spent), what its sales
 * brought in after their fees (proceeds, which a sale's fee can make
 * negative) and all the money it moves (turnover: purchases, sales and every
 * fee). Turnover within MAX_AMOUNT keeps every figure worked out of the log
 * (spent, proceeds, cost of sold, realised, held cost, per item or in total)
 * within plus or minus MAX_AMOUNT.
 * totals: the returns' sums over every item ({ spent, proceeds, saleFees }, cents).
 */
function logMoney(totals) {
  const spent = totals.spent + (totals.craftFees || 0);
  return { spent, proceeds: totals.proceeds, turnover: spent + totals.proceeds + 2 * totals.saleFees };
}

/** Adds a trade (prices in currency units) to a logMoney sum; sign -1 takes it out. */
function addTradeMoney(money, t, sign = 1) {
  const gross = t.qty * toCents(t.unitPrice);
  const fee = toCents(t.fee);
  if (t.side === 'buy' || t.side === 'craft') money.spent += sign * (gross + fee);
  else money.proceeds += sign * (gross - fee);
  money.turnover += sign * (gross + fee);
  return money;
}

/**
 * Why a log with this money (logMoney) would pass the ceiling, or null.
 * what: the trade or trades that would bring it there ("This trade").
 * before: the log's money before them; a sum a log kept from before is
 * already past is refused only if they take it further.
 */
function logMoneyProblem(money, what, before = { spent: 0, proceeds: 0, turnover: 0 }) {
  const amount = (c) => plainNumber(fromCents(c));
  const max = toCents(MAX_AMOUNT);
  // Checked once for every trade of an import: the limit is written out only when it is passed.
  if (!(money.spent > max || money.proceeds > max || -money.proceeds > max || money.turnover > max)) return null;
  const limit = plainNumber(MAX_AMOUNT);
  const past = (key, sign = 1) => sign * money[key] > max && sign * money[key] > sign * before[key];
  if (past('spent')) return `${what} would bring the log's total spending to ${amount(money.spent)}, above the limit of ${limit}.`;
  if (past('proceeds')) return `${what} would bring the log's total proceeds to ${amount(money.proceeds)}, above the limit of ${limit}.`;
  if (past('proceeds', -1)) {
    return `${what} would bring the log's total proceeds to -${amount(-money.proceeds)} (fees above what was sold), below the limit of -${limit}.`;
  }
  if (past('turnover')) {
    return `${what} would bring the money the log moves (purchases, sales and their fees together) to ${amount(money.turnover)}, above the limit of ${limit}.`;
  }
  return null;
}

module.exports = { SIDES, craftOfRecipe, readTransaction, readNewTransaction, logMoney, addTradeMoney, logMoneyProblem };
