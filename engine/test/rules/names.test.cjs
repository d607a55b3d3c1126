'use strict';
// What a name may hold, and when two names are the same name.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Problems, readName, readMoney, nameKey } = require('../../lib/rules/validate.cjs');

function read(raw) {
  const problems = new Problems();
  const name = readName(problems, raw, 'Item name');
  return problems.any ? problems.messages.join(' ') : name;
}

test('invisible and direction-changing characters are refused anywhere in a name', () => {
  const invisible = /^Item name holds an invisible character \(U\+([0-9A-F]{4,5}), character \d+\)/;
  const direction = /^Item name holds a character that changes the direction of the text \(U\+([0-9A-F]{4}), character \d+\)/;
  const cases = [
    // name, reason, the character named
    ['Saltiron\u200b Ore', invisible, '200B'], // zero-width space
    ['Salt\u00adiron Ore', invisible, '00AD'], // soft hyphen
    ['Saltiron\u2060Ore', invisible, '2060'], // word joiner
    ['Salt\ufeffiron', invisible, 'FEFF'], // byte-order mark inside
    ['Salt\u200ciron', invisible, '200C'], // a non-joiner between Latin letters
    ['Ore\u200d', invisible, '200D'], // a joiner with nothing to join
    ['Ore\ufe0f', invisible, 'FE0F'], // a variation selector after a letter
    ['Ore\u{e0041}', invisible, 'E0041'], // a tag character
    ['\u3164Ore', invisible, '3164'], // Hangul filler
    ['Ore \u2800', invisible, '2800'], // the blank braille cell
    ['\u202eeroR norItlaS', direction, '202E'], // a right-to-left override that reverses the words
    ['Saltiron \u2067Ore\u2069', direction, '2067'],
    ['Saltiron\u200f Ore', direction, '200F'],
    ['\u061cملح', direction, '061C'],
  ];
  for (const [raw, reason, code] of cases) {
    const message = read(raw);
    assert.match(message, reason, JSON.stringify(raw));
    assert.equal(reason.exec(message)[1], code, JSON.stringify(raw));
  }
});

test('accents, other scripts and emoji stay allowed', () => {
  const cases = [
    ['Crème brûlée', 'Crème brûlée'],
    ['Cre\u0300me', 'Crème'], // stored in NFC
    ['真珠 🐚', '真珠 🐚'],
    ['Железо', 'Железо'],
    ['Αλάτι', 'Αλάτι'],
    ['نمک\u200cدان', 'نمک\u200cدان'], // Persian writes a non-joiner inside words
    ['क्\u200dष', 'क्\u200dष'], // a joiner shaping a Devanagari conjunct
    ['Heart \u2764\ufe0f', 'Heart \u2764\ufe0f'],
    ['Family 👨\u200d👩\u200d👧', 'Family 👨\u200d👩\u200d👧'],
    ['Wave 👋🏽', 'Wave 👋🏽'],
    ['Coder 👩🏽\u200d💻', 'Coder 👩🏽\u200d💻'], // a joiner after a skin tone
    ['Flag 🏳\ufe0f\u200d🌈', 'Flag 🏳\ufe0f\u200d🌈'], // after a variation selector
    ['Keycap 1\ufe0f\u20e3', 'Keycap 1\ufe0f\u20e3'],
    ['  Saltiron   Ore ', 'Saltiron Ore'],
  ];
  for (const [raw, stored] of cases) assert.equal(read(raw), stored, JSON.stringify(raw));
});

test('names that read the same have the same key; names that read differently do not', () => {
  const same = [
    ['case', 'Saltiron Ore', 'SALTIRON ORE'],
    ['full-width letters (NFKC)', 'Saltiron Ore', 'Ｓａｌｔｉｒｏｎ Ore'],
    ['a ligature (NFKC)', 'Fine Salt', 'ﬁne Salt'],
    ['superscript digits (NFKC)', 'Ore 2', 'Ore ²'],
    ['full case folding', 'Straße', 'STRASSE'],
    ['a final sigma', 'ΚΟΣΜΟΣ', 'κοσμος'],
    ['a Cyrillic o', 'Saltiron Ore', 'Saltir\u043en Ore'],
    ['Cyrillic lookalikes throughout', 'Saltiron Ore', '\u0405\u0430ltiron \u041ere'],
    ['Greek capitals', 'OPA', '\u039f\u03a1\u0391'],
    ['a Cyrillic word that reads as a Latin one', 'Mex', 'Мех'],
    ['case in another script', 'Железо', 'ЖЕЛЕЗО'],
    ['an emoji with and without its variation selector', 'Heart \u2764\ufe0f', 'Heart \u2764'],
  ];
  for (const [why, a, b] of same) assert.equal(nameKey(b), nameKey(a), why);
  const different = [
    ['accents', 'Crème', 'Creme'],
    ['a letter of another script that reads differently', 'Железо', 'Zhelezo'],
    ['spacing between scripts that do not use it', '真珠', '真 珠'],
    ['digits', 'Ore 1', 'Ore 2'],
  ];
  for (const [why, a, b] of different) assert.notEqual(nameKey(b), nameKey(a), why);
});

test('a name is at most 80 characters as a person counts them, however many code units each takes', () => {
  const tooLong = /^Item name is too long \(at most 80 characters\)\.$/;
  const cases = [
    // what, one character, how many: accepted or refused
    ['letters', 'a', 80, true],
    ['letters', 'a', 81, false],
    ['emoji outside the first plane', '🐚', 80, true],
    ['emoji outside the first plane', '🐚', 81, false],
    ['emoji with a skin tone', '👋🏽', 80, true],
    ['families joined by joiners', '👨\u200d👩\u200d👧', 80, true],
    ['flags', '🇫🇷', 80, true],
    ['letters with combining marks NFC cannot fold', 'q\u0301', 80, true],
    ['letters with combining marks NFC cannot fold', 'q\u0301', 81, false],
  ];
  for (const [what, one, n, accepted] of cases) {
    const name = one.repeat(n);
    if (accepted) assert.equal(read(name), name, `${n} ${what}`);
    else assert.match(read(name), tooLong, `${n} ${what}`);
  }
});

test('a value nested too deep to write out is refused with its reason', () => {
  const problems = new Problems();
  const deep = JSON.parse(`${'['.repeat(100000)}${']'.repeat(100000)}`);
  readName(problems, deep, 'Item name');
  readMoney(problems, deep, 'Item price');
  assert.deepEqual(problems.messages, ['Item name is required.', 'Item price must be a number, not […].']);
});
