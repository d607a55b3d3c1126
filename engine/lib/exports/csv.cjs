'use strict';
// CSV writing: RFC 4180 quoting, CRLF line endings, a header row, and
// numbers and dates in the plain form or in a locale's (forms.cjs).
//
// Spreadsheet formula injection: a text cell that starts with = + - @ (or a
// tab or carriage return, which some spreadsheets also treat as a formula
// lead-in) gets a leading single quote so it is shown as text. So that the
// import can undo this exactly, a text that already starts with quotes
// followed by such a character gets one quote more: '=x is written ''=x,
// and the import takes one quote off a cell that starts with quotes and then
// a formula character (imports/parse.cjs). Any other text, 'abc included,
// is written as it is. Only text columns are treated this way. Number
// columns are formatted here from numbers we computed ourselves, so a value
// such as "-12.50" is a real negative number and stays as it is, where a
// spreadsheet can sum it.

const { PLAIN } = require('./forms.cjs');

const FORMULA_LEAD = /^'*[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\r\n]/;
// A cell with the separator ; in it is quoted too, in the forms that use it.
const NEEDS_QUOTES_SEMICOLON = /[",;\r\n]/;

function quote(text, form = PLAIN) {
  return (form.separator === ';' ? NEEDS_QUOTES_SEMICOLON : NEEDS_QUOTES).test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function textCell(value, form = PLAIN) {
  if (value === null || value === undefined) return '';
  const text = String(value);
  return quote(FORMULA_LEAD.test(text) ? `'${text}` : text, form);
}

function fixed(value, digits) {
  if (value === null || value === undefined) return '';
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`expected a finite number for a numeric CSV cell, got ${String(value)}`);
  }
  // toFixed switches to exponent notation from 1e21 on; a spreadsheet would
  // read that as a rounded number, so print every digit instead.
  const text =
    Math.abs(value) < 1e21
      ? value.toFixed(digits)
      : `${BigInt(value)}${digits > 0 ? `.${'0'.repeat(digits)}` : ''}`;
  // toFixed keeps the sign of tiny negatives ("-0.00"); a zero is a zero.
  return Number(text) === 0 ? (0).toFixed(digits) : text;
}

// Each column type's cell in a form. date: a day 'YYYY-MM-DD'; stamp: a UTC
// time 'YYYY-MM-DDTHH:MM:SSZ'; the plain form writes both as they are.
const FORMATS = {
  text: textCell,
  money: (v, form) => form.number(fixed(v, 2)),
  decimal: (v, form) => form.number(fixed(v, 2)),
  percent: (v, form) => form.number(fixed(v, 2)),
  integer: (v) => fixed(v, 0),
  date: (v, form) => (form.date && v ? form.date(v) : textCell(v, form)),
  stamp: (v, form) => (form.stamp && v ? form.stamp(v) : textCell(v, form)),
};

// A byte-order mark first: spreadsheet programs then read the file as UTF-8
// whatever the user's locale, so accented and non-Latin names come out right.
const BOM = '\uFEFF';

/**
 * columns: [{ header, key, type }] with type one of text, money, decimal,
 * percent, integer, date, stamp. rows: plain objects (any iterable). form:
 * the plain form or a locale's (forms.cjs). Returns the whole document as a
 * string, byte-order mark first.
 */
function toCsv(columns, rows, form = PLAIN) {
  return csvHead(columns, form) + csvRecords(columns, rows, form);
}

/** The byte-order mark and the header record. */
function csvHead(columns, form = PLAIN) {
  for (const col of columns) {
    if (!FORMATS[col.type]) throw new TypeError(`unknown CSV column type ${col.type}`);
  }
  return `${BOM}${columns.map((col) => textCell(col.header, form)).join(form.separator)}\r\n`;
}

/** The records of some rows, each ending in CRLF: a document can be sent in parts. */
function csvRecords(columns, rows, form = PLAIN) {
  let text = '';
  for (const row of rows) text += `${columns.map((col) => FORMATS[col.type](row[col.key], form)).join(form.separator)}\r\n`;
  return text;
}

module.exports = { BOM, toCsv, csvHead, csvRecords, textCell };
