'use strict';
// How the planner reads every view the Transactions tab can ask for: each filter and their
// combinations, each sort key in both directions, the first and last page, the page beside a
// row (Older, Newer), the page from a row (shown again after a change), and the counts. None
// reads the log from one end or sorts more of it than its filters keep, so a filter or a sort
// key added later cannot slow a view without this test saying which.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');
const { TXN_ORDER, SIDES, countStatement, offsetStatement, keyStatement, besideStatement } = require('../../lib/log/logpage.cjs');
const { valuesStatement, batchStatement, rowsStatement, FIRST_BATCH, MOST_BATCH } = require('../../lib/log/value-walk.cjs');

// Every filter combination the page can send (the item menu, the type, the dates, the search),
// read walking the order's index (the filters keep many trades: dense) and picked (few).
function* queries() {
  for (const side of [undefined, 'buy', 'sell', 'craft']) {
    for (const item of [undefined, 'kelp-oil']) {
      for (const dates of [{}, { from: '2024-01-01' }, { to: '2024-06-30' }, { from: '2024-01-01', to: '2024-06-30' }]) {
        for (const q of [undefined, 'oil']) {
          const filters = Object.fromEntries(Object.entries({ side, item, ...dates, q }).filter(([, v]) => v !== undefined));
          const filtered = Object.keys(filters).length > 0;
          // fewNamed: a search's items hold few trades, picked however many the filters keep.
          for (const [dense, fewNamed] of filtered ? [[false, false], [true, false], ...(q ? [[true, true]] : [])] : [[undefined, false]]) {
            for (const undone of [null, [5, 9]]) {
              // counted: the returns' kept counts say which items have each side (as pages.cjs notes).
              for (const counted of [false, true]) {
                for (const sort of Object.keys(TXN_ORDER)) {
                  for (const dir of ['asc', 'desc']) yield { sort, dir, filters, dense, fewNamed, undone, counted, sides: counted && !side && (item || q) ? ['buy', 'sell'] : null };
                }
              }
            }
          }
        }
      }
    }
  }
}

// A row's sort key, as keyStatement reads it: a value for every column an order names.
const KEY_VALUES = { 't.date': '2024-03-01', 't.id': 40, 'i.name_key': 'kelp oil', 't.side': 'buy' };
const keyOf = (query) => TXN_ORDER[query.sort].map((term) => KEY_VALUES[term.sql] ?? 3);

// A walk value by value (log/value-walk.cjs) as the statements it runs for each side: the values
// listed from the start or after one, a batch of them read (padded, or a full one) from the start
// or with the ties after a row, and the page's rows by their ids.
function walkStatementsOf(name, { query, terms, key, shown }) {
  const sides = query.filters.side ? [query.filters.side] : SIDES;
  return sides.flatMap((side) => [
    [`${name}: the values`, { sql: valuesStatement(terms[0], true).sql, params: valuesStatement(terms[0], true).params(side, null, FIRST_BATCH) }],
    [`${name}: the values after one`, { sql: valuesStatement(terms[0], false).sql, params: valuesStatement(terms[0], false).params(side, 3, MOST_BATCH) }],
    ...[[3, null], [3, 5, 7, null]].map((values) => {
      const { sql, params } = batchStatement(query, terms, side, values, key);
      return [`${name}: a batch of values${key ? ' after a row' : ''}`, { sql, params: [...params, 100] }];
    }),
    [`${name}: the rows`, rowsStatement([1, 2, 3], shown)],
  ]);
}

// The statements of one query, named.
function statementsOf(query) {
  const key = keyOf(query);
  return walked([
    // A query with no filter is not counted: the log's length is known.
    ['count', Object.keys(query.filters).length > 0 ? countStatement(query, 10_000) : null],
    ['first page', offsetStatement(query, 100, 0, Infinity)],
    ['a later page', offsetStatement(query, 100, 300, Infinity)],
    ['the last page', offsetStatement(query, 100, 9_950, 10_000)],
    ['a row\'s key', keyStatement(query, 40)],
    ['after a row', besideStatement(query, key, false, 100)],
    ['before a row', besideStatement(query, key, true, 100)],
    ['from a row', besideStatement(query, key, false, 99)],
  ].filter(([, statement]) => statement !== null));
}

// Each walk value by value among statements replaced by the statements it runs.
const walked = (named) => named.flatMap(([name, statement]) => (statement.walk ? walkStatementsOf(name, statement.walk) : [[name, statement]]));

// How the page is read, as logpage.cjs decides it (see readingOf there).
function readingOf(query) {
  if (query.sort === 'item') return 'names';
  if (Object.keys(query.filters).length === 0 || (query.dense && !(query.filters.q && query.fewNamed))) return 'walk';
  return query.sort === 'date' && !query.filters.q ? 'walk' : 'pick';
}

