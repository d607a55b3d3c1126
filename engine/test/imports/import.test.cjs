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
  const blanks = splitRecords('h\n\n\r\n\r\nnext\n,\n', ',');
  assert.deepEqual(blanks.map((r) => [r.line, r.cells]), [[1, ['h']], [5, ['next']], [6, ['', '']]], 'empty lines are no records, and count');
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

test('numbers are read as they were written, digit grouping included', () => {
  const head = 'Date,Type,Item,Quantity,Unit price,Fee\n';
  const cases = [
    // name, rows, options, [quantity, unit price, fee] of each row, decimal mark the preview names
    ['commas group, a point is the decimal mark', '2025-01-01,buy,Driftsand,"1,000","1,234.56",0.5\n', {}, [[1000, 1234.56, 0.5]], '.'],
    ['points group, a comma is the decimal mark', 'Date;Type;Item;Quantity;Unit price;Fee\n2025-01-01;buy;Driftsand;1.000;1.234,56;0,5\n', {}, [[1000, 1234.56, 0.5]], ','],
    ['millions in both ways', '2025-01-01,buy,Driftsand,"1,000,000","1,234,567.89",0\n2025-01-01,buy,Driftsand,"1.000.000","1.234.567,89",0\n', {}, null, null],
    ['spaces group', '2025-01-01,buy,Driftsand,1 000,"12 345,67",0\n', {}, [[1000, 12345.67, 0]], ','],
    ['no-break and narrow no-break spaces group', '2025-01-01,buy,Driftsand,1\u00a0000,12\u202f345.67,0\n', {}, [[1000, 12345.67, 0]], '.'],
    ['apostrophes group', "2025-01-01,buy,Driftsand,1'000,1\u2019234.50,0\n", {}, [[1000, 1234.5, 0]], '.'],
    ['grouping without decimals reads the same either way', '2025-01-01,buy,Driftsand,1 000,1 234,0\n', {}, [[1000, 1234, 0]], '.'],
    ['one column decides for the others: a decimal point', '2025-01-01,buy,Driftsand,"1,000",2.50,0\n', {}, [[1000, 2.5, 0]], '.'],
    ['one column decides for the others: a decimal comma', '2025-01-01,buy,Driftsand,1.000,"2,50",0\n', {}, [[1000, 2.5, 0]], ','],
    ['a leading zero is never grouping', '2025-01-01,buy,Driftsand,2,"0,500",0\n', {}, [[2, 0.5, 0]], ','],
    ['the decimal point chosen by hand', '2025-01-01,buy,Driftsand,"1,000","1,250",0\n', { decimal: '.' }, [[1000, 1250, 0]], '.'],
    ['the decimal comma chosen by hand', '2025-01-01,buy,Driftsand,"1,000","1,250",0\n', { decimal: ',' }, [[1, 1.25, 0]], ','],
  ];
  for (const [name, rows, opts, expected, decimal] of cases) {
    const result = parse(rows.startsWith('Date;') ? rows : `${head}${rows}`, opts);
    assert.deepEqual(result.rows.map((r) => r.problems), result.rows.map(() => []), name);
    const read = values(result).map((v) => [v.qty, v.unitPrice, v.fee]);
    if (expected) {
      assert.deepEqual(read, expected, name);
      assert.equal(result.decimal, decimal, name);
    } else {
      assert.deepEqual(read[0], read[1], `${name}: the same numbers`);
      assert.deepEqual(read[0], [1000000, 1234567.89, 0], name);
    }
  }
  const from = parse(`${head}2025-01-01,buy,Driftsand,"1,000",2,0\n2025-01-02,buy,Driftsand,3,"4,50",0\n`).decimalFrom;
  assert.deepEqual(from, { line: 3, column: 'Unit price', text: '4,50' }, 'the preview names the cell that decided the mark');
});

