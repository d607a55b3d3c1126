'use strict';
// Each of the five exports, in the plain form and in the German one, opened
// by LibreOffice Calc (headless) and by Gnumeric (ssconvert) with the
// settings that match the form (the plain form: English (US), comma; the
// German form: German, semicolon), read from the converted files' cell
// types: every money, quantity and date cell is a number or a date, no cell
// is a formula, names come through as the program shows them. Then each
// program saves the file again as CSV in its own way, and the trades and
// prices read back through the import into a workspace of the same items:
// the same trades and prices with nothing refused.
//
// Run with the app folder's runtime: node --test tests/spreadsheets/round-trip.test.cjs
// (TESSARINE_SPREADSHEET_DIR: a folder of our own for the programs' profiles and files).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startedService } = require('../../engine/test/started-service.cjs');
const { latestPrice, hasPricePoint } = require('../../engine/lib/catalogue/history.cjs');
const { fodsRows, gnumericRows } = require('./cells.cjs');

const KINDS = ['crafts', 'shopping', 'transactions', 'returns', 'prices'];
// What each column of each export must become: n a number, d a date, t text (names: exactly, or as guarded).
const COLUMNS = {
  crafts: { Item: 'name', Ingredients: 't', Yield: 'n', Minutes: 'n', 'Ingredient cost': 'n', 'Sale value': 'n', 'Market fee': 'n', Margin: 'n', 'Margin %': 'n', 'Profit per hour': 'n' },
  shopping: { Item: 'name', Needed: 'n', 'From stock': 'n', 'To buy': 'n', 'Unit price': 'n', Cost: 'n' },
  transactions: { Date: 'd', Type: 't', Item: 'name', Quantity: 'n', 'Unit price': 'n', Fee: 'n', 'Cash flow': 'n' },
  returns: { Item: 'name', Bought: 'n', Spent: 'n', Sold: 'n', Proceeds: 'n', 'Cost of sold (average cost)': 'n', 'Realised profit': 'n', 'ROI %': 'n', Held: 'n', 'Cost of held': 'n' },
  prices: { Item: 'name', Price: 'n', 'Sell price': 'n', Updated: 'd' },
};
// The forms and the settings a user of each has: the locale, LibreOffice's language id and separator.
const FORMS = {
  plain: { query: { form: 'plain' }, locale: 'en_US.UTF-8', language: 1033, separator: 44, dateOrder: 'mdy' },
  german: { query: { form: 'locale', locale: 'de-DE' }, locale: 'de_DE.UTF-8', language: 1031, separator: 59, dateOrder: 'dmy' },
};
// Names that start as a formula would, and others a spreadsheet could take apart.
const NAMES = ['-5 Dagger', '=SUM(A1:A3)', '+44 Rope', '@home Lantern', 'Rope, long; "tarred"', 'Café Noir', '1,000 Pearls'];
const FORMULA_LEAD = /^[=+\-@]/;
// The plain form's time stamps are ISO in UTC with their zone (2026-06-01T10:00:30Z), as they
// always were; LibreOffice reads no zone and keeps them as text. The German form's are dates.
const TEXT_STAMPS = { 'LibreOffice plain prices': 'Updated' };

const work = process.env.TESSARINE_SPREADSHEET_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-spreadsheets-'));
fs.mkdirSync(work, { recursive: true });
// A folder of our own making goes when the test ends; one that was named is kept, to look into.
if (!process.env.TESSARINE_SPREADSHEET_DIR) process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));

function run(command, args, env, cwd = work) {
  try {
    return execFileSync(command, args, { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 }).toString();
  } catch (err) {
    throw new Error(`${command} ${args.join(' ')} failed: ${err.stderr || err.message}`);
  }
}

// The two locales, compiled into a folder of our own (the machine need not have generated them).
function locales() {
  const dir = path.join(work, 'locales');
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, source] of [['en_US.UTF-8', 'en_US'], ['de_DE.UTF-8', 'de_DE']]) {
    if (!fs.existsSync(path.join(dir, name))) run('localedef', ['-i', source, '-f', 'UTF-8', path.join(dir, name)], {});
  }
  return dir;
}

function settingsOf(form, localeDir) {
  const home = path.join(work, 'home');
  fs.mkdirSync(home, { recursive: true });
  return { LOCPATH: localeDir, LC_ALL: form.locale, LANG: form.locale, LANGUAGE: '', HOME: home };
}

