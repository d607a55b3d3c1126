'use strict';
// The two forms an export can take. The plain form (comma, decimal point,
// ISO dates and UTC time stamps) is what every program reads and what the
// import reads back byte for byte. The locale's form is what a spreadsheet
// set to that locale reads as numbers and dates when it opens the file: the
// locale's decimal mark (with ";" between cells where that mark is a comma),
// its numeric date order and separator with a four-digit year, and time
// stamps as year-month-day and a 24-hour time (UTC, as the plain form's are).
// The import reads both back.

const FORMS = ['plain', 'locale'];
const FALLBACK_LOCALE = 'en-US';

const PLAIN = Object.freeze({
  name: 'plain',
  separator: ',',
  number: (text) => text,
  date: null,
  stamp: null,
});

// The locale's numeric date, as pieces: order ('dmy', 'mdy' or 'ymd') and separator.
function datePattern(locale) {
  const parts = new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' }).formatToParts(
    new Date(Date.UTC(2027, 0, 3)),
  );
  const order = parts.filter((p) => ['day', 'month', 'year'].includes(p.type)).map((p) => p.type[0]).join('');
  const literal = parts.find((p) => p.type === 'literal');
  const separator = literal && /^[./-]$/.test(literal.value.trim()) ? literal.value.trim() : null;
  // Forms a spreadsheet might not read as a date (words, other marks) fall back to ISO, which they all read.
  return ['dmy', 'mdy', 'ymd'].includes(order) && separator ? { order, separator } : { order: 'ymd', separator: '-' };
}

/** The locale tag an export is written for: one the runtime knows, else en-US. */
function exportLocale(tag) {
  if (typeof tag !== 'string' || tag === '' || tag.length > 35) return FALLBACK_LOCALE;
  try {
    return Intl.NumberFormat.supportedLocalesOf([tag])[0] || FALLBACK_LOCALE;
  } catch {
    return FALLBACK_LOCALE;
  }
}

/** The form of a locale: { name, locale, separator, number(text), date(day), stamp(at) }. */
function localeForm(tag) {
  const locale = exportLocale(tag);
  const decimal = new Intl.NumberFormat(locale, { numberingSystem: 'latn' }).formatToParts(1.5).find((p) => p.type === 'decimal')?.value === ',' ? ',' : '.';
  const { order, separator } = datePattern(locale);
  // day: 'YYYY-MM-DD', as the log keeps it.
  const date = (day) => {
    const [y, m, d] = day.split('-');
    return { dmy: [d, m, y], mdy: [m, d, y], ymd: [y, m, d] }[order].join(separator);
  };
  return Object.freeze({
    name: 'locale',
    locale,
    separator: decimal === ',' ? ';' : ',',
    number: decimal === ',' ? (text) => text.replace('.', ',') : (text) => text,
    date,
    // at: 'YYYY-MM-DDTHH:MM:SSZ'. Year first and a space before the time: every spreadsheet reads
    // that as a date and time in every locale, and LibreOffice keeps the seconds when it saves it
    // again (a time after the locale's own date it shows, and saves, to the minute).
    stamp: (at) => `${at.slice(0, 10)} ${at.slice(11, 19)}`,
  });
}

/** The form an export is written in: form is 'plain' or 'locale' (anything else is plain). */
function exportForm(form, locale) {
  return form === 'locale' ? localeForm(locale) : PLAIN;
}

module.exports = { FORMS, PLAIN, exportForm, localeForm, exportLocale };
