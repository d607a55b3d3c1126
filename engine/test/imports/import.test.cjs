'use strict';
// Importing prices and trades: the reader on its own (formats and bad rows),
// then the whole import over a real database (all or nothing, history).
const test = require('node:test');
const assert = require('node:assert/strict');
const { parseImport, splitRecords, detectSeparator, MAX_ROWS } = require('../../lib/imports/parse.cjs');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { startedService, returnsFromLog, byItem } = require('../started-service.cjs');
const { pricePoints } = require('../../lib/catalogue/history.cjs');

const ITEMS = [
  { id: 'driftsand', name: 'Driftsand' },
  { id: 'kelp-oil', name: 'Kelp Oil' },
  { id: 'eq-sign', name: '=SUM(A1)' },
  { id: 'cafe', name: 'Café Noir' },
];
const NOW = '2026-01-01T12:00:00Z';
const parse = (text, opts = {}) => parseImport({ text, ...opts }, ITEMS, NOW);
const values = (result) => result.rows.map((row) => row.value);

test('the reader splits records as spreadsheets write them', () => {
  const cases = [
    ['CRLF and a trailing line end', 'a,b\r\nc,d\r\n', [['a', 'b'], ['c', 'd']]],
    ['LF only, no final line end', 'a,b\nc,d', [['a', 'b'], ['c', 'd']]],
    ['CR only', 'a,b\rc,d', [['a', 'b'], ['c', 'd']]],
    ['quoted separator, quote and line break', 'x,"1,5"\n"say ""hi""","two\r\nlines"\n', [['x', '1,5'], ['say "hi"', 'two\r\nlines']]],
    ['empty cells and an empty quoted cell', ',""\n,\n', [['', ''], ['', '']]],
    ['a quote inside an unquoted cell is text', 'a"b,c\n', [['a"b', 'c']]],
  ];
  for (const [name, text, expected] of cases) {
    assert.deepEqual(splitRecords(text, ',').map((r) => r.cells), expected, name);
  }
  const lines = splitRecords('h\n"two\nlines"\nnext\n', ',').map((r) => r.line);
  assert.deepEqual(lines, [1, 2, 4], 'a record is numbered by the line it starts on');
});

test('formats that read to the same trades', () => {
  const trades = [
    { date: '2025-03-01', side: 'buy', item: 'driftsand', qty: 10, unitPrice: 2.5, fee: 0 },
    { date: '2025-03-02', side: 'sell', item: 'kelp-oil', qty: 3, unitPrice: 1234.05, fee: 0.5 },
  ];
  const cases = {
    'our own export (BOM, CRLF, cash flow column)':
      '\uFEFFDate,Type,Item,Quantity,Unit price,Fee,Cash flow\r\n2025-03-01,buy,Driftsand,10,2.50,0.00,-25.00\r\n2025-03-02,sell,Kelp Oil,3,1234.05,0.50,3701.65\r\n',
    'semicolons and decimal commas': 'Date;Type;Item;Quantity;Unit price;Fee\n2025-03-01;buy;Driftsand;10;2,5;0\n2025-03-02;sell;Kelp Oil;3;1234,05;0,5\n',
    'tabs pasted from a spreadsheet, columns in another order, an empty fee':
      'Item\tQty\tPrice\tSide\tDate\tFee\nDriftsand\t10\t2.5\tBUY\t2025-03-01 08:30\t\nkelp oil\t3\t1234.05\tSell\t2025-03-02T23:59:59Z\t0.5\n',
    'commas with quoted decimal commas': 'Date,Type,Item,Quantity,Unit price,Fee\n2025-03-01,buy,Driftsand,10,"2,50",0\n2025-03-02,sell,Kelp Oil,3,"1234,05","0,50"\n',
    'item ids instead of names, blank lines and spaces around cells':
      'date , type , item , quantity , unit price , fee\n\n 2025-03-01 , buy , driftsand , 10 , 2.50 , \n\n2025-03-02,sell,kelp-oil,3,1234.05,0.50\n',
  };
  for (const [name, text] of Object.entries(cases)) {
    const result = parse(text);
    assert.equal(result.kind, 'transactions', name);
    assert.deepEqual(result.rows.map((r) => r.problems), [[], []], name);
    assert.deepEqual(values(result), trades, name);
  }
});

