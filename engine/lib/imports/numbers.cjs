'use strict';
// Numbers as spreadsheets write them: a decimal point or comma, digits
// grouped by commas, points, spaces or apostrophes. Which mark is the
// decimal one is never guessed: one cell that reads only one way decides it
// for the whole import, and a cell that reads two ways while nothing has
// decided it is a problem of its row until the user chooses.

const { shown } = require('../rules/validate.cjs');
const { cellText } = require('./records.cjs');

const NUMBER_FIELDS = { transactions: ['qty', 'unitPrice', 'fee'], prices: ['buy', 'sell'] };
const OTHER_MARK = { '.': ',', ',': '.' };
// What a number cell may be made of: digits, the two decimal marks, and the
// other marks that group digits (spaces: plain, no-break, thin and narrow
// no-break; apostrophes: straight and typographic).
const NUMBER_LIKE = /^-?[0-9](?:[0-9.,' \u00a0\u2009\u202f\u2019]*[0-9])?$/;
const GROUP_SPACE = /[ \u00a0\u2009\u202f]/g;
const SIMPLE_NUMBER = /^(-?)([0-9]+)(?:([.,])([0-9]+))?$/;
// "1,5" with "." as the decimal mark, or "1.5" with ",".
const OTHER_MARK_USED = Object.fromEntries(
  Object.entries(OTHER_MARK).map(([decimal, other]) => [
    decimal,
    { reason: `uses "${other}", but this import's decimal mark is "${decimal}" ("${other}" is read only as digit grouping, in threes as in 1${other}000)` },
  ]),
);

// Whether a whole part is digits grouped in threes by one mark: 1,234,567.
function groupedInThrees(whole, mark) {
  const groups = whole.split(mark);
  return (
    groups.length > 1 &&
    /^[1-9][0-9]{0,2}$/.test(groups[0]) &&
    groups.slice(1).every((group) => /^[0-9]{3}$/.test(group))
  );
}

/**
 * A number cell read with the given decimal mark: { text } with the plain
 * decimal text validate.cjs reads (digit grouping taken out), or { reason }
 * when the cell cannot be a number written that way. Text that is not made
 * of digits and marks is handed on as it is, for validate.cjs to refuse.
 */
function numberUnder(raw, decimal) {
  const text = raw.trim();
  const other = OTHER_MARK[decimal];
  const otherMark = OTHER_MARK_USED[decimal];
  // Most cells have one mark at most: read them without taking them apart.
  const simple = SIMPLE_NUMBER.exec(text);
  if (simple) {
    const [, sign, whole, mark, rest] = simple;
    if (mark === undefined) return { text };
    if (mark === decimal) return { text: `${sign}${whole}.${rest}` };
    return groupedInThrees(`${whole}${mark}${rest}`, mark) ? { text: `${sign}${whole}${rest}` } : otherMark;
  }
  if (!NUMBER_LIKE.test(text)) return { text };
  const sign = text.startsWith('-') ? '-' : '';
  // Every space counts as one grouping mark, and so does either apostrophe.
  const body = text.slice(sign.length).replace(GROUP_SPACE, ' ').replace(/\u2019/g, "'");
  const uneven = { reason: 'has uneven digit grouping: after the first, every group must have three digits, all set apart by the same mark (as in 1,234,567)' };
  const parts = body.split(decimal);
  if (parts.length > 2) {
    return groupedInThrees(body, decimal)
      ? { reason: `uses "${decimal}" to group digits, but this import's decimal mark is "${decimal}"` }
      : uneven;
  }
  const [whole, fraction = ''] = parts;
  if (parts.length === 2 && !/^[0-9]+$/.test(fraction)) {
    return { reason: `uses "${fraction.includes(other) ? other : fraction.replace(/[0-9]/g, '')[0]}" after the decimal mark "${decimal}"` };
  }
  const marks = new Set(whole.replace(/[0-9]/g, ''));
  if (marks.size > 1) return uneven;
  if (marks.size === 1) {
    const [mark] = marks;
    if (!groupedInThrees(whole, mark)) {
      // One comma in "1,5" is a decimal mark of the other kind, not grouping.
      return mark === other && whole.split(mark).length === 2 ? otherMark : uneven;
    }
  }
  return { text: `${sign}${whole.replace(/[^0-9]/g, '')}${parts.length === 2 ? `.${fraction}` : ''}` };
}

// A plain decimal without trailing zeros, written with the given mark.
function plainValue(text, mark) {
  const short = text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
  return short.replace('.', mark);
}

/**
 * How a number cell reads with either decimal mark: { point, comma } (each
 * { text } or { reason }) and what that says of the mark: 'either' (it reads
 * the same), '.' or ',' (it reads only one way), 'ambiguous' (it reads as
 * two different numbers) or 'neither'.
 */
function bothWays(raw) {
  const point = numberUnder(raw, '.');
  const comma = numberUnder(raw, ',');
  let says;
  if (point.reason && comma.reason) says = 'neither';
  else if (point.reason) says = ',';
  else if (comma.reason) says = '.';
  else says = point.text === comma.text ? 'either' : 'ambiguous';
  return { point, comma, says };
}

/**
 * The decimal mark the number cells call for, when none was chosen:
 * { decimal, from, ambiguous, problem }. A cell that reads only one way
 * decides it (from: that cell); cells that read as two different numbers
 * ("1,000": one, or a thousand) leave it undecided (decimal null), as do
 * cells that decide it both ways. ambiguous lists, per column, the cells
 * that read two ways with both values; problem says why the user must choose.
 */
function detectDecimal(kind, fields, header, rows) {
  const first = { '.': null, ',': null };
  const ambiguous = new Map();
  for (const record of rows) {
    for (const field of NUMBER_FIELDS[kind]) {
      if (!fields.has(field)) continue;
      const text = cellText(record.cells[fields.get(field)] ?? '').trim();
      const { point, comma, says } = bothWays(text);
      const column = cellText(header.cells[fields.get(field)]).trim();
      if (says === '.' || says === ',') {
        first[says] ??= { line: record.line, column, text };
      } else if (says === 'ambiguous') {
        if (!ambiguous.has(field)) ambiguous.set(field, { column, count: 0, cells: [] });
        const seen = ambiguous.get(field);
        seen.count += 1;
        if (seen.cells.length < 5) seen.cells.push({ line: record.line, text, point: plainValue(point.text, '.'), comma: plainValue(comma.text, ',') });
      }
    }
  }
  const where = (cell) => `"${shown(cell.text)}" (${cell.column}, line ${cell.line})`;
  if (first['.'] && first[',']) {
    return {
      decimal: null,
      from: null,
      ambiguous: [...ambiguous.values()],
      problem: `The numbers are written with both decimal marks: ${where(first['.'])} and ${where(first[','])}. Choose the decimal mark; the rows written the other way are then shown.`,
    };
  }
  const decided = first['.'] ? '.' : first[','] ? ',' : null;
  if (decided) return { decimal: decided, from: first[decided], ambiguous: [], problem: null };
  if (ambiguous.size === 0) return { decimal: '.', from: null, ambiguous: [], problem: null };
  const cell = [...ambiguous.values()][0].cells[0];
  return {
    decimal: null,
    from: null,
    ambiguous: [...ambiguous.values()],
    problem:
      `Choose the decimal mark: the numbers read two ways, e.g. "${shown(cell.text)}" on line ${cell.line} is ` +
      `${cell.point} with a decimal point or ${cell.comma} with a decimal comma. Nothing is imported until it is chosen.`,
  };
}

// A number cell as the plain decimal text validate.cjs reads. With no
// decimal mark decided, a cell that reads one way only is read that way and
// one that reads two ways is a problem of its row.
function numberText(problems, raw, label, decimal) {
  const text = raw.trim();
  if (decimal === null) {
    const { point, comma, says } = bothWays(text);
    if (says === 'ambiguous') {
      const mark = text.replace(/[^.,]/g, '')[0];
      const [asDecimal, asGrouped] = mark === '.' ? [point, comma] : [comma, point];
      return problems.add(
        `${label} "${shown(text)}" is ${plainValue(asDecimal.text, mark)} if "${mark}" is the decimal mark, or ` +
          `${plainValue(asGrouped.text, mark)} if "${mark}" groups digits; choose the decimal mark.`,
      );
    }
    const reading = says === ',' ? comma : point;
    return reading.reason ? problems.add(`${label} "${shown(text)}" ${reading.reason}.`) : reading.text;
  }
  const reading = numberUnder(text, decimal);
  return reading.reason ? problems.add(`${label} "${shown(text)}" ${reading.reason}.`) : reading.text;
}

module.exports = { detectDecimal, numberText };