// LibreOffice, one start per form for opening every file and one for saving them again.
const libreoffice = {
  name: 'LibreOffice',
  open(files, form, env, dir) {
    const profile = `-env:UserInstallation=file://${path.join(work, 'lo-profile')}`;
    const filter = `CSV:${form.separator},34,76,1,,${form.language},false,true`;
    run('soffice', ['--headless', '--norestore', profile, `--infilter=${filter}`, '--convert-to', 'fods', '--outdir', dir, ...files], env);
    return files.map((file) => fodsRows(fs.readFileSync(path.join(dir, `${path.basename(file, '.csv')}.fods`), 'utf8')));
  },
  save(files, form, env, dir) {
    const profile = `-env:UserInstallation=file://${path.join(work, 'lo-profile')}`;
    const sources = files.map((file) => path.join(path.dirname(file), 'opened', `${path.basename(file, '.csv')}.fods`));
    // Its own way: the separator of the form, cells saved as shown (the default of its dialog).
    const filter = `csv:Text - txt - csv (StarCalc):${form.separator},34,76,1,,${form.language},false,true,true`;
    run('soffice', ['--headless', '--norestore', profile, '--convert-to', filter, '--outdir', dir, ...sources], env);
    return files.map((file) => fs.readFileSync(path.join(dir, path.basename(file)), 'utf8'));
  },
};

// Gnumeric reads a file named .csv with commas between cells whatever the locale; a file of the
// German form is opened as its text import does, which finds the separator (here: the file named .txt).
const gnumeric = {
  name: 'Gnumeric',
  open(files, form, env, dir) {
    return files.map((file) => {
      let source = file;
      if (form.separator !== 44) {
        source = path.join(dir, `${path.basename(file, '.csv')}.txt`);
        fs.copyFileSync(file, source);
      }
      const out = path.join(dir, `${path.basename(file, '.csv')}.gnumeric`);
      run('ssconvert', [source, out], env);
      return gnumericRows(fs.readFileSync(out));
    });
  },
  save(files, form, env, dir) {
    return files.map((file) => {
      const out = path.join(dir, path.basename(file));
      // Its own way: its CSV format, commas between cells in every locale.
      run('ssconvert', [path.join(path.dirname(file), 'opened', `${path.basename(file, '.csv')}.gnumeric`), out], env);
      return fs.readFileSync(out, 'utf8');
    });
  },
};

// A workspace with awkward names, trades on days that read both ways and after the 12th, and
// prices timed to the second.
function workspace(t, label) {
  const service = startedService(t, label);
  const items = service.ws.items.slice(0, NAMES.length);
  items.forEach((item, i) => service.apply('items/rename', { id: item.id, name: NAMES[i] }, ''));
  return { service, items };
}

function filled(t) {
  const { service, items } = workspace(t, 'spreadsheets');
  items.forEach((item, i) => {
    service.apply('transactions/add', { date: `2026-0${1 + (i % 9)}-0${1 + (i % 9)}`, side: 'buy', item: item.id, qty: String(1000 + i), unitPrice: '1234.56', fee: '0.05' }, '');
    service.apply('transactions/add', { date: `2026-11-${10 + i}`, side: 'sell', item: item.id, qty: '3', unitPrice: '16.5', fee: '1.25' }, '');
  });
  const sells = items.map((item, i) => `${item.id},${i}.25,2026-06-0${1 + i}T10:0${i}:3${i}Z`);
  service.importRows({ text: `Item,Sell price,Date\r\n${sells.join('\r\n')}\r\n` }, '');
  const buys = items.map((item, i) => `${item.id},${10 + i}.5,2026-07-1${i} 0${i}:15:4${i}`);
  service.importRows({ text: `Item,Price,Date\r\n${buys.join('\r\n')}\r\n` }, '');
  return service;
}

function tradesOf(service, from = 0) {
  const names = new Map(service.ws.items.map((item) => [item.id, item.name]));
  return [...service.db.transactionsByDate()].filter((tx) => tx.id >= from).map((tx) => [tx.date, tx.side, names.get(tx.item), tx.qty, tx.unitPrice, tx.fee]);
}

// The current price of each renamed item, and whether the other workspace holds its latest buy and sell points.
function pricesOf(service, other) {
  return service.ws.items
    .filter((item) => NAMES.includes(item.name))
    .map((item) => [
      item.name,
      item.price,
      ...['buy', 'sell'].map((side) => {
        const point = latestPrice(service.db, item.id, side);
        return point && { ...point, there: other ? hasPricePoint(other.db, item.id, point.at, side, point.price) : true };
      }),
    ]);
}

