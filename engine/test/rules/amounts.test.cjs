'use strict';
// The one rounding rule: to the cent, half away from zero, exact for any
// integers (ratios of cents) and for amounts as they read in decimal.
const test = require('node:test');
const assert = require('node:assert/strict');
const { cents, roundRatio, mulDiv, percentOf } = require('../../lib/rules/amounts.cjs');

test('amounts round to the cent, half away from zero', () => {
  const cases = [
    // amount, shown
    [2.135, 2.14], // the nearest double is a hair below 2.135
    [-2.135, -2.14],
    [1.005, 1.01],
    [0.125, 0.13],
    [2.675, 2.68],
    [0.1 + 0.2, 0.3],
    [2.134999, 2.13],
    [-0.004, 0],
    [999_999_999_999.995, 1_000_000_000_000],
  ];
  for (const [amount, shown] of cases) assert.equal(cents(amount), shown, String(amount));
  assert.ok(Object.is(cents(-0.001), 0), 'never -0');
});

test('ratios of cents round half away from zero, exactly at any size', () => {
  const cases = [
    // numerator, denominator, rounded
    [5, 2, 3],
    [-5, 2, -3],
    [7, 3, 2],
    [-7, 3, -2],
    [25, 10, 3],
    [24, 10, 2],
    [0, 7, 0],
    // products beyond 2^53, worked out whole: 33.33 % and 50 % of 999,999,999,999.99
    [99_999_999_999_999n * 3_333n, 10_000, 33_330_000_000_000],
    [-99_999_999_999_997n * 5_000n, 10_000, -49_999_999_999_999],
  ];
  for (const [n, d, rounded] of cases) assert.equal(roundRatio(n, d), rounded, `${n} / ${d}`);
  assert.equal(mulDiv(4270, 500, 10_000), 214, 'a 5 % fee of 42.70 is 2.135, shown as 2.14');
  assert.equal(mulDiv(99_999_999_999_999, 5_000, 10_000), 50_000_000_000_000);
  assert.deepEqual([percentOf(1, 3), percentOf(-1, 8), percentOf(1, 0), percentOf(100_000_000_000_000, 1)], [33.33, -12.5, null, null]);
});
