'use strict';
// A workspace.json is checked with the rules a change on the page keeps: a
// hostile one is refused with the reason, naming the trade.
const test = require('node:test');
const assert = require('node:assert/strict');
const { normaliseWorkspace } = require('../../lib/backups/json.cjs');

const trade = (id, fields = {}) => ({ id, date: '2025-01-01', side: 'buy', item: 'ore', qty: 1, unitPrice: 1, fee: 0, ...fields });
const workspace = (transactions, extra = {}) => ({
  version: 1,
  items: [{ id: 'ore', name: 'Ore', price: 1 }],
  recipes: [],
  plan: { entries: [] },
  holdings: [],
  transactions,
  ...extra,
});

test('a hostile workspace.json is refused with the reason', () => {
  const big = Array.from({ length: 1001 }, (_, i) => trade(i + 1, { side: 'sell', unitPrice: 0, fee: 1_000_000_000 }));
  const cases = [
    ['trades of 1,000 times the ceiling', workspace([trade(1, { qty: 1_000_000, unitPrice: 1_000_000_000 })]), /Transaction 1 would bring the log's total spending to 1,000,000,000,000,000, above the limit/],
    ['fees that take proceeds below minus the ceiling', workspace(big), /Transaction 1001 would bring the log's total proceeds to -1,001,000,000,000/],
    ['an id at 2^53', workspace([trade(2 ** 53)]), /Transaction 1 has the id 9007199254740992, beyond the largest a trade can have/],
    ['an id whose next would pass the safe integers', workspace([trade(Number.MAX_SAFE_INTEGER)]), /beyond the largest a trade can have \(9007199254740990\)/],
    ['a next id beyond them', workspace([trade(1)], { nextTransactionId: 2 ** 53 }), /"nextTransactionId" 9007199254740992 is beyond/],
  ];
  for (const [name, raw, reason] of cases) assert.throws(() => normaliseWorkspace(raw), reason, name);
  const edge = normaliseWorkspace(workspace([trade(Number.MAX_SAFE_INTEGER - 1)]));
  assert.equal(edge.nextTransactionId, Number.MAX_SAFE_INTEGER, 'the largest id is kept, and the next one is safe');
});
