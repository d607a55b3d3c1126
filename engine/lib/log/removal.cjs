'use strict';
// Many entries of the log taken out in one change: those an import added, or
// those a filter keeps (dates, item, type, a name search). What goes is kept
// beside the journal, row for row (store/undo.cjs, the undo_removed tables),
// so one Undo puts all of it back, however many there are.

const { ValidationError, shown, plainNumber, isPlainObject } = require('../rules/validate.cjs');
const { readListQuery } = require('../rules/listing.cjs');
const { afterTrade } = require('./changes.cjs');

const FILTERS = { sorts: ['date'], sort: 'date', dir: 'desc', filters: ['q', 'item', 'side', 'from', 'to'] };

// What a removal asks for: { import: id } or { filters }, read from a request's query or body.
function readRemoval(db, source) {
  const params = source instanceof URLSearchParams ? source : new URLSearchParams(isPlainObject(source?.filters) ? source.filters : {});
  const raw = source instanceof URLSearchParams ? source.get('import') : source?.import;
  if (raw !== null && raw !== undefined && raw !== '') {
    const id = Number(raw);
    const found = Number.isSafeInteger(id) ? db.cached('SELECT id, at, label, first_id, last_id FROM imports WHERE id = ?').get(id) : undefined;
    if (!found) throw new ValidationError(`Unknown import "${shown(raw)}".`);
    return { where: ['t.id BETWEEN ? AND ?'], params: [found.first_id, found.last_id], words: `the import of ${found.label} on ${found.at.slice(0, 10)}`, importId: id };
  }
  const { filters } = readListQuery(params, FILTERS);
  const where = [];
  const values = [];
  const words = [];
  if (filters.item) where.push('t.item = ?') && values.push(filters.item) && words.push('of one item');
  if (filters.side) where.push('t.side = ?') && values.push(filters.side) && words.push(`${filters.side === 'craft' ? 'crafts' : `${filters.side}s`}`);
  if (filters.from) where.push('t.date >= ?') && values.push(filters.from) && words.push(`from ${filters.from}`);
  if (filters.to) where.push('t.date <= ?') && values.push(filters.to) && words.push(`to ${filters.to}`);
  if (filters.q) where.push('t.item IN (SELECT id FROM items WHERE instr(name_key, ?) > 0)') && values.push(filters.q) && words.push('matching the search');
  if (where.length === 0) {
    throw new ValidationError('Choose what to remove: an import, or a filter (dates, an item, a type or a search). To empty the whole log, start empty from Settings.');
  }
  return { where, params: values, words: `the entries ${words.join(', ')}` };
}

// The statement's conditions, with the trades an undo set aside (and the file still holds) left out.
function conditionsOf(db, removal) {
  const where = [...removal.where];
  const params = [...removal.params];
  if (db.undone) where.push('+t.id NOT BETWEEN ? AND ?') && params.push(...db.undone);
  return { sql: where.join(' AND '), params };
}

/** How many entries a removal would take out, and in words which: { count, words }. */
function removalPreview(live, params) {
  const removal = readRemoval(live.db, params);
  const { sql, params: values } = conditionsOf(live.db, removal);
  const count = live.db.cached(`SELECT count(*) AS n FROM transactions t WHERE ${sql}`).get(...values).n;
  return { count, words: removal.words };
}

/** Every import whose entries are still in the log, newest first: { imports: [{ id, at, label, left }] }. */
function importsList(live) {
  const rows = live.db
    .cached(
      `SELECT m.id, m.at, m.label, (SELECT count(*) FROM transactions t WHERE t.id BETWEEN m.first_id AND m.last_id) AS left
       FROM imports m ORDER BY m.id DESC LIMIT 100`,
    )
    .all();
  return { imports: rows.filter((row) => row.left > 0).map((row) => ({ ...row })) };
}

// The way back from a removal: its entries, kept beside the journal, and the import it named.
function removalWayBack(db, removal) {
  const ops = { log: { remove: [], restore: [], restoreRemoved: true } };
  if (removal.importId === undefined) return ops;
  const row = db.cached('SELECT id, at, label, first_id, last_id FROM imports WHERE id = ?').get(removal.importId);
  return row ? { ...ops, imports: { remove: [], restore: [[row.id, row.at, row.label, row.first_id, row.last_id]] } } : ops;
}

/**
 * Takes out what a removal names ({ import } or { filters }), confirmed by the count the page showed
 * ({ count }): when the log changed since and another number matches, nothing is removed and the
 * answer says how many match now.
 */
function removeMany(live, input, origin) {
  const removal = readRemoval(live.db, input);
  const { sql, params } = conditionsOf(live.db, removal);
  const count = live.db.cached(`SELECT count(*) AS n FROM transactions t WHERE ${sql}`).get(...params).n;
  if (count === 0) throw new ValidationError(`Nothing to remove: no entry of the log is ${removal.words.replace(/^the entries /, '')}.`);
  if (!isPlainObject(input) || input.count !== count) {
    throw new ValidationError(`${plainNumber(count)} entr${count === 1 ? 'y is' : 'ies are'} ${removal.words.replace(/^the entries /, '')} now; confirm removing ${count === 1 ? 'it' : 'them'} again.`);
  }
  const prev = live.ws;
  return live.commit({
    write: () => {
      const removed = live.db.removeEntries(sql, params);
      if (removal.importId !== undefined) live.db.cached('DELETE FROM imports WHERE id = ?').run(removal.importId);
      if (removed !== count) throw new Error(`${removed} entries went instead of ${count}`);
      return afterTrade(live, prev);
    },
    answer: (next, after) => ({
      message: `${plainNumber(count)} entr${count === 1 ? 'y' : 'ies'} removed from the log. Undo puts ${count === 1 ? 'it' : 'them'} back.`,
      removed: count,
      overview: live.overviewOf(next, origin, after),
    }),
    total: live.txnTotal - count,
    undo: { label: `removing ${plainNumber(count)} entr${count === 1 ? 'y' : 'ies'} (${removal.words})`, ops: () => removalWayBack(live.db, removal) },
  });
}

module.exports = { removalPreview, importsList, removeMany };
