'use strict';
// How amounts are kept, rounded and compared wherever the workspace shows
// them. Money is integer cents wherever it is stored or summed: the store
// keeps cents, every sum is a sum of whole cents (exact as a double up to
// 2^53 cents, far beyond MAX_AMOUNT), and an amount becomes currency units
// only on its way out (fromCents). Where a figure is a ratio (a fee that is
// a percentage of a sale, an average cost per unit, profit per hour) it is
// rounded to a whole cent by one rule, half away from zero (roundRatio), so
// 2.135 shows as 2.14 and -2.135 as -2.14. A row is built from figures
// already in whole cents, so what it shows adds up: sale - fee - cost is the
// margin shown, to the cent.

const { MAX_AMOUNT } = require('./validate.cjs');

const SAFE = BigInt(Number.MAX_SAFE_INTEGER);

/**
 * numerator / denominator (integers, denominator > 0) rounded to an integer,
 * half away from zero. Exact for any integers: a product beyond 2^53 is
 * worked out in BigInt.
 */
function roundRatio(numerator, denominator) {
  if (Number.isSafeInteger(numerator) && Number.isSafeInteger(denominator)) {
    const whole = Math.trunc(numerator / denominator);
    const rest = numerator - whole * denominator; // exact: |rest| < denominator
    const twice = 2 * Math.abs(rest);
    const r = twice >= denominator ? whole + Math.sign(numerator) : whole;
    return r === 0 ? 0 : r;
  }
  const n = BigInt(numerator);
  const d = BigInt(denominator);
  const negative = n < 0n;
  const abs = negative ? -n : n;
  let q = abs / d;
  if (2n * (abs % d) >= d) q += 1n;
  if (q > SAFE) return (negative ? -1 : 1) * Number(q); // beyond any amount shown: nearest double
  return negative ? -Number(q) : Number(q);
}

/** a * b / c rounded half away from zero, exact for integers (c > 0). */
function mulDiv(a, b, c) {
  const product = a * b;
  if (Number.isSafeInteger(product)) return roundRatio(product, c);
  return roundRatio(BigInt(a) * BigInt(b), c);
}

/**
 * A computed amount rounded to cents, half away from zero, as it reads in
 * its shortest decimal form (2.135 is 2.14, though the nearest double is a
 * hair below it). For figures that are not already whole cents.
 */
function cents(x) {
  if (!Number.isFinite(x) || x === 0) return x === 0 ? 0 : x;
  const text = Math.abs(x).toString();
  if (text.includes('e')) return Math.abs(x) < 1 ? 0 : x; // below a hundred-millionth, or beyond any amount
  const [whole, fraction = ''] = text.split('.');
  let c = Number(whole) * 100 + Number(`${fraction}00`.slice(0, 2));
  if (fraction.length > 2 && fraction[2] >= '5') c += 1;
  const r = (Math.sign(x) * c) / 100;
  return r === 0 ? 0 : r;
}

/**
 * part / whole as a percentage with two decimals, or null when there is
 * nothing to compare with or the ratio is beyond any meaning (a cost of a
 * cent against a sale of billions). Both in whole cents (or any integers).
 */
function percentOf(part, whole) {
  if (!(whole > 0)) return null;
  const hundredths = mulDiv(part, 10_000, whole);
  return Math.abs(hundredths) <= MAX_AMOUNT * 100 ? hundredths / 100 : null;
}

// A percentage of doubles, or null (see percentOf): for figures that are not whole cents.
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

/** An amount in currency units (at most two decimals, as every input is read) in whole cents. */
function toCents(amount) {
  const c = Math.round(Math.abs(amount) * 100);
  return amount < 0 ? -c : c;
}
const fromCents = (amountCents) => amountCents / 100;

module.exports = { collator, cents, roundRatio, mulDiv, percentOf, ratioPercent, byName, within, toCents, fromCents };
