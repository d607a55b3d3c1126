'use strict';
// A trade as the log keeps it: a date, buy or sell, an item of the
// catalogue, a quantity, a unit price and a fee.

const { Problems, readMoney, readQuantity, readDate, readChoice, isPlainObject } = require('../rules/validate.cjs');
const { itemMap, readItemRef, fieldLabel } = require('../rules/document.cjs');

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

module.exports = { readTransaction, readNewTransaction };
