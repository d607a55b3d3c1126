'use strict';
// The query of a paged list: which page, sorted by what, filtered how.
// Every list names the sort keys it offers; a key it does not offer, an
// unknown direction or a malformed filter is refused with a clear message,
// so text from a request reaches SQL only as a bound value, never as part
// of a statement.

const { Problems, readDate, shown, nameKey, longerThan } = require('./validate.cjs');
const { collator } = require('./amounts.cjs');

const PAGE_SIZE = 100;
const MAX_SEARCH_LENGTH = 80;
const ITEM_ID = /^[a-z0-9][a-z0-9-]{0,62}$/;

// Filters a list may accept: name -> reader(problems, raw) giving the value.
const FILTERS = {
  // Search text: matched against names' keys (nameKey), so case, letter forms and lookalike letters do not count.
  q: (problems, raw) => {
    const text = nameKey(raw.toWellFormed());
    if (longerThan(text, MAX_SEARCH_LENGTH)) return problems.add(`The search text is longer than ${MAX_SEARCH_LENGTH} characters.`);
    return text || undefined;
  },
  item: (problems, raw) => (ITEM_ID.test(raw) ? raw : problems.add(`Unknown item "${shown(raw)}".`)),
  side: (problems, raw) =>
    raw === 'buy' || raw === 'sell' || raw === 'craft' ? raw : problems.add(`The type must be buy, sell or craft, not "${shown(raw)}".`),
  from: (problems, raw) => readDate(problems, raw, 'The first date'),
  to: (problems, raw) => readDate(problems, raw, 'The last date'),
  only: (problems, raw) =>
    raw === 'profitable' || raw === 'losing' ? raw : problems.add(`Show only "profitable" or "losing", not "${shown(raw)}".`),
  // The shopping list leaves out what needs nothing bought unless asked for all of it.
  show: (problems, raw) => (raw === 'all' || raw === 'buy' ? raw : problems.add(`Show "all" items or those to "buy", not "${shown(raw)}".`)),
  kind: (problems, raw) =>
    ['raw', 'intermediate', 'product'].includes(raw) ? raw : problems.add(`The kind must be raw, intermediate or product, not "${shown(raw)}".`),
};

/**
 * Reads a list query from URL search params.
 * spec: { sorts: [keys], sort: default key, dir: default 'asc' | 'desc', filters: [names], cursor: true when
 * the list takes one }
 * Returns { page, sort, dir, filters: { name: value }, cursor }; throws a ValidationError. cursor: the row
 * (by id) that the asked page comes right after ({ after }) or right before ({ before }), or null.
 */
function readListQuery(params, spec) {
  const problems = new Problems();
  const one = (name) => {
    const values = params.getAll(name);
    if (values.length > 1) problems.add(`"${name}" was given more than once.`);
    return values.length ? values[0] : undefined;
  };
  const rawPage = one('page');
  let page = 1;
  if (rawPage !== undefined && rawPage !== '') {
    page = Number(rawPage);
    if (!/^[0-9]{1,9}$/.test(rawPage) || page < 1) {
      problems.add(`The page must be a whole number from 1, not "${shown(rawPage)}".`);
      page = 1;
    }
  }
  const rawSort = one('sort');
  const sort = rawSort === undefined || rawSort === '' ? spec.sort : rawSort;
  if (!spec.sorts.includes(sort)) problems.add(`This list cannot be sorted by "${shown(sort)}".`);
  const rawDir = one('dir');
  const dir = rawDir === undefined || rawDir === '' ? spec.dir : rawDir;
  if (dir !== 'asc' && dir !== 'desc') problems.add(`The sort direction must be asc or desc, not "${shown(dir)}".`);
  const filters = {};
  for (const name of spec.filters) {
    const raw = one(name);
    if (raw === undefined || raw === '') continue;
    const value = FILTERS[name](problems, raw);
    if (value !== undefined) filters[name] = value;
  }
  if (filters.from && filters.to && filters.from > filters.to) problems.add('The first date is after the last date.');
  const cursor = spec.cursor ? readCursor(problems, one('after'), one('before'), one('at'), page) : null;
  problems.throwIfAny();
  return { page, sort, dir, filters, cursor };
}

// The page's Older and Newer buttons name the row the next page follows, or the one the
// previous page precedes, by its id; a page shown again (after a change) names the row it
// starts with (at).
function readCursor(problems, after, before, at, page) {
  const given = [['after', after], ['before', before], ['at', at]].filter(([, raw]) => raw !== undefined && raw !== '');
  if (given.length === 0) return null;
  if (given.length > 1) return problems.add('A page comes after one row or before one, not both, and from no other row.');
  const [[side, raw]] = given;
  const id = Number(raw);
  if (!/^[0-9]{1,16}$/.test(raw) || !Number.isSafeInteger(id) || id < 1) {
    return problems.add(`"${side}" must name a row by its number, not "${shown(raw)}".`);
  }
  if (side === 'after' && page === 1) return problems.add('The first page comes after no row.');
  return { [side]: id };
}

/** The page count for a total, and the asked page brought within it. */
function pageWithin(page, total) {
  const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
  return { page: Math.min(page, pages), pages };
}

/** How many rows page `page` of `total` holds: PAGE_SIZE but on the last page; 0 past it. */
function pageLength(page, total) {
  return Math.max(0, Math.min(PAGE_SIZE, total - (page - 1) * PAGE_SIZE));
}

/** One page of rows already in memory; compare(a, b, sign) orders them, sign -1 for descending. */
function pageOf(rows, query, compare) {
  const sign = query.dir === 'desc' ? -1 : 1;
  const sorted = [...rows].sort((a, b) => compare(a, b, sign));
  const { page } = pageWithin(query.page, sorted.length);
  const start = (page - 1) * PAGE_SIZE;
  return { page, pageSize: PAGE_SIZE, total: sorted.length, rows: sorted.slice(start, start + PAGE_SIZE) };
}

/** Orders by a number; nulls (shown as "—") come last in either direction. */
function byNumber(key) {
  return (a, b, sign) => {
    const x = a[key];
    const y = b[key];
    if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
    return sign * (x - y);
  };
}

/** Orders by a text field (the locale's order of names). */
function byText(key) {
  return (a, b, sign) => sign * collator.compare(a[key], b[key]);
}

/** Rows whose name holds the query's search text. */
function matching(rows, query) {
  return query.filters.q ? rows.filter((r) => nameKey(r.name).includes(query.filters.q)) : rows;
}

/**
 * A page of a list the database sorts and filters: read(offset) gives { total, rows } for the
 * page at that offset (and anything else the answer carries, such as more); a page past the end
 * gives the last one.
 */
function pageFromStore(query, read) {
  let { total, rows, ...rest } = read((query.page - 1) * PAGE_SIZE);
  const { page } = pageWithin(query.page, total);
  if (page !== query.page) ({ rows } = read((page - 1) * PAGE_SIZE));
  return { page, pageSize: PAGE_SIZE, total, rows, ...rest };
}

// What is held, on the Craft plan tab and valued on the Returns tab: by name, with a search.
const HELD_LIST = { sorts: ['name'], sort: 'name', dir: 'asc', filters: ['q'] };

module.exports = {
  PAGE_SIZE,
  MAX_SEARCH_LENGTH,
  HELD_LIST,
  readListQuery,
  pageWithin,
  pageLength,
  pageOf,
  pageFromStore,
  byNumber,
  byText,
  matching,
};
