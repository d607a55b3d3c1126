'use strict';
// What can be kept of a damaged workspace database: every row that can
// still be read, checked as a workspace.json is, carried into a new database
// of our own schema, which rebuilds every index. The catalogue, recipes and
// plan are read here; the log, what its crafts made and consumed, and the
// price history are copied by SQLite itself (salvage-copy.cjs). The returns'
// sums and the log's counts are worked out again from what was kept rather
// than trusted; the journal of changes starts empty (its rows describe a file
// that no longer reads as it was). Rows on damaged pages, and
// rows that no longer pass the checks, are left out and counted, so the user
// is told what was kept and what was lost. The damaged file itself is kept
// aside unchanged (state-folder.cjs); this reads a copy of it.
//
// Rebuilding a damaged index in place does not work: REINDEX and VACUUM both
// stop at the damaged index pages. A new file built from the tables' rows
// keeps everything when only an index was damaged.

const { DatabaseSync } = require('../store/sqlite.cjs');
const { SCHEMA_VERSION } = require('../store/schema.cjs');
const { FORMAT_VERSION, DEFAULT_PRICING } = require('../rules/document.cjs');
const { plainNumber } = require('../rules/validate.cjs');
const { normaliseWorkspace, nextTradeId } = require('./json.cjs');
const { writeWorkspace } = require('./carry.cjs');
const { newDatabase } = require('./swap.cjs');
const { rangeFrom, UNDONE } = require('../store/undo.cjs');
const { copyLog, copyHistory, dropHalfCrafts } = require('./salvage-copy.cjs');

const CHUNK_ROWS = 5000;
// What the user calls each table's rows.
const WORDS = {
  items: 'items',
  recipes: 'recipes',
  ingredients: 'recipe ingredients',
  plan_entries: 'craft plan lines',
  holdings: 'quantities held',
  transactions: 'trades',
  crafts: 'crafts',
  craft_inputs: 'craft inputs',
  price_history: 'price points',
  settings: 'settings',
  imports: 'imports',
};
// The columns read here of each small table, as our schema names them. The log (transactions,
// crafts, craft_inputs) and price_history are copied in SQL (salvage-copy.cjs). Not carried:
// holdings' traded and log_counts (worked out again from the log kept), the returns' sums
// (ledger_items, ledger_days, ledger_dates, ledger_dirty: worked out again), the journal
// (undo_journal, undo_removed*: it starts empty).
const TABLES = {
  items: 'id, name, price_cents',
  recipes: 'output, yield, minutes_x100',
  ingredients: 'recipe, position, item, qty',
  plan_entries: 'recipe, position, qty',
  holdings: 'item, correction, traded',
  settings: 'key, value',
  imports: 'id, at, label, first_id, last_id',
};

// The earliest schema whose tables hold every column read here, with the meaning it has now
// (migration 10 added crafts and imports; 11 to 13 changed the journal, a column worked out from
// the row and the log's indexes, none of which is read): a damaged file of an earlier version than
// this one is as much a workspace as one of this version.
const OLDEST_SALVAGED = 10;

/**
 * Every row of a table that can be read, in rowid order. A chunk that fails
 * is read again a row at a time; a row that cannot be read is stepped over by
 * looking further on for the next one that can. Each stretch of rows passed
 * over this way is noted in gaps.
 */