// The reads of the log's indexes, without the page's rows read by their ids.
const searchedOrWalked = (rows) => rows.map((row) => row.detail).filter((d) => !/\(rowid=\?\)/.test(d));

// What is wrong with a plan, or null. plan: EXPLAIN QUERY PLAN rows { id, parent, detail }.
function faultOf(name, query, plan) {
  const onLog = plan.filter((row) => /^(SCAN|SEARCH) (t|transactions)\b/.test(row.detail));
  // A name search alone is counted from its items' kept counts.
  if (onLog.length === 0) return name === 'count' && plan.some((row) => row.detail.startsWith('SEARCH log_counts')) ? null : 'the log is not read';
  const reading = readingOf(query);
  for (const { detail } of onLog) {
    if (/^SCAN (t|transactions)( |$)/.test(detail) && !/USING (COVERING )?INDEX/.test(detail)) return `reads the whole table: ${detail}`;
    // An index walked from one end, with no bound, serves only a first or last page of every row
    // in one order (in name order the items are walked instead, each one's trades searched).
    if (/^SCAN/.test(detail) && !(reading === 'walk' && name !== 'count' && !/a row/.test(name))) return `walks an index: ${detail}`;
  }
  // A sort of the page's own rows, to show them in the order asked, is the outermost query's;
  // any other sorts rows of the log, allowed only of the few that a picked read keeps.
  const sorts = plan.filter((row) => /USE TEMP B-TREE/.test(row.detail) && row.parent !== 0);
  if (sorts.length > 0 && reading !== 'pick' && name !== 'count') return `sorts: ${sorts.map((row) => row.detail).join(', ')}`;
  const f = query.filters;
  // A walk value by value: each value found by one seek from the one before, each batch's arms a
  // date range sought in one value's run of the order's index (not its ties walked, testing dates).
  if (name.endsWith(': the values') || name.endsWith(': the values after one')) {
    if (!onLog.every((row) => /^SEARCH t USING (COVERING )?INDEX transactions_by_\w+ \(side=\?( AND \w+[<>]\?)?\)$/.test(row.detail))) return 'a value is not found by a seek in its side\'s run';
    return null;
  }
  if (name.includes(': a batch of values')) {
    const range = f.from && f.to ? /=\? AND date>\? AND date<\?\)$/ : f.from ? /=\? AND date>\?\)$/ : /=\? AND date<\?\)$/;
    // Only the key's own ties may start past the range's bound: (date=? AND rowid>?) or (date>?).
    const tie = /=\? AND (date=\? AND (rowid|id)[<>]\?|date[<>]\?( AND date[<>]\?)?)\)$/;
    const arms = onLog.filter((row) => /^SEARCH t USING (COVERING )?INDEX transactions_by_(qty|price|fee|flow) /.test(row.detail));
    if (arms.length !== onLog.length) return 'a batch reads a value\'s run other than from the order\'s index';
    if (!arms.some((row) => range.test(row.detail)) || !arms.every((row) => range.test(row.detail) || tie.test(row.detail))) return 'a value\'s run is walked, not sought at the range';
    return sorts.length > 0 ? `sorts: ${sorts.map((row) => row.detail).join(', ')}` : null;
  }
  // One item's trades, or a search's items', come from the item index when few, and a side's
  // from its own run of the order's index when walking.
  if (name !== 'a row\'s key') {
    const searched = searchedOrWalked(onLog).filter((d) => /^SEARCH/.test(d));
    if ((reading === 'pick' || name === 'count') && (f.item || f.q) && !searched.every((d) => d.includes('transactions_by_item (item=?'))) {
      return 'few trades of one item or a search are not read from the item index';
    }
    if (reading === 'walk' && name !== 'count' && f.side && !f.item) {
      if (!searchedOrWalked(onLog).every((d) => d.includes('(side=?'))) return 'a side is walked over every side';
    }
  }
  return null;
}

test('every view of the log is read from an index, never the whole log, and sorts only what its filters keep', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-plans-'));
  const db = new WorkspaceDb(path.join(folder, 'workspace.db'));
  t.after(() => {
    db.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  const faults = [];
  let checked = 0;
  for (const query of queries()) {
    for (const [name, { sql, params }] of statementsOf(query)) {
      const plan = db.db.prepare(`EXPLAIN QUERY PLAN ${sql}`).all(...params);
      const fault = faultOf(name, query, plan);
      checked += 1;
      if (fault) faults.push(`${query.sort} ${query.dir} ${JSON.stringify(query.filters)} dense=${query.dense} fewNamed=${query.fewNamed} undone=${Boolean(query.undone)} ${name}: ${fault}\n    ${plan.map((r) => r.detail).join(' | ')}`);
    }
  }
  assert.ok(checked > 10_000, 'every combination was planned');
  assert.deepEqual(faults.slice(0, 20), [], `${faults.length} of ${checked} plans read more than they return`);
});
