'use strict';
// The paged lists the tabs show: every sort key and filter against the same
// rows ordered and filtered here, page by page, and the queries refused.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');
const { itemKinds } = require('../../lib/crafts/profit.cjs');
const { TXN_ORDER, transactionList, transactionsBeside } = require('../../lib/log/pages.cjs');
const { keyStatement, besideStatement } = require('../../lib/log/logpage.cjs');

const { serviceWithLog } = require('./fixture.cjs');

const params = (query) => new URLSearchParams(query);

// Every row of a list, walking its pages (and checking what each page says).
function allPages(fetchPage, query) {
  const first = fetchPage(params(query));
  const pages = Math.max(1, Math.ceil(first.total / first.pageSize));
  const rows = [];
  for (let page = 1; page <= pages; page += 1) {
    const answer = fetchPage(params(`${query}&page=${page}`));
    assert.equal(answer.page, page);
    assert.equal(answer.total, first.total);
    assert.ok(answer.rows.length <= answer.pageSize);
    rows.push(...answer.rows);
  }
  assert.equal(rows.length, first.total, `${query}: the pages hold every row once`);
  return rows;
}

const flow = (t) => (t.side === 'buy' ? -(t.qty * t.unitPrice + t.fee) : t.qty * t.unitPrice - t.fee);
const byDateNewest = (a, b) => b.date.localeCompare(a.date) || b.id - a.id;

test('the log is sorted by every column, both ways, the same on every page', (t) => {
  const service = serviceWithLog(t);
  const names = new Map(service.ws.items.map((i) => [i.id, i.name.toLowerCase()]));
  const log = [...service.db.transactionsByDate()];
  // key -> how two rows compare on it, and how ties go: by entry order in the sorted direction
  // ('id'), by date then entry order in the sorted direction ('date'), or newest first whatever
  // the direction ('newest').
  const cases = [
    ['date', (a, b) => a.date.localeCompare(b.date), 'id'],
    ['item', (a, b) => names.get(a.item).localeCompare(names.get(b.item)), 'newest'],
    ['side', (a, b) => a.side.localeCompare(b.side), 'newest'],
    ['qty', (a, b) => a.qty - b.qty, 'date'],
    ['unitPrice', (a, b) => a.unitPrice - b.unitPrice, 'date'],
    ['fee', (a, b) => a.fee - b.fee, 'date'],
    ['flow', (a, b) => flow(a) - flow(b), 'date'],
  ];
  const tieBreaks = {
    id: (sign) => (a, b) => sign * (a.id - b.id),
    date: (sign) => (a, b) => sign * (a.date.localeCompare(b.date) || a.id - b.id),
    newest: () => byDateNewest,
  };
  for (const [key, compare, ties] of cases) {
    for (const dir of ['asc', 'desc']) {
      const sign = dir === 'asc' ? 1 : -1;
      const tie = tieBreaks[ties](sign);
      const expected = [...log].sort((a, b) => sign * compare(a, b) || tie(a, b));
      const rows = allPages((p) => service.transactionsPage(p), `sort=${key}&dir=${dir}`);
      assert.deepEqual(rows.map((r) => r.id), expected.map((r) => r.id), `${key} ${dir}`);
    }
  }
});

test('the log filters by item, side, dates and name, alone and together', (t) => {
  const service = serviceWithLog(t);
  const names = new Map(service.ws.items.map((i) => [i.id, i.name.toLowerCase()]));
  const log = [...service.db.transactionsByDate()].sort(byDateNewest);
  const cases = [
    ['item=driftsand', (r) => r.item === 'driftsand'],
    ['side=sell', (r) => r.side === 'sell'],
    ['from=2024-03-10', (r) => r.date >= '2024-03-10'],
    ['to=2024-02-15', (r) => r.date <= '2024-02-15'],
    ['from=2024-02-12&to=2024-02-12', (r) => r.date === '2024-02-12'],
    ['q=PEARL', (r) => names.get(r.item).includes('pearl')],
    ['q=%20oil%20', (r) => names.get(r.item).includes('oil')],
    ['item=kelp-oil&side=buy&from=2024-04-01', (r) => r.item === 'kelp-oil' && r.side === 'buy' && r.date >= '2024-04-01'],
    ['item=no-such-item', () => false],
  ];
  for (const [query, keep] of cases) {
    const rows = allPages((p) => service.transactionsPage(p), query);
    assert.deepEqual(rows.map((r) => r.id), log.filter(keep).map((r) => r.id), query);
  }
  const last = service.transactionsPage(params('page=999'));
  assert.equal(last.page, 3, 'a page past the end gives the last one');
  assert.equal(last.rows.length, 60);
});

