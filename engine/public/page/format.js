// Numbers, money and dates as the page writes them: in the page's locale (prefs.js chooses it),
// with the money unit when one is set. Every figure the page shows is formatted here.

let formats = null;
let unitText = '';
let isoDates = false;

/** Sets the locale, money unit and date style every figure is written in. */
export function useFormats(locale, { unit = '', dates = 'locale' } = {}) {
  formats = {
    locale,
    money: new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }),
    count: new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }),
    // A log date is a calendar day, not an instant: read and written in UTC so no zone moves it.
    date: new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeZone: 'UTC' }),
    time: new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }),
    twoDigits: new Intl.NumberFormat(locale, { minimumIntegerDigits: 2, useGrouping: false }),
  };
  const parts = formats.money.formatToParts(12345.5);
  formats.decimal = parts.find((part) => part.type === 'decimal')?.value || '.';
  formats.group = parts.find((part) => part.type === 'group')?.value || ',';
  formats.numericDay = new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' });
  formats.dayOrder = dayOrder(locale);
  const own = new Intl.NumberFormat(locale, { useGrouping: false }).format(1234567890);
  formats.digits = new Map([...own].map((ch, i) => [ch, String((i + 1) % 10)]));
  unitText = unit;
  isoDates = dates === 'iso';
}

/** The locale numbers and dates are written in: the one chosen, else the browser's. */
export function pageLocale() {
  return formats.locale;
}

// The locale's own digits (Arabic-Indic, Devanagari…) as ASCII digits, a minus sign as '-', and
// without the direction marks a right-to-left locale writes between a date's parts.
function asciiDigits(text) {
  return [...text.replace(/[\u200e\u200f\u061c]/g, '')].map((ch) => formats.digits.get(ch) ?? (ch === '\u2212' ? '-' : ch)).join('');
}
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * What was typed in a number field, as the plain decimal the engine reads ("1250.5"): in the
 * page's locale, with its digit grouping ("1.250,50" in German, "1,250.50" in English, "1 250,50"
 * in French, where any space groups) and its decimal mark, and in its digits. Text that is not
 * a number so written goes as typed, and the engine says what is wrong with it (a plain "12.5"
 * stays 12.5 in every locale).
 */
export function plain(text) {
  const typed = asciiDigits(String(text ?? '').trim());
  // Any space groups where the locale groups with one, either apostrophe where it groups with one.
  let group = `[${escape(formats.group)}]`;
  if (/^[\s\u00a0\u202f]$/u.test(formats.group)) group = '[\\s\\u00a0\\u202f]';
  else if (/^['\u2019]$/u.test(formats.group)) group = "['\u2019]";
  const written = new RegExp(`^([-+]?)(\\d{1,3}(?:${group}\\d{3})+|\\d*)(?:${escape(formats.decimal)}(\\d+))?$`, 'u');
  const found = typed.match(written);
  if (!found || (found[2] === '' && found[3] === undefined)) return typed;
  const whole = found[2].replace(/\D/g, '');
  return `${found[1]}${whole || '0'}${found[3] !== undefined ? `.${found[3]}` : ''}`;
}

// The order a locale writes a day in numbers (["day", "month", "year"] for 14.03.2025).
function dayOrder(locale) {
  return new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' })
    .formatToParts(new Date(Date.UTC(2025, 2, 14)))
    .map((part) => part.type)
    .filter((type) => type === 'day' || type === 'month' || type === 'year');
}

/**
 * A day typed in a date field (a form's or a filter's) as the YYYY-MM-DD the engine reads: typed
 * so, or in the page's locale's order with any separators ("14.03.2025", "3/14/2025", "14/03/25").
 * Anything else goes as typed, for the engine to refuse with its reason.
 */
export function plainDate(text) {
  const typed = asciiDigits(String(text ?? '').trim());
  if (/^\d{4}-\d{2}-\d{2}$/.test(typed)) return typed;
  const parts = typed.split(/[^\d]+/).filter(Boolean);
  if (parts.length !== 3 || typed.replace(/[\d\s./,-]/g, '') !== '') return typed;
  const at = Object.fromEntries(formats.dayOrder.map((type, i) => [type, parts[i]]));
  let year = Number(at.year);
  if (at.year.length === 2) year += 2000;
  else if (at.year.length !== 4) return typed;
  const month = Number(at.month);
  const day = Number(at.day);
  const date = new Date(Date.UTC(year, month - 1, day));
  if (month < 1 || month > 12 || date.getUTCDate() !== day || date.getUTCMonth() !== month - 1) return typed;
  return `${year}-${pad2(month)}-${pad2(day)}`;
}

/** A day (YYYY-MM-DD) as a date field shows it: in the locale's numeric order, or as it is. */
export function editableDay(iso) {
  if (!iso || isoDates || !/^\d{4}-\d{2}-\d{2}$/.test(iso)) return iso || '';
  const [y, m, d] = iso.split('-').map(Number);
  return formats.numericDay.format(new Date(Date.UTC(y, m - 1, d)));
}

/** How a date field says it is to be filled in ("DD.MM.YYYY"). */
export function dayPattern() {
  if (isoDates) return 'YYYY-MM-DD';
  return formats.numericDay
    .formatToParts(new Date(Date.UTC(2025, 2, 14)))
    .map((part) => ({ day: 'DD', month: 'MM', year: 'YYYY' })[part.type] ?? part.value)
    .join('')
    .replace(/[\u200e\u200f\u061c]/g, '');
}

/** A number put in a field to be edited: plain digits, with the locale's decimal mark. */
export function editable(n, digits = null) {
  const text = digits === null ? String(n) : n.toFixed(digits);
  return formats.decimal === ',' ? text.replace('.', ',') : text;
}

function unit(text) {
  return unitText ? `${text}\u00a0${unitText}` : text;
}
export function money(n) {
  return n === null || n === undefined ? '—' : unit(formats.money.format(n));
}
/** An amount without the unit, for places that name it once (an axis). */
export function amount(n) {
  return n === null || n === undefined ? '—' : formats.money.format(n);
}
export function count(n) {
  return formats.count.format(n);
}
export function percent(n) {
  return n === null || n === undefined ? '—' : `${formats.money.format(n)} %`;
}
export function signClass(n) {
  if (n === null || n === undefined || n === 0) return '';
  return n > 0 ? 'pos' : 'neg';
}
export function duration(minutes) {
  if (minutes < 60) return `${Number.isInteger(minutes) ? count(minutes) : formats.money.format(minutes)} min`;
  const hours = Math.floor(minutes / 60);
  const m = Math.round(minutes - hours * 60);
  // The minutes in the locale's digits too, padded to two.
  return m ? `${count(hours)} h ${formats.twoDigits.format(m)} min` : `${count(hours)} h`;
}

const pad2 = (n) => String(n).padStart(2, '0');
/** A calendar day of the log (YYYY-MM-DD) in the page's date style. */
export function dayText(iso) {
  if (!iso) return '—';
  const [y, mo, d] = iso.split('-').map(Number);
  if (isoDates || !y || !mo || !d) return iso;
  return formats.date.format(new Date(Date.UTC(y, mo - 1, d)));
}
/** An instant (a time stamp or milliseconds) in the page's date style, local time. */
export function timeText(at) {
  if (at === null || at === undefined || at === '') return '—';
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return String(at);
  if (isoDates) return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return formats.time.format(d);
}
export function today() {
  const d = new Date();
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}
