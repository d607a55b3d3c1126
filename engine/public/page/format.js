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
  formats.decimal = formats.money.formatToParts(1.5).find((part) => part.type === 'decimal')?.value || '.';
  unitText = unit;
  isoDates = dates === 'iso';
}

/** The locale numbers and dates are written in: the one chosen, else the browser's. */
export function pageLocale() {
  return formats.locale;
}

/**
 * What was typed in a number field, as the plain decimal the engine reads: a locale that writes
 * a decimal comma may type one ("12,5" becomes "12.5"); anything else goes as typed, and the
 * engine says what is wrong with it.
 */
export function plain(text) {
  const typed = String(text ?? '');
  return formats.decimal === ',' && /^\s*[-+]?\d*,\d+\s*$/.test(typed) ? typed.replace(',', '.') : typed;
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
