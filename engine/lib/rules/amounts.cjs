'use strict';
// How amounts are rounded and compared wherever the workspace shows them.
// Sums are kept unrounded while they are built and rounded to cents only in
// the rows shown, so rounding never compounds. The store keeps money as
// integer cents, so no amount is ever rounded on its way to disk.

const { MAX_AMOUNT } = require('./validate.cjs');

function cents(x) {
  const r = Math.round((x + Number.EPSILON * Math.sign(x)) * 100) / 100;
  return r === 0 ? 0 : r;
}

// A percentage, or null when there is nothing to compare with or the ratio
// is beyond any meaning (a cost of a cent against a sale of billions).
function ratioPercent(part, whole) {
  if (!(whole > 0)) return null;
  const percent = (part / whole) * 100;
  return Math.abs(percent) <= MAX_AMOUNT ? cents(percent) : null;
}

const collator = new Intl.Collator('en');
function byName(a, b) {
  return collator.compare(a.name, b.name);
}

const within = (value) => Math.abs(value) <= MAX_AMOUNT; // false for NaN and the infinities

const toCents = (amount) => Math.round(amount * 100);
const fromCents = (amountCents) => amountCents / 100;

module.exports = { cents, ratioPercent, byName, within, toCents, fromCents };
