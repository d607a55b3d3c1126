'use strict';
// The Prices tab's list of the catalogue, filtered, sorted and paged in the
// database, and the type-ahead that finds an item by a few letters of its name.

const { conditions, DIRECTIONS } = require('../store/database.cjs');
const { fromCents } = require('../rules/amounts.cjs');
const { PAGE_SIZE, readListQuery, pageFromStore } = require('../rules/listing.cjs');
const { itemLinks } = require('./hosts.cjs');

const FIND_LIMIT = 20;
const ITEM_KIND =
  "CASE WHEN NOT EXISTS (SELECT 1 FROM recipes r WHERE r.output = i.id) THEN 'raw' " +
  "WHEN EXISTS (SELECT 1 FROM ingredients g WHERE g.item = i.id) THEN 'intermediate' ELSE 'product' END";
const ITEM_ORDER = {
  name: 'i.name_key {d}',
  price: 'i.price_cents {d}, i.name_key',
  kind: 'kind {d}, i.name_key',
};
const ITEMS_LIST = { sorts: Object.keys(ITEM_ORDER), sort: 'name', dir: 'asc', filters: ['q', 'kind'] };

/**
 * A page of the catalogue with each item's kind: query is { sort (an ITEM_ORDER key), dir,
 * filters: { q, kind } }. Returns { total, rows: [{ id, name, price, kind }] }.
 */
function itemList(db, query, limit, offset) {
  const { where, params, add } = conditions();
  if (query.filters.q) add('instr(i.name_key, ?) > 0', query.filters.q);
  if (query.filters.kind) add(`(${ITEM_KIND}) = ?`, query.filters.kind);
  const from = `FROM items i${where.length ? ` WHERE ${where.join(' AND ')}` : ''}`;
  const total = db.cached(`SELECT count(*) AS n ${from}`).get(...params).n;
  const order = ITEM_ORDER[query.sort].replaceAll('{d}', DIRECTIONS[query.dir]);
  const sql = `SELECT i.id, i.name, i.price_cents, ${ITEM_KIND} AS kind ${from} ORDER BY ${order} LIMIT ? OFFSET ?`;
  const rows = db
    .cached(sql)
    .all(...params, limit, offset)
    .map((row) => ({ id: row.id, name: row.name, price: fromCents(row.price_cents), kind: row.kind }));
  return { total, rows };
}

/**
 * The rows the Prices list shows for these items (as itemsPage has them, links included), in the
 * order of `ids`; an id no item has is left out.
 */
function itemRows(live, ids) {
  const found = live.db
    .cached(`SELECT i.id, i.name, i.price_cents, ${ITEM_KIND} AS kind FROM items i WHERE i.id IN (SELECT value FROM json_each(?))`)
    .all(JSON.stringify(ids));
  const byId = new Map(found.map((row) => [row.id, row]));
  return ids.filter((id) => byId.has(id)).map((id) => {
    const row = byId.get(id);
    const item = { id: row.id, name: row.name, price: fromCents(row.price_cents), kind: row.kind };
    return { ...item, links: itemLinks(live.hosts, item) };
  });
}

/** Up to `limit` items whose name key holds `text` (a name key, rules/names.cjs), names starting with it first. */
function itemsNamed(db, text, limit, craftedOnly) {
  const crafted = craftedOnly ? ' AND EXISTS (SELECT 1 FROM recipes r WHERE r.output = i.id)' : '';
  return db
    .cached(
      `SELECT i.id, i.name FROM items i WHERE instr(i.name_key, ?) > 0${crafted}
       ORDER BY instr(i.name_key, ?) <> 1, i.name_key LIMIT ?`,
    )
    .all(text, text, limit);
}

/** A page of the catalogue (the Prices tab), filtered and sorted in the database. */
function itemsPage(live, params) {
  const query = readListQuery(params, ITEMS_LIST);
  const page = pageFromStore(query, (offset) => itemList(live.db, query, PAGE_SIZE, offset));
  page.rows = page.rows.map((item) => ({ ...item, links: itemLinks(live.hosts, item) }));
  return page;
}

/** Items for a type-ahead picker: names holding the text, those starting with it first. */
function findItems(live, params) {
  const query = readListQuery(params, { sorts: ['name'], sort: 'name', dir: 'asc', filters: ['q'] });
  const craftedOnly = params.get('crafted') === '1';
  return { rows: itemsNamed(live.db, query.filters.q || '', FIND_LIMIT, craftedOnly) };
}

module.exports = { ITEM_ORDER, itemList, itemRows, itemsNamed, itemsPage, findItems };
