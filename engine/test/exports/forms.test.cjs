'use strict';
// Exports in the form of a locale: its decimal mark and separator, its
// dates and time stamps, the formula guard as in the plain form; the choice
// kept in the settings; and each such file read back by the import.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService } = require('../started-service.cjs');
const { localeForm, exportLocale } = require('../../lib/exports/forms.cjs');
const { toCsv } = require('../../lib/exports/csv.cjs');
const { routesOf } = require('../../lib/engine.cjs');
const { latestPrice, hasPricePoint } = require('../../lib/catalogue/history.cjs');

const COLUMNS = [
  { header: 'Item', key: 'name', type: 'text' },
  { header: 'Qty', key: 'qty', type: 'integer' },
  { header: 'Price', key: 'price', type: 'money' },
  { header: 'Day', key: 'day', type: 'date' },
  { header: 'Updated', key: 'at', type: 'stamp' },
];
const ROW = { name: '=SUM(A1:A3); x', qty: 1000, price: -1234.5, day: '2027-01-03', at: '2027-01-04T03:31:52Z' };

test('a locale writes its own decimal mark, separator, dates and time stamps', () => {
  // locale, the record written
  const cases = [
    ['de-DE', `"'=SUM(A1:A3); x";1000;-1234,50;03.01.2027;2027-01-04 03:31:52`],
    ['en-US', `'=SUM(A1:A3); x,1000,-1234.50,01/03/2027,2027-01-04 03:31:52`],
    ['en-GB', `'=SUM(A1:A3); x,1000,-1234.50,03/01/2027,2027-01-04 03:31:52`],
    ['fr-FR', `"'=SUM(A1:A3); x";1000;-1234,50;03/01/2027;2027-01-04 03:31:52`],
    ['nl-NL', `"'=SUM(A1:A3); x";1000;-1234,50;03-01-2027;2027-01-04 03:31:52`],
    ['sv-SE', `"'=SUM(A1:A3); x";1000;-1234,50;2027-01-03;2027-01-04 03:31:52`],
    ['ja-JP', `'=SUM(A1:A3); x,1000,-1234.50,2027/01/03,2027-01-04 03:31:52`],
  ];
  for (const [locale, record] of cases) {
    const csv = toCsv(COLUMNS, [ROW, { name: 'Empty' }], localeForm(locale));
    const [head, first, empty] = csv.slice(1).split('\r\n');
    assert.equal(first, record, locale);
    assert.equal(head, ['Item', 'Qty', 'Price', 'Day', 'Updated'].join(localeForm(locale).separator), `${locale}: the header`);
    assert.equal(empty, ['Empty', '', '', '', ''].join(localeForm(locale).separator), `${locale}: empty cells stay empty`);
  }
  assert.deepEqual(['de', 'xx-YY', '', null, 'a'.repeat(80), 'de-DE-u-nu-arab'].map(exportLocale), ['de', 'en-US', 'en-US', 'en-US', 'en-US', 'de-DE-u-nu-arab']);
  assert.equal(localeForm('de-DE-u-nu-arab').number('1.50'), '1,50', 'digits stay Latin whatever the locale numbers with');
});

