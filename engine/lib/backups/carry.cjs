'use strict';
// A workspace database we did not write ourselves (a kept backup, a file set
// aside) is never adopted as it is: its rows are read, checked with the rules
// a workspace.json is checked with (those of a change made on the page), and
// written into a new database built from our own schema. Its triggers, views
// and anything else it holds stay behind with it.

const { MAX_MONEY, ValidationError, Problems } = require('../rules/validate.cjs');
const { FORMAT_VERSION, LIMITS, MAX_TRANSACTION_ID, itemMap } = require('../rules/document.cjs');
const { checkedWorkspace, logReader, nextTradeId, problemsMessage } = require('./json.cjs');
const { NotCopied, withKeptAttached } = require('./copied-log.cjs');
const { withoutLog } = require('./setup.cjs');
const { withKeptCopy, newDatabase } = require('./swap.cjs');

const HISTORY_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/;

// The rows of an open workspace database (of our schema, as WorkspaceDb reads it) but its log and
// price history, in the shape of a workspace.json. The log is read as it is written (keptTrades):
// a million trades are never held at once.
function readDocument(db) {
  const ws = db.firstLoad.ws; // as opening the copy read it
  return { raw: { version: FORMAT_VERSION, ...ws, transactions: [] }, created: db.setting('created') };
}

const readHistory = (db) => db.db.prepare('SELECT item, at, side, price_cents FROM price_history ORDER BY id').all();

// The price history's points, each checked against the catalogue kept; reasons for those that fail.
function historyProblems(history, ws) {
  const items = new Set(ws.items.map((item) => item.id));
  const problems = [];
  history.forEach((point, i) => {
    const cents = point.price_cents;
    const sound =
      items.has(point.item) &&
      typeof point.at === 'string' &&
      HISTORY_TIME.test(point.at) &&
      (point.side === 'buy' || point.side === 'sell') &&
      Number.isSafeInteger(cents) &&
      cents >= 0 &&
      cents <= MAX_MONEY * 100;
    if (!sound) problems.push(`Price history point ${i + 1} is malformed or names an item that is not in the catalogue.`);
  });
  return problems;
}

/**
 * A new database (a file in the state folder, closed) holding the workspace of the kept database
 * `name`, every row of it checked first; finish(db) writes what the caller adds, in the same
 * transaction, and progress(done, total) is told how many trades are written. Answers { file,
 * loaded }: the file, and what opening it would read first, read just before it was closed
 * ({ json, transactions }: the workspace as JSON text, which a worker posts and the live
 * workspace reads back in about half the time the same objects take). Throws a ValidationError
 * saying why when the file cannot be restored, leaving nothing behind.
 */
function rebuiltFrom(store, name, finish = () => {}, progress = () => {}) {
  const refuse = (why) => new ValidationError(`state/${name} cannot be restored: ${why}`);
  const built = (fill) => {
    let loaded = null;
    const file = newDatabase(store, (db) => {
      fill(db);
      loaded = { json: JSON.stringify(db.loadWorkspace()), transactions: db.transactionCount() };
    });
    return { file, loaded };
  };
  return withKeptCopy(store, name, (copy) => {
    let doc;
    let total;
    try {
      doc = readDocument(copy);
      total = copy.transactionCount();
    } catch (err) {
      throw refuse(`it holds values Tessarine cannot read (${err.message}).`);
    }
    if (total > LIMITS.transactions) throw refuse(`More than ${LIMITS.transactions} transactions.`);
    let ws;
    try {
      ws = checkedWorkspace(doc.raw);
    } catch (err) {
      throw refuse(err.message);
    }
    // Copied by SQLite where every row passes the checks written in SQL; otherwise read row by row.
    const next = doc.raw.nextTransactionId;
    if (!(next > MAX_TRANSACTION_ID + 1)) {
      try {
        return built((db) =>
          withKeptAttached(db, copy.file, (copied) => {
            let highest = 0;
            const log = { trades: () => (highest = copied.trades(total, progress)), total, next: () => nextTradeId(next, highest) };
            writeWorkspace(db, ws, { history: copied.history, created: doc.created }, finish, progress, log);
            copied.sums();
          }),
        );
      } catch (err) {
        if (!(err instanceof NotCopied)) throw err;
      }
    }
    let history;
    try {
      history = readHistory(copy);
    } catch (err) {
      throw refuse(`it holds values Tessarine cannot read (${err.message}).`);
    }
    const problems = historyProblems(history, ws);
    if (problems.length) throw refuse(problems.slice(0, 3).join(' '));
    const log = keptLog(copy, ws, doc.raw.nextTransactionId, refuse);
    return built((db) => writeWorkspace(db, ws, { history, created: doc.created }, finish, progress, log));
  });
}

// The kept file's log, read in order and checked as a workspace.json's is, one trade at a time:
// { trades (a generator, read as they are written), total, next() (the next trade number, once
// read) }. Once a trade is refused nothing more is written; the rest is read for the message,
// and the reading throws the refusal at the end (the new database is then dropped).
function keptLog(copy, ws, nextTransactionId, refuse) {
  let next = null;
  function* trades() {
    const problems = new Problems();
    const log = logReader(problems, itemMap(ws));
    const rows = copy.transactionsByDate();
    for (let i = 1; ; i += 1) {
      let row;
      try {
        row = rows.next();
      } catch (err) {
        throw refuse(`it holds values Tessarine cannot read (${err.message}).`);
      }
      if (row.done) break;
      const txn = log.read(row.value, `Transaction ${i}`);
      if (txn && !problems.any) yield txn;
    }
    next = log.finish(nextTransactionId);
    if (problems.any) throw refuse(problemsMessage(problems.messages));
  }
  return { trades: trades(), total: copy.transactionCount(), next: () => next };
}

/**
 * Writes a checked workspace (ws, from normaliseWorkspace) into a new database, with the price
 * history (its points, or a function that writes them) and creation time of the document it came
 * from, in one transaction; finish(db) adds what the caller writes with it. log: the trades
 * apart from ws ({ trades, total, next() }, see replaceAll).
 */
function writeWorkspace(db, ws, { history, created }, finish = () => {}, progress = () => {}, log = null) {
  db.transaction(() => {
    // The history comes as it was kept: no new points for the prices written.
    db.replaceAll(withoutLog(ws), log ? log.trades : ws.transactions, null, progress, log ? log.total : ws.transactions.length);
    if (log) db.setSetting('next_transaction_id', log.next());
    if (typeof history === 'function') history();
    else for (const point of history) db.recordPrice(point.item, point.at, point.side, point.price_cents / 100);
    if (created) db.setSetting('created', created);
    finish(db);
  });
}

module.exports = { rebuiltFrom, writeWorkspace, historyProblems };
