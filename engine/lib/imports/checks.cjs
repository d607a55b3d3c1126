'use strict';
// An import checked against the workspace as a whole, previewed row by row,
// and kept all or none in one transaction. Trades go into the log with ids
// in file order; prices go into the history at their own times.

const { MAX_TRANSACTION_ID, itemMap, replaceItems } = require('../rules/document.cjs');
const undo = require('../store/undo.cjs');
const { historyStamp } = require('../store/rows.cjs');
const { ValidationError, Problems, plainNumber, isPlainObject } = require('../rules/validate.cjs');
const { toCents } = require('../rules/amounts.cjs');
const { hasPricePoint, latestPrice } = require('../catalogue/history.cjs');
const { figureProblems } = require('../crafts/tables.cjs');
const { afterTrade } = require('../log/changes.cjs');
const { roomProblem } = require('../log/limit.cjs');
const { logMoney, addTradeMoney, logMoneyProblem, craftOfRecipe } = require('../log/trade.cjs');
const { ledgerTotals, appendedTrades, addAppended } = require('../returns/ledger.cjs');
const { parseRecords, splitImport, ImportError } = require('./parse.cjs');

// Problems listed in a refused import's answer; the preview shows every one.
const LISTED_PROBLEMS = 20;
// Rows a preview sends: the first ones, and the first ones with problems. Every row is checked and
// counted; a file of 100,000 rows is not sent back whole.
const PREVIEW_ROWS = 1000;
// Rows written between two reports of how far an import is (long work may be cancelled there).
const PROGRESS_ROWS = 1000;

/**
 * An import split into records: { kind, separator, decimal, records, text }
 * (the separator the text was split on; text: the whole text). A text body
 * is split as it arrives (index.cjs); an import sent as JSON,
 * { text, kind, separator, decimal }, is split at once by splitText.
 */
class SplitImport {
  constructor({ kind, separator, decimal, dateOrder, known, records, count = records.length, text }) {
    Object.assign(this, { kind, separator, decimal, dateOrder, known, records, count, text });
  }
}

// The import's text cannot be read at all: a refusal that says why.
function readable(read) {
  try {
    return read();
  } catch (err) {
    if (err instanceof ImportError) throw new ValidationError(err.message);
    throw err;
  }
}

/** An import sent as { text, kind, separator, decimal }, split into records. */
function splitText(input) {
  if (!isPlainObject(input)) throw new ValidationError('Send the import as {"text": ..., "kind": ...}.');
  const { kind, decimal, dateOrder, known } = input;
  return new SplitImport({ kind, decimal, dateOrder, known, text: input.text, ...readable(() => splitImport(input.text, input.separator)) });
}

// Parses an import and checks it against the workspace as a whole. input: as
// split already ({ records, ... }, see SplitImport) or as sent ({ text, ... }).
// Returns { parsed, errors, next, write, ... } where errors are problems
// of the import as a whole and write(prev) stores it (inside a transaction).
function checkImport(live, input) {
  live.progress('checking', 0, 1);
  const split = isPlainObject(input) && Array.isArray(input.records) ? input : splitText(input);
  const now = historyStamp();
  const parsed = readable(() => parseRecords(split, live.ws.items, now));
  if (parsed.kind === 'transactions') withRecipes(live.ws, parsed.rows);
  const rows = parsed.rows.filter((row) => row.value);
  const good = rows.map((row) => row.value);
  const keepKnown = readKnown(split.known);
  const plan =
    parsed.kind === 'transactions' ? planTradeImport(live, good, rows.map((row) => row.line), keepKnown) : planPriceImport(live, good);
  // Numbers that read two ways are never guessed: nothing is kept until the decimal mark is chosen.
  // Nor dates whose day and month read two ways, until the order is chosen.
  const undecided = [parsed.decimalProblem, parsed.dateProblem].filter(Boolean);
  return { parsed, ...plan, errors: [...undecided, ...plan.errors] };
}

// Whether trades the log holds already are imported again: 'skip' (the default) or 'keep'.
function readKnown(known) {
  if (known === undefined || known === null || known === '' || known === 'skip') return false;
  if (known === 'keep') return true;
  throw new ValidationError('Choose whether trades already in the log are imported again: "skip" or "keep".');
}

// A craft row is of its recipe as it is now: what it made and consumed, or the line's problem.
function withRecipes(ws, rows) {
  const items = itemMap(ws);
  const recipes = new Map(ws.recipes.map((r) => [r.output, r]));
  for (const row of rows) {
    if (!row.value || row.value.side !== 'craft') continue;
    const problems = new Problems();
    const craft = craftOfRecipe(problems, items, recipes, row.value.item, row.value.qty, `Line ${row.line}`);
    if (problems.any) {
      row.problems.push(...problems.messages);
      row.value = null;
    } else {
      Object.assign(row.value, craft);
    }
  }
}

