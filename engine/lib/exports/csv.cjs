'use strict';
// CSV writing: RFC 4180 quoting, CRLF line endings, a header row, and
// locale-free number formats.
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

const FORMULA_LEAD = /^'*[=+\-@\t\r]/;
const NEEDS_QUOTES = /[",\r\n]/;

function quote(text) {
  return NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function textCell(value) {
  if (value === null || value === undefined) return '';
  const text = String(value);
  return quote(FORMULA_LEAD.test(text) ? `'${text}` : text);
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

const FORMATS = {
  text: textCell,
  money: (v) => fixed(v, 2),
  decimal: (v) => fixed(v, 2),
  percent: (v) => fixed(v, 2),
  integer: (v) => fixed(v, 0),
};

// A byte-order mark first: spreadsheet programs then read the file as UTF-8
// whatever the user's locale, so accented and non-Latin names come out right.
const BOM = '\uFEFF';

/**
 * columns: [{ header, key, type }] with type one of text, money, decimal,
 * percent, integer. rows: plain objects (any iterable). Returns the whole
 * document as a string, byte-order mark first.
 */
function toCsv(columns, rows) {
  return csvHead(columns) + csvRecords(columns, rows);
}

/** The byte-order mark and the header record. */
function csvHead(columns) {
  for (const col of columns) {
    if (!FORMATS[col.type]) throw new TypeError(`unknown CSV column type ${col.type}`);
  }
  return `${BOM}${columns.map((col) => textCell(col.header)).join(',')}\r\n`;
}

/** The records of some rows, each ending in CRLF: a document can be sent in parts. */
function csvRecords(columns, rows) {
  let text = '';
  for (const row of rows) text += `${columns.map((col) => FORMATS[col.type](row[col.key])).join(',')}\r\n`;
  return text;
}

module.exports = { BOM, toCsv, csvHead, csvRecords, textCell };
