'use strict';
// The four CSV downloads. Any kind other than shopping, transactions or
// returns gets the crafts (recipe profitability) table. The source gives the
// workspace's computed tables, its log in chunks and its returns:
//   { tables: { crafts, shopping }, transactionChunks(): iterable of row arrays, returns(): returns() result }

const { toCsv, csvHead, csvRecords } = require('./csv.cjs');
const { cents } = require('./calc.cjs');

const KINDS = ['crafts', 'shopping', 'transactions', 'returns'];

function craftsCsv({ tables }) {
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
      { header: 'Margin', key: 'margin', type: 'money' },
      { header: 'Margin %', key: 'marginPercent', type: 'percent' },
      { header: 'Profit per hour', key: 'profitPerHour', type: 'money' },
    ],
    rows,
  );
}

function shoppingCsv({ tables }) {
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
  );
}

const TRANSACTION_COLUMNS = [
  { header: 'Date', key: 'date', type: 'text' },
  { header: 'Type', key: 'side', type: 'text' },
  { header: 'Item', key: 'name', type: 'text' },
  { header: 'Quantity', key: 'qty', type: 'integer' },
  { header: 'Unit price', key: 'unitPrice', type: 'money' },
  { header: 'Fee', key: 'fee', type: 'money' },
  { header: 'Cash flow', key: 'total', type: 'money' },
];

function withTotal(t) {
  t.total = cents(t.side === 'buy' ? -(t.qty * t.unitPrice + t.fee) : t.qty * t.unitPrice - t.fee);
  return t;
}

/**
 * The log as CSV in parts: the header, then one part per chunk of trades
 * (oldest first, with their names) from chunks(), an iterable of row arrays
 * read from one snapshot. The log can hold a million trades; sent in parts,
 * the engine answers other requests between them.
 */
function* transactionsCsvParts(chunks) {
  yield csvHead(TRANSACTION_COLUMNS);
  for (const rows of chunks) yield csvRecords(TRANSACTION_COLUMNS, rows.map(withTotal));
}

function returnsCsv(source) {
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
    source.returns().rows,
  );
}

/**
 * Returns { kind, filename, body } for a requested kind, or for the log
 * { kind, filename, parts } with parts an iterator of text (see
 * transactionsCsvParts; source.transactionChunks() gives its chunks).
 */
function exportCsv(source, requestedKind) {
  const kind = KINDS.includes(requestedKind) ? requestedKind : 'crafts';
  const filename = `${kind}.csv`;
  if (kind === 'transactions') return { kind, filename, parts: transactionsCsvParts(source.transactionChunks()) };
  const build = { crafts: craftsCsv, shopping: shoppingCsv, returns: returnsCsv }[kind];
  return { kind, filename, body: build(source) };
}

module.exports = { KINDS, exportCsv };
