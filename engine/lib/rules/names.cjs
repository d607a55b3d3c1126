'use strict';
// What a name may hold, and the key that keeps two names from looking the
// same. A name is refused when it holds a character that draws nothing
// (zero-width spaces and joiners, soft hyphens, fillers, variation
// selectors, tags, the blank braille cell) or that changes the direction of
// the text (bidirectional controls and marks), anywhere in it: such a name
// can read as another one, or backwards. What scripts need stays allowed: a
// zero-width joiner between emoji (a family, a flag sequence's parts), a
// variation selector after an emoji, and a zero-width joiner or non-joiner
// between letters of the scripts that shape with them (Arabic, Syriac, N'Ko
// and the Indic scripts).
//
// The key (items.name_key, unique) is what two names are compared by, and
// what a search matches: compatibility normalisation (NFKC: a ligature, a
// full-width or a superscript letter is its plain letter), full case folding
// (upper then lower case, so "ß" is "ss" and a final sigma a sigma), the
// Cyrillic, Greek and Armenian letters whose capital and small forms both
// read as one Latin letter taken as that letter (Cyrillic "о" is "o"), and
// every invisible character and run of spaces left out or made one space.

// Default ignorables draw nothing; bidirectional controls reorder what is
// around them; U+2800 is a braille cell with no dots.
const HIDDEN = /[\p{Default_Ignorable_Code_Point}\p{Bidi_Control}\u2800]/u;
const HIDDEN_ALL = /[\p{Default_Ignorable_Code_Point}\p{Bidi_Control}\u2800]/gu;
const DIRECTION = /[\p{Bidi_Control}]/u;
const ZWNJ = '\u200c';
const ZWJ = '\u200d';
const EMOJI = /\p{Extended_Pictographic}/u;
const EMOJI_BASE = /\p{Emoji}/u;
const SKIN_TONE = /[\u{1F3FB}-\u{1F3FF}]/u;
const LETTER = /[\p{L}\p{M}]/u;
const JOINING_SCRIPT =
  /[\p{Script_Extensions=Arabic}\p{Script_Extensions=Syriac}\p{Script_Extensions=Nko}\p{Script_Extensions=Devanagari}\p{Script_Extensions=Bengali}\p{Script_Extensions=Gurmukhi}\p{Script_Extensions=Gujarati}\p{Script_Extensions=Oriya}\p{Script_Extensions=Tamil}\p{Script_Extensions=Telugu}\p{Script_Extensions=Kannada}\p{Script_Extensions=Malayalam}\p{Script_Extensions=Sinhala}]/u;

// Small letters (after case folding) read as a Latin letter in both their forms.
const LOOKALIKES = new Map(
  Object.entries({
    // Cyrillic
    а: 'a', в: 'b', е: 'e', ѕ: 's', і: 'i', ј: 'j', к: 'k', м: 'm', н: 'h', о: 'o', р: 'p', с: 'c', т: 't',
    у: 'y', х: 'x', һ: 'h', ԛ: 'q', ԝ: 'w', ӏ: 'l', ү: 'y',
    // Greek
    α: 'a', ι: 'i', κ: 'k', ο: 'o', ρ: 'p', τ: 't', χ: 'x', ϲ: 'c', ϳ: 'j',
    // Armenian
    օ: 'o', ս: 'u',
  }),
);
const LOOKALIKE = new RegExp(`[${[...LOOKALIKES.keys()].join('')}]`, 'gu');

const codePoint = (ch) => `U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;

// Whether the hidden character at chars[i] is one a script or an emoji sequence needs there.
function neededThere(chars, i) {
  const ch = chars[i];
  const before = chars[i - 1];
  const after = chars[i + 1];
  if (ch === '\ufe0f' || ch === '\ufe0e') return before !== undefined && EMOJI_BASE.test(before);
  if (ch === ZWJ && after !== undefined && EMOJI.test(after)) {
    let j = i - 1;
    while (j >= 0 && (chars[j] === '\ufe0f' || SKIN_TONE.test(chars[j]))) j -= 1;
    if (j >= 0 && EMOJI.test(chars[j])) return true;
  }
  if (ch === ZWJ || ch === ZWNJ) {
    return before !== undefined && after !== undefined && JOINING_SCRIPT.test(before) && LETTER.test(before) && LETTER.test(after);
  }
  return false;
}

/**
 * Why a name (NFC) cannot be kept because of a character that hides or
 * turns text, or null. label: what the name is ("Item name").
 */
function hiddenCharacterProblem(name, label) {
  if (!HIDDEN.test(name)) return null;
  const chars = [...name];
  for (let i = 0; i < chars.length; i += 1) {
    const ch = chars[i];
    if (!HIDDEN.test(ch) || neededThere(chars, i)) continue;
    const where = `character ${i + 1}`;
    if (DIRECTION.test(ch)) {
      return `${label} holds a character that changes the direction of the text (${codePoint(ch)}, ${where}), which can make it read differently from what it is; type it again without it.`;
    }
    return `${label} holds an invisible character (${codePoint(ch)}, ${where}), which can make it look like another name; type it again without it.`;
  }
  return null;
}

// Keys already worked out, by name: the Crafts and held-stock lists match every row's name
// against a search as it is typed. Up to KEPT_KEYS (the catalogue holds at most 20,000 names).
const KEPT_KEYS = 50_000;
const keys = new Map();

/** The key two names are compared by and a search matches (see the top of this file). */
function nameKey(name) {
  let key = keys.get(name);
  if (key === undefined) {
    if (keys.size >= KEPT_KEYS) keys.clear();
    key = keyOf(name);
    keys.set(name, key);
  }
  return key;
}

function keyOf(name) {
  return name
    .normalize('NFKC')
    .toUpperCase()
    .toLowerCase()
    .normalize('NFKD')
    .replace(LOOKALIKE, (ch) => LOOKALIKES.get(ch))
    .normalize('NFKC')
    .replace(HIDDEN_ALL, '')
    .replace(/\s+/g, ' ')
    .trim();
}

/** A name as text that shows what it hides: each invisible or direction character as ⟨U+XXXX⟩. */
function revealed(name) {
  return name.replace(HIDDEN_ALL, (ch) => `⟨${codePoint(ch)}⟩`);
}

module.exports = { hiddenCharacterProblem, nameKey, revealed, HIDDEN_ALL };
