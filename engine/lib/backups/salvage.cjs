'use strict';
// What can be kept of a damaged workspace database: every row that can
// still be read, checked as a workspace.json is, carried into a new database
// of our own schema, which rebuilds every index. Rows on damaged pages, and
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
const { normaliseWorkspace } = require('./json.cjs');
const { writeWorkspace, historyProblems } = require('./carry.cjs');
const { newDatabase } = require('./swap.cjs');
const { rangeFrom, UNDONE } = require('../store/undo.cjs');

const CHUNK_ROWS = 5000;
// What the user calls each table's rows.
const WORDS = {
  items: 'items',
  recipes: 'recipes',
  ingredients: 'recipe ingredients',
  plan_entries: 'craft plan lines',
  holdings: 'quantities held',
  transactions: 'trades',
  price_history: 'price points',
  settings: 'settings',
};
// The columns read of each table, as our schema names them.
const TABLES = {
  items: 'id, name, price_cents',
  recipes: 'output, yield, minutes_x100',
  ingredients: 'recipe, position, item, qty',
  plan_entries: 'recipe, position, qty',
  holdings: 'item, correction, traded',
  transactions: 'id, date, side, item, qty, unit_price_cents, fee_cents',
  price_history: 'item, at, side, price_cents',
  settings: 'key, value',
};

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
      transactions: rows.transactions.map((row) => ({
        id: row.id,
        date: row.date,
        side: row.side,
        item: row.item,
        qty: row.qty,
        unitPrice: row.unit_price_cents / 100,
        fee: row.fee_cents / 100,
      })),
      nextTransactionId: number('next_transaction_id', undefined),
      pricing: {
        marketFeePercent: number('market_fee_percent', DEFAULT_PRICING.marketFeePercent),
        ingredientValuation: settings.get('ingredient_valuation') ?? DEFAULT_PRICING.ingredientValuation,
      },
    },
    created: settings.get('created') ?? null,
  };
}

// The trades read but those an undo took out that the file still held (store/undo.cjs); all of
// them when the setting that names them cannot be read as a range.
function withoutUndone(rows) {
  const setting = rows.settings.find((row) => row.key === UNDONE);
  const next = rows.settings.find((row) => row.key === 'next_transaction_id');
  let range = null;
  try {
    range = rangeFrom(setting && setting.value, next && next.value);
  } catch {
    return rows.transactions;
  }
  return range ? rows.transactions.filter((row) => row.id < range[0] || row.id > range[1]) : rows.transactions;
}

const plural = (n, word) => `${plainNumber(n)} ${word}${n === 1 ? '' : 's'}`;

/**
 * Salvages the damaged database at `copy` (a copy the caller may change) into a new database of
 * ours (newDatabase in swap.cjs). Returns { file, kept, lost } with kept a sentence of what was
 * kept and lost one of what was not (or null), or null when nothing of it can be read as a
 * workspace of this version (not a database at all, or another version's schema).
 */
function salvage(store, copy) {
  let conn;
  try {
    conn = new DatabaseSync(copy);
    if (conn.prepare('PRAGMA user_version').get().user_version !== SCHEMA_VERSION) return null;
  } catch {
    if (conn) conn.close();
    return null;
  }
  const gaps = [];
  let rows;
  try {
    rows = Object.fromEntries(Object.keys(TABLES).map((table) => [table, readableRows(conn, table, gaps)]));
  } finally {
    conn.close();
  }
  // Everything else names items: without them nothing of the workspace can be kept.
  if (rows.items.length === 0) return null;
  rows.transactions = withoutUndone(rows);
  const doc = documentOf(rows);
  const { ws, problems } = normaliseWorkspace(doc.raw, { keep: true });
  const items = new Set(ws.items.map((item) => item.id));
  const history = rows.price_history.filter((point) => items.has(point.item));
  const badPoints = historyProblems(history, ws).length;
  const sound = badPoints ? history.filter((point) => historyProblems([point], ws).length === 0) : history;
  const file = newDatabase(store, (db) => writeWorkspace(db, ws, { history: sound, created: doc.created }));

  const kept =
    `${plural(ws.items.length, 'item')}, ${plural(ws.recipes.length, 'recipe')}, ` +
    `${plural(ws.transactions.length, 'trade')} and ${plural(sound.length, 'price point')}`;
  const lostRows = {
    items: rows.items.length - ws.items.length,
    recipes: rows.recipes.length - ws.recipes.length,
    trades: rows.transactions.length - ws.transactions.length,
    'price points': rows.price_history.length - sound.length,
  };
  const lost = [];
  for (const [what, n] of Object.entries(lostRows)) if (n > 0) lost.push(`${plainNumber(n)} ${what} that no longer passed its checks`);
  const gone = [...new Set(gaps.filter((gap) => gap.whole).map((gap) => WORDS[gap.table]))];
  const unread = [...new Set(gaps.filter((gap) => !gap.whole && !gone.includes(WORDS[gap.table])).map((gap) => WORDS[gap.table]))];
  if (gone.length) lost.push(`its ${gone.join(', ')}, whose table could not be read at all`);
  if (unread.length) lost.push(`some ${unread.join(', ')}, which were on pages or in values that no longer read`);
  return { file, kept, lost: lost.length ? lost.join('; ') : null, problems };
}

module.exports = { salvage };
