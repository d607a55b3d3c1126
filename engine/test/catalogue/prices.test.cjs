'use strict';
// New prices are answered with the rows the Prices list shows for those items, as saved: the
// page redraws them from the answer instead of fetching its page again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService } = require('../started-service.cjs');

// Every row of the Prices list, by id, read page after page as the page reads them.
function listed(service) {
  const rows = new Map();
  for (let page = 1; ; page += 1) {
    const answer = service.itemsPage(new URLSearchParams({ page: String(page) }));
    for (const row of answer.rows) rows.set(row.id, row);
    if (rows.size >= answer.total || answer.rows.length === 0) return rows;
  }
}

test('saved prices come back as the rows the list then shows, in the order they were sent', (t) => {
  const service = startedService(t, 'prices');
  const before = listed(service);
  const raw = [...before.values()].find((row) => row.kind === 'raw');
  const crafted = [...before.values()].find((row) => row.kind !== 'raw');
  const ids = [...before.keys()]; // by name
  const cases = [
    ['one price', { [raw.id]: '12.5' }],
    ['a crafted item\'s price', { [crafted.id]: '1234.56' }],
    ['two prices, the last listed sent first', { [ids.at(-1)]: '0.01', [ids[0]]: '7' }],
    ['a price typed as it already was', { [raw.id]: '12.50' }],
  ];
  for (const [name, prices] of cases) {
    const answer = service.apply('prices', { prices }, 'http://127.0.0.1');
    const now = listed(service);
    assert.deepEqual(answer.items, Object.keys(prices).map((id) => now.get(id)), name);
    assert.deepEqual(answer.items.map((row) => row.price), Object.values(prices).map(Number), `${name}: the prices saved`);
  }
});
