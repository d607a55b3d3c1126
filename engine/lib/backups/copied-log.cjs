'use strict';
// The log and price history of a kept database, copied into the database a
// restore builds by SQLite itself, a chunk of trades at a time, instead of
// being read into JavaScript and written back row by row (a million trades
// in about a second instead of seven).
//
// Each row is checked in SQL on the way. The conditions are at least as strict
// as the rules a trade and a price point are read with (log/trade.cjs,
// rules/validate.cjs, carry.cjs historyProblems): a row they let through is one
// those rules take unchanged. Where a row does not pass them, or SQLite cannot
// read the file, the copy gives up (NotCopied) and the restore reads the file
// row by row instead, which either finds the row sound after all (a date with
// spaces around it, a number kept as text) or says what is wrong with it.

const { MAX_MONEY, MAX_QUANTITY, MAX_AMOUNT } = require('../rules/validate.cjs');
const { MAX_TRANSACTION_ID } = require('../rules/document.cjs');
const { toCents } = require('../rules/amounts.cjs');

/** Some row of the kept file needs the row-by-row reading, for its own rules or its message. */
class NotCopied extends Error {}

const CHUNK_TRADES = 50_000;
const MAX_CENTS = toCents(MAX_MONEY);
const DIGIT = '[0-9]';
const DATE_GLOB = `${DIGIT.repeat(4)}-${DIGIT.repeat(2)}-${DIGIT.repeat(2)}`;
const TIME_GLOB = `${DATE_GLOB}T${DIGIT.repeat(2)}:${DIGIT.repeat(2)}:${DIGIT.repeat(2)}Z`;

// A trade the log's rules take as it is. What the log's table itself refuses fails the insert,
// which gives the copy up as well: a missing value, a side other than buy or sell, a quantity
// below one, a negative amount, an id or a number that is not a whole number, an item that is
// not in the catalogue (a foreign key; the join below passes over such a row anyway). Left to
// check here: a real calendar date from 1970 written YYYY-MM-DD (date() moves 02-30 to 03-02,
// so it gives back another text), the quantity's and amounts' upper limits, and that the item is
// stored as text and those numbers as whole numbers rather than turned into them on the way (the
// table would read the text '5e0' as 5, and the number 5 as the item '5', which the rules refuse).
// Ids are walked from 1 to the largest a trade can have.
const SOUND_TRADE = `typeof(t.item) = 'text' AND t.date GLOB '${DATE_GLOB}' AND t.date >= '1970-01-01' AND date(t.date) IS t.date
  AND typeof(t.qty) = 'integer' AND t.qty <= ${MAX_QUANTITY}
  AND typeof(t.unit_price_cents) = 'integer' AND t.unit_price_cents <= ${MAX_CENTS}
  AND typeof(t.fee_cents) = 'integer' AND t.fee_cents <= ${MAX_CENTS}`;

const SOUND_POINT = `typeof(p.item) = 'text' AND p.at GLOB '${TIME_GLOB}'
  AND typeof(p.price_cents) = 'integer' AND p.price_cents <= ${MAX_CENTS}`;

// The kept rows in their own order (CROSS JOIN keeps the kept table outside), each with the item
// of the catalogue it names; a row naming none has no match and is not copied.
const TRADE_COLUMNS = ['id', 'date', 'side', 'item', 'qty', 'unit_price_cents', 'fee_cents'];
const KEPT_TRADES = 'kept.transactions t CROSS JOIN main.items i ON i.id = t.item';
const POINT_COLUMNS = ['item', 'at', 'side', 'price_cents'];
const KEPT_POINTS = 'kept.price_history p CROSS JOIN main.items i ON i.id = p.item';
const columns = (names, table = '') => names.map((name) => `${table}${name}`).join(', ');

/**
 * Attaches the kept file at `file` to db (a database being built, outside any transaction) for
 * the length of write(copied), and detaches it after. copied.trades(total, progress) copies the
 * log, `chunk` trades at a time (progress(done, total) after each; it may throw to stop), and
 * answers the highest id; copied.history() copies the price history. Both throw NotCopied where
 * a row needs the row-by-row reading.
 */
function withKeptAttached(db, file, write, { chunk = CHUNK_TRADES } = {}) {
  copying('the kept file', () => db.db.prepare('ATTACH DATABASE ? AS kept').run(file));
  try {
    return write({
      trades: (total, progress) => copyTrades(db, total, progress, chunk),
      history: () => copyHistory(db),
      sums: () => copySums(db),
    });
  } finally {
    db.db.exec('DETACH DATABASE kept');
  }
}