test('the form kept in the settings is the one the export route writes, unless the link names one', async (t) => {
  const service = startedService(t, 'export-form');
  const route = routesOf(service).find('GET', '/api/export.csv');
  const download = (query) => {
    const file = route.handler({ url: new URL(`http://127.0.0.1/api/export.csv?${query}`) });
    return file.body ?? [...file.parts].join('');
  };
  const plain = download('kind=returns&locale=de-DE');
  assert.equal(service.exportFormChosen(), 'plain');
  assert.match(plain.split('\r\n')[0], /^\uFEFFItem,Bought,/);
  assert.match(service.setExportForm({ form: 'locale' }).message, /form of the page's locale/);
  assert.equal(service.exportFormChosen(), 'locale');
  assert.match(download('kind=returns&locale=de-DE').split('\r\n')[0], /^\uFEFFItem;Bought;/);
  assert.equal(download('kind=returns&locale=de-DE&form=plain'), plain, 'the link can ask for the plain form');
  assert.match(download('kind=returns').split('\r\n')[0], /^\uFEFFItem,Bought,/, 'without a locale, en-US');
  for (const bad of [null, [], { form: 'german' }, { form: '' }]) {
    assert.throws(() => service.setExportForm(bad), /export form/i, JSON.stringify(bad));
  }
  assert.equal(service.exportFormChosen(), 'locale', 'a refused choice changes nothing');
});

test('each locale form of the log and the prices reads back through the import as it was', (t) => {
  const original = startedService(t, 'locale-original');
  const items = original.ws.items.slice(0, 3);
  original.apply('items/rename', { id: items[0].id, name: '-5 Dagger' }, '');
  items.forEach((item, i) => {
    original.apply('transactions/add', { date: `2026-0${1 + i}-0${2 + i}`, side: 'buy', item: item.id, qty: String(1000 + i), unitPrice: '1234.56', fee: '0.05' }, '');
    original.apply('transactions/add', { date: '2026-12-25', side: 'sell', item: item.id, qty: '3', unitPrice: '16.5', fee: '0' }, '');
  });
  const sells = items.map((item, i) => `${item.id},${i}.25,2026-06-0${1 + i}T10:00:0${i}Z`);
  original.importRows({ text: `Item,Sell price,Date\r\n${sells.join('\r\n')}\r\n` }, '');
  const log = (service, from = 0) => {
    const names = new Map(service.ws.items.map((item) => [item.id, item.name]));
    return [...service.db.transactionsByDate()].filter((tx) => tx.id >= from).map((tx) => [tx.date, tx.side, names.get(tx.item), tx.qty, tx.unitPrice, tx.fee]);
  };
  // locale, its order of day and month (year-first dates need none)
  const cases = [['de-DE', 'dmy'], ['en-US', 'mdy'], ['en-GB', 'dmy'], ['fr-FR', 'dmy'], ['nl-NL', 'dmy'], ['sv-SE', undefined], ['ja-JP', undefined]];
  for (const [locale, dateOrder] of cases) {
    const copy = startedService(t, `locale-copy-${locale}`);
    copy.apply('items/rename', { id: items[0].id, name: '-5 Dagger' }, '');
    const first = copy.ws.nextTransactionId;
    const trades = [...original.exportCsv('transactions', { form: 'locale', locale }).parts].join('');
    // The 25th of December decides the order of the log's days, with nothing chosen.
    const preview = copy.previewImport({ text: trades });
    assert.equal(preview.dateOrder, dateOrder ?? null, `${locale}: the order the file tells`);
    assert.equal(preview.ok, true, `${locale}: ${preview.errors.concat(preview.rows.flatMap((r) => r.problems)).join(' ')}`);
    // Both began with the sample's trades: those the copy holds already are left out.
    copy.importRows({ text: trades }, '');
    const sorted = (rows) => rows.map((row) => JSON.stringify(row)).sort();
    assert.deepEqual(sorted(log(copy)), sorted(log(original)), `${locale}: the same trades`);
    assert.equal(log(copy, first).length, log(original).length - (first - 1), `${locale}: only the new ones added`);
    const prices = original.exportCsv('prices', { form: 'locale', locale }).body;
    // The prices' days may all read two ways: the user chooses, as the preview asks.
    copy.importRows({ text: prices, dateOrder }, '');
    for (const item of original.ws.items) {
      assert.equal(copy.ws.items.find((other) => other.id === item.id).price, item.price, `${locale}: the price of ${item.id}`);
      for (const side of ['buy', 'sell']) {
        const point = latestPrice(original.db, item.id, side);
        if (point) assert.ok(hasPricePoint(copy.db, item.id, point.at, side, point.price), `${locale}: the ${side} price of ${item.id} at ${point.at}`);
      }
    }
  }
});
