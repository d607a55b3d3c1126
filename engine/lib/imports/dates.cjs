'use strict';
// Dates as spreadsheets write them: ISO (2025-03-01, with a time and a zone),
// year first with slashes (2025/03/01, as Gnumeric saves), and day and month
// in either order with ".", "/" or "-" and a two- or four-digit year
// (03.01.2027, 01/03/27), each optionally with a time (14:30, 14:30:15,
// 2:30 PM). Which of day and month comes first is never guessed: a cell
// whose first number is over 12 (or whose second is) decides it for the
// whole import, and a cell that reads as two different days while nothing
// has decided it is a problem of its row until the user chooses, as with the
// decimal mark (numbers.cjs).
//
// A two-digit year is 2000 + the two digits (27 is 2027): nothing may be
// dated before 1970, and nothing after tomorrow either.

const { shown } = require('../rules/validate.cjs');
const { cellText } = require('./records.cjs');

const DATE_FIELD = { transactions: 'date', prices: 'at' };
const ORDERS = ['dmy', 'mdy'];

const TIME = String.raw`(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*([ap])\.?m\.?)?`;
const ZONE = String.raw`(?:\s*(Z|[+-]\d{2}:?\d{2}))?`;
const ISO = new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})(?:[T ]${TIME})?${ZONE}$`, 'i');
const YEAR_FIRST = new RegExp(String.raw`^(\d{4})/(\d{1,2})/(\d{1,2})(?:[T ]+${TIME})?${ZONE}$`, 'i');
const DAY_MONTH = new RegExp(String.raw`^(\d{1,2})([./-])(\d{1,2})\2(\d{4}|\d{2})(?:,?[T ]+${TIME})?${ZONE}$`, 'i');

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const EXPECTED =
  'a date such as 2025-03-01, 2025/03/01, 01.03.2025, 03/01/2025 or 1-3-25 (day and month in either order, ' +
  'a two-digit year is 20xx), optionally with a time (14:30, 14:30:15 or 2:30 PM)';

/**
 * What a date cell is made of, or null when it is no date form at all:
 * { year, first, second, yearFirst, time: [h, m, s, 'a'|'p'|undefined] |
 * null, zone }. Year first, first and second are the month and the day;
 * otherwise they are the two numbers as written, in an order not yet known.
 */
function dateParts(text) {
  let match = ISO.exec(text) || YEAR_FIRST.exec(text);
  if (match) {
    return { year: Number(match[1]), first: Number(match[2]), second: Number(match[3]), yearFirst: true, time: timeOf(match, 4), zone: match[8] };
  }
  match = DAY_MONTH.exec(text);
  if (!match) return null;
  const year = match[4].length === 2 ? 2000 + Number(match[4]) : Number(match[4]);
  return { year, first: Number(match[1]), second: Number(match[3]), yearFirst: false, time: timeOf(match, 5), zone: match[9] };
}

function timeOf(match, at) {
  if (match[at] === undefined) return null;
  return [Number(match[at]), Number(match[at + 1]), Number(match[at + 2] || 0), match[at + 3]?.toLowerCase()];
}

function realDay(year, month, day) {
  const date = new Date(Date.UTC(year, month - 1, day));
  return year >= 1970 && month >= 1 && month <= 12 && date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

/**
 * What a day-and-month cell says of the order: 'dmy' or 'mdy' (it is a real
 * day only that way), 'either' (the same day both ways: 05/05/2025),
 * 'ambiguous' (two different days) or 'neither'.
 */
function orderSays({ year, first, second }) {
  const dmy = realDay(year, second, first);
  const mdy = realDay(year, first, second);
  if (dmy && mdy) return first === second ? 'either' : 'ambiguous';
  return dmy ? 'dmy' : mdy ? 'mdy' : 'neither';
}

const iso = (year, month, day) => `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
const spoken = (year, month, day) => `${day} ${MONTHS[month - 1]} ${year}`;

/**
 * The order the day-and-month cells call for, when none was chosen:
 * { order, from, ambiguous, problem } as detectDecimal gives for the decimal
 * mark. order is 'dmy' or 'mdy' when a cell decided it (from: that cell),
 * null when nothing did; ambiguous lists the cells that read as two days
 * (the first five, with both readings); problem says why the user must
 * choose, when a cell reads two ways or cells decide it both ways.
 */
