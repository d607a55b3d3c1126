'use strict';
// An import recognises the trades the log holds already, counted as a multiset.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService } = require('../started-service.cjs');

const HEAD = 'Date,Type,Item,Quantity,Unit price,Fee';
const A = '2026-05-01,buy,Driftsand,4,2.50,0';
const B = '2026-05-02,sell,Driftsand,1,3.00,0.10';
const C = '2026-05-03,buy,Driftsand,4,2.50,0'; // A on another day
const D = '2026-05-01,buy,Driftsand,4,2.50,0.01'; // A with another fee
const K = '2026-05-04,craft,Emberglass Pane,2,,0.50';
const file = (...rows) => [HEAD, ...rows].join('\n');

test('an import leaves out what the log holds already, each trade counted once', async (t) => {
  // The log holds A twice, B once and a craft K; [rows of the file, options, what the preview says, trades added]
  const cases = [
    ['the file within the log', [A, B], {}, { known: 2, repeated: 0, adds: 0 }],
    ['the log within the file', [A, A, B, C], {}, { known: 3, repeated: 1, adds: 1 }],
    ['an overlap', [B, C, D], {}, { known: 1, repeated: 0, adds: 2 }],
    ['a row repeated in the file beyond the log\'s count', [A, A, A, C, C], {}, { known: 2, repeated: 3, adds: 3 }],
    ['a craft recorded already', [K, K], {}, { known: 1, repeated: 1, adds: 1 }],
    ['every row kept when asked', [A, B, K], { known: 'keep' }, { known: 3, repeated: 0, adds: 3 }],
  ];
  for (const [name, rows, options, expected] of cases) {
    await t.test(name, (tt) => {
      const service = startedService(tt, 'known');
      service.importRows({ text: file(A, A, B, K) }, '');
      const before = service.txnTotal;
      const preview = service.previewImport({ text: file(...rows), ...options });
      assert.equal(preview.ok, true, preview.rows.flatMap((r) => r.problems).join(' '));
      assert.deepEqual({ known: preview.known, repeated: preview.repeated, adds: preview.adds }, expected);
      const answer = service.importRows({ text: file(...rows), ...options }, '');
      assert.equal(answer.added, expected.adds);
      assert.equal(service.txnTotal, before + expected.adds);
      if (expected.known && !options.known) assert.match(answer.message, new RegExp(`${expected.known} already in the log (was|were) left out`));
    });
  }
});

test('an import of nothing new adds nothing, and says why', (t) => {
  const service = startedService(t, 'known-none');
  service.importRows({ text: file(A, B) }, '');
  const answer = service.importRows({ text: file(B, A) }, '');
  assert.equal(answer.added, 0);
  assert.equal(answer.message, '0 transactions imported. 2 already in the log were left out.');
  assert.throws(() => service.previewImport({ text: file(A), known: 'maybe' }), /"skip" or "keep"/);
});

test('a craft goes out in the trade export and comes back in as the same craft', (t) => {
  const original = startedService(t, 'craft-out');
  original.importRows({ text: file(A, K) }, '');
  const exported = [...original.exportCsv('transactions').parts].join('');
  assert.match(exported, /2026-05-04,craft,Emberglass Pane,2,,0\.50,-0\.50/);
  const copy = startedService(t, 'craft-in');
  assert.equal(copy.importRows({ text: exported }, '').added, 2);
  const craftOf = (service) => {
    const [row] = service.transactionsPage(new URLSearchParams('side=craft')).rows;
    return [row.date, row.item, row.qty, row.fee, row.made, row.inputs.map((i) => [i.item, i.qty])];
  };
  assert.deepEqual(craftOf(copy), craftOf(original));
});