test('list queries that are not offered are refused with the reason', (t) => {
  const service = serviceWithLog(t);
  const cases = [
    ['sort=id; DROP TABLE items', /cannot be sorted by "id; DROP TABLE items"/],
    ['sort=name', /cannot be sorted by "name"/], // a key of other lists, not of the log
    ['dir=sideways', /direction must be asc or desc/],
    ['page=0', /page must be a whole number/],
    ['page=1.5', /page must be a whole number/],
    ['page=1&page=2', /"page" was given more than once/],
    ['side=gift', /type must be buy, sell or craft/],
    ['from=2024-02-30', /not a real calendar date/],
    ['to=yesterday', /YYYY-MM-DD/],
    ['from=2024-05-01&to=2024-04-01', /first date is after the last date/],
    ['item=Brine%20Pearl', /Unknown item "Brine Pearl"/],
    [`q=${'x'.repeat(81)}`, /longer than 80 characters/],
  ];
  for (const [query, message] of cases) {
    assert.throws(() => service.transactionsPage(params(query)), (err) => err.status === 400 && message.test(err.message), query);
  }
  assert.throws(() => service.craftsPage(params('only=everything')), /"profitable" or "losing"/);
  assert.throws(() => service.itemsPage(params('kind=gem')), /raw, intermediate or product/);
});

test('crafts, prices and returns page, sort and filter their rows', (t) => {
  const service = serviceWithLog(t);
  const crafts = service.tablesOf(service.ws).crafts;
  const returns = service.returns().rows;
  const collator = new Intl.Collator('en');
  const kinds = itemKinds(service.ws);
  const cases = [
    ['crafts by name', (p) => service.craftsPage(p), 'sort=name&dir=asc', [...crafts].sort((a, b) => collator.compare(a.name, b.name)).map((r) => r.recipe), (r) => r.recipe],
    ['crafts losing money', (p) => service.craftsPage(p), 'only=losing', crafts.filter((r) => r.margin < 0).map((r) => r.recipe), (r) => r.recipe],
    ['crafts using an item', (p) => service.craftsPage(p), 'item=brine-pearl&sort=margin&dir=asc',
      crafts.filter((r) => r.ingredients.some((i) => i.item === 'brine-pearl')).sort((a, b) => a.margin - b.margin).map((r) => r.recipe), (r) => r.recipe],
    ['prices by price, dearest first', (p) => service.itemsPage(p), 'sort=price&dir=desc',
      [...service.ws.items].sort((a, b) => b.price - a.price || a.name.toLowerCase().localeCompare(b.name.toLowerCase())).map((i) => i.id), (r) => r.id],
    ['products whose name holds "ss"', (p) => service.itemsPage(p), 'kind=product&q=ss',
      service.ws.items.filter((i) => kinds.get(i.id) === 'product' && i.name.includes('ss')).map((i) => i.id).sort(), (r) => r.id],
    ['returns at a loss', (p) => service.returnsPage(p), 'only=losing', returns.filter((r) => r.realised < 0).map((r) => r.item), (r) => r.item],
    ['returns by ROI, nulls last', (p) => service.returnsPage(p), 'sort=roiPercent&dir=desc',
      [...returns].sort((a, b) => (a.roiPercent === null) - (b.roiPercent === null) || b.roiPercent - a.roiPercent).map((r) => r.item), (r) => r.item],
    ['returns by average cost, nulls last', (p) => service.returnsPage(p), 'sort=averageCost&dir=asc',
      [...returns].sort((a, b) => (a.averageCost === null) - (b.averageCost === null) || a.averageCost - b.averageCost).map((r) => r.item), (r) => r.item],
    ['returns by name, last first', (p) => service.returnsPage(p), 'sort=name&dir=desc',
      [...returns].sort((a, b) => (a.name.toLowerCase() < b.name.toLowerCase() ? 1 : -1)).map((r) => r.item), (r) => r.item],
    ['returns in profit whose name holds "r", by realised profit', (p) => service.returnsPage(p), 'q=r&only=profitable&sort=realised&dir=desc',
      returns.filter((r) => r.realised > 0 && r.name.toLowerCase().includes('r')).sort((a, b) => b.realised - a.realised).map((r) => r.item), (r) => r.item],
  ];
  for (const [name, fetchPage, query, expected, idOf] of cases) {
    assert.deepEqual(allPages(fetchPage, query).map(idOf), expected, name);
  }
  const filtered = service.returnsPage(params('q=pearl'));
  assert.deepEqual(filtered.totals, service.returns().totals, 'returns totals cover every item, whatever is shown');
});

