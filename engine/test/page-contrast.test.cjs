'use strict';
// The page's two themes, read from style.css: every pair of colours the page
// draws one on the other meets its contrast ratio (WCAG 2 relative
// luminance): text 4.5:1, field borders and focus rings 3:1 against what
// surrounds them.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const css = fs.readFileSync(path.join(__dirname, '..', 'public', 'style.css'), 'utf8');

function theme(selector) {
  const start = css.indexOf(`${selector} {`);
  assert.notEqual(start, -1, `style.css has a block for ${selector}`);
  const body = css.slice(start, css.indexOf('}', start));
  const vars = {};
  for (const [, name, value] of body.matchAll(/--([\w-]+):\s*(#[0-9a-fA-F]{6})\s*;/g)) vars[name] = value;
  return vars;
}

function luminance(hex) {
  const channel = (i) => {
    const c = parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
}

function ratio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const SURFACES = ['bg', 'surface', 'surface-2', 'surface-3'];
// [foreground, backgrounds, least ratio, what]
const PAIRS = [
  ['text', [...SURFACES, 'field-bg', 'toast-bg'], 4.5, 'text'],
  ['muted', SURFACES, 4.5, 'secondary text'],
  ['placeholder', ['field-bg'], 4.5, 'placeholder text'],
  ['field-border', ['field-bg', 'bg', 'surface', 'surface-2'], 3, 'a field border'],
  ['focus', [...SURFACES, 'field-bg'], 3, 'the focus ring'],
  ['accent-strong', ['bg', 'surface', 'surface-2', 'tint-accent'], 4.5, 'links and product badges'],
  ['accent-ink', ['accent'], 4.5, 'a primary button label'],
  ['amber', ['surface', 'surface-2', 'tint-buy'], 4.5, 'buy badges and warnings'],
  ['good', ['surface', 'surface-2', 'tint-sell'], 4.5, 'gains and sell badges'],
  ['bad', ['surface', 'surface-2'], 4.5, 'losses'],
  ['intermediate', ['tint-intermediate'], 4.5, 'intermediate badges'],
  ['error-text', ['tint-bad'], 4.5, 'error messages'],
  ['notice-text', ['tint-notice'], 4.5, 'notices'],
  ['notice-strong', ['tint-notice'], 4.5, 'a notice title'],
  ['danger-ink', ['bad'], 4.5, 'a button asking to confirm'],
  ['lead', ['surface'], 4.5, 'the first-run text'],
];

for (const [name, selector] of [['dark', ':root, :root[data-theme="dark"]'], ['light', ':root[data-theme="light"]']]) {
  test(`the ${name} theme's colours keep their contrast`, () => {
    const vars = theme(selector);
    const failures = [];
    for (const [fg, backgrounds, least, what] of PAIRS) {
      for (const bg of backgrounds) {
        assert.ok(vars[fg] && vars[bg], `--${fg} and --${bg} are set as #rrggbb in the ${name} theme`);
        const got = ratio(vars[fg], vars[bg]);
        if (got < least) failures.push(`${what}: --${fg} ${vars[fg]} on --${bg} ${vars[bg]} is ${got.toFixed(2)}:1, below ${least}:1`);
      }
    }
    assert.deepEqual(failures, []);
  });
}

test('the contrast check tells a failing pair from a passing one', () => {
  assert.equal(ratio('#000000', '#ffffff').toFixed(1), '21.0');
  assert.ok(ratio('#2a3641', '#151c22') < 3, 'the old field border on a card is below 3:1');
  assert.ok(ratio('#74889a', '#151c22') >= 3);
});