// Checks the cells of one converted export, column by column.
function checkCells(rows, kind, program, label) {
  const expected = COLUMNS[kind];
  const header = rows[0].map((cell) => cell.text);
  assert.deepEqual(header, Object.keys(expected), `${label}: the header`);
  assert.ok(rows.length > 1, `${label}: rows`);
  for (const [r, row] of rows.slice(1).entries()) {
    header.forEach((column, c) => {
      const cell = row[c] ?? { type: 'empty', text: '' };
      const where = `${label}: ${column} of row ${r + 2} ("${cell.text}")`;
      assert.notEqual(cell.type, 'formula', `${where} is no formula`);
      if (cell.type === 'empty') return;
      const role = expected[column];
      if (role === 'n') assert.equal(cell.type, 'number', `${where} is a number`);
      else if (role === 'd') assert.equal(cell.type, TEXT_STAMPS[label] === column ? 'string' : 'date', `${where} is a date`);
      else {
        assert.equal(cell.type, 'string', `${where} is text`);
        // LibreOffice shows the guard before a name that starts as a formula would; Gnumeric hides it.
        if (role === 'name' && NAMES.includes(cell.text.replace(/^'/, ''))) {
          const name = cell.text.replace(/^'/, '');
          assert.equal(cell.text, program === libreoffice && FORMULA_LEAD.test(name) ? `'${name}` : name, `${where}: the name`);
        }
      }
    });
  }
  if (COLUMNS[kind].Item === 'name' && kind !== 'crafts') {
    const item = header.indexOf('Item');
    const names = new Set(rows.slice(1).map((row) => row[item].text.replace(/^'(?=[=+\-@])/, '')));
    for (const name of NAMES) if (kind !== 'shopping') assert.ok(names.has(name), `${label}: ${name} is there`);
  }
}

test('the exports, opened and saved again by LibreOffice and Gnumeric, in the plain and the German form', async (t) => {
  const localeDir = locales();
  const original = filled(t);
  for (const [formName, form] of Object.entries(FORMS)) {
    const dir = path.join(work, formName);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    const files = KINDS.map((kind) => {
      const file = original.exportCsv(kind, form.query);
      const target = path.join(dir, `ts-${kind}.csv`);
      fs.writeFileSync(target, file.body ?? [...file.parts].join(''));
      return target;
    });
    for (const program of [libreoffice, gnumeric]) {
      await t.test(`${program.name}, ${formName} form`, (st) => {
        const env = settingsOf(form, localeDir);
        const base = path.join(dir, program.name.toLowerCase());
        const opened = path.join(base, 'opened');
        const saved = path.join(base, 'saved');
        fs.mkdirSync(opened, { recursive: true });
        fs.mkdirSync(saved, { recursive: true });
        const copies = files.map((file) => {
          const copy = path.join(base, path.basename(file));
          fs.copyFileSync(file, copy);
          return copy;
        });
        program.open(copies, form, env, opened).forEach((rows, i) => checkCells(rows, KINDS[i], program, `${program.name} ${formName} ${KINDS[i]}`));
        const texts = program.save(copies, form, env, saved);
        const back = workspace(st, `back-${formName}-${program.name}`).service;
        const first = back.ws.nextTransactionId;
        for (const kind of ['transactions', 'prices']) {
          const text = texts[KINDS.indexOf(kind)];
          const preview = back.previewImport({ text });
          const problems = [...preview.errors, ...preview.rows.flatMap((row) => row.problems)];
          assert.deepEqual(problems, [], `${program.name} ${formName} ${kind} as saved:\n${text}`);
          back.importRows({ text }, '');
          if (kind === 'transactions') assert.equal(preview.dateOrder, /^\d{4}/.test(text.split(/\r?\n/)[1]) ? null : form.dateOrder, `${program.name} ${formName}: the order the file tells`);
        }
        // Both began with the sample's trades, which the import finds in the log already and leaves out.
        assert.deepEqual(tradesOf(back), tradesOf(original), `${program.name} ${formName}: the same trades`);
        assert.equal(tradesOf(back, first).length, tradesOf(original).length - (first - 1), `${program.name} ${formName}: only the new ones added`);
        assert.deepEqual(pricesOf(original, back), pricesOf(original), `${program.name} ${formName}: the same prices, to the second`);
      });
    }
  }
});
