'use strict';
// Input checking shared by the HTTP handlers and the state loader.
// Every reader records a readable sentence in a Problems list instead of
// throwing, so one request can report all of its mistakes at once and the
// caller applies nothing unless the list stays empty.

const { hiddenCharacterProblem, nameKey, HIDDEN_ALL } = require('./names.cjs');

const MAX_MONEY = 1_000_000_000;
const MAX_QUANTITY = 1_000_000;
const MAX_MINUTES = 10_000;
const MAX_NAME_LENGTH = 80;
// Every computed amount (costs, sums, profit per hour) and every computed
// count must stay below this, so it is exact to the cent as a double and
// prints as a plain decimal.
const MAX_AMOUNT = 1_000_000_000_000;

const DECIMAL_TEXT = /^[0-9]+(\.[0-9]+)?$/;
const SIGNED_DECIMAL_TEXT = /^-[0-9]+(\.[0-9]+)?$/;
const CONTROL_CHARS = /[\u0000-\u001f\u007f-\u009f]/;
const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;

class ValidationError extends Error {
  constructor(messages) {
    const list = Array.isArray(messages) ? messages : [messages];
    super(list.join(' '));
    this.name = 'ValidationError';
    this.messages = list;
    this.status = 400;
  }
}

class Problems {
  constructor() {
    this.messages = [];
  }
  add(message) {
    this.messages.push(message);
    return undefined;
  }
  get any() {
    return this.messages.length > 0;
  }
  throwIfAny() {
    if (this.any) throw new ValidationError(this.messages);
  }
}

// Shows a rejected value inside a message without letting a huge or odd
// value swamp it.
function shown(raw) {
  let text;
  if (typeof raw === 'string') text = raw;
  else {
    try {
      text = JSON.stringify(raw);
    } catch {
      // Too deep to write out (a list nested thousands deep), and String() of it would be too.
      text = Array.isArray(raw) ? '[…]' : '{…}';
    }
    if (text === undefined) text = String(raw);
  }
  text = text.toWellFormed().replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ');
  return text.length > 24 ? `${text.slice(0, 24).toWellFormed()}…` : text;
}

function formatLimit(n) {
  return n.toLocaleString('en-US');
}

/**
 * Reads a number from JSON input: a JSON number or a plain decimal string
 * such as "12.50" (the page sends the text the user typed). Exponents,
 * thousands separators, "NaN" and "Infinity" are refused.
 */
function readNumber(problems, raw, label, opts = {}) {
  const { integer = false, positive = false, max = MAX_MONEY, decimals = null, optional = false } = opts;
  let value;
  if (raw === undefined || raw === null || (typeof raw === 'string' && raw.trim() === '')) {
    if (optional) return 0;
    return problems.add(`${label} is required.`);
  }
  if (typeof raw === 'number') {
    value = raw;
  } else if (typeof raw === 'string') {
    const text = raw.trim();
    if (SIGNED_DECIMAL_TEXT.test(text)) return problems.add(`${label} cannot be negative.`);
    if (!DECIMAL_TEXT.test(text)) return problems.add(`${label} must be a number, not "${shown(raw)}".`);
    value = Number(text);
  } else {
    return problems.add(`${label} must be a number, not ${shown(raw)}.`);
  }
  if (!Number.isFinite(value)) return problems.add(`${label} must be a finite number.`);
  if (value < 0) return problems.add(`${label} cannot be negative.`);
  if (value > max) return problems.add(`${label} is too large (the limit is ${formatLimit(max)}).`);
  if (integer && !Number.isInteger(value)) return problems.add(`${label} must be a whole number.`);
  if (positive && value === 0) return problems.add(`${label} must be greater than zero.`);
  if (decimals !== null && !integer) {
    const scale = 10 ** decimals;
    if (Math.round(value * scale) / scale !== value) {
      return problems.add(`${label} can have at most ${decimals} decimal places.`);
    }
  }
  return value === 0 ? 0 : value; // never hand out -0
}

function readMoney(problems, raw, label, opts = {}) {
  return readNumber(problems, raw, label, { decimals: 2, max: MAX_MONEY, ...opts });
}

function readQuantity(problems, raw, label, opts = {}) {
  return readNumber(problems, raw, label, { integer: true, positive: true, max: MAX_QUANTITY, ...opts });
}

const GRAPHEMES = new Intl.Segmenter('en', { granularity: 'grapheme' });

/**
 * Whether text holds more than max characters as a person counts them (grapheme clusters: an
 * emoji with its joiners and modifiers, a letter with its accents, a flag). Counting stops past
 * max, and text of max UTF-16 units or fewer cannot hold more, so it is not segmented at all.
 */
function longerThan(text, max) {
  if (text.length <= max) return false;
  let n = 0;
  for (const _ of GRAPHEMES.segment(text)) {
    n += 1;
    if (n > max) return true;
  }
  return false;
}

/**
 * Reads a name: well-formed Unicode (a lone surrogate cannot be encoded,
 * shown in a URL or sorted reliably), in NFC so that the same visible name
 * is the same text, trimmed of spaces at either end, refused when nothing
 * visible is left, and refused when it holds a character that is invisible
 * or changes the direction of the text anywhere (rules/names.cjs). Two
 * names are the same name when their nameKey is.
 */
function readName(problems, raw, label) {
  if (typeof raw !== 'string') return problems.add(`${label} is required.`);
  if (!raw.isWellFormed()) return problems.add(`${label} is not valid text (it holds a broken character).`);
  const nfc = raw.normalize('NFC');
  if (nfc.replace(HIDDEN_ALL, '').trim() === '') return problems.add(`${label} is required.`);
  const hidden = hiddenCharacterProblem(nfc, label);
  if (hidden) return problems.add(hidden);
  const name = nfc.trim().replace(/\s+/g, ' ');
  if (CONTROL_CHARS.test(name)) return problems.add(`${label} contains control characters.`);
  if (longerThan(name, MAX_NAME_LENGTH)) {
    return problems.add(`${label} is too long (at most ${MAX_NAME_LENGTH} characters).`);
  }
  return name;
}

function readDate(problems, raw, label) {
  if (typeof raw !== 'string' || raw.trim() === '') return problems.add(`${label} is required.`);
  const match = DATE_TEXT.exec(raw.trim());
  if (!match) return problems.add(`${label} must be a date written as YYYY-MM-DD, not "${shown(raw)}".`);
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  if (
    year < 1970 ||
    date.getUTCFullYear() !== year ||
    date.getUTCMonth() !== month - 1 ||
    date.getUTCDate() !== day
  ) {
    return problems.add(`${label} "${shown(raw)}" is not a real calendar date.`);
  }
  return match[0];
}

function readChoice(problems, raw, label, choices) {
  if (typeof raw === 'string' && choices.includes(raw)) return raw;
  return problems.add(`${label} must be one of ${choices.join(', ')}, not "${shown(raw)}".`);
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Plain decimal text of a limit or a large number, never exponent notation. */
function plainNumber(n) {
  return Number.isFinite(n) ? n.toLocaleString('en-US', { maximumFractionDigits: 2 }) : 'beyond any number';
}

module.exports = {
  MAX_AMOUNT,
  plainNumber,
  MAX_MONEY,
  MAX_QUANTITY,
  MAX_MINUTES,
  MAX_NAME_LENGTH,
  longerThan,
  ValidationError,
  Problems,
  shown,
  readNumber,
  readMoney,
  readQuantity,
  readName,
  nameKey,
  readDate,
  readChoice,
  isPlainObject,
};
