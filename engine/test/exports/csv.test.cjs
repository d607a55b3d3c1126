'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { toCsv, textCell } = require('../../lib/exports/csv.cjs');
const { exportCsv } = require('../../lib/exports/tables.cjs');
const { returns } = require('../../lib/returns/sums.cjs');
const { profitability } = require('../../lib/crafts/profit.cjs');
const { shoppingList } = require('../../lib/plan/shopping.cjs');
const ws = { ...require('../../lib/backups/json.cjs'), ...require('../../lib/plan/changes.cjs') };

// A strict RFC 4180 reader, to check that what we write reads back intact.
function parseCsv(document) {
  assert.ok(document.startsWith('\uFEFF'), 'a byte-order mark comes first');
  const text = document.slice(1);
  assert.ok(text.endsWith('\r\n'), 'the last record ends with CRLF');
  const rows = [];
  let row = [];
  let field = '';
  let i = 0;
  let quoted = false;
  while (i < text.length) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        field += '"';
        i += 2;
      } else if (ch === '"') {
        quoted = false;
        i += 1;
      } else {
        field += ch;
        i += 1;
      }
    } else if (ch === '"') {
      assert.equal(field, '', 'a quote may only open a field');
      quoted = true;
      i += 1;
    } else if (ch === ',') {
      row.push(field);
      field = '';
      i += 1;
    } else if (ch === '\r' && text[i + 1] === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
      i += 2;
    } else {
      assert.ok(ch !== '\r' && ch !== '\n', 'bare CR or LF outside quotes');
      field += ch;
      i += 1;
    }
  }
  assert.equal(quoted, false, 'unterminated quoted field');
  return rows;
}

test('text cells: quoting and formula neutralisation', () => {
  const cases = [
    ['Tidewoven Rope', 'Tidewoven Rope'],
    ['Rope, long', '"Rope, long"'],
    ['The "Deep" Lantern', '"The ""Deep"" Lantern"'],
    ['two\nlines', '"two\nlines"'],
    ['carriage\rreturn', '"carriage\rreturn"'],
    ['=SUM(A1:A9)', "'=SUM(A1:A9)"],
    ['+44 123', "'+44 123"],
    ['-2', "'-2"], // text that looks like a number is still text
    ['@cmd', "'@cmd"],
    ['\tindent', "'\tindent"],
    ['=HYPERLINK("x","y"),z', '"\'=HYPERLINK(""x"",""y""),z"'],
    // A quote the import would take off gets one more, so that each text has its own cell.
    ["'=x", "''=x"],
    ["''-1", "'''-1"],
    ["'abc", "'abc"],
    ["'", "'"],
    ['a=b', 'a=b'],
    ['', ''],
    [null, ''],
  ];
  for (const [input, expected] of cases) assert.equal(textCell(input), expected, JSON.stringify(input));
});

test('numeric cells keep their sign and a fixed format', () => {
  const csv = toCsv(
    [
      { header: 'Name', key: 'name', type: 'text' },
      { header: 'Cash flow', key: 'cash', type: 'money' },
      { header: 'Share', key: 'pct', type: 'percent' },
      { header: 'Count', key: 'n', type: 'integer' },
    ],
    [
      { name: '-loss', cash: -12.5, pct: -7.14, n: 3 },
      { name: 'tiny', cash: -0.001, pct: null, n: 1234567 },
      { name: 'big', cash: 1234567.891, pct: 100, n: 0 },
      { name: 'huge', cash: 2 ** 80, pct: -1e21, n: 1e22 },
    ],
  );
  assert.equal(
    csv,
    '\uFEFFName,Cash flow,Share,Count\r\n' +
      "'-loss,-12.50,-7.14,3\r\n" + // text neutralised, numbers left as numbers
      'tiny,0.00,,1234567\r\n' + // no "-0.00", no thousands separator
      'big,1234567.89,100.00,0\r\n' +
      'huge,1208925819614629174706176.00,-1000000000000000000000.00,10000000000000000000000\r\n', // never 1e+24

  );
});

