'use strict';
// Reading prices and trades from CSV or pasted text. The first line names
// the columns; our own exports read back as they were written (byte-order
// mark, CRLF, and the leading ' that kept a text cell from being taken for
// a formula). Cells are split on , ; or tab (the one the header line uses
// most, unless chosen), numbers take . or , as decimal mark and may group
// their digits in threes, and dates are read in the forms spreadsheets write
// (dates.cjs), never later than tomorrow.
//
// Nothing here touches the workspace: every row comes back with the value
// it would add or the problems that keep it out, so a preview can show all
// of them and the caller can keep all rows or none.

const { Problems, readMoney, readQuantity, readName, nameKey, shown } = require('../rules/validate.cjs');
const { SIDES } = require('../log/trade.cjs');
const { detectDecimal, numberText } = require('./numbers.cjs');
const { detectDateOrder, readDateTime, chosenOrder } = require('./dates.cjs');
const { ImportError, cellText, RecordReader, splitRecords, detectSeparator, SEPARATORS } = require('./records.cjs');

const MAX_ROWS = 200_000;
const MAX_COLUMNS = 40;
const KINDS = ['prices', 'transactions'];

// Header names (lower case, single spaces) for each field.
const COLUMNS = {
  transactions: {
    date: ['date', 'day', 'date/time'],
    side: ['type', 'side'],
    item: ['item', 'name'],
    qty: ['quantity', 'qty'],
    unitPrice: ['unit price', 'price'],
    fee: ['fee', 'fees'],
    // Computed by our export from the other columns; nothing to read.
    ignored: ['cash flow'],
  },
  prices: {
    item: ['item', 'name'],
    buy: ['price', 'buy price', 'buy'],
    sell: ['sell price', 'sell'],
    at: ['date', 'date/time', 'updated', 'last updated'],
  },
};
const REQUIRED = {
  transactions: ['date', 'side', 'item', 'qty', 'unitPrice'],
  prices: ['item'],
};
const FIELD_NAMES = {
  date: 'Date',
  side: 'Type',
  item: 'Item',
  qty: 'Quantity',
  unitPrice: 'Unit price',
  fee: 'Fee',
  buy: 'Price',
  sell: 'Sell price',
  at: 'Date',
};

function headerKey(raw) {
  return cellText(raw).trim().toLowerCase().replace(/\s+/g, ' ');
}

/** Which field each column holds: { fields: Map(field -> index), unused: [header] }. */
function mapColumns(kind, headers) {
  const byName = new Map();
  for (const [field, names] of Object.entries(COLUMNS[kind])) for (const name of names) byName.set(name, field);
  const fields = new Map();
  const unused = [];
  headers.forEach((raw, index) => {
    const field = byName.get(headerKey(raw));
    if (field === 'ignored') return;
    if (!field) {
      if (headerKey(raw) !== '') unused.push(cellText(raw).trim());
      return;
    }
    if (fields.has(field)) {
      throw new ImportError(`The columns "${headers[fields.get(field)].trim()}" and "${raw.trim()}" both give the ${FIELD_NAMES[field].toLowerCase()}.`);
    }
    fields.set(field, index);
  });
  const missing = REQUIRED[kind].filter((field) => !fields.has(field));
  if (kind === 'prices' && !fields.has('buy') && !fields.has('sell')) missing.push('buy');
  if (missing.length) {
    const names = missing.map((field) => `"${FIELD_NAMES[field]}"`).join(', ');
    throw new ImportError(
      `The first line must name the columns; ${names} ${missing.length === 1 ? 'is' : 'are'} missing. ` +
        `Expected for ${kind}: ${describeColumns(kind)}.`,
    );
  }
  return { fields, unused };
}

function describeColumns(kind) {
  return kind === 'transactions'
    ? 'Date, Type (buy or sell), Item, Quantity, Unit price, and optionally Fee'
    : 'Item, Price and/or Sell price, and optionally Date';
}