test('a column that reads two ways is never guessed: both readings are shown until the mark is chosen', () => {
  const cases = [
    // name, text, the cell's problem, the ambiguous columns with their first value both ways
    ['a trade row with thousands', 'Date,Type,Item,Quantity,Unit price\n2025-01-01,buy,Driftsand,"1,000","1,250"\n',
      /quantity "1,000" is 1 if "," is the decimal mark, or 1000 if "," groups digits; choose the decimal mark\./,
      [['Quantity', { line: 2, text: '1,000', point: '1000', comma: '1' }], ['Unit price', { line: 2, text: '1,250', point: '1250', comma: '1,25' }]]],
    ['a semicolon file with points', 'Date;Type;Item;Quantity;Unit price\n2025-01-01;buy;Driftsand;1.000;3\n',
      /quantity "1\.000" is 1 if "\." is the decimal mark, or 1000 if "\." groups digits/,
      [['Quantity', { line: 2, text: '1.000', point: '1', comma: '1000' }]]],
    ['prices of three decimals', 'Item,Price\nDriftsand,1.500\nKelp Oil,12.345\n',
      /price "1\.500" is 1\.5 if "\." is the decimal mark, or 1500 if "\." groups digits/,
      [['Price', { line: 2, text: '1.500', point: '1.5', comma: '1500' }]]],
  ];
  for (const [name, text, problem, columns] of cases) {
    const result = parse(text);
    assert.equal(result.decimal, null, `${name}: no decimal mark is guessed`);
    assert.match(result.decimalProblem, /^Choose the decimal mark/, name);
    assert.match(result.rows[0].problems.join(' '), problem, name);
    assert.deepEqual(values(result), result.rows.map(() => null), `${name}: no row is read`);
    assert.deepEqual(result.ambiguous.map((a) => [a.column, a.cells[0]]), columns, name);
  }
  const mixed = parse('Item,Price,Sell price\nDriftsand,2.50,"2,40"\n');
  assert.equal(mixed.decimal, null, 'cells that decide it both ways leave it undecided');
  assert.match(mixed.decimalProblem, /both decimal marks: "2\.50" \(Price, line 2\) and "2,40" \(Sell price, line 2\)/);
});

