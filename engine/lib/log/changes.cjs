'use strict';
// Changes of the log: a trade or a craft recorded, edited in place or
// deleted. What is held follows the log (triggers on the log's tables), and
// so do the returns' sums of the items a change touched (returns/ledger.cjs).

const { MAX_TRANSACTION_ID, itemMap } = require('../rules/document.cjs');
const { ValidationError, shown, plainNumber } = require('../rules/validate.cjs');
const { checkRoom } = require('./limit.cjs');
const { ledgerTotals, appendedTrades, addAppended } = require('../returns/ledger.cjs');
const { readNewTransaction, logMoney, addTradeMoney, logMoneyProblem } = require('./trade.cjs');

/** The live workspace after a change of the log: what is held follows trades. */
function afterTrade(live, ws, changes = {}) {
  return { ...ws, ...changes, holdings: live.db.heldList() };
}

/**
 * The log's money (trade.cjs, logMoney) with this trade added; throws when
 * any of it would pass MAX_AMOUNT either way. replaced: the trade an edit
 * takes the place of.
 */
function checkLogTotals(live, txn, replaced = null) {
  const before = logMoney(ledgerTotals(live));
  const money = { ...before };
  if (replaced) addTradeMoney(money, replaced, -1);
  const problem = logMoneyProblem(addTradeMoney(money, txn), 'This trade', before);
  if (problem) throw new ValidationError(problem);
}

function tradeWords(live, t) {
  const item = itemMap(live.ws).get(t.item);
  const name = item ? item.name : t.item;
  if (t.side === 'craft') return `crafting ${name} ${plainNumber(t.qty)} time${t.qty === 1 ? '' : 's'}`;
  return `the ${t.side === 'buy' ? 'purchase' : 'sale'} of ${plainNumber(t.qty)} ${name}`;
}

const RECORDED = { buy: 'Purchase recorded.', sell: 'Sale recorded.', craft: 'Craft recorded.' };

// A craft edited in place keeps what one craft of it made and consumed when it was recorded
// (its recipe may have changed since), for the times it now says.
function keepRecordedRecipe(old, txn) {
  if (!(old.side === 'craft' && txn.side === 'craft' && old.item === txn.item)) return txn;
  const per = (qty) => (qty / old.qty) * txn.qty; // exact: qty is old.qty times a whole number
  return { ...txn, made: per(old.made), inputs: old.inputs.map((i) => ({ item: i.item, qty: per(i.qty) })) };
}

// The stored trade an edit or removal names, or a refusal.
function storedTrade(live, input) {
  const id = input !== null && typeof input === 'object' ? input.id : undefined;
  const row = Number.isSafeInteger(id) ? live.db.transactionRow(id) : null;
  if (!row) throw new ValidationError(`Unknown transaction "${shown(id)}".`);
  return row;
}

// The ids the next n entries of the log get, or a refusal when the log has used them all.
function nextIds(live, n) {
  const first = live.ws.nextTransactionId;
  if (!(Number.isSafeInteger(first + n - 1) && first + n - 1 <= MAX_TRANSACTION_ID)) {
    throw new ValidationError(`The log has used every trade number up to ${plainNumber(MAX_TRANSACTION_ID)}; no trade can be added.`);
  }
  return Array.from({ length: n }, (_, i) => first + i);
}

// Writes new entries of the log (with their ids, in order) and gives the workspace after them. An
// entry dated on or after its items' last ones only adds to their returns' sums.
function writeNew(live, prev, added) {
  const appended = appendedTrades(live.db, added);
  for (const t of added) live.db.insertTransaction(t);
  addAppended(live.db, appended);
  const next = afterTrade(live, prev, { nextTransactionId: added[added.length - 1].id + 1 });
  live.db.writeChanges(prev, { ...next, holdings: prev.holdings });
  return next;
}

function addTransaction(live, input, origin) {
  const txn = readNewTransaction(live.ws, input);
  checkRoom(live.txnTotal, 1, live.logLimit);
  checkLogTotals(live, txn);
  const [id] = nextIds(live, 1);
  const prev = live.ws;
  return live.commit({
    write: () => writeNew(live, prev, [{ id, ...txn }]),
    answer: (next, after) => ({
      message: RECORDED[txn.side],
      id,
      overview: live.overviewOf(next, origin, after),
    }),
    total: live.txnTotal + 1,
    // The id is not given back: ids are never reused.
    undo: { label: `recording ${tradeWords(live, txn)}`, ops: () => ({ log: { remove: [id], restore: [] } }) },
  });
}

function editTransaction(live, input, origin) {
  const old = storedTrade(live, input);
  const txn = keepRecordedRecipe(old, readNewTransaction(live.ws, input));
  checkLogTotals(live, txn, { ...old, unitPrice: old.unit_price_cents / 100, fee: old.fee_cents / 100 });
  const prev = live.ws;
  return live.commit({
    write: () => {
      live.db.updateTransaction(old.id, txn);
      return afterTrade(live, prev);
    },
    answer: (next, after) => ({ message: txn.side === 'craft' ? 'Craft saved.' : 'Transaction saved.', overview: live.overviewOf(next, origin, after) }),
    undo: { label: `editing ${tradeWords(live, old)}`, ops: () => ({ log: { remove: [old.id], restore: [old] } }) },
  });
}

function removeTransaction(live, input, origin) {
  const old = storedTrade(live, input);
  const prev = live.ws;
  return live.commit({
    write: () => {
      live.db.deleteTransaction(old.id);
      return afterTrade(live, prev);
    },
    answer: (next, after) => ({ message: old.side === 'craft' ? 'Craft deleted.' : 'Transaction deleted.', overview: live.overviewOf(next, origin, after) }),
    total: live.txnTotal - 1,
    undo: { label: `deleting ${tradeWords(live, old)}`, ops: () => ({ log: { remove: [], restore: [old] } }) },
  });
}

/**
 * Records several entries of the log in one change (one Undo takes them all back), in the order
 * given: inputs, each as addTransaction takes one. label: what the change is, for the undo bar
 * ("recording the plan's 3 steps as crafted"); message: what the answer says.
 */
function addTransactions(live, inputs, { label, message }, origin) {
  const entries = inputs.map((input) => readNewTransaction(live.ws, input));
  checkRoom(live.txnTotal, entries.length, live.logLimit);
  const before = logMoney(ledgerTotals(live));
  const money = { ...before };
  for (const t of entries) {
    const problem = logMoneyProblem(addTradeMoney(money, t), `Recording ${tradeWords(live, t)}`, before);
    if (problem) throw new ValidationError(problem);
  }
  const ids = nextIds(live, entries.length);
  const prev = live.ws;
  return live.commit({
    write: () => writeNew(live, prev, entries.map((t, i) => ({ id: ids[i], ...t }))),
    answer: (next, after) => ({ message, ids, overview: live.overviewOf(next, origin, after) }),
    total: live.txnTotal + entries.length,
    undo: { label, ops: () => ({ log: { remove: ids, restore: [] } }) },
  });
}

module.exports = { afterTrade, addTransaction, addTransactions, editTransaction, removeTransaction };
