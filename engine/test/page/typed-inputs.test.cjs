'use strict';
// What a trader types in the page's number and date fields, as the engine is sent it: in the
// locale chosen, with its digit grouping, decimal mark, digits and day order.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const FORMAT = pathToFileURL(path.join(__dirname, '..', '..', 'public', 'page', 'format.js')).href;

// locale -> [typed, sent]
const NUMBERS = {
  'en-US': [['1,250.50', '1250.50'], ['1250.5', '1250.5'], ['12,5', '12,5'], ['1,25', '1,25'], ['-3.25', '-3.25'], ['.5', '0.5'], ['1.250,50', '1.250,50'], ['', ''], ['abc', 'abc']],
  'de-DE': [['1.250,50', '1250.50'], ['12,5', '12.5'], ['1.250', '1250'], ['12.5', '12.5'], ['1.234.567,8', '1234567.8'], ['−3,25', '-3.25'], ['1,250.50', '1,250.50'], ['1.25,5', '1.25,5']],
  'fr-FR': [['1 250,50', '1250.50'], ['1\u202f250,50', '1250.50'], ['1\u00a0250', '1250'], ['12,5', '12.5'], ['1 25,5', '1 25,5']],
  'de-CH': [['1’250.50', '1250.50'], ["1'250.50", '1250.50']],
  'ar-EG': [['١٬٢٥٠٫٥٠', '1250.50'], ['٣', '3'], ['12.5', '12.5']],
};

// locale -> [typed, sent]; and how a day is shown in the field
const DATES = {
  'en-US': { shown: ['2025-03-04', '03/04/2025', 'MM/DD/YYYY'], typed: [['3/4/2025', '2025-03-04'], ['03/04/25', '2025-03-04'], ['2025-03-04', '2025-03-04'], ['13/04/2025', '13/04/2025'], ['2/30/2025', '2/30/2025'], ['3/4', '3/4'], ['yesterday', 'yesterday']] },
  'de-DE': { shown: ['2025-03-04', '04.03.2025', 'DD.MM.YYYY'], typed: [['4.3.2025', '2025-03-04'], ['04.03.2025', '2025-03-04'], ['29.02.2024', '2024-02-29'], ['29.02.2025', '29.02.2025']] },
  'fr-FR': { shown: ['2025-03-04', '04/03/2025', 'DD/MM/YYYY'], typed: [['4/3/2025', '2025-03-04']] },
  'ja-JP': { shown: ['2025-03-04', '2025/03/04', 'YYYY/MM/DD'], typed: [['2025/3/4', '2025-03-04']] },
  'ar-EG': { shown: null, typed: [['٠٤/٠٣/٢٠٢٥', '2025-03-04']] },
};

test('numbers are read with the locale\'s grouping, decimal mark and digits; others go as typed', async () => {
  const format = await import(FORMAT);
  for (const [locale, cases] of Object.entries(NUMBERS)) {
    format.useFormats(locale);
    for (const [typed, sent] of cases) assert.equal(format.plain(typed), sent, `${locale}: ${JSON.stringify(typed)}`);
  }
});

test('days are shown and read in the locale\'s order, or as year-month-day', async () => {
  const format = await import(FORMAT);
  for (const [locale, { shown, typed: cases }] of Object.entries(DATES)) {
    format.useFormats(locale);
    if (shown) {
      const [iso, field, pattern] = shown;
      assert.equal(format.editableDay(iso), field, `${locale} shows ${iso}`);
      assert.equal(format.plainDate(format.editableDay(iso)), iso, `${locale} reads back what it shows`);
      assert.equal(format.dayPattern(), pattern, `${locale}'s pattern`);
    }
    for (const [typed, sent] of cases) assert.equal(format.plainDate(typed), sent, `${locale}: ${JSON.stringify(typed)}`);
  }
  format.useFormats('de-DE', { dates: 'iso' });
  assert.equal(format.editableDay('2025-03-04'), '2025-03-04', 'the year-month-day style shows days as they are');
  assert.equal(format.dayPattern(), 'YYYY-MM-DD');
});

test('a duration is written in the locale\'s digits throughout', async () => {
  const format = await import(FORMAT);
  format.useFormats('ar-EG');
  assert.equal(format.duration(148), '٢ h ٢٨ min');
  format.useFormats('en-US');
  assert.equal(format.duration(125), '2 h 05 min');
});