test('dates: nothing after tomorrow, and zone offsets within ±14:00', () => {
  // NOW is 2026-01-01T12:00:00Z: tomorrow is the latest day anywhere on earth.
  const cases = [
    ['tomorrow', '2026-01-02', '2026-01-02T00:00:00Z'],
    ['the last second of tomorrow', '2026-01-02T23:59:59Z', '2026-01-02T23:59:59Z'],
    ['late tomorrow, east of UTC', '2026-01-02 23:00+14:00', '2026-01-02T09:00:00Z'],
    ['the widest offsets', '2025-06-01T12:00-14:00', '2025-06-02T02:00:00Z'],
    ['the day after tomorrow', '2026-01-03', /"2026-01-03" is more than a day ahead of today \(2026-01-01\); check the year/],
    ['a mistyped year', '2205-01-01', /"2205-01-01" is more than a day ahead of today/],
    ['tomorrow, but west of UTC it is the day after', '2026-01-02T23:00-02:00', /more than a day ahead/],
    ['an offset past +14:00', '2025-06-01T12:00+14:30', /has the time zone offset \+14:30; offsets run from -14:00 to \+14:00/],
    ['an offset past -14:00', '2025-06-01T12:00-1500', /time zone offset -1500/],
    ['an offset of 60 minutes', '2025-06-01T12:00+05:60', /time zone offset \+05:60/],
  ];
  for (const [name, date, expected] of cases) {
    for (const [kind, text] of [
      ['trade', `Date,Type,Item,Quantity,Unit price\n${date},buy,Driftsand,1,1\n`],
      ['price', `Item,Price,Date\nDriftsand,1,${date}\n`],
    ]) {
      const [row] = parse(text).rows;
      if (typeof expected === 'string') {
        assert.deepEqual(row.problems, [], `${name} (${kind})`);
        if (kind === 'price') assert.equal(row.value.at, expected, name);
        else assert.equal(row.value.date, date.slice(0, 10), `${name}: a trade keeps the date as written`);
      } else {
        assert.match(row.problems.join(' '), expected, `${name} (${kind})`);
        assert.equal(row.value, null, `${name} (${kind})`);
      }
    }
  }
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
    ['a bad type', '2025-01-01,swap,Driftsand,1,1,0', /the type must be buy, sell or craft, not "swap"/],
    ['a date written in words', '1 Feb 2025,buy,Driftsand,1,1,0', /Line 3: date must be a date such as 2025-03-01, 2025\/03\/01, 01.03.2025.* not "1 Feb 2025"/],
    ['a date that does not exist', '2025-02-30,buy,Driftsand,1,1,0', /not a real calendar date/],
    ['a time that does not exist', '2025-02-03 24:10,buy,Driftsand,1,1,0', /not a real time of day/],
    ['a fractional quantity', '2025-01-01,buy,Driftsand,1.5,1,0', /quantity must be a whole number/],
    ['a zero quantity', '2025-01-01,buy,Driftsand,0,1,0', /quantity must be greater than zero/],
    ['a negative price', '2025-01-01,buy,Driftsand,1,-1,0', /unit price cannot be negative/],
    ['three decimals', '2025-01-01,buy,Driftsand,1,1.2345,0', /at most 2 decimal places/],
    ['uneven digit grouping', '2025-01-01,buy,Driftsand,1,"1,00,0",0', /unit price "1,00,0" has uneven digit grouping/],
    ['two grouping marks', '2025-01-01,buy,Driftsand,"1,000 000",1,0', /quantity "1,000 000" has uneven digit grouping/],
    ['a date after tomorrow', '2026-01-03,buy,Driftsand,1,1,0', /date "2026-01-03" is more than a day ahead of today \(2026-01-01\)/],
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

test('an import whose numbers read two ways is refused until the decimal mark is chosen', (t) => {
  const service = started(t);
  const before = service.db.transactionCount();
  const text = 'Date,Type,Item,Quantity,Unit price,Fee\n2024-01-05,buy,Driftsand,"1,000","1,250",0\n';
  const preview = service.previewImport({ text, decimal: 'auto' });
  assert.equal(preview.decimal, null);
  assert.equal(preview.ok, false);
  assert.equal(preview.adds, 0);
  assert.match(preview.errors[0], /^Choose the decimal mark: .*"1,000" on line 2 is 1000 with a decimal point or 1 with a decimal comma/);
  assert.deepEqual(preview.ambiguous.map((a) => [a.column, a.count, a.cells.map((c) => [c.point, c.comma])]), [
    ['Quantity', 1, [['1000', '1']]],
    ['Unit price', 1, [['1250', '1,25']]],
  ]);
  assert.throws(() => service.importRows({ text }, ''), /Nothing was imported.*Choose the decimal mark/s);
  assert.equal(service.db.transactionCount(), before, 'nothing is imported on a guess');

  const pointed = service.previewImport({ text, decimal: '.' });
  assert.equal(pointed.ok, true);
  assert.deepEqual([pointed.decimal, pointed.ambiguous], ['.', []]);
  service.importRows({ text, decimal: '.' }, '');
  const [trade] = [...service.db.transactionsByDate()].filter((tx) => tx.date === '2024-01-05');
  assert.deepEqual([trade.qty, trade.unitPrice], [1000, 1250]);
});

test('a price dated years ahead is refused and never becomes the current price', (t) => {
  const service = started(t);
  const price = service.ws.items.find((i) => i.id === 'driftsand').price;
  const text = 'Item,Price,Date\nDriftsand,99,2205-01-01\n';
  const preview = service.previewImport({ text });
  assert.equal(preview.ok, false);
  assert.match(preview.rows[0].problems.join(' '), /Line 2: date "2205-01-01" is more than a day ahead of today \(\d{4}-\d{2}-\d{2}\); check the year\./);
  assert.throws(() => service.importRows({ text }, ''), /more than a day ahead/);
  assert.equal(service.ws.items.find((i) => i.id === 'driftsand').price, price);
});

test('a price import records history at the file\'s times and moves the current price only forward', (t) => {
  const service = started(t);
  const old = service.ws.items.find((i) => i.id === 'driftsand').price;
  // Tomorrow: newer than any price the workspace holds, and not too far ahead.
  const tomorrow = new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
  const text = `Item,Price,Sell price,Date\nDriftsand,1.00,0.90,2020-01-01\nDriftsand,1.50,,2020-02-01\nKelp Oil,,3.10,${tomorrow}\nBrine Pearl,40,,${tomorrow}\n`;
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