test('our own export round-trips a name it neutralised, and only such a quote is undone', () => {
  const text = "Date,Type,Item,Quantity,Unit price,Fee\r\n2025-01-01,buy,'=SUM(A1),1,1.00,0.00\r\n2025-01-01,buy,'Driftsand,1,1.00,0.00\r\n";
  const [neutralised, plain] = parse(text).rows;
  assert.equal(neutralised.value.item, 'eq-sign');
  assert.equal(neutralised.cells[2], '=SUM(A1)');
  assert.match(plain.problems.join(' '), /no item called "'Driftsand"/, "a ' before a letter belongs to the name");
});

test('separator and decimal mark chosen by hand win over what the text suggests', () => {
  const text = 'Item;Price;Notes, with, commas\nDriftsand;1,5;x, y, z\n';
  assert.equal(detectSeparator(text), ',', 'a tie goes to the comma');
  assert.deepEqual(values(parse(text, { separator: ';' })), [{ item: 'driftsand', at: NOW, buy: 1.5, sell: null }]);
  const dotted = parse('Item;Price\nDriftsand;1,5\n', { decimal: '.' });
  assert.match(dotted.rows[0].problems.join(' '), /uses ",", but this import's decimal mark is "\."/);
});

test('prices: buy and sell apart, the file\'s times, now when a row has none', () => {
  const text = 'Item,Price,Sell price,Date\nDriftsand,2.40,2.10,2025-02-01 10:00\nDriftsand,,2.20,2025-02-02T10:00+02:00\nKelp Oil,3,,\n';
  const result = parse(text);
  assert.equal(result.kind, 'prices');
  assert.deepEqual(values(result), [
    { item: 'driftsand', at: '2025-02-01T10:00:00Z', buy: 2.4, sell: 2.1 },
    { item: 'driftsand', at: '2025-02-02T08:00:00Z', buy: null, sell: 2.2 },
    { item: 'kelp-oil', at: NOW, buy: 3, sell: null },
  ]);
});

test('every bad row is reported with its line and reason, and good rows beside it still read', () => {
  const head = 'Date,Type,Item,Quantity,Unit price,Fee\n';
  const cases = [
    ['an unknown item', '2025-01-01,buy,Sea Glass,1,1,0', /Line 3: there is no item called "Sea Glass"/],
    ['no item', '2025-01-01,buy,,1,1,0', /Line 3: item is required/],
    ['a bad type', '2025-01-01,swap,Driftsand,1,1,0', /the type must be buy or sell, not "swap"/],
    ['a date in another order', '01/02/2025,buy,Driftsand,1,1,0', /date must be written as YYYY-MM-DD/],
    ['a date that does not exist', '2025-02-30,buy,Driftsand,1,1,0', /not a real calendar date/],
    ['a time that does not exist', '2025-02-03 24:10,buy,Driftsand,1,1,0', /not a real time of day/],
    ['a fractional quantity', '2025-01-01,buy,Driftsand,1.5,1,0', /quantity must be a whole number/],
    ['a zero quantity', '2025-01-01,buy,Driftsand,0,1,0', /quantity must be greater than zero/],
    ['a negative price', '2025-01-01,buy,Driftsand,1,-1,0', /unit price cannot be negative/],
    ['three decimals', '2025-01-01,buy,Driftsand,1,1.234,0', /at most 2 decimal places/],
    ['digit grouping', '2025-01-01,buy,Driftsand,1,"1,234.00",0', /uses ","/],
    ['an exponent', '2025-01-01,buy,Driftsand,1,1e3,0', /must be a number, not "1e3"/],
    ['no digit before the decimal mark', '2025-01-01,buy,Driftsand,1,1,.50', /fee must be a number, not "\.50"/],
    ['a price past the limit', '2025-01-01,buy,Driftsand,1,2000000000,0', /too large/],
    ['cells past the header', '2025-01-01,buy,Driftsand,1,1,0,extra', /more cells than the first line names/],
    ['text after a closing quote', '2025-01-01,buy,"Drift"sand,1,1,0', /text after its closing quote/],
    ['a control character in the name', '2025-01-01,buy,Drift\u0007sand,1,1,0', /control characters/],
  ];
  for (const [name, row, reason] of cases) {
    const result = parse(`${head}2025-01-01,buy,Driftsand,1,1,0\n${row}\n`);
    assert.deepEqual(result.rows[0].problems, [], `${name}: the good row`);
    assert.match(result.rows[1].problems.join(' '), reason, name);
    assert.equal(result.rows[1].value, null, name);
  }
  const many = parse(`${head}2025-13-01,hold,Nobody,x,y,z\n`).rows[0].problems;
  assert.equal(many.length, 6, `every problem of a row is listed: ${many.join(' | ')}`);
});

test('text that cannot be read as an import at all is refused with the reason', () => {
  const cases = [
    ['nothing', '', {}, /the text is empty/],
    ['only line ends', '\r\n\n', {}, /the text is empty/],
    ['a header alone', 'Date,Type,Item,Quantity,Unit price\n', {}, /no rows under the first line/],
    ['headers of neither kind', 'a,b,c\n1,2,3\n', {}, /cannot tell whether this holds prices or transactions/],
    ['a missing column', 'Date,Type,Item,Unit price\n2025-01-01,buy,Driftsand,1\n', {}, /"Quantity" is missing/],
    ['a price import without a price', 'Item,Date\nDriftsand,2025-01-01\n', { kind: 'prices' }, /"Price" is missing/],
    ['two columns for one field', 'Item,Price,Buy\nDriftsand,1,2\n', {}, /both give the price/],
    ['an unclosed quote', 'Item,Price\n"Driftsand,1\n', {}, /Line 2: a quoted cell is never closed/],
    ['text that was not UTF-8', 'Item,Price\nCaf\uFFFD,1\n', {}, /not UTF-8/],
    ['a separator of our own choosing', 'Item|Price\n', { separator: '|' }, /comma, a semicolon or a tab/],
    ['an unknown kind', 'Item,Price\nDriftsand,1\n', { kind: 'recipes' }, /prices or transactions/],
    ['too many rows', `Item,Price\n${'Driftsand,1\n'.repeat(MAX_ROWS + 1)}`, {}, /at most 200,000/],
  ];
  for (const [name, text, opts, reason] of cases) {
    assert.throws(() => parse(text, opts), reason, name);
  }
  assert.deepEqual(parse('Item,Price,Notes\nDriftsand,1,x\n').unused, ['Notes'], 'an unused column is named');
});

const started = (t) => startedService(t, 'import');

test('an import keeps every row or none, and the preview changes nothing', async (t) => {
  const service = started(t);
  const before = service.db.transactionCount();
  const good = 'Date,Type,Item,Quantity,Unit price,Fee\n2024-01-05,buy,Driftsand,4,2.00,0\n2024-01-06,sell,Driftsand,1,3.00,0.10\n';

  const preview = service.previewImport({ text: `${good}2024-01-07,buy,Sea Glass,1,1,0\n` });
  assert.equal(preview.ok, false);
  assert.equal(preview.badRows, 1);
  assert.equal(preview.adds, 0);
  assert.deepEqual(preview.rows.map((r) => r.problems.length), [0, 0, 1]);
  assert.throws(() => service.importRows({ text: `${good}2024-01-07,buy,Sea Glass,1,1,0\n` }, ''), (err) => {
    assert.ok(err instanceof ValidationError);
    assert.match(err.messages[0], /Nothing was imported: 1 problem/);
    return true;
  });
  assert.equal(service.db.transactionCount(), before, 'a refused import adds nothing');

  assert.equal(service.previewImport({ text: good }).adds, 2);
  assert.equal(service.db.transactionCount(), before, 'a preview adds nothing');
  const done = service.importRows({ text: good }, '');
  assert.equal(done.added, 2);
  assert.match(done.message, /^2 transactions imported/);
  assert.equal(service.db.transactionCount(), before + 2);
  const first = service.ws.nextTransactionId - 2;
  assert.deepEqual(
    [...service.db.transactionsByDate()].filter((tx) => tx.id >= first).map((tx) => [tx.id, tx.date, tx.side, tx.qty]),
    [[first, '2024-01-05', 'buy', 4], [first + 1, '2024-01-06', 'sell', 1]],
    'ids follow the file order',
  );
  assert.equal(done.overview.counts.transactions, before + 2, 'the answer counts them');
  assert.deepEqual(byItem(service.returns()), returnsFromLog(service), 'the returns include the back-dated trades');
});

test('a price import records history at the file\'s times and moves the current price only forward', (t) => {
  const service = started(t);
  const old = service.ws.items.find((i) => i.id === 'driftsand').price;
  const text = 'Item,Price,Sell price,Date\nDriftsand,1.00,0.90,2020-01-01\nDriftsand,1.50,,2020-02-01\nKelp Oil,,3.10,2099-01-01\nBrine Pearl,40,,2099-01-01\n';
  const done = service.importRows({ text }, '');
  assert.equal(done.added, 5, 'points added');
  assert.match(done.message, /^5 prices of 3 items imported; 1 current price changed\.$/);
  const items = new Map(service.ws.items.map((i) => [i.id, i.price]));
  assert.equal(items.get('driftsand'), old, 'an older price does not replace the current one');
  assert.equal(items.get('kelp-oil'), 3.8, 'a sell price does not change the buy price');
  assert.equal(items.get('brine-pearl'), 40);
  const buy = pricePoints(service.db, 'driftsand', 'buy').points;
  assert.deepEqual(buy.slice(0, 2), [['2020-01-01T00:00:00Z', 1], ['2020-02-01T00:00:00Z', 1.5]]);
  assert.deepEqual(pricePoints(service.db, 'driftsand', 'sell').points, [['2020-01-01T00:00:00Z', 0.9]]);
  assert.equal(pricePoints(service.db, 'brine-pearl', 'buy').points.length, 2, 'one point, not two, for the imported price');

  const exported = service.exportCsv('prices').body;
  const again = service.importRows({ text: `${exported}${text.slice(text.indexOf('\n') + 1)}` }, '');
  assert.equal(again.added, 0, 'our own prices export and the same rows again add nothing');
  assert.match(again.message, /^0 prices of 0 items imported; 0 current prices changed\. 27 prices were recorded already\.$/);
  assert.equal(pricePoints(service.db, 'driftsand', 'buy').points.length, 3);

  const reopened = new Store(service.store.dir);
  try {
    const ws = reopened.open().db.loadWorkspace();
    assert.equal(ws.items.find((i) => i.id === 'brine-pearl').price, 40, 'kept on disk');
  } finally {
    reopened.close();
  }
});

test('an import that would break a limit of the workspace as a whole is refused', (t) => {
  const service = started(t);
  const cases = [
    ['trade totals', 'Date,Type,Item,Quantity,Unit price\n2024-01-01,buy,Driftsand,1000000,999999999\n2024-01-01,buy,Driftsand,1000000,999999999\n', /total spending/],
    ['recipe amounts', 'Item,Price\nPearl Compass,999999999\nSaltiron Anchor,999999999\n', null],
  ];
  const before = service.db.transactionCount();
  for (const [name, text, reason] of cases) {
    const preview = service.previewImport({ text });
    if (reason) {
      assert.match(preview.errors.join(' '), reason, name);
      assert.equal(preview.ok, false, name);
      assert.throws(() => service.importRows({ text }, ''), reason, name);
    } else {
      assert.equal(preview.ok, true, `${name}: within limits`);
    }
  }
  assert.equal(service.db.transactionCount(), before);
});
