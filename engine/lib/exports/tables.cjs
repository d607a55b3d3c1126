'use strict';
// The CSV downloads. Any kind other than shopping, transactions, returns or
// prices gets the crafts (recipe profitability) table. The source gives the
// workspace and its computed tables, its log in chunks, its returns' rows and
// the latest price of an item on one side of the market:
//   { ws, tables: { crafts, shopping }, transactionChunks(): iterable of row arrays,
//     returnsRows(): iterable of Returns rows by name, latestPrice(item, side): { at, price } | null }

const { toCsv, csvHead, csvRecords } = require('./csv.cjs');
const { PLAIN } = require('./forms.cjs');
const { byName, toCents, fromCents } = require('../rules/amounts.cjs');

const KINDS = ['crafts', 'shopping', 'transactions', 'returns', 'prices'];

function craftsCsv({ tables }, form) {
  const rows = tables.crafts.map((r) => ({
    ...r,
    ingredientList: r.ingredients.map((ing) => `${ing.qty} x ${ing.name}`).join('; '),
  }));
  return toCsv(
    [
      { header: 'Item', key: 'name', type: 'text' },
      { header: 'Ingredients', key: 'ingredientList', type: 'text' },
      { header: 'Yield', key: 'yield', type: 'integer' },
      { header: 'Minutes', key: 'minutes', type: 'decimal' },
      { header: 'Ingredient cost', key: 'ingredientCost', type: 'money' },
      { header: 'Sale value', key: 'saleValue', type: 'money' },
      { header: 'Market fee', key: 'marketFee', type: 'money' },
      { header: 'Margin', key: 'margin', type: 'money' },
      { header: 'Margin %', key: 'marginPercent', type: 'percent' },
      { header: 'Profit per hour', key: 'profitPerHour', type: 'money' },
    ],
    rows,
    form,
  );
}

function shoppingCsv({ tables }, form) {
  return toCsv(
    [
      { header: 'Item', key: 'name', type: 'text' },
      { header: 'Needed', key: 'needed', type: 'integer' },
      { header: 'From stock', key: 'held', type: 'integer' },
      { header: 'To buy', key: 'toBuy', type: 'integer' },
      { header: 'Unit price', key: 'unitPrice', type: 'money' },
      { header: 'Cost', key: 'cost', type: 'money' },
    ],
    tables.shopping.rows,
    form,
  );
}

const TRANSACTION_COLUMNS = [
  { header: 'Date', key: 'date', type: 'date' },
  { header: 'Type', key: 'side', type: 'text' },
  { header: 'Item', key: 'name', type: 'text' },
  { header: 'Quantity', key: 'qty', type: 'integer' },
  { header: 'Unit price', key: 'unitPrice', type: 'money' },
  { header: 'Fee', key: 'fee', type: 'money' },
  { header: 'Cash flow', key: 'total', type: 'money' },
];

// A craft's row: how many times the recipe of its item was crafted, no unit price, and its fee
// as what it cost in cash (what its inputs cost is in the Returns export).
function withTotal(t) {
  const gross = t.qty * toCents(t.unitPrice);
  t.total = fromCents(t.side === 'buy' ? -(gross + toCents(t.fee)) : gross - toCents(t.fee));
  if (t.side === 'craft') t.unitPrice = null;
  return t;
}

/**
 * The log as CSV in parts: the header, then one part per chunk of trades
 * (oldest first, with their names) from chunks(), an iterable of row arrays
 * read from one snapshot. The log can hold a million trades; sent in parts,
 * the engine answers other requests between them.
 */
function* transactionsCsvParts(chunks, form) {
  yield csvHead(TRANSACTION_COLUMNS, form);
  for (const rows of chunks) yield csvRecords(TRANSACTION_COLUMNS, rows.map(withTotal), form);
}

function returnsCsv(source, form) {
  return toCsv(
    [
      { header: 'Item', key: 'name', type: 'text' },
      { header: 'Bought', key: 'bought', type: 'integer' },
      { header: 'Spent', key: 'spent', type: 'money' },
      { header: 'Sold', key: 'sold', type: 'integer' },
      { header: 'Proceeds', key: 'proceeds', type: 'money' },
      { header: 'Cost of sold (average cost)', key: 'costOfSold', type: 'money' },
      { header: 'Realised profit', key: 'realised', type: 'money' },
      { header: 'ROI %', key: 'roiPercent', type: 'percent' },
      { header: 'Held', key: 'held', type: 'integer' },
      { header: 'Cost of held', key: 'heldCost', type: 'money' },
    ],
    source.returnsRows(),
    form,
  );
}

// Reads back through the import: the current (buy) price and the latest
// sell price with the time each was set; one row when they were set
// together, two when not, so that every time is kept.
function* priceRows(source) {
  for (const item of [...source.ws.items].sort(byName)) {
    const buy = source.latestPrice(item.id, 'buy');
    const sell = source.latestPrice(item.id, 'sell');
    if (sell && (!buy || sell.at !== buy.at)) yield { name: item.name, price: null, sell: sell.price, updated: sell.at };
    if (buy || !sell) yield { name: item.name, price: item.price, sell: sell && buy && sell.at === buy.at ? sell.price : null, updated: buy ? buy.at : '' };
  }
}

function pricesCsv(source, form) {
  return toCsv(
    [
      { header: 'Item', key: 'name', type: 'text' },
      { header: 'Price', key: 'price', type: 'money' },
      { header: 'Sell price', key: 'sell', type: 'money' },
      { header: 'Updated', key: 'updated', type: 'stamp' },
    ],
    priceRows(source),
    form,
  );
}

/**
 * Returns { kind, filename, body } for a requested kind, or for the log
 * { kind, filename, parts } with parts an iterator of text (see
 * transactionsCsvParts; source.transactionChunks() gives its chunks).
 * form: the plain form (the default) or a locale's (forms.cjs).
 */
function exportCsv(source, requestedKind, form = PLAIN) {
  const kind = KINDS.includes(requestedKind) ? requestedKind : 'crafts';
  const filename = `${kind}.csv`;
  if (kind === 'transactions') return { kind, filename, parts: transactionsCsvParts(source.transactionChunks(), form) };
  const build = { crafts: craftsCsv, shopping: shoppingCsv, returns: returnsCsv, prices: pricesCsv }[kind];
  return { kind, filename, body: build(source, form) };
}

/** Realised profit per period (returns/periods.cjs) as the returns export's file. */
function profitCsv(profit, form = PLAIN) {
  const body = toCsv(
    [
      { header: 'Period', key: 'period', type: 'text' },
      { header: 'From', key: 'start', type: 'date' },
      { header: 'To', key: 'end', type: 'date' },
      { header: 'Sold', key: 'sold', type: 'integer' },
      { header: 'Proceeds with a cost', key: 'proceeds', type: 'money' },
      { header: 'Cost of sold (average cost)', key: 'costOfSold', type: 'money' },
      { header: 'Realised profit', key: 'realised', type: 'money' },
      { header: 'Sold with no cost recorded', key: 'uncoveredSold', type: 'integer' },
    ],
    profit.periods,
    form,
  );
  return { kind: 'returns', filename: `profit-by-${profit.by}.csv`, body };
}

module.exports = { KINDS, exportCsv, profitCsv };