function guessKind(headers) {
  const keys = new Set(headers.map(headerKey));
  if (['type', 'side', 'quantity', 'qty'].some((k) => keys.has(k))) return 'transactions';
  if ([...COLUMNS.prices.buy, ...COLUMNS.prices.sell].some((k) => keys.has(k))) return 'prices';
  throw new ImportError(
    'Tessarine cannot tell whether this holds prices or transactions from its first line; choose which, ' +
      `or name the columns (prices: ${describeColumns('prices')}; transactions: ${describeColumns('transactions')}).`,
  );
}

const DAY_MS = 86_400_000;

/**
 * A reader of an import's text as it arrives (see RecordReader in
 * records.cjs): separator is 'auto' (the one the first line uses most) or
 * the one chosen. Throws ImportError when the text cannot be read.
 */
function importReader(separator = 'auto', keep = Infinity) {
  return new RecordReader(separator, MAX_ROWS, keep);
}

/** An import's whole text split at once: { separator, records }. */
function splitImport(text, separator) {
  if (typeof text !== 'string') throw new ImportError('Nothing to import: send the text of the file or the pasted rows.');
  const reader = importReader(separator);
  reader.write(text);
  return reader.end();
}

/** Parses an import given as its text: { text, kind, separator, decimal } (see parseRecords). */
function parseImport(input, items, now) {
  return parseRecords({ ...input, ...splitImport(input.text, input.separator) }, items, now);
}

/**
 * Parses an import split into records (importReader, splitImport). input:
 * { records, separator, kind: 'auto'|'prices'|'transactions', decimal:
 * 'auto'|'.'|',', dateOrder: 'auto'|'dmy'|'mdy' }. items: the catalogue ({ id, name }[]). now: the time
 * given to price rows without a date ('YYYY-MM-DDTHH:MM:SSZ'). Returns
 * { kind, separator, decimal, decimalFrom, ambiguous, decimalProblem,
 * dateOrder, dateOrderFrom, dateAmbiguous, dateProblem, unused, header,
 * rows } (decimal is null when the numbers read two ways and none was
 * chosen, see detectDecimal; dateOrder likewise, see detectDateOrder) where each row is
 * { line, cells, problems, value }: value is { date, side, item, qty,
 * unitPrice, fee } for a trade, or { item, at, buy, sell } for prices (a
 * missing side is null). Throws ImportError when the rows cannot be read.
 */
function parseRecords(input, items, now) {
  const { records, separator } = input;
  if (records.length === 0) throw new ImportError('There is nothing to import: the text is empty.');
  const [header, ...rows] = records;
  if (rows.length === 0) throw new ImportError('There are no rows under the first line, which names the columns.');
  if (header.cells.length > MAX_COLUMNS) throw new ImportError(`The first line has more than ${MAX_COLUMNS} columns.`);
  const kind = input.kind === undefined || input.kind === 'auto' ? guessKind(header.cells) : input.kind;
  if (!KINDS.includes(kind)) throw new ImportError('Choose whether the rows are prices or transactions.');
  const { fields, unused } = mapColumns(kind, header.cells);
  const chosen = input.decimal === undefined || input.decimal === 'auto' ? null : input.decimal;
  if (chosen !== null && chosen !== '.' && chosen !== ',') throw new ImportError('The decimal mark must be "." or ",".');
  const detected = chosen === null ? detectDecimal(kind, fields, header, rows) : { decimal: chosen, from: null, ambiguous: [], problem: null };
  const { decimal } = detected;
  const order = dateOrderOf(input.dateOrder, kind, fields, header, rows);

  // Nothing may be dated after tomorrow: the first moment refused, and today for the message.
  const today = now.slice(0, 10);
  const latest = { today, before: Date.parse(`${today}T00:00:00Z`) + 2 * DAY_MS };
  // Items by the key of their name; null where two items kept from before read the same (rules/names.cjs).
  const byName = new Map();
  for (const item of items) {
    const key = nameKey(item.name);
    byName.set(key, byName.has(key) ? null : item.id);
  }
  const ids = new Set(items.map((item) => item.id));
  const read = kind === 'transactions' ? readTradeRow : readPriceRow;
  return {
    kind,
    separator,
    decimal,
    decimalFrom: detected.from,
    ambiguous: detected.ambiguous,
    decimalProblem: detected.problem,
    dateOrder: order.order,
    dateOrderFrom: order.from,
    dateAmbiguous: order.ambiguous,
    dateProblem: order.problem,
    unused,
    header: header.cells.map(cellText),
    rows: rows.map((record) => {
      const problems = new Problems();
      const where = `Line ${record.line}`;
      const cell = (field) => (fields.has(field) ? cellText(record.cells[fields.get(field)] ?? '') : '');
      if (record.stray) problems.add(`${where}: a quoted cell has text after its closing quote.`);
      if (record.cells.length > header.cells.length && record.cells.slice(header.cells.length).some((c) => c.trim() !== '')) {
        problems.add(`${where} has more cells than the first line names (is the separator right?).`);
      }
      const itemName = cell('item');
      let item;
      const name = readName(problems, itemName, `${where}: item`);
      if (name !== undefined) {
        const named = byName.get(nameKey(name));
        item = named ?? (ids.has(itemName.trim()) ? itemName.trim() : undefined);
        if (item === undefined && named === null) {
          problems.add(`${where}: two items read as "${shown(name)}"; rename one on the Prices tab, or name the item by its id.`);
        } else if (item === undefined) {
          problems.add(`${where}: there is no item called "${shown(name)}"; add it on the Prices tab first.`);
        }
      }
      const value = read(problems, cell, where, { item, decimal, now, latest, order: order.order });
      return {
        line: record.line,
        cells: record.cells.map(cellText),
        problems: problems.messages,
        value: problems.any ? null : value,
      };
    }),
  };
}