// The kept log in chunks of ids, each chunk's rows all checked and copied or the copy given up
// (a row whose id the walk never reaches, not a positive whole number, leaves the last chunk short);
// then the log's money, which must stay within the limit at every trade: spending and the money
// moved only grow, and proceeds stay between minus the fees and plus the sales, both within the
// money moved, so the totals being within it says every running sum was.
function copyTrades(db, total, progress, chunk) {
  const read = (fn) => copying('the kept log', fn);
  const chunkEnd = read(() => db.db.prepare('SELECT id FROM kept.transactions WHERE id > ? ORDER BY id LIMIT 1 OFFSET ?'));
  const copyChunk = read(() =>
    db.db.prepare(
      `INSERT INTO main.transactions (${columns(TRADE_COLUMNS)}) SELECT ${columns(TRADE_COLUMNS, 't.')} FROM ${KEPT_TRADES}
       WHERE t.id > ? AND t.id <= ? AND ${SOUND_TRADE}`,
    ),
  );
  let done = 0;
  let after = 0;
  progress(done, total);
  while (done < total) {
    const end = read(() => chunkEnd.get(after, chunk - 1));
    const upTo = end ? end.id : MAX_TRANSACTION_ID;
    const rows = end ? chunk : total - done;
    const { changes } = read(() => copyChunk.run(after, upTo));
    if (changes !== rows) throw new NotCopied(`a trade after id ${after} needs checking row by row`);
    done += rows;
    after = upTo;
    progress(done, total);
  }
  // One pass over the copied log (it has no index yet) for its money and how many crafts it holds.
  const money = read(() =>
    db.db
      .prepare(
        `SELECT coalesce(sum(CASE side WHEN 'buy' THEN qty * unit_price_cents + fee_cents WHEN 'craft' THEN fee_cents END), 0) AS spent,
                coalesce(sum(qty * unit_price_cents + fee_cents), 0) AS turnover,
                coalesce(max(id), 0) AS highest,
                count(*) FILTER (WHERE side = 'craft') AS crafts
           FROM main.transactions`,
      )
      .get(),
  );
  copyCrafts(db, money.crafts);
  const max = toCents(MAX_AMOUNT);
  if (money.spent > max || money.turnover > max) throw new NotCopied("the log's money passes the limit");
  return money.highest;
}

// A craft's or an input's kept cost: whole cents and units within the limits (they are the returns'
// sums' own, carried with them by a restore, or worked out again with them when those are not).
const SOUND_COST = (t) => `typeof(${t}.cost_cents) = 'integer' AND abs(${t}.cost_cents) <= ${toCents(MAX_AMOUNT)}
  AND typeof(${t}.short) = 'integer' AND ${t}.short BETWEEN 0 AND ${MAX_AMOUNT}`;

// What the kept crafts made and consumed, beside their rows just copied: each craft's output as its
// row names it, whole numbers within the limit, inputs of the catalogue (a foreign key), and one such
// record for every craft and none for a trade; else the copy gives up. What they cost is worked
// out again with the returns' sums, as for every restore. crafts: how many the copied log holds.
function copyCrafts(db, crafts) {
  const read = (fn) => copying('the kept crafts', fn);
  if (crafts === 0 && read(() => db.db.prepare('SELECT count(*) AS n FROM kept.crafts').get().n) === 0) return;
  const made = read(() =>
    db.db
      .prepare(
        `INSERT INTO main.crafts (id, item, made, cost_cents, short) SELECT c.id, c.item, c.made, c.cost_cents, c.short
         FROM kept.crafts c CROSS JOIN main.transactions t ON t.id = c.id AND t.side = 'craft' AND t.item = c.item
         WHERE typeof(c.made) = 'integer' AND c.made <= ${MAX_AMOUNT} AND ${SOUND_COST('c')} ORDER BY c.id`,
      )
      .run().changes,
  );
  const inputs = read(() =>
    db.db
      .prepare(
        `INSERT INTO main.craft_inputs (craft, item, date, qty, cost_cents, short) SELECT i.craft, i.item, t.date, i.qty, i.cost_cents, i.short
         FROM kept.craft_inputs i CROSS JOIN main.transactions t ON t.id = i.craft AND t.side = 'craft'
         WHERE typeof(i.item) = 'text' AND typeof(i.qty) = 'integer' AND i.qty <= ${MAX_AMOUNT} AND ${SOUND_COST('i')} ORDER BY i.craft, i.item`,
      )
      .run().changes,
  );
  const kept = read(() => db.db.prepare('SELECT (SELECT count(*) FROM kept.crafts) AS crafts, (SELECT count(*) FROM kept.craft_inputs) AS inputs').get());
  if (made !== crafts || kept.crafts !== crafts || kept.inputs !== inputs) throw new NotCopied('a craft needs checking row by row');
}