test('the item picker finds names holding the text, those starting with it first', (t) => {
  const service = serviceWithLog(t);
  service.apply('items/add', { name: 'Coral Pearl', price: '1' }, '');
  const names = (query) => service.findItems(params(query)).rows.map((r) => r.name);
  assert.deepEqual(names('q=pearl'), ['Pearl Compass', 'Brine Pearl', 'Coral Pearl']);
  assert.deepEqual(names('q=pearl&crafted=1'), ['Pearl Compass']);
  assert.deepEqual(names('q=%25'), [], 'a % is a character, not a wildcard');
  assert.equal(names('q=').length, 20, 'an empty field suggests the first names');
});

test('the log export reads one snapshot: changes made while it is sent are not in it', (t) => {
  const service = serviceWithLog(t);
  service.db.transaction(() => {
    for (let i = 0; i < 6000; i += 1) {
      service.db.insertTransaction({ id: 1000 + i, date: '2023-06-01', side: 'buy', item: 'driftsand', qty: 1, unitPrice: 1, fee: 0 });
    }
  });
  service.txnTotal = service.db.transactionCount();
  const before = service.txnTotal;
  const { parts } = service.exportCsv('transactions');
  const sent = [parts.next().value, parts.next().value]; // the header and the first chunk
  service.apply('transactions/add', { date: '2099-01-01', side: 'sell', item: 'driftsand', qty: '1', unitPrice: '1', fee: '' }, '');
  service.apply('transactions/remove', { id: 110 }, ''); // a trade of 2024, not sent yet
  for (const part of parts) sent.push(part);
  const records = sent.join('').split('\r\n').filter(Boolean);
  assert.equal(records.length, 1 + before, 'the header and every trade of the snapshot, each once');
  assert.ok(!records.some((r) => r.startsWith('2099-01-01')), 'a trade added meanwhile is left out');
  assert.equal(records.filter((r) => r.startsWith('2024-')).length, 250, 'a trade deleted meanwhile is still in');
});

// The log's pages read beside a row (the page's Older and Newer) against the
// same pages read by position. Small pages put many boundaries inside runs of
// equal dates, quantities, prices and item names.
test('pages read after or before a row are the pages read by position, in every order and filter', (t) => {
  const service = serviceWithLog(t);
  const db = service.db;
  const total = service.txnTotal;
  const size = 7;
  const filters = [{}, { side: 'buy' }, { item: 'kelp-oil', from: '2024-02-01' }, { q: 'r', side: 'sell', to: '2024-05-19' }];
  // What a filter keeps is picked from its own index and sorted, or (dense) found by walking the order's index: both ways.
  const searches = [{ q: 'r', side: 'sell', to: '2024-05-19' }, { q: 'kelp' }, { side: 'buy', from: '2024-03-01' }, { from: '2024-03-01', to: '2024-04-30' }];
  // A search's many trades are walked unless its items hold few in all (fewNamed): both ways too.
  const cases = [
    { f: {} },
    ...[...filters.slice(1), ...searches].flatMap((f) => [true, false].flatMap((dense) => (f.q && dense ? [true, false] : [undefined]).map((fewNamed) => ({ f, dense, fewNamed })))),
  ];
  for (const sort of Object.keys(TXN_ORDER)) {
    for (const dir of ['asc', 'desc']) {
      for (const { f, dense, fewNamed } of cases) {
        const query = { sort, dir, filters: f, dense, fewNamed };
        const label = `${sort} ${dir} ${JSON.stringify(f)}${dense === undefined ? '' : ` dense ${dense}`}${fewNamed === undefined ? '' : ` fewNamed ${fewNamed}`}`;
        const first = transactionList(db, query, size, 0, total);
        const pages = [];
        for (let offset = 0; offset < first.total; offset += size) pages.push(transactionList(db, query, size, offset, total).rows);
        assert.ok(pages.length > 2, `${label}: several pages`);
        const ids = (rows) => rows.map((r) => r.id);
        for (let p = 1; p < pages.length; p += 1) {
          const next = transactionsBeside(db, query, pages[p - 1].at(-1).id, false, size, total);
          assert.equal(next.total, first.total, label);
          assert.deepEqual(ids(next.rows), ids(pages[p]), `${label}: page ${p + 1} after page ${p}`);
          const previous = transactionsBeside(db, query, pages[p][0].id, true, size, total);
          assert.deepEqual(ids(previous.rows), ids(pages[p - 1]), `${label}: page ${p} before page ${p + 1}`);
        }
        assert.deepEqual(transactionsBeside(db, query, pages.at(-1).at(-1).id, false, size, total).rows, [], `${label}: nothing after the last row`);
        assert.deepEqual(transactionsBeside(db, query, pages[0][0].id, true, size, total).rows, [], `${label}: nothing before the first row`);
      }
    }
  }
});