function detectDateOrder(kind, fields, header, rows) {
  const field = DATE_FIELD[kind];
  const none = { order: null, from: null, ambiguous: [], problem: null };
  if (!fields.has(field)) return none;
  const index = fields.get(field);
  const column = cellText(header.cells[index]).trim();
  const first = { dmy: null, mdy: null };
  const seen = { column, count: 0, cells: [] };
  for (const record of rows) {
    const text = cellText(record.cells[index] ?? '').trim();
    const parts = dateParts(text);
    if (!parts || parts.yearFirst) continue;
    const says = orderSays(parts);
    if (says === 'dmy' || says === 'mdy') first[says] ??= { line: record.line, column, text };
    else if (says === 'ambiguous') {
      seen.count += 1;
      if (seen.cells.length < 5) {
        seen.cells.push({ line: record.line, text, dmy: iso(parts.year, parts.second, parts.first), mdy: iso(parts.year, parts.first, parts.second) });
      }
    }
  }
  const ambiguous = seen.count ? [seen] : [];
  const where = (cell) => `"${shown(cell.text)}" (${cell.column}, line ${cell.line})`;
  if (first.dmy && first.mdy) {
    return {
      ...none,
      ambiguous,
      problem: `The dates are written in both orders: ${where(first.dmy)} has the day first and ${where(first.mdy)} the month. Choose the date order; the rows written the other way are then shown.`,
    };
  }
  const decided = first.dmy ? 'dmy' : first.mdy ? 'mdy' : null;
  if (decided) return { ...none, order: decided, from: first[decided] };
  if (!seen.count) return none;
  const cell = seen.cells[0];
  const [dy, dm, dd] = cell.dmy.split('-').map(Number);
  const [my, mm, md] = cell.mdy.split('-').map(Number);
  return {
    ...none,
    ambiguous,
    problem:
      `Choose the date order: the dates read two ways, e.g. "${shown(cell.text)}" on line ${cell.line} is ` +
      `${spoken(dy, dm, dd)} with the day first or ${spoken(my, mm, md)} with the month first. Nothing is imported until it is chosen.`,
  };
}

// Zone offsets run from -14:00 to +14:00.
const MAX_OFFSET_MINUTES = 14 * 60;

/**
 * A date with an optional time: { date: 'YYYY-MM-DD', at: UTC
 * 'YYYY-MM-DDTHH:MM:SSZ' }. A time without a zone is taken as UTC. order:
 * 'dmy' or 'mdy' for the day-and-month forms, or null while nothing has
 * decided it (a cell that reads two ways is then a problem of its row).
 * latest: { before (ms), today }: nothing may be dated from then on, as a
 * later date is a typing mistake (2205 for 2025) that would stay the newest
 * price for ever.
 */
function readDateTime(problems, raw, label, latest, order = null) {
  const text = raw.trim();
  if (text === '') return problems.add(`${label} is required.`);
  const parts = dateParts(text);
  if (!parts) return problems.add(`${label} must be ${EXPECTED}, not "${shown(text)}".`);
  let month;
  let day;
  if (parts.yearFirst) [month, day] = [parts.first, parts.second];
  else {
    const says = orderSays(parts);
    const reading = order ?? (says === 'ambiguous' ? null : says === 'mdy' ? 'mdy' : 'dmy');
    if (reading === null) {
      const { year, first, second } = parts;
      return problems.add(
        `${label} "${shown(text)}" is ${spoken(year, second, first)} if the day comes first, or ` +
          `${spoken(year, first, second)} if the month does; choose the date order.`,
      );
    }
    [month, day] = reading === 'dmy' ? [parts.second, parts.first] : [parts.first, parts.second];
    if (order !== null && !realDay(parts.year, month, day) && says !== 'neither') {
      return problems.add(
        `${label} "${shown(text)}" is not a real date with the ${order === 'dmy' ? 'day' : 'month'} first, the order this import reads; ` +
          'choose the other order if the whole file is written that way.',
      );
    }
  }
  if (!realDay(parts.year, month, day)) {
    return problems.add(`${label} "${shown(text)}" is not a real calendar date (from 1970 on).`);
  }
  let [hours, minutes, seconds] = [0, 0, 0];
  if (parts.time) {
    const [h, m, s, half] = parts.time;
    if (half ? h < 1 || h > 12 : h > 23) return problems.add(`${label} "${shown(text)}" is not a real time of day.`);
    if (m > 59 || s > 59) return problems.add(`${label} "${shown(text)}" is not a real time of day.`);
    hours = half ? (h % 12) + (half === 'p' ? 12 : 0) : h;
    [minutes, seconds] = [m, s];
  }
  let offset = 0;
  if (parts.zone && parts.zone.toUpperCase() !== 'Z') {
    const zone = /^([+-])(\d{2}):?(\d{2})$/.exec(parts.zone);
    const size = Number(zone[2]) * 60 + Number(zone[3]);
    if (Number(zone[3]) > 59 || size > MAX_OFFSET_MINUTES) {
      return problems.add(`${label} "${shown(text)}" has the time zone offset ${parts.zone}; offsets run from -14:00 to +14:00.`);
    }
    offset = (zone[1] === '-' ? -1 : 1) * size;
  }
  const ms = Date.UTC(parts.year, month - 1, day, hours, minutes, seconds) - offset * 60_000;
  if (ms >= latest.before) {
    return problems.add(`${label} "${shown(text)}" is more than a day ahead of today (${latest.today}); check the year.`);
  }
  return { date: iso(parts.year, month, day), at: `${new Date(ms).toISOString().slice(0, 19)}Z` };
}

/** The date order chosen in an import's options: 'dmy', 'mdy', or null for auto. */
function chosenOrder(raw) {
  if (raw === undefined || raw === null || raw === 'auto') return null;
  if (!ORDERS.includes(raw)) return undefined;
  return raw;
}

module.exports = { detectDateOrder, readDateTime, chosenOrder };