// The kept price history in its order, every point checked.
function copyHistory(db) {
  const { kept, changes } = copying('the kept price history', () => ({
    kept: db.db.prepare('SELECT count(*) AS n FROM kept.price_history').get().n,
    changes: db.db
      .prepare(
        `INSERT INTO main.price_history (${columns(POINT_COLUMNS)}) SELECT ${columns(POINT_COLUMNS, 'p.')} FROM ${KEPT_POINTS}
         WHERE ${SOUND_POINT} ORDER BY p.id`,
      )
      .run().changes,
  }));
  if (changes !== kept) throw new NotCopied('a price point needs checking row by row');
}

// The returns' sums the kept file kept, when they were current there (call once the log is
// copied, whole, in a transaction of its own): they were worked out from that very log, so the
// first Returns page after a restore need not wait for a pass over it. Copied table to table,
// by the columns our schema gives ledger_items (the kept file was brought to our schema when it
// was opened), every figure a whole number, every item the log trades with its row. Answers
// whether they were; when not (not current there, a column that does not fit, a figure that is
// not a whole number, an item without its sums) nothing is copied and they are worked out
// again, as before.
function copySums(db) {
  const quoted = (name) => `"${name.replaceAll('"', '""')}"`; // names from our own schema
  const columnsOf = (table) => db.db.prepare(`SELECT name FROM pragma_table_info('${table}', 'main') ORDER BY cid`).all().map((row) => row.name);
  const names = columnsOf('ledger_items');
  const list = names.map(quoted).join(', ');
  const whole = names.filter((name) => name !== 'item').map((name) => `typeof(${quoted(name)}) = 'integer'`).join(' AND ');
  // The sums per day go with them, checked the same way (the table names are our own).
  const copyDays = (table, keys) => {
    const columns = columnsOf(table);
    const all = columns.map(quoted).join(', ');
    const sound = columns.filter((name) => !keys.includes(name)).map((name) => `typeof(${quoted(name)}) = 'integer'`).join(' AND ');
    const known = keys.includes('item') ? ' AND item IN (SELECT id FROM main.items)' : '';
    db.db.exec(`DELETE FROM main.${table}`);
    const kept = db.db.prepare(`SELECT count(*) AS n FROM kept.${table}`).get().n;
    const { changes } = db.db.prepare(`INSERT INTO main.${table} (${all}) SELECT ${all} FROM kept.${table} WHERE typeof(day) = 'text' AND ${sound}${known}`).run();
    if (changes !== kept) throw new NotCopied(`a kept sum of a day does not fit`);
  };
  try {
    const current = db.db.prepare("SELECT value FROM kept.settings WHERE key = 'ledger_current'").get();
    if (!current || current.value !== '1') return false;
    db.transaction(() => {
      db.db.exec('DELETE FROM main.ledger_items; DELETE FROM main.ledger_dirty');
      const kept = db.db.prepare('SELECT count(*) AS n FROM kept.ledger_items').get().n;
      const { changes } = db.db
        .prepare(`INSERT INTO main.ledger_items (${list}) SELECT ${list} FROM kept.ledger_items WHERE item IN (SELECT id FROM main.items) AND ${whole}`)
        .run();
      if (changes !== kept) throw new NotCopied('a kept sum does not fit');
      copyDays('ledger_days', ['item', 'day']);
      copyDays('ledger_dates', ['day']);
      db.db.exec('INSERT INTO main.ledger_dirty (item) SELECT item FROM kept.ledger_dirty WHERE item IN (SELECT id FROM main.items)');
      // Every item the log trades has its sums, or is marked to have them worked out again.
      const missing = db.db
        .prepare(
          `SELECT count(*) AS n FROM main.log_counts c WHERE c.trades > 0
             AND NOT EXISTS (SELECT 1 FROM main.ledger_items l WHERE l.item = c.item)
             AND NOT EXISTS (SELECT 1 FROM main.ledger_dirty d WHERE d.item = c.item)`,
        )
        .get().n;
      if (missing) throw new NotCopied("an item's sums are missing");
      db.setSetting('ledger_current', '1');
    });
    return true;
  } catch {
    return false;
  }
}

// What SQLite cannot do with the kept file (a table or column it lacks, a value it cannot read)
// gives the copy up.
function copying(what, fn) {
  try {
    return fn();
  } catch (err) {
    throw new NotCopied(`${what} could not be copied (${err.message})`);
  }
}

module.exports = { NotCopied, withKeptAttached, SOUND_TRADE, SOUND_POINT };