/**
 * Which of an import's entries the log holds already, counted as a multiset: an entry is known when
 * the log has one with the same date, type, item, quantity, unit price and fee that no earlier
 * entry of the file was matched with (two such trades in the log and three in the file leave one
 * new). Returns { known: [bool per entry], repeated }: repeated counts the file's entries that
 * repeat one before them in the same file (kept: the same trade can be made twice).
 */
function knownEntries(db, entries) {
  const inLog = db.cached(
    `SELECT count(*) AS n FROM transactions WHERE item = ? AND date = ? AND side = ? AND qty = ? AND unit_price_cents = ? AND fee_cents = ?${db.undone ? ' AND +id NOT BETWEEN ? AND ?' : ''}`,
  );
  const seen = new Map(); // key -> [entries of the file so far, of the log]
  let repeated = 0;
  const known = entries.map((t) => {
    const values = [t.item, t.date, t.side, t.qty, toCents(t.unitPrice), toCents(t.fee)];
    const key = JSON.stringify(values);
    let count = seen.get(key);
    if (count) repeated += 1;
    else seen.set(key, (count = [0, inLog.get(...values, ...(db.undone || [])).n]));
    count[0] += 1;
    return count[0] <= count[1];
  });
  return { known, repeated };
}

// lines: the line each trade was read from, to name the one that would pass a limit. keepKnown:
// import the trades the log holds already too (knownEntries).
function planTradeImport(live, entries, entryLines, keepKnown = false) {
  const { known, repeated } = knownEntries(live.db, entries);
  const knownCount = known.filter(Boolean).length;
  const kept = keepKnown ? entries.map((_, i) => i) : entries.flatMap((_, i) => (known[i] ? [] : [i]));
  const trades = kept.map((i) => entries[i]);
  const lines = kept.map((i) => entryLines[i]);
  const errors = [];
  const count = live.txnTotal;
  const full = roomProblem(count, trades.length, live.logLimit);
  if (full) errors.push(full);
  const before = logMoney(ledgerTotals(live));
  const money = { ...before };
  let problem = null;
  trades.forEach((t, i) => {
    addTradeMoney(money, t);
    problem = problem || logMoneyProblem(money, `The trade on line ${lines[i]}`, before);
  });
  if (problem) errors.push(problem);
  const first = live.ws.nextTransactionId;
  if (!(first + trades.length - 1 <= MAX_TRANSACTION_ID)) {
    errors.push(`These trades would need trade numbers beyond ${plainNumber(MAX_TRANSACTION_ID)}, the largest the log can give.`);
  }
  const next = { ...live.ws, nextTransactionId: first + trades.length };
  const left = keepKnown || knownCount === 0 ? '' : ` ${plainNumber(knownCount)} already in the log ${knownCount === 1 ? 'was' : 'were'} left out.`;
  return {
    errors,
    next,
    added: trades.length,
    entries: trades,
    known: knownCount,
    repeated,
    message: `${plainNumber(trades.length)} transaction${trades.length === 1 ? '' : 's'} imported.${left}`,
    write: (prev) => {
      const added = trades.map((t, i) => ({ id: first + i, ...t }));
      // Trades dated after every other trade of their item only add to its returns' sums.
      const appended = appendedTrades(live.db, added);
      added.forEach((t, i) => {
        if (i % PROGRESS_ROWS === 0) live.progress('writing', i, added.length);
        live.db.insertTransaction(t);
      });
      live.progress('saving', added.length, added.length);
      addAppended(live.db, appended);
      if (added.length) live.db.recordImport(historyStamp(), `${plainNumber(added.length)} transaction${added.length === 1 ? '' : 's'}`, first, first + added.length - 1);
      live.db.writeChanges(prev, next);
    },
    total: count + trades.length,
  };
}

