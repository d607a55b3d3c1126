'use strict';
// How full the log is: the notice from NEARLY_FULL of the limit on, and the
// refusals of trades that would take it past the limit.
const test = require('node:test');
const assert = require('node:assert/strict');
const { LIMITS } = require('../../lib/rules/document.cjs');
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { logRoomNotice, roomProblem } = require('../../lib/log/limit.cjs');
const { startedService } = require('../started-service.cjs');

test('the log warns from 95% of its limit on, with the trades left', () => {
  const limit = LIMITS.transactions;
  assert.equal(limit, 10_000_000);
  const cases = [
    [0, null, null],
    [9_499_999, null, null],
    [9_500_000, 'log-nearly-full', /holds 9,500,000 trades of its limit of 10,000,000: 500,000 trades more can be added/],
    [9_999_999, 'log-nearly-full', /: 1 trade more can be added/],
    [10_000_000, 'log-full', /holds 10,000,000 trades, its limit: no trade can be added or imported/],
  ];
  for (const [total, id, text] of cases) {
    const notice = logRoomNotice(total, limit);
    assert.equal(notice && notice.id, id, `${total} trades`);
    if (!text) continue;
    assert.match(notice.text, text, `${total} trades`);
    // What the user can do, as the app offers it.
    assert.match(notice.text, /Export CSV → Transactions.*delete trades .* on the Transactions tab.*Start a new workspace.*kept whole as a backup/, `${total} trades`);
    assert.doesNotMatch(notice.text, /--setup/, 'nothing to type outside the window');
    assert.deepEqual(notice.action, { label: 'Start a new workspace…', href: '?setup=1' }, 'the first-run choice, in the window');
  }
});

test('adding trades to a log near its limit', () => {
  const limit = LIMITS.transactions;
  const cases = [
    [9_999_999, 1, null],
    [10_000_000, 1, /^The log is full: it holds 10,000,000 trades, its limit\./],
    [9_999_000, 1000, null],
    [9_999_000, 1001, /^The log holds 9,999,000 trades; these 1,001 would take it past its limit of 10,000,000 \(1,000 trades can still be added\)\.$/],
    [10_000_000, 5, /^The log is full/],
  ];
  for (const [total, adding, problem] of cases) {
    const found = roomProblem(total, adding, limit);
    if (problem) assert.match(found, problem, `${total} + ${adding}`);
    else assert.equal(found, null, `${total} + ${adding}`);
  }
});

// A log of 40 trades at most: its notice from 38 on.
test('the notice follows the log as trades are added, imported, refused, deleted and undone', (t) => {
  const service = startedService(t, 'limit', undefined, { logLimit: 40 });
  const start = service.txnTotal;
  const trade = { date: '2025-01-02', side: 'buy', item: 'driftsand', qty: '1', unitPrice: '1', fee: '' };
  // Every row a trade of its own (an import leaves out the trades the log holds already).
  let made = 0;
  const csv = (n) => `Date,Type,Item,Quantity,Unit price\n${Array.from({ length: n }, () => `2025-01-03,buy,Driftsand,${(made += 1)},1\n`).join('')}`;
  const logNotice = (overview) => overview.notices.filter((n) => n.id.startsWith('log-')).map((n) => [n.id, /(\d+) trades? more/.exec(n.text)?.[1]]);
  const stored = () => service.db.cached('SELECT count(*) AS n FROM transactions').get().n;

  let answer = service.importRows({ text: csv(37 - start) }, '');
  assert.deepEqual(logNotice(answer.overview), [], '37 trades');
  answer = service.apply('transactions/add', trade, '');
  assert.deepEqual(logNotice(answer.overview), [['log-nearly-full', '2']], '38 trades');
  assert.deepEqual(logNotice(service.summary()), [['log-nearly-full', '2']], 'the page as it is loaded');

  assert.throws(
    () => service.importRows({ text: csv(3) }, ''),
    (err) => err instanceof ValidationError && /would take it past its limit of 40 \(2 trades can still be added\)/.test(err.message),
  );
  assert.equal(service.txnTotal, 38, 'nothing of a refused import is kept');
  assert.equal(stored(), 38);

  service.apply('transactions/add', trade, '');
  answer = service.apply('transactions/add', trade, '');
  assert.deepEqual(logNotice(answer.overview), [['log-full', undefined]], '40 trades');
  assert.throws(
    () => service.apply('transactions/add', trade, ''),
    (err) => err instanceof ValidationError && /^The log is full: it holds 40 trades, its limit\. .*Export CSV/.test(err.message),
  );
  assert.throws(() => service.importRows({ text: csv(1) }, ''), /The log is full/);
  assert.equal(stored(), 40);

  answer = service.undo('');
  assert.deepEqual(logNotice(answer.overview), [['log-nearly-full', '1']], 'undone to 39');
  const last = service.transactionsPage(new URLSearchParams()).rows[0];
  answer = service.apply('transactions/remove', { id: last.id }, '');
  answer = service.apply('transactions/remove', { id: service.transactionsPage(new URLSearchParams()).rows[0].id }, '');
  assert.deepEqual(logNotice(answer.overview), [], '37 trades after two deletions');
  assert.deepEqual(logNotice(service.overview('')), []);
  // The length the engine keeps, the one the store counts from log_counts and the rows themselves agree.
  assert.equal(service.txnTotal, 37);
  assert.equal(service.db.transactionCount(), 37);
  assert.equal(stored(), 37);
});