test('numeric cells refuse values that are not finite numbers', () => {
  for (const bad of [Number.NaN, Infinity, '12']) {
    assert.throws(() => toCsv([{ header: 'x', key: 'x', type: 'money' }], [{ x: bad }]), TypeError);
  }
});

test('tricky text survives a round trip through a strict reader', () => {
  const names = ['plain', 'comma, inside', 'quote " inside', 'line\r\nbreak', '"', ',', 'ünïcødé ✓'];
  const csv = toCsv(
    [{ header: 'Name', key: 'name', type: 'text' }, { header: 'N', key: 'n', type: 'integer' }],
    names.map((name, n) => ({ name, n })),
  );
  assert.deepEqual(parseCsv(csv), [['Name', 'N'], ...names.map((name, n) => [name, String(n)])]);
});

test('exports', async (t) => {
  let w = ws.normaliseWorkspace({
    version: 1,
    items: [
      { id: 'ore', name: '=cmd|calc', price: 2 },
      { id: 'ingot', name: 'Ingot, "fine"', price: 5 },
    ],
    recipes: [{ output: 'ingot', yield: 1, minutes: 5, ingredients: [{ item: 'ore', qty: 3 }] }],
    plan: { entries: [{ recipe: 'ingot', qty: 2 }], craftIntermediates: false },
    holdings: [],
    transactions: [
      { id: 1, date: '2025-01-01', side: 'buy', item: 'ore', qty: 2, unitPrice: 2, fee: 0.5 },
      { id: 2, date: '2025-01-02', side: 'sell', item: 'ore', qty: 1, unitPrice: 3, fee: 0 },
    ],
  });
  w = ws.setHoldings(w, { holdings: { ore: 1 } }).workspace;
  const names = new Map(w.items.map((item) => [item.id, item.name]));
  const source = {
    tables: { crafts: profitability(w), shopping: shoppingList(w) },
    // the log in chunks of one, as the snapshot reader hands them over
    transactionChunks: () => w.transactions.map((tx) => [{ ...tx, name: names.get(tx.item) }]),
    returnsRows: () => returns(w, w.transactions).rows,
  };

  const cases = [
    ['crafts', 'crafts', ['Item', 'Ingredients', 'Yield', 'Minutes', 'Ingredient cost', 'Sale value', 'Market fee', 'Margin', 'Margin %', 'Profit per hour'], ['Ingot, "fine"', '3 x =cmd|calc', '1', '5.00', '6.00', '5.00', '0.00', '-1.00', '-20.00', '-12.00']],
    ['shopping', 'shopping', ['Item', 'Needed', 'From stock', 'To buy', 'Unit price', 'Cost'], ["'=cmd|calc", '6', '1', '5', '2.00', '10.00']],
    ['transactions', 'transactions', ['Date', 'Type', 'Item', 'Quantity', 'Unit price', 'Fee', 'Cash flow'], ['2025-01-01', 'buy', "'=cmd|calc", '2', '2.00', '0.50', '-4.50']],
    ['returns', 'returns', ['Item', 'Bought', 'Spent', 'Sold', 'Proceeds', 'Cost of sold (average cost)', 'Realised profit', 'ROI %', 'Held', 'Cost of held'], ["'=cmd|calc", '2', '4.50', '1', '3.00', '2.25', '0.75', '33.33', '1', '2.25']],
    [null, 'crafts', null, null],
    ['../../etc/passwd', 'crafts', null, null],
  ];
  for (const [asked, kind, header, firstRow] of cases) {
    await t.test(`kind ${JSON.stringify(asked)}`, () => {
      const out = exportCsv(source, asked);
      assert.equal(out.kind, kind);
      assert.equal(out.filename, `${kind}.csv`);
      const rows = parseCsv(out.body ?? [...out.parts].join(''));
      if (kind === 'transactions') assert.equal(rows.length, 3, 'every trade, each once');
      if (header) assert.deepEqual(rows[0], header);
      if (firstRow) assert.deepEqual(rows[1], firstRow);
    });
  }
});