// Every price goes into the history at its own time; a point the history
// already holds (the same file imported again) is not added twice. An
// item's current price becomes its newest buy price, unless the history
// already has a newer one (an older file brings history, not a step back).
function planPriceImport(live, rows) {
  const points = [];
  const seen = new Set();
  for (const row of rows) {
    for (const side of ['buy', 'sell']) {
      const price = row[side];
      const key = JSON.stringify([row.item, row.at, side, price]);
      if (price === null || seen.has(key)) continue;
      seen.add(key);
      if (!hasPricePoint(live.db, row.item, row.at, side, price)) points.push({ item: row.item, at: row.at, side, price });
    }
  }
  const newest = new Map();
  for (const point of points) {
    if (point.side !== 'buy') continue;
    const known = newest.get(point.item);
    if (!known || point.at >= known.at) newest.set(point.item, point);
  }
  const prices = new Map();
  for (const [id, point] of newest) {
    const latest = latestPrice(live.db, id, 'buy');
    if (!latest || point.at >= latest.at) prices.set(id, point.price);
  }
  const byId = itemMap(live.ws);
  const moved = new Map();
  for (const [id, price] of prices) {
    const item = byId.get(id);
    if (price !== item.price) moved.set(id, { ...item, price });
  }
  const next = { ...live.ws, items: replaceItems(live.ws.items, moved) };
  const items = new Set(points.map((point) => point.item)).size;
  const plural = (n, word) => `${plainNumber(n)} ${word}${n === 1 ? '' : 's'}`;
  const known = seen.size - points.length;
  return {
    errors: figureProblems(live, next),
    next,
    added: points.length,
    message:
      `${plural(points.length, 'price')} of ${plural(items, 'item')} imported; ${plural(prices.size, 'current price')} changed.` +
      (known ? ` ${plural(known, 'price')} ${known === 1 ? 'was' : 'were'} recorded already.` : ''),
    write: (prev) => {
      points.forEach((point, i) => {
        if (i % PROGRESS_ROWS === 0) live.progress('writing', i, points.length);
        live.db.recordPrice(point.item, point.at, point.side, point.price);
      });
      live.progress('saving', points.length, points.length);
      live.db.writeChanges(prev, next, null);
    },
    total: live.txnTotal,
  };
}

/**
 * What an import would do, row by row; changes nothing. decimal is null
 * while the numbers read two ways: ambiguous then lists, per column, the
 * cells with both readings; decimalFrom names the cell that decided it.
 */
function previewImport(live, input) {
  const { parsed, errors, added, known, repeated } = checkImport(live, input);
  const bad = parsed.rows.filter((row) => row.problems.length).length;
  return {
    kind: parsed.kind,
    separator: parsed.separator,
    decimal: parsed.decimal,
    decimalFrom: parsed.decimalFrom,
    ambiguous: parsed.ambiguous,
    dateOrder: parsed.dateOrder,
    dateOrderFrom: parsed.dateOrderFrom,
    dateAmbiguous: parsed.dateAmbiguous,
    unused: parsed.unused,
    header: parsed.header,
    errors,
    ok: bad === 0 && errors.length === 0,
    rowCount: parsed.rows.length,
    badRows: bad,
    adds: bad === 0 ? added : 0,
    // Trades the log holds already (left out unless asked), and rows that repeat one before them.
    known: parsed.kind === 'transactions' ? known : 0,
    repeated: parsed.kind === 'transactions' ? repeated : 0,
    rows: previewRows(parsed.rows),
  };
}

// The rows a preview shows, in file order: the first PREVIEW_ROWS and the first PREVIEW_ROWS with problems.
function previewRows(rows) {
  const shown = [];
  let bad = 0;
  for (const [i, { line, cells, problems }] of rows.entries()) {
    const wrong = problems.length > 0 && bad < PREVIEW_ROWS;
    if (wrong) bad += 1;
    if (i < PREVIEW_ROWS || wrong) shown.push({ line, cells, problems });
    else if (bad >= PREVIEW_ROWS) break;
  }
  return shown;
}

// Each item an import's entries touch (a craft's inputs included), with the earliest date it gives it.
function firstDates(entries) {
  const first = new Map();
  const touch = (item, date) => {
    if (!(first.get(item) <= date)) first.set(item, date);
  };
  for (const e of entries) {
    touch(e.item, e.date);
    for (const input of e.inputs || []) touch(input.item, e.date);
  }
  return first;
}

/** Imports every row or none. */
function importRows(live, input, origin) {
  const { parsed, errors, next, added, message, write, total, entries } = checkImport(live, input);
  const problems = parsed.rows.flatMap((row) => row.problems);
  if (problems.length || errors.length) {
    const all = [...errors, ...problems];
    const listed = all.slice(0, LISTED_PROBLEMS);
    if (all.length > listed.length) listed.push(`… and ${plainNumber(all.length - listed.length)} more problems.`);
    throw new ValidationError([`Nothing was imported: ${plainNumber(all.length)} problem${all.length === 1 ? '' : 's'}.`, ...listed]);
  }
  const prev = live.ws;
  const trades = parsed.kind === 'transactions';
  const first = prev.nextTransactionId;
  return live.commit({
    write: () => {
      write(prev);
      // What is held follows the imported trades.
      return trades ? afterTrade(live, next) : next;
    },
    answer: (written, after) => ({ message, added, kind: parsed.kind, overview: live.overviewOf(written, origin, after) }),
    total,
    undo: {
      label: `the import of ${message.replace(/ imported.*$/, '')}`,
      ops: () =>
        trades
          ? {
              log: { remove: [], removeRange: [first, first + added - 1], restore: [] },
              ledger: undo.ledgerRowsOf(live.db, firstDates(entries)) || undefined,
            }
          : undo.rowsBefore(live.db, prev, next),
    },
  });
}

module.exports = { previewImport, importRows, SplitImport, splitText, readable };