function readableRows(conn, table, gaps) {
  const statement = (limit) =>
    conn.prepare(`SELECT rowid AS _rowid, ${TABLES[table]} FROM ${table} WHERE rowid > ? ORDER BY rowid LIMIT ${limit}`);
  const read = (select, after) => {
    try {
      return select.all(after);
    } catch {
      return null;
    }
  };
  let many;
  let one;
  try {
    many = statement(CHUNK_ROWS);
    one = statement(1);
  } catch {
    gaps.push({ table, whole: true });
    return [];
  }
  const rows = [];
  let after = Number.MIN_SAFE_INTEGER;
  let careful = 0; // rows to read one at a time after a chunk that failed
  for (;;) {
    const got = read(careful > 0 ? one : many, after);
    if (got === null && careful === 0) {
      careful = CHUNK_ROWS;
      continue;
    }
    if (got === null) {
      let step = 1;
      let next = null;
      while (next === null && step <= 2 ** 40) {
        next = read(one, after + step);
        step *= 2;
      }
      gaps.push({ table, after, before: next && next.length ? next[0]._rowid : null });
      if (!next || next.length === 0) return rows;
      after = next[0]._rowid - 1;
      continue;
    }
    if (got.length === 0) return rows;
    rows.push(...got);
    after = got[got.length - 1]._rowid;
    if (careful > 0) careful = Math.max(0, careful - got.length);
  }
}

// The rows read, in the shape of a workspace.json.
function documentOf(rows) {
  const settings = new Map(rows.settings.map((row) => [row.key, row.value]));
  const ingredients = new Map();
  for (const row of [...rows.ingredients].sort((a, b) => a.position - b.position)) {
    if (!ingredients.has(row.recipe)) ingredients.set(row.recipe, []);
    ingredients.get(row.recipe).push({ item: row.item, qty: row.qty });
  }
  const number = (key, fallback) => (settings.has(key) ? Number(settings.get(key)) : fallback);
  return {
    raw: {
      version: FORMAT_VERSION,
      items: rows.items.map((row) => ({ id: row.id, name: row.name, price: row.price_cents / 100 })),
      recipes: rows.recipes.map((row) => ({
        output: row.output,
        yield: row.yield,
        minutes: row.minutes_x100 / 100,
        ingredients: ingredients.get(row.output) || [],
      })),
      plan: {
        entries: [...rows.plan_entries].sort((a, b) => a.position - b.position).map((row) => ({ recipe: row.recipe, qty: row.qty })),
        craftIntermediates: settings.get('craft_intermediates') === '1',
      },
      // What was held when the file was last written: the correction plus what the log had traded.
      holdings: rows.holdings.map((row) => ({ item: row.item, qty: Math.max(0, row.correction + row.traded) })).filter((h) => h.qty > 0),
      transactions: [], // copied by SQLite (salvage-copy.cjs)
      nextTransactionId: number('next_transaction_id', undefined),
      pricing: {
        marketFeePercent: number('market_fee_percent', DEFAULT_PRICING.marketFeePercent),
        ingredientValuation: settings.get('ingredient_valuation') ?? DEFAULT_PRICING.ingredientValuation,
      },
    },
    created: settings.get('created') ?? null,
  };
}

// The range of trades an undo took out that the file still held (store/undo.cjs), or null; when
// the setting that names it cannot be read as a range, none is left out.
function undoneRange(rows) {
  const setting = rows.settings.find((row) => row.key === UNDONE);
  const next = rows.settings.find((row) => row.key === 'next_transaction_id');
  try {
    return rangeFrom(setting && setting.value, next && next.value);
  } catch {
    return null;
  }
}

// The imports kept, those whose values are whole (they can be taken out again by their range).
function carryImports(db, imports) {
  const insert = db.db.prepare('INSERT INTO imports (id, at, label, first_id, last_id) VALUES (?, ?, ?, ?, ?)');
  let kept = 0;
  for (const row of imports) {
    const whole = [row.id, row.first_id, row.last_id].every(Number.isSafeInteger) && row.first_id <= row.last_id;
    if (!whole || typeof row.at !== 'string' || typeof row.label !== 'string') continue;
    insert.run(row.id, row.at, row.label, row.first_id, row.last_id);
    kept += 1;
  }
  return kept;
}

const plural = (n, word) => `${plainNumber(n)} ${word}${n === 1 ? '' : 's'}`;