// The order of day and month: the one chosen, else the one the date cells call for (dates.cjs).
function dateOrderOf(raw, kind, fields, header, rows) {
  const chosen = chosenOrder(raw);
  if (chosen === undefined) throw new ImportError('The date order must be "dmy" (day first) or "mdy" (month first).');
  return chosen === null ? detectDateOrder(kind, fields, header, rows) : { order: chosen, from: null, ambiguous: [], problem: null };
}

function readTradeRow(problems, cell, where, { item, decimal, latest, order }) {
  const when = readDateTime(problems, cell('date'), `${where}: date`, latest, order);
  const sideText = cell('side').trim().toLowerCase();
  if (!SIDES.includes(sideText)) problems.add(`${where}: the type must be buy, sell or craft, not "${shown(cell('side').trim())}".`);
  const number = (field, label) => numberText(problems, cell(field), `${where}: ${label}`, decimal);
  const qtyText = number('qty', 'quantity');
  const qty = qtyText === undefined ? undefined : readQuantity(problems, qtyText, `${where}: quantity`);
  // A craft has no price of its own (what it cost is what its inputs cost): its cell is not read.
  const craft = sideText === 'craft';
  const priceText = craft ? '0' : number('unitPrice', 'unit price');
  const unitPrice = priceText === undefined ? undefined : readMoney(problems, priceText, `${where}: unit price`);
  const feeText = number('fee', 'fee');
  const fee = feeText === undefined ? undefined : readMoney(problems, feeText, `${where}: fee`, { optional: true });
  if (problems.any) return null;
  return { date: when.date, side: sideText, item, qty, unitPrice, fee };
}

function readPriceRow(problems, cell, where, { item, decimal, now, latest, order }) {
  const side = (field, label) => {
    const raw = cell(field);
    if (raw.trim() === '') return null;
    const text = numberText(problems, raw, `${where}: ${label}`, decimal);
    return text === undefined ? undefined : readMoney(problems, text, `${where}: ${label}`);
  };
  const buy = side('buy', 'price');
  const sell = side('sell', 'sell price');
  if (buy === null && sell === null) problems.add(`${where} gives no price.`);
  const when = cell('at').trim() === '' ? { at: now } : readDateTime(problems, cell('at'), `${where}: date`, latest, order);
  if (problems.any) return null;
  return { item, at: when.at, buy, sell };
}

module.exports = { parseImport, parseRecords, importReader, splitImport, splitRecords, detectSeparator, ImportError, MAX_ROWS, SEPARATORS };
