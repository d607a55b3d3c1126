'use strict';
// A trade as the log keeps it: a date, buy or sell, an item of the
// catalogue, a quantity, a unit price and a fee.

const { MAX_AMOUNT, Problems, plainNumber, readMoney, readQuantity, readDate, readChoice, isPlainObject } = require('../rules/validate.cjs');
const { itemMap, readItemRef, fieldLabel } = require('../rules/document.cjs');
const { toCents, fromCents } = require('../rules/amounts.cjs');

function readTransaction(problems, items, raw, where) {
  if (!isPlainObject(raw)) return problems.add(`${where || 'The transaction'} is malformed.`);
  const date = readDate(problems, raw.date, fieldLabel(where, 'date'));
  const side = readChoice(problems, raw.side, fieldLabel(where, 'type'), ['buy', 'sell']);
  const item = readItemRef(problems, items, raw.item, where);
  const qty = readQuantity(problems, raw.qty, fieldLabel(where, 'quantity'));
  const unitPrice = readMoney(problems, raw.unitPrice, fieldLabel(where, 'unit price'));
  const fee = readMoney(problems, raw.fee, fieldLabel(where, 'fee'), { optional: true });
  if ([date, side, item, qty, unitPrice, fee].includes(undefined)) return undefined;
  return { date, side, item, qty, unitPrice, fee };
}

/** Checks a new transaction against the catalogue; throws a ValidationError listing every problem. */
function readNewTransaction(ws, input) {
  const problems = new Problems();
  const txn = readTransaction(problems, itemMap(ws), input, '');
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
  return { spent: totals.spent, proceeds: totals.proceeds, turnover: totals.spent + totals.proceeds + 2 * totals.saleFees };
}

/** Adds a trade (prices in currency units) to a logMoney sum; sign -1 takes it out. */
function addTradeMoney(money, t, sign = 1) {
  const gross = t.qty * toCents(t.unitPrice);
  const fee = toCents(t.fee);
  if (t.side === 'buy') money.spent += sign * (gross + fee);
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

module.exports = { readTransaction, readNewTransaction, logMoney, addTradeMoney, logMoneyProblem };