/**
 * Salvages the damaged database at `copy` (a copy the caller may change) into a new database of
 * ours (newDatabase in swap.cjs). Returns { file, kept, lost } with kept a sentence of what was
 * kept and lost one of what was not (or null), or null when nothing of it can be read as a
 * workspace (not a database at all, a newer version's schema, or one older than OLDEST_SALVAGED).
 * progress(stage, done, total) is told how far it is, and may throw to stop it (nothing is left).
 */
function salvage(store, copy, progress = () => {}) {
  let conn;
  try {
    conn = new DatabaseSync(copy);
    // A damaged page is then refused as damaged, not read as rows that were never written.
    conn.exec('PRAGMA cell_size_check = ON');
    const version = conn.prepare('PRAGMA user_version').get().user_version;
    if (version < OLDEST_SALVAGED || version > SCHEMA_VERSION) {
      conn.close();
      return null;
    }
  } catch {
    try {
      if (conn) conn.close();
    } catch {
      // closed already
    }
    return null;
  }
  const gaps = [];
  try {
    return salvageFrom(store, conn, copy, gaps, progress);
  } finally {
    conn.close();
  }
}

function salvageFrom(store, conn, copy, gaps, progress) {
  const rows = Object.fromEntries(Object.keys(TABLES).map((table) => [table, readableRows(conn, table, gaps)]));
  // Everything else names items: without them nothing of the workspace can be kept.
  if (rows.items.length === 0) return null;
  const doc = documentOf(rows);
  const { ws, problems } = normaliseWorkspace(doc.raw, { keep: true });
  const undone = undoneRange(rows);
  let log = null;
  let history = null;
  let halfCrafts = 0;
  const file = newDatabase(store, (db) => {
    db.db.prepare('ATTACH DATABASE ? AS kept').run(copy);
    try {
      const trades = {
        // Written without the log's indexes, which are built once after, one at a time, so that a
        // cancel waits for one index rather than all of them.
        trades: () => {
          const rebuilt = db.dropLogIndexes();
          log = copyLog(db, conn, undone, gaps, progress);
          db.restoreLogIndexes(rebuilt, (done, total) => progress('indexing', done, total));
        },
        total: 0, // replaceAll leaves the indexes to the copy
        next: () => nextTradeId(ws.nextTransactionId, log.highest),
      };
      const fill = (built) => {
        halfCrafts = dropHalfCrafts(built);
        carryImports(built, rows.imports);
        progress('saving', 0, 0);
      };
      writeWorkspace(db, ws, { history: () => (history = copyHistory(db, conn, gaps, progress)), created: doc.created }, fill, () => {}, trades);
    } finally {
      db.db.exec('DETACH DATABASE kept');
    }
  });

  const trades = log.copied - halfCrafts;
  const kept =
    `${plural(ws.items.length, 'item')}, ${plural(ws.recipes.length, 'recipe')}, ` +
    `${plural(trades, 'trade')} and ${plural(history.copied, 'price point')}`;
  const lostRows = {
    items: rows.items.length - ws.items.length,
    recipes: rows.recipes.length - ws.recipes.length,
    trades: log.read - log.copied,
    'price points': history.read - history.copied,
  };
  const lost = [];
  for (const [what, n] of Object.entries(lostRows)) if (n > 0) lost.push(`${plainNumber(n)} ${what} that no longer passed its checks`);
  if (halfCrafts > 0) lost.push(`${plural(halfCrafts, 'craft')} whose record of what was made or consumed no longer reads`);
  const gone = [...new Set(gaps.filter((gap) => gap.whole).map((gap) => WORDS[gap.table]))];
  const unread = [...new Set(gaps.filter((gap) => !gap.whole && !gone.includes(WORDS[gap.table])).map((gap) => WORDS[gap.table]))];
  if (gone.length) lost.push(`its ${gone.join(', ')}, whose table could not be read at all`);
  if (unread.length) lost.push(`some ${unread.join(', ')}, which were on pages or in values that no longer read`);
  return { file, kept, lost: lost.length ? lost.join('; ') : null, problems };
}

module.exports = { salvage };
