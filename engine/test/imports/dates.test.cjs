'use strict';
// Dates in imports, in the forms spreadsheets write them: each form, the
// orders of day and month a file decides or leaves to the user, and the
// refusals, each naming its line and what was expected.
const test = require('node:test');
const assert = require('node:assert/strict');
const { parseImport } = require('../../lib/imports/parse.cjs');

const ITEMS = [{ id: 'driftsand', name: 'Driftsand' }];
const NOW = '2027-01-04T12:00:00Z';
const prices = (dates, opts = {}) =>
  parseImport({ text: `Item,Price,Updated\n${dates.map((d) => `Driftsand,1,"${d}"`).join('\n')}\n`, ...opts }, ITEMS, NOW);
const trades = (dates, opts = {}) =>
  parseImport({ text: `Date,Type,Item,Quantity,Unit price\n${dates.map((d) => `"${d}",buy,Driftsand,1,1`).join('\n')}\n`, ...opts }, ITEMS, NOW);

test('every form a spreadsheet writes reads to the same day and time', () => {
  // written, the time it stands for (UTC), the options that decide what the cell alone cannot
  const cases = [
    ['2027-01-03', '2027-01-03T00:00:00Z'],
    ['2027-01-03 14:30', '2027-01-03T14:30:00Z'],
    ['2027-01-03T14:30:15Z', '2027-01-03T14:30:15Z'],
    ['2027-01-03T14:30+02:00', '2027-01-03T12:30:00Z'],
    ['2027/01/03', '2027-01-03T00:00:00Z'],
    ['2027/1/3', '2027-01-03T00:00:00Z'],
    ['2027/01/04 03:31:52', '2027-01-04T03:31:52Z'],
    ['03.01.2027', '2027-01-03T00:00:00Z', { dateOrder: 'dmy' }],
    ['03.01.27', '2027-01-03T00:00:00Z', { dateOrder: 'dmy' }],
    ['3.1.2027 14:30:15', '2027-01-03T14:30:15Z', { dateOrder: 'dmy' }],
    ['03/01/2027', '2027-01-03T00:00:00Z', { dateOrder: 'dmy' }],
    ['03-01-2027', '2027-01-03T00:00:00Z', { dateOrder: 'dmy' }],
    ['01/03/27', '2027-01-03T00:00:00Z', { dateOrder: 'mdy' }],
    ['1/3/2027 2:30 PM', '2027-01-03T14:30:00Z', { dateOrder: 'mdy' }],
    ['1/3/2027, 2:30:15 pm', '2027-01-03T14:30:15Z', { dateOrder: 'mdy' }],
    ['01/03/2027 12:05 AM', '2027-01-03T00:05:00Z', { dateOrder: 'mdy' }],
    ['01/03/2027 12:05 PM', '2027-01-03T12:05:00Z', { dateOrder: 'mdy' }],
    ['01/03/2027 11:59 p.m.', '2027-01-03T23:59:00Z', { dateOrder: 'mdy' }],
    ['25.12.2026', '2026-12-25T00:00:00Z'],
    ['12/25/26', '2026-12-25T00:00:00Z'],
    ['05.05.2026', '2026-05-05T00:00:00Z'],
  ];
  for (const [written, at, opts = {}] of cases) {
    const result = prices([written], opts);
    assert.deepEqual(result.rows[0].problems, [], written);
    assert.equal(result.rows[0].value.at, at, written);
    const trade = trades([written], opts);
    assert.deepEqual(trade.rows[0].problems, [], `${written}: a trade`);
    assert.equal(trade.rows[0].value.date, at.slice(0, 10), `${written}: a trade keeps the day`);
  }
  const twoDigit = prices(['31-12-70'], { dateOrder: 'dmy' }).rows[0].problems.join(' ');
  assert.match(twoDigit, /"31-12-70" is more than a day ahead of today \(2027-01-04\)/, 'a two-digit year is 2000 and up: 70 is 2070, not 1970');
});