test('Older and Newer name the row beside the page; a row gone or a log changed reads the page by position', (t) => {
  const service = serviceWithLog(t);
  const page = (query) => service.transactionsPage(params(query));
  const ids = (answer) => answer.rows.map((r) => r.id);
  const [one, two, three] = [1, 2, 3].map((n) => page(`sort=qty&dir=asc&page=${n}`));
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=2&after=${one.rows.at(-1).id}`)), ids(two));
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=2&before=${three.rows[0].id}`)), ids(two));
  const answer = page(`sort=qty&dir=asc&page=3&after=${two.rows.at(-1).id}`);
  assert.deepEqual([answer.page, answer.total, ids(answer)], [3, three.total, ids(three)], 'the last page, as full as it is');
  // A page shown again after a change names the row it starts with.
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=2&at=${two.rows[0].id}`)), ids(two), 'from its first row');
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=3&at=${three.rows[0].id}`)), ids(three), 'the last page, from its first row');

  // The boundary row is deleted: page 2 as the log now has it.
  service.apply('transactions/remove', { id: one.rows.at(-1).id }, '');
  const now = page('sort=qty&dir=asc&page=2');
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=2&after=${one.rows.at(-1).id}`)), ids(now));
  // A row before the page is gone: the page from its first row still starts there; that row gone, by number.
  const again = page(`sort=qty&dir=asc&page=2&at=${two.rows[0].id}`);
  assert.deepEqual([again.page, ids(again)], [2, ids(two)], 'the same rows, where by number they would move up by one');
  assert.notDeepEqual(ids(now), ids(two));
  service.apply('transactions/remove', { id: two.rows[0].id }, '');
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=2&at=${two.rows[0].id}`)), ids(page('sort=qty&dir=asc&page=2')));
  // A named page that does not fit the rows beside the row (the log changed under it) is read by number.
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=3&after=${one.rows[0].id}`)), ids(page('sort=qty&dir=asc&page=3')));
  assert.deepEqual(ids(page(`sort=qty&dir=asc&page=9&after=${one.rows[0].id}`)), ids(page('sort=qty&dir=asc&page=3')), 'past the end: the last page');
  // The boundary row was edited so the filter leaves it out: read by number too.
  const sells = page('side=sell&page=1');
  const edge = sells.rows.at(-1);
  service.apply('transactions/edit', { id: edge.id, date: edge.date, side: 'buy', item: edge.item, qty: String(edge.qty), unitPrice: String(edge.unitPrice), fee: '' }, '');
  assert.deepEqual(ids(page(`side=sell&page=2&after=${edge.id}`)), ids(page('side=sell&page=2')));
});

test('a row named for a page that is not a row number is refused with the reason', (t) => {
  const service = serviceWithLog(t);
  const cases = [
    ['page=2&after=abc', /"after" must name a row by its number, not "abc"/],
    ['page=2&after=0', /"after" must name a row by its number/],
    ['page=2&before=-4', /"before" must name a row by its number, not "-4"/],
    ['page=2&before=1.5', /"before" must name a row by its number/],
    ['page=2&after=1%3B%20DROP%20TABLE%20transactions', /"after" must name a row by its number/],
    ['page=2&after=99999999999999999', /"after" must name a row by its number/],
    ['page=2&after=1&after=2', /"after" was given more than once/],
    ['page=2&after=101&before=140', /after one row or before one, not both/],
    ['page=2&at=101&before=140', /after one row or before one, not both, and from no other row/],
    ['page=2&at=x1', /"at" must name a row by its number, not "x1"/],
    ['after=101', /first page comes after no row/],
  ];
  for (const [query, message] of cases) {
    assert.throws(() => service.transactionsPage(params(query)), (err) => err.status === 400 && message.test(err.message), query);
  }
  assert.equal(service.transactionsPage(params('page=2&after=')).page, 2, 'an empty row number names no row');
  assert.equal(service.itemsPage(params('after=abc')).page, 1, 'a list read by position alone takes no row');
});

// What the planner does with them: every arm seeks in an index, so a page
// beside a row costs the same at either end of a log of any length. A SCAN
// of the log's table or of one of its indexes would walk it from one end.
test('pages read beside a row seek in an index in every order, with and without one item', (t) => {
  const service = serviceWithLog(t);
  for (const sort of Object.keys(TXN_ORDER)) {
    for (const dir of ['asc', 'desc']) {
      for (const filters of [{}, { item: 'kelp-oil' }]) {
        const query = { sort, dir, filters };
        const lookup = keyStatement(query, 102); // a kelp-oil trade
        const key = Object.values(service.db.db.prepare(lookup.sql).get(...lookup.params));
        for (const before of [false, true]) {
          const { sql, params: values } = besideStatement(query, key, before, 100);
          const plan = service.db.db.prepare(`EXPLAIN QUERY PLAN ${sql}`).all(...values).map((row) => row.detail);
          const walks = plan.filter((detail) => /^SCAN (t|i|transactions|items)\b/.test(detail));
          assert.deepEqual(walks, [], `${sort} ${dir} ${JSON.stringify(filters)} ${before ? 'before' : 'after'}: ${plan.join(' | ')}`);
          const searches = plan.filter((detail) => /^SEARCH t USING (COVERING )?INDEX/.test(detail));
          assert.ok(searches.length > 0, `${sort} ${dir}: ${plan.join(' | ')}`);
          // One item's trades come from the item's index; another index would be walked over every item's.
          if (filters.item) assert.ok(searches.every((detail) => detail.includes('transactions_by_item')), `${sort} ${dir} one item: ${plan.join(' | ')}`);
        }
      }
    }
  }
});

// Counting what a filter keeps reads it all, so past 10,000 (or the page asked for) the count
// stops: the page says "more than", and every page is still the page a plain filter gives.
test('a filter keeping more than the engine counts says so, and its pages are still the right ones', (t) => {
  const service = serviceWithLog(t);
  const buys = 10_150;
  service.db.transaction(() => {
    for (let i = 0; i < buys; i += 1) {
      service.db.insertTransaction({ id: 1000 + i, date: '2023-01-01', side: 'buy', item: 'driftsand', qty: 1 + (i % 3), unitPrice: 2, fee: 0 });
    }
  });
  service.txnTotal = service.db.transactionCount();
  const all = [...service.db.transactionsByDate()];
  // By date, newest first, then by entry: the order of the log's first page.
  const plain = (keep) => all.filter(keep).sort((a, b) => (a.date === b.date ? b.id - a.id : a.date < b.date ? 1 : -1)).map((r) => r.id);
  const buyIds = plain((r) => r.side === 'buy');
  const params = (extra) => new URLSearchParams({ side: 'buy', ...extra });
  assert.equal(buyIds.length, 10_321, 'the buys of the sample, the 250 trades and these');
  const cases = [
    // [what, query, total, more, first row's place in the plain filter]: counted to a page past the one asked
    ['the first page', params({}), 10_000, true, 0],
    ['a page past where the first count stopped', params({ page: '101' }), 10_200, true, 10_000],
    ['a page whose count reaches the end', params({ page: '103' }), 10_321, false, 10_200],
    ['the last page', params({ page: '104' }), 10_321, false, 10_300],
  ];
  for (const [what, query, total, more, at] of cases) {
    const page = service.transactionsPage(query);
    assert.deepEqual([page.total, page.more], [total, more], what);
    assert.deepEqual(page.rows.map((r) => r.id), buyIds.slice(at, at + 100), what);
  }
  // Older from page 100 reads on past where the first count stopped.
  const hundredth = service.transactionsPage(params({ page: '100' }));
  const older = service.transactionsPage(params({ page: '101', after: String(hundredth.rows.at(-1).id) }));
  assert.deepEqual(older.rows.map((r) => r.id), buyIds.slice(10_000, 10_100));
  // A name search alone is counted from the items' kept counts, whatever its size.
  const searched = service.transactionsPage(new URLSearchParams({ q: 'driftsand' }));
  assert.deepEqual([searched.total, searched.more], [plain((r) => r.item === 'driftsand').length, false]);
});

test('a date range walked value by value holds the rows a plain sort gives, page after page', (t) => {
  const service = serviceWithLog(t);
  const db = service.db;
  const total = service.txnTotal;
  const names = new Map(service.ws.items.map((i) => [i.id, i.name.toLowerCase()]));
  const log = [...db.transactionsByDate()];
  const columns = { qty: (r) => r.qty, unitPrice: (r) => r.unitPrice, fee: (r) => r.fee, flow };
  // [filters, which rows they keep]: a range alone, with a side, with a search; a range that
  // starts inside the log and one that ends inside it.
  const cases = [
    [{ from: '2024-02-10', to: '2024-04-20' }, (r) => r.date >= '2024-02-10' && r.date <= '2024-04-20'],
    [{ side: 'sell', from: '2024-03-01' }, (r) => r.side === 'sell' && r.date >= '2024-03-01'],
    [{ q: 'r', to: '2024-03-15' }, (r) => names.get(r.item).includes('r') && r.date <= '2024-03-15'],
  ];
  const size = 5;
  for (const [sort, value] of Object.entries(columns)) {
    for (const dir of ['asc', 'desc']) {
      for (const [filters, keep] of cases) {
        const sign = dir === 'asc' ? 1 : -1;
        const expected = log
          .filter(keep)
          .sort((a, b) => sign * (value(a) - value(b) || a.date.localeCompare(b.date) || a.id - b.id))
          .map((r) => r.id);
        const label = `${sort} ${dir} ${JSON.stringify(filters)}`;
        assert.ok(expected.length > 3 * size, `${label}: several pages`);
        const query = () => ({ sort, dir, filters, dense: true, fewNamed: false });
        const byPosition = [];
        for (let offset = 0; offset < expected.length; offset += size) byPosition.push(...transactionList(db, query(), size, offset, total).rows.map((r) => r.id));
        assert.deepEqual(byPosition, expected, `${label}: pages by position`);
        // Older from each page's last row, and Newer back from each page's first.
        const older = transactionList(db, query(), size, 0, total).rows.map((r) => r.id);
        for (let rows = older; rows.length > 0; ) {
          rows = transactionsBeside(db, query(), older.at(-1), false, size, total).rows.map((r) => r.id);
          older.push(...rows);
        }
        assert.deepEqual(older, expected, `${label}: Older page after page`);
        const last = expected.slice(-size);
        const newer = transactionsBeside(db, query(), last[0], true, size, total).rows.map((r) => r.id);
        assert.deepEqual(newer, expected.slice(-2 * size, -size), `${label}: Newer from the last page`);
      }
    }
  }
});

test('a date range walked value by value passes many values that hold none of its rows', (t) => {
  const service = serviceWithLog(t);
  // 3,000 buys of distinct unit prices, every tenth in the range asked: a page passes a thousand
  // values, read in ever larger batches up to the most one statement takes.
  service.db.transaction(() => {
    for (let i = 0; i < 3000; i += 1) {
      const date = i % 10 === 0 ? '2023-06-01' : '2022-06-01';
      service.db.insertTransaction({ id: 5000 + i, date, side: 'buy', item: 'driftsand', qty: 1, unitPrice: 1000 + i / 100, fee: 0 });
    }
  });
  const total = service.db.transactionCount();
  const inRange = [...service.db.transactionsByDate()].filter((r) => r.date >= '2023-01-01' && r.date <= '2023-12-31');
  for (const dir of ['asc', 'desc']) {
    const sign = dir === 'asc' ? 1 : -1;
    const expected = inRange.sort((a, b) => sign * (a.unitPrice - b.unitPrice || a.date.localeCompare(b.date) || a.id - b.id)).map((r) => r.id);
    const query = () => ({ sort: 'unitPrice', dir, filters: { from: '2023-01-01', to: '2023-12-31' }, dense: true });
    const first = transactionList(service.db, query(), 100, 0, total).rows.map((r) => r.id);
    assert.deepEqual(first, expected.slice(0, 100), `${dir}: the first page`);
    const older = transactionsBeside(service.db, query(), first.at(-1), false, 100, total).rows.map((r) => r.id);
    assert.deepEqual(older, expected.slice(100, 200), `${dir}: Older`);
  }
});
