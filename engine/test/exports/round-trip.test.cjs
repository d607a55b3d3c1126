'use strict';
// What the engine exports reads back through its own import as it was:
// awkward names and amounts, through the real files of a started engine.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService } = require('../started-service.cjs');
const { latestPrice, hasPricePoint } = require('../../lib/catalogue/history.cjs');
const { textCell } = require('../../lib/exports/csv.cjs');

// Each name as typed, with a price and a trade of its own.
const NAMES = [
  ['=SUM(A1:A9)', 'a formula'],
  ["'=SUM(A1:A9)", 'a formula behind the quote the export adds'],
  ["''=x", 'two quotes before a formula'],
  ["'abc", 'a leading quote before a letter'],
  ["'", 'a quote alone'],
  ['+44 123', 'a plus'],
  ['-5 pieces', 'a minus'],
  ['@home', 'an at sign'],
  ['The "Deep" Lantern', 'quotes inside'],
  ['"', 'a quote alone'],
  ['"Quoted" first', 'a quote first'],
  ['Rope, long', 'a comma'],
  ['semi;colon', 'a semicolon'],
  ['1,000', 'a name that looks like a grouped number'],
  ['two\nlines', 'a line break'],
  ['crlf\r\nname', 'CR LF'],
  ['tab\there', 'a tab'],
  ['潮汐の真珠', 'Japanese'],
  ['Ψάρι του βυθού', 'Greek'],
  ['سمك القرش', 'Arabic'],
  ['Рыба-меч', 'Cyrillic'],
  ['🐟 Fish', 'a character beyond the basic plane'],
  ['Cafe\u0301 Crème', 'decomposed accents'],
  ['kelp-oil', "another item's id"],
  ['L'.repeat(80), 'as long as a name may be'],
  [`=${'ö'.repeat(79)}`, 'as long as a name may be, and a formula'],
];

function addItems(service, price) {
  return NAMES.map(([name], i) => service.apply('items/add', { name, price: price(i) }, '').id);
}

// The log with item names instead of ids, oldest first.
function namedLog(service, fromId = 0) {
  const names = new Map(service.ws.items.map((item) => [item.id, item.name]));
  return [...service.db.transactionsByDate()]
    .filter((tx) => tx.id >= fromId)
    .map((tx) => [tx.date, tx.side, names.get(tx.item), tx.qty, tx.unitPrice, tx.fee]);
}

test('an export read back by the import gives the same trades and prices, awkward names included', (t) => {
  // The copy first, so the original's prices are the newer ones there.
  const copy = startedService(t, 'round-trip-copy');
  addItems(copy, () => '0.01');
  const original = startedService(t, 'round-trip');
  const prices = ['999999999.99', '0.01', '0', '1234.5', '12.34'];
  const ids = addItems(original, (i) => prices[i % prices.length]);
  ids.forEach((item, i) => {
    const unitPrice = ['0.01', '0', '1234.5', '12.34', '99.99'][i % 5];
    original.apply('transactions/add', { date: `2025-0${1 + (i % 9)}-1${i % 10}`, side: 'buy', item, qty: String(1000 + i), unitPrice, fee: '0.05' }, '');
    original.apply('transactions/add', { date: '2025-12-31', side: 'sell', item, qty: '1', unitPrice: '1000000', fee: String(i) }, '');
  });
  // Sell prices come in through an import only; its names are written as our export writes them.
  const sells = ids.map((id, i) => `${textCell(original.ws.items.find((item) => item.id === id).name)},${i}.25,2025-06-01T10:00:00Z`);
  assert.equal(original.importRows({ text: `Item,Sell price,Date\r\n${sells.join('\r\n')}\r\n` }, '').added, NAMES.length);
  const stored = new Map(original.ws.items.map((item) => [item.id, item.name]));
  assert.deepEqual(
    ids.map((id) => stored.get(id)),
    copy.ws.items.slice(-NAMES.length).map((item) => item.name),
    'both workspaces hold the same names',
  );

  const first = copy.ws.nextTransactionId;
  const trades = [...original.exportCsv('transactions').parts].join('');
  const preview = copy.previewImport({ text: trades });
  assert.deepEqual([preview.ok, preview.decimal, preview.ambiguous], [true, '.', []], preview.rows.flatMap((r) => r.problems).join(' '));
  // Both began with the sample's trades: those the copy holds already are left out.
  const sample = namedLog(copy).length;
  assert.equal(copy.importRows({ text: trades }, '').added, namedLog(original).length - sample);
  const inOrder = (log) => log.map((t) => JSON.stringify(t)).sort();
  assert.deepEqual(inOrder(namedLog(copy)), inOrder(namedLog(original)), 'the same trades of the same items');
  assert.equal(namedLog(copy, first).length, namedLog(original).length - sample);

  copy.importRows({ text: original.exportCsv('prices').body }, '');
  const byName = (service) => new Map(service.ws.items.map((item) => [item.name, item]));
  const copied = byName(copy);
  let sold = 0;
  for (const [name, item] of byName(original)) {
    const other = copied.get(name);
    assert.ok(other, `${JSON.stringify(name)} is in the copy`);
    assert.equal(other.price, item.price, `the current price of ${JSON.stringify(name)}`);
    for (const side of ['buy', 'sell']) {
      const point = latestPrice(original.db, item.id, side);
      if (point) assert.ok(hasPricePoint(copy.db, other.id, point.at, side, point.price), `the ${side} price of ${JSON.stringify(name)} at ${point.at}`);
      if (point && side === 'sell') sold += 1;
    }
  }
  assert.ok(sold >= NAMES.length, 'the sell prices went through too');
});