test('the order of day and month: decided by the file where a row tells, never guessed where none does', () => {
  // name, the date cells, options, the order the import reads (null: undecided), what each row reads to (or its problem)
  const cases = [
    ['a day over 12 decides for the whole file', ['01/02/2026', '25/12/2026'], {}, 'dmy', ['2026-02-01', '2026-12-25']],
    ['a month-first day over 12 decides the other way', ['01/02/2026', '12/25/2026'], {}, 'mdy', ['2026-01-02', '2026-12-25']],
    ['a decided order reaches rows above the deciding one', ['02.01.2027', '03.01.2027', '31.12.2026'], {}, 'dmy', ['2027-01-02', '2027-01-03', '2026-12-31']],
    ['dates that read the same both ways decide nothing, and need nothing', ['05.05.2026', '2026-06-01'], {}, null, ['2026-05-05', '2026-06-01']],
    ['year-first dates decide nothing', ['2027/01/02', '01/02/2026'], {}, null, [null, /"01\/02\/2026" is 1 February 2026 if the day comes first, or 2 January 2026 if the month does; choose the date order/]],
    ['two ways and nothing deciding: every such row waits', ['01/02/2026', '03/04/2026'], {}, null, [/choose the date order/, /"03\/04\/2026" is 3 April 2026 if the day comes first, or 4 March 2026/]],
    ['the order chosen by hand reads them', ['01/02/2026', '03/04/2026'], { dateOrder: 'mdy' }, 'mdy', ['2026-01-02', '2026-03-04']],
    ['a choice against a row that reads only the other way', ['01/02/2026', '25/12/2026'], { dateOrder: 'mdy' }, 'mdy', ['2026-01-02', /Line 3: date "25\/12\/2026" is not a real date with the month first, the order this import reads/]],
    ['rows deciding both ways: the rows say so and wait', ['25/12/2026', '12/25/2026'], {}, null, ['2026-12-25', '2026-12-25']],
  ];
  for (const [name, dates, opts, order, expected] of cases) {
    const result = trades(dates, opts);
    assert.equal(result.dateOrder, order, `${name}: the order`);
    result.rows.forEach((row, i) => {
      if (expected[i] === null) return;
      if (typeof expected[i] === 'string') {
        assert.deepEqual(row.problems, [], `${name}: row ${i + 1}`);
        assert.equal(row.value.date, expected[i], `${name}: row ${i + 1}`);
      } else assert.match(row.problems.join(' '), expected[i], `${name}: row ${i + 1}`);
    });
  }
});

test('what the preview is told when the order is undecided', () => {
  const undecided = trades(['01/02/2026', '03/04/2026', '05.05.2026']);
  assert.deepEqual(undecided.dateAmbiguous, [{
    column: 'Date',
    count: 2,
    cells: [{ line: 2, text: '01/02/2026', dmy: '2026-02-01', mdy: '2026-01-02' }, { line: 3, text: '03/04/2026', dmy: '2026-04-03', mdy: '2026-03-04' }],
  }]);
  assert.match(undecided.dateProblem, /^Choose the date order: .*"01\/02\/2026" on line 2 is 1 February 2026 with the day first or 2 January 2026 with the month first\. Nothing is imported until it is chosen\.$/);
  const decided = trades(['01/02/2026', '13.01.2026']);
  assert.deepEqual([decided.dateOrder, decided.dateOrderFrom, decided.dateProblem], ['dmy', { line: 3, column: 'Date', text: '13.01.2026' }, null]);
  const both = trades(['13/01/2026', '01/13/2026']);
  assert.match(both.dateProblem, /written in both orders: "13\/01\/2026" \(Date, line 2\) has the day first and "01\/13\/2026" \(Date, line 3\) the month/);
  const chosen = prices(['01/02/2026'], { dateOrder: 'dmy' });
  assert.deepEqual([chosen.dateOrder, chosen.dateAmbiguous, chosen.dateProblem], ['dmy', [], null]);
  assert.throws(() => trades(['01/02/2026'], { dateOrder: 'ymd' }), /date order must be "dmy" \(day first\) or "mdy" \(month first\)/);
});

test('a date that cannot be read is refused with its line and what was expected', () => {
  const expected = 'must be a date such as 2025-03-01, 2025/03/01, 01.03.2025, 03/01/2025 or 1-3-25';
  const cases = [
    ['words', '3 January 2027', expected],
    ['a serial number', '46390', expected],
    ['mixed separators', '03.01/2027', expected],
    ['a three-digit year', '03.01.202', expected],
    ['year-first with dots', '2027.01.03', expected],
    ['a year-first form with the day first', '2027/31/01', 'is not a real calendar date'],
    ['a day no month has', '31.02.2026', 'is not a real calendar date'],
    ['a month over 12 both ways', '13/13/2026', 'is not a real calendar date'],
    ['before 1970', '31.12.1969', 'is not a real calendar date (from 1970 on)'],
    ['an hour past the day', '03.01.2026 24:00', 'is not a real time of day'],
    ['minutes past the hour', '2026/01/03 10:60', 'is not a real time of day'],
    ['13 PM', '13/01/2026 13:00 PM', 'is not a real time of day'],
    ['0 AM', '13/01/2026 0:30 AM', 'is not a real time of day'],
    ['an offset past 14 hours', '2026-01-03T10:00+15:00', 'offsets run from -14:00 to +14:00'],
    ['after tomorrow', '06.01.2027', 'is more than a day ahead of today (2027-01-04); check the year'],
    ['after tomorrow, two-digit year', '1/6/27', 'is more than a day ahead of today'],
  ];
  for (const [name, written, reason] of cases) {
    const result = trades(['2026-01-01', written], { dateOrder: 'dmy' });
    assert.deepEqual(result.rows[0].problems, [], `${name}: the good row`);
    const said = result.rows[1].problems.join(' ');
    assert.ok(said.startsWith('Line 3: date'), `${name}: names the line: ${said}`);
    assert.ok(said.includes(reason), `${name}: ${said}`);
    assert.equal(result.rows[1].value, null, name);
  }
  assert.match(trades(['']).rows[0].problems.join(' '), /Line 2: date is required/);
});
