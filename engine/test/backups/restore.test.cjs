'use strict';
// Restoring a backup or a set-aside file from the state folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { startedService, returnsFromLog, byItem } = require('../started-service.cjs');
const { pricePoints } = require('../../lib/catalogue/history.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');
const { replaceDatabase } = require('../../lib/backups/swap.cjs');

const STAMP = '2025-03-01T10-00-00-000Z';

const started = (t) => startedService(t, 'restore');

const price = (service, id) => service.ws.items.find((i) => i.id === id).price;
const names = (service) => service.keptFiles().files.map((f) => f.name);
const folderNames = (service) => fs.readdirSync(service.state).sort();

function refusal(fn) {
  try {
    fn();
  } catch (err) {
    assert.ok(err instanceof ValidationError, `a refusal, not ${err && err.stack}`);
    return err.message;
  }
  assert.fail('the restore was accepted');
  return '';
}

test('only backups and set-aside files, by the names the engine gives them, are listed', (t) => {
  const service = started(t);
  const listed = [
    `workspace.backup-${STAMP}.json`,
    `workspace.backup-${STAMP}-2.db`,
    `workspace.imported-${STAMP}.json`,
    `workspace.corrupt-${STAMP}.json`,
    `workspace.corrupt-${STAMP}.db`,
  ];
  const ignored = [
    `workspace.corrupt-${STAMP}.db-wal`,
    'workspace.backup-latest.json',
    `workspace.backup-${STAMP}.json.tmp-12-0123456789ab`,
    `workspace.backup-${STAMP}.txt`,
    `Workspace.backup-${STAMP}.json`,
    `workspace.other-${STAMP}.json`,
    'notes.txt',
  ];
  for (const name of [...listed, ...ignored]) fs.writeFileSync(path.join(service.state, name), '{}');
  fs.mkdirSync(path.join(service.state, `workspace.backup-${STAMP}-3.json`));
  fs.symlinkSync('/etc/hostname', path.join(service.state, `workspace.backup-${STAMP}-4.json`));
  assert.deepEqual(names(service).sort(), [...listed].sort());
  const kinds = Object.fromEntries(service.keptFiles().files.map((f) => [f.name, `${f.kind} ${f.format} ${f.bytes}`]));
  assert.equal(kinds[`workspace.backup-${STAMP}-2.db`], 'backup db 2');
});

test('a name that is not listed is refused and nothing is written', (t) => {
  const service = started(t);
  fs.writeFileSync(path.join(service.state, 'elsewhere.json'), '{}');
  const before = folderNames(service);
  for (const name of [
    '../state/workspace.db',
    '/etc/passwd',
    'workspace.db',
    'elsewhere.json',
    `workspace.backup-${STAMP}.json`,
    `./workspace.backup-${STAMP}.json`,
    ['workspace.db'],
    null,
  ]) {
    assert.match(refusal(() => service.restore({ name }, '')), /There is no backup or set-aside file called/, String(name));
  }
  assert.match(refusal(() => service.restore(null, '')), /There is no backup/);
  assert.deepEqual(folderNames(service), before);
});

test('a JSON backup is restored through the import, after the workspace is backed up', (t) => {
  const service = started(t);
  service.apply('prices', { prices: { driftsand: '7.77' } }, '');
  // A JSON backup, as the first-run choice kept them before backups were databases.
  const kept = service.store.backup(service.ws, service.db.transactionsByDate());
  service.setup({ start: 'empty' }, '');
  service.apply('items/add', { name: 'Only Here', price: '1' }, '');
  const answer = service.restore({ name: kept }, '');
  assert.equal(price(service, 'driftsand'), 7.77);
  assert.equal(service.db.transactionCount(), 10);
  assert.ok(!service.ws.items.some((i) => i.name === 'Only Here'));
  assert.deepEqual(service.db.loadWorkspace(), service.ws);
  assert.match(answer.message, new RegExp(`Restored state/${kept.replace(/\./g, '\\.')}\\. The workspace as it was is kept as state/${answer.backup.replace(/\./g, '\\.')}`));
  assert.match(refusal(() => service.apply('undo', {}, '')), /restore state\/workspace\.backup-.*\.db from Settings instead/);
  // The backup taken first brings the empty workspace with its one item back.
  service.restore({ name: answer.backup }, '');
  assert.deepEqual(service.ws.items.map((i) => i.name), ['Only Here']);
  assert.equal(service.db.transactionCount(), 0);
});

test('a database backup is restored by copy, whole, and the live one is backed up first', (t) => {
  const service = started(t);
  service.apply('prices', { prices: { driftsand: '1.11' } }, '');
  const first = service.store.snapshot();
  service.apply('prices', { prices: { driftsand: '2.22' } }, '');
  service.apply('transactions/remove', { id: 1 }, '');
  service.returns();
  const answer = service.restore({ name: first }, '');
  assert.deepEqual(service.ws, service.db.loadWorkspace(), 'the workspace served is the one the file holds');
  assert.equal(price(service, 'driftsand'), 1.11);
  assert.equal(service.db.transactionCount(), 10);
  assert.equal(answer.overview.counts.transactions, 10);
  assert.deepEqual(byItem(service.returns()), returnsFromLog(service), 'returns are rebuilt');
  assert.deepEqual(pricePoints(service.db, 'driftsand', 'buy').points.map((p) => p[1]).slice(-1), [1.11]);
  assert.ok(names(service).includes(answer.backup));
  assert.match(refusal(() => service.apply('undo', {}, '')), /from Settings instead/);
  service.apply('prices', { prices: { driftsand: '3.33' } }, '');
  const reader = new WorkspaceDb(service.store.dbFile);
  try {
    assert.equal(reader.loadWorkspace().items.find((i) => i.id === 'driftsand').price, 3.33, 'changes go to the restored file');
  } finally {
    reader.close();
  }
  service.restore({ name: answer.backup }, '');
  assert.equal(price(service, 'driftsand'), 2.22);
  assert.equal(service.db.transactionCount(), 9);
});

test('a set-aside database is restored with the log that was kept beside it', (t) => {
  const service = started(t);
  // A copy of a live database taken mid-run: its last change is only in the -wal file.
  service.apply('prices', { prices: { 'kelp-oil': '4.44' } }, '');
  const aside = `workspace.corrupt-${STAMP}.db`;
  fs.copyFileSync(service.store.dbFile, path.join(service.state, aside));
  fs.copyFileSync(`${service.store.dbFile}-wal`, path.join(service.state, `${aside}-wal`));
  const walBytes = fs.statSync(path.join(service.state, `${aside}-wal`)).size;
  assert.ok(walBytes > 0, 'the change is in the log');
  service.apply('prices', { prices: { 'kelp-oil': '9' } }, '');
  service.restore({ name: aside }, '');
  assert.equal(price(service, 'kelp-oil'), 4.44);
  assert.equal(fs.statSync(path.join(service.state, `${aside}-wal`)).size, walBytes, 'the kept file is never written');
});

test('a file that cannot be used is refused and the workspace stays as it is', async (t) => {
  const cases = [
    ['not a database', `workspace.corrupt-${STAMP}.db`, () => 'this is not SQLite'.repeat(100), /cannot be restored: it is not a workspace database|could not be opened|damaged/],
    ['a database with no workspace', `workspace.backup-${STAMP}.db`, 'empty-db', /cannot be restored: it holds no workspace/],
    ['a database from a newer version', `workspace.backup-${STAMP}.db`, 'newer-db', /cannot be restored: it was written by a newer version/],
    ['JSON that is not valid', `workspace.corrupt-${STAMP}.json`, () => '{"version": 1,', /cannot be restored: it is not valid JSON/],
    ['JSON that is not a workspace', `workspace.imported-${STAMP}.json`, () => '{"version": 1, "items": 3}', /cannot be restored: "items" is missing or not a list/],
    ['JSON nested 100,000 deep', `workspace.backup-${STAMP}.json`,
      () => `{"version": 1, "items": [{"id": "a", "name": "A", "price": ${'['.repeat(100000)}${']'.repeat(100000)}}], "recipes": [], "plan": {"entries": []}, "holdings": [], "transactions": []}`,
      /cannot be restored: Item 1 price must be a number, not \[…\]/],
    ...[
      ['every id', `[${Number.MIN_SAFE_INTEGER}, ${Number.MAX_SAFE_INTEGER}]`],
      ['ids past the next one', '[1, 1000000000]'],
      ['a range upside down', '[50, 10]'],
      ['not a range', '{"first": 1}'],
    ].map(([what, range]) => [
      `a database whose trades set aside by an undo span ${what}`,
      `workspace.backup-${STAMP}.db`,
      { sql: `INSERT INTO settings (key, value) VALUES ('log_undone', '${range}')` },
      /cannot be restored: .*set aside by an undo are kept as .*, not as a range of ids it gave out/,
    ]),
  ];
  for (const [name, file, content, expected] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      const target = path.join(service.state, file);
      if (content.sql) {
        service.store.snapshot(file);
        const db = new DatabaseSync(target);
        db.exec(content.sql);
        db.close();
      } else if (content === 'empty-db' || content === 'newer-db') {
        const db = new WorkspaceDb(target);
        if (content === 'newer-db') db.db.exec('PRAGMA user_version = 99');
        db.close();
      } else fs.writeFileSync(target, content());
      service.apply('prices', { prices: { driftsand: '6.5' } }, '');
      const before = folderNames(service);
      assert.match(refusal(() => service.restore({ name: file }, '')), expected);
      assert.deepEqual(folderNames(service), before, 'no backup and no copy left behind');
      assert.equal(price(service, 'driftsand'), 6.5);
      assert.equal(service.overview('').undo.label, 'the price of Driftsand', 'the last change can still be undone');
    });
  }
});

test('trades set aside by an undo, across however wide a range of ids, are deleted at the cost of their number', (t) => {
  const service = started(t);
  for (const [date, qty] of [['2025-01-01', '1'], ['2025-01-02', '2']]) {
    service.apply('transactions/add', { date, side: 'buy', item: 'driftsand', qty, unitPrice: '1' }, '');
  }
  const ids = service.db.db.prepare('SELECT id FROM transactions ORDER BY id').all().map((r) => r.id);
  const last = ids[ids.length - 1];
  const file = keptDatabase(service, `workspace.backup-${STAMP}.db`, `
    UPDATE transactions SET id = ${Number.MAX_SAFE_INTEGER - 2} WHERE id = ${last};
    UPDATE settings SET value = '${Number.MAX_SAFE_INTEGER - 1}' WHERE key = 'next_transaction_id';
    INSERT INTO settings (key, value) VALUES ('log_undone', '[${last}, ${Number.MAX_SAFE_INTEGER - 2}]')`);
  assert.ok(fs.existsSync(file));
  service.restore({ name: `workspace.backup-${STAMP}.db` }, '');
  assert.equal(service.txnTotal, ids.length - 1, 'the one trade set aside went, and only it');
  assert.equal(service.db.db.prepare('SELECT max(id) AS id FROM transactions').get().id, ids[ids.length - 2]);
});

// The sample's workspace as a kept database, changed by sql (run on the file as another program would).
function keptDatabase(service, name, sql = '') {
  const file = path.join(service.state, name);
  service.store.snapshot(name);
  if (sql) {
    const db = new DatabaseSync(file);
    db.exec(sql);
    db.close();
  }
  return file;
}

const schemaObjects = (service) =>
  service.db.db.prepare("SELECT type, name FROM sqlite_schema WHERE type IN ('trigger', 'view') ORDER BY name").all().map((r) => `${r.type} ${r.name}`);

test('a kept database is carried into our own schema, never adopted whole', async (t) => {
  const refused = [
    ['an id beyond 2^53', 'UPDATE transactions SET fee_cents = 1152921504606846976 WHERE id = 1', /cannot be restored: it holds values Tessarine cannot read/],
    [
      'figures of a recipe past the ceiling',
      "UPDATE ingredients SET qty = 1000000 WHERE item = 'driftsand'; UPDATE items SET price_cents = 100000000000 WHERE id = 'driftsand'",
      /cannot be restored: Recipe for .* above the limit of 1,000,000,000,000/,
    ],
    ['a price beyond the ceiling', "UPDATE items SET price_cents = 9000000000000000 WHERE id = 'driftsand'", /cannot be restored: Item \d+ price is too large/],
    ['a trade of an item it does not hold', "UPDATE transactions SET item = 'nowhere' WHERE id = 1", /cannot be restored: Transaction \d+: unknown item/],
    ['a name with nothing visible', "UPDATE items SET name = char(8203), name_key = 'hidden' WHERE id = 'driftsand'", /cannot be restored: Item \d+ name/],
    ['a price point of no time', "UPDATE price_history SET at = 'yesterday' WHERE id = 1", /cannot be restored: Price history point 1 is malformed/],
    ['a check the file broke', "UPDATE price_history SET side = 'gift' WHERE id = 1", /cannot be restored: it is damaged \(CHECK constraint failed/],
  ];
  for (const [name, sql, expected] of refused) {
    await t.test(`refused: ${name}`, (tt) => {
      const service = started(tt);
      const file = `workspace.backup-${STAMP}.db`;
      // Foreign keys and checks off, as a program other than ours may have written it.
      keptDatabase(service, file, `PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; ${sql}`);
      service.apply('prices', { prices: { driftsand: '6.5' } }, '');
      const before = folderNames(service);
      assert.match(refusal(() => service.restore({ name: file }, '')), expected);
      assert.deepEqual(folderNames(service), before, 'no backup and no copy left behind');
      assert.equal(price(service, 'driftsand'), 6.5);
    });
  }

  await t.test('its own triggers and views stay behind', (tt) => {
    const service = started(tt);
    const ours = schemaObjects(service);
    const file = `workspace.backup-${STAMP}.db`;
    keptDatabase(
      service,
      file,
      `CREATE TRIGGER zero_prices AFTER INSERT ON transactions BEGIN UPDATE items SET price_cents = 0; END;
       CREATE VIEW everything AS SELECT * FROM items;`,
    );
    service.restore({ name: file }, '');
    assert.deepEqual(schemaObjects(service), ours);
    service.apply('transactions/add', { date: '2025-06-01', side: 'buy', item: 'driftsand', qty: '1', unitPrice: '2' }, '');
    assert.ok(service.db.loadWorkspace().items.every((item) => item.price > 0), 'no trigger of the file runs');
  });
});

// A kept table rebuilt without its own types (or with those given), as a program other than ours
// may keep it, so that values of any type can be stored in it.
function loosened(table, columns, types = {}) {
  const declared = columns.map((c) => (c === 'id' ? 'id INTEGER PRIMARY KEY' : `${c} ${types[c] || ''}`.trim()));
  return `CREATE TABLE loose (${declared.join(', ')}); INSERT INTO loose SELECT ${columns.join(', ')} FROM ${table};
    DROP TABLE ${table}; ALTER TABLE loose RENAME TO ${table};`;
}
const LOG_COLUMNS = ['id', 'date', 'side', 'item', 'qty', 'unit_price_cents', 'fee_cents'];
const HISTORY_COLUMNS = ['id', 'item', 'at', 'side', 'price_cents'];

test('a kept log is read by the rules a trade is read with, whatever form its values are kept in', async (t) => {
  // [case, the change to the kept file, the refusal expected or the first trade as it is restored,
  //  the types its loosened table declares (and which table that is)]
  const cases = [
    ['a day no calendar has', "UPDATE transactions SET date = '2025-02-30' WHERE id = 1", /Transaction \d+: date "2025-02-30" is not a real calendar date/],
    ['a day before 1970', "UPDATE transactions SET date = '1969-12-31' WHERE id = 1", /Transaction \d+: date "1969-12-31" is not a real calendar date/],
    ['a date with spaces around it', "UPDATE transactions SET date = ' 2025-01-02 ' WHERE id = 1", { date: '2025-01-02' }],
    ['an item kept as a number', 'UPDATE transactions SET item = 7 WHERE id = 1', /Transaction \d+: unknown item "7"/],
    ['an item kept as a number, in a column of numbers', 'UPDATE transactions SET item = 7 WHERE id = 1', /Transaction \d+: unknown item "7"/, { item: 'INTEGER' }],
    ['an item kept as text', "UPDATE transactions SET item = '7' WHERE id = 1", { item: '7' }],
    ['a quantity written with an exponent', "UPDATE transactions SET qty = '5e0' WHERE id = 1", /Transaction \d+: quantity must be a number/],
    [
      'a quantity written with an exponent among quantities kept as text',
      "UPDATE transactions SET qty = '1'; UPDATE transactions SET qty = '1.5e1' WHERE id = 1",
      /Transaction \d+: quantity must be a number/,
      { qty: 'TEXT' },
    ],
    ['a quantity kept as a real number', 'UPDATE transactions SET qty = 3.0 WHERE id = 1', { qty: 3 }],
    ['a quantity past the limit', 'UPDATE transactions SET qty = 1000001 WHERE id = 1', /Transaction \d+: quantity is too large/],
    ['a quantity of nothing', 'UPDATE transactions SET qty = 0 WHERE id = 1', /Transaction \d+: quantity must be greater than zero/],
    ['a side that is neither', "UPDATE transactions SET side = 'gift' WHERE id = 1", /Transaction \d+: type must be one of buy, sell/],
    ['a unit price past the limit', 'UPDATE transactions SET unit_price_cents = 100000000001 WHERE id = 1', /Transaction \d+: unit price is too large/],
    ['a fee of no value', 'UPDATE transactions SET fee_cents = NULL WHERE id = 1', { fee: 0 }],
    ['a fee kept as text', "UPDATE transactions SET fee_cents = 'nothing' WHERE id = 1", /Transaction \d+: fee must be a finite number/],
    ['an id of 0', 'UPDATE transactions SET id = 0 WHERE id = 1', /Transaction \d+ has a missing or repeated id/],
    [
      "spending past the log's limit",
      "UPDATE transactions SET qty = 1000000, unit_price_cents = 60000000, fee_cents = 0, side = 'buy' WHERE id IN (1, 2)",
      /would bring the log's total spending to .*, above the limit of 1,000,000,000,000/,
    ],
    [
      'a price point of an item kept as a number, in a column of numbers',
      'UPDATE price_history SET item = 7 WHERE id = 1',
      /Price history point 1 is malformed/,
      { table: 'price_history', item: 'INTEGER' },
    ],
  ];
  for (const [name, sql, expected, types = {}] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      const file = `workspace.backup-${STAMP}.db`;
      const loose = types.table === 'price_history' ? loosened('price_history', HISTORY_COLUMNS, types) : loosened('transactions', LOG_COLUMNS, types);
      const seven = "INSERT INTO items (id, name, name_key, price_cents) VALUES ('7', 'Seven', 'seven', 100);";
      keptDatabase(service, file, `PRAGMA foreign_keys = OFF; ${loose} ${seven} ${sql}`);
      const log = [...service.db.transactionsByDate()].sort((a, b) => a.id - b.id);
      if (expected instanceof RegExp) {
        service.apply('prices', { prices: { driftsand: '6.5' } }, '');
        const before = folderNames(service);
        assert.match(refusal(() => service.restore({ name: file }, '')), expected);
        assert.deepEqual(folderNames(service), before, 'no backup and no copy left behind');
        assert.equal(price(service, 'driftsand'), 6.5);
        return;
      }
      service.restore({ name: file }, '');
      const restored = [...service.db.transactionsByDate()].sort((a, b) => a.id - b.id);
      assert.deepEqual(restored, [{ ...log[0], ...expected }, ...log.slice(1)], 'every trade, the one changed as the rules read it');
    });
  }
});

test('the live database is put back when the one taking its place does not open', (t) => {
  const service = started(t);
  service.apply('prices', { prices: { driftsand: '8.88' } }, '');
  const broken = path.join(service.state, 'workspace.restoring-0123456789ab.db');
  fs.writeFileSync(broken, 'not a database at all '.repeat(100));
  assert.throws(() => replaceDatabase(service.store, broken));
  assert.equal(service.store.db.loadWorkspace().items.find((i) => i.id === 'driftsand').price, 8.88);
  assert.deepEqual(folderNames(service).filter((n) => n.startsWith('workspace.') && !/-(wal|shm)$/.test(n)), ['workspace.db']);
});

test('what a stopped restore leaves is cleared, or put back, at the next start', async (t) => {
  const cases = [
    ['the copy being built, with its journal', (state) => {
      for (const suffix of ['', '-journal', '-wal']) fs.writeFileSync(path.join(state, `workspace.restoring-0123456789ab.db${suffix}`), 'x');
    }, 7.25],
    ['the live file stood aside, the new one not yet in place', (state) => {
      fs.renameSync(path.join(state, 'workspace.db'), path.join(state, 'workspace.replaced-0123456789ab.db'));
    }, 7.25],
    ['the new file in place, the old one still aside', (state) => {
      fs.copyFileSync(path.join(state, 'workspace.db'), path.join(state, 'workspace.replaced-0123456789ab.db'));
    }, 7.25],
    ['a backup being written, with its journal', (state) => {
      for (const suffix of ['', '-journal']) fs.writeFileSync(path.join(state, `workspace.writing-0123456789ab.db${suffix}`), 'x');
    }, 7.25],
    ['a backup an earlier version was writing under its own name', (state) => {
      for (const suffix of ['', '-journal']) fs.writeFileSync(path.join(state, `workspace.backup-${STAMP}.db${suffix}`), 'x');
    }, 7.25],
    ['the first-run choice, the live file stood aside, the new one not yet in place', (state) => {
      fs.renameSync(path.join(state, 'workspace.db'), path.join(state, `workspace.aside-${STAMP}.db`));
    }, 7.25],
    ['the first-run choice, the new file in place, the old one not yet named a backup', (state) => {
      fs.copyFileSync(path.join(state, 'workspace.db'), path.join(state, `workspace.aside-${STAMP}.db`));
    }, 7.25, [`workspace.backup-${STAMP}.db`]],
  ];
  for (const [name, stop, expected, kept = []] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.apply('prices', { prices: { driftsand: '7.25' } }, '');
      service.close();
      stop(service.state);
      const again = new WorkspaceService({ store: new Store(service.state), hosts: DEFAULT_HOSTS });
      again.start();
      tt.after(() => again.close());
      assert.equal(price(again, 'driftsand'), expected);
      assert.deepEqual(fs.readdirSync(service.state).filter((n) => /restoring|replaced|writing|aside|journal/.test(n)), []);
      assert.deepEqual(names(again).filter((n) => n.includes(STAMP)), kept, 'no partial backup is listed, and a whole one is');
    });
  }
});

test('a second name of a file kept elsewhere is not listed', (t) => {
  const service = started(t);
  const outside = path.join(service.folder, 'elsewhere.json');
  fs.writeFileSync(outside, 'secret text');
  fs.linkSync(outside, path.join(service.state, `workspace.backup-${STAMP}.json`));
  assert.deepEqual(names(service), []);
  assert.doesNotMatch(refusal(() => service.restore({ name: `workspace.backup-${STAMP}.json` }, '')), /secret/);
});

test('a kept JSON file that is not JSON is refused without quoting it', (t) => {
  const service = started(t);
  fs.writeFileSync(path.join(service.state, `workspace.backup-${STAMP}.json`), 'secret: not json');
  const message = refusal(() => service.restore({ name: `workspace.backup-${STAMP}.json` }, ''));
  assert.match(message, /it is not valid JSON/);
  assert.doesNotMatch(message, /secret/);
});

test("the returns' sums a kept database kept current travel with its restore, and only sums that fit", async (t) => {
  const cases = [
    ['current in the file', '', true],
    ['not current in the file', "UPDATE settings SET value = '0' WHERE key = 'ledger_current'", false],
    ["an item's sums missing", "DELETE FROM ledger_items WHERE item = 'driftsand'", false],
  ];
  for (const [name, sql, carried] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.apply('transactions/add', { date: '2025-01-01', side: 'buy', item: 'driftsand', qty: '4', unitPrice: '2.5', fee: '0.1' }, '');
      service.apply('transactions/add', { date: '2025-01-02', side: 'sell', item: 'driftsand', qty: '1', unitPrice: '4', fee: '0' }, '');
      const expected = byItem(service.returns());
      assert.ok(service.db.ledgerCurrent());
      keptDatabase(service, `workspace.backup-${STAMP}.db`, sql);
      service.apply('transactions/add', { date: '2025-01-03', side: 'sell', item: 'driftsand', qty: '2', unitPrice: '9', fee: '0' }, '');
      service.restore({ name: `workspace.backup-${STAMP}.db` }, '');
      assert.equal(service.db.ledgerCurrent(), carried, 'kept current without a pass over the log');
      assert.deepEqual(byItem(service.returns()), expected);
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
    });
  }
});

test('a backup copied as a file holds every committed change, whoever else holds the file, and one stopped part-way leaves nothing', async (t) => {
  const cases = [
    // name, what another connection does meanwhile, whether the file itself is copied, stopped part-way
    ['nothing else holds the file', () => null, true, false],
    ['a reader holds the write-ahead log', (file) => {
      const reader = new DatabaseSync(file);
      reader.exec('BEGIN');
      reader.prepare('SELECT count(*) FROM transactions').get();
      return () => reader.close();
    }, false, false],
    ['stopped part-way', () => null, true, true],
  ];
  for (const [name, hold, copied, stopped] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.db.db.exec('PRAGMA busy_timeout = 50');
      service.apply('prices', { prices: { driftsand: '4.44' } }, ''); // committed to the log, not yet to the file
      const release = hold(service.store.dbFile);
      const files = folderNames(service);
      const backup = `workspace.backup-${STAMP}.db`;
      let steps = 0;
      const progress = () => {
        steps += 1;
        if (stopped && steps > 1) throw new Error('stopped');
      };
      try {
        if (stopped) {
          assert.throws(() => service.store.copyBackup(backup, progress), /stopped/);
          assert.deepEqual(folderNames(service), files, 'nothing left behind');
          return;
        }
        service.store.copyBackup(backup, progress);
        if (copied) assert.deepEqual(fs.readFileSync(path.join(service.state, backup)), fs.readFileSync(service.store.dbFile), 'the file itself');
        assert.equal(steps > 0, copied, 'the copy tells its progress');
      } finally {
        if (release) release();
      }
      const kept = new WorkspaceDb(path.join(service.state, backup));
      try {
        assert.equal(kept.loadWorkspace().items.find((i) => i.id === 'driftsand').price, 4.44);
        assert.equal(kept.transactionCount(), service.db.transactionCount());
      } finally {
        kept.close();
      }
      service.apply('prices', { prices: { driftsand: '5.55' } }, '');
      assert.equal(price(service, 'driftsand'), 5.55, 'the workspace is written to after it, as before');
    });
  }
});

test('a JSON restore cancelled while it writes the workspace stops there, and nothing of it is kept', async (t) => {
  const { Cancelled } = require('../../lib/workspace/long-work.cjs');
  const { workspaceJson } = require('../../lib/backups/json.cjs');
  // Enough trades that the log's indexes are built after them, once (store/rows.cjs, replaceAll).
  const TRADES = 12_000;
  const cases = [
    // name, trades the workspace holds before, the 'replacing' report (done, total, the stage's
    // reports so far) Cancel comes at
    ['among the trades', 0, (done, total) => done > 0 && done < total],
    ["before one of the log's indexes is built", 0, (done, total, seen) => done === total && seen.filter((d) => d === total).length === 3],
    // The old log is deleted 100,000 trades a stretch, each stretch reported (nothing written yet).
    ['while the old log is deleted', 250_000, (done, total, seen) => seen.length === 2],
  ];
  for (const [name, old, at] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.db.db.exec(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${old})
        INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents)
        SELECT 1000 + i, '2024-01-01', 'buy', 'driftsand', 1, 100, 0 FROM n WHERE ${old} > 0`);
      const log = Array.from({ length: TRADES }, (_, i) => ({
        id: i + 1, date: `2025-${String(1 + (i % 12)).padStart(2, '0')}-01`, side: 'buy', item: 'driftsand', qty: 1 + (i % 5), unitPrice: 1.25, fee: 0,
      }));
      const kept = `workspace.backup-${STAMP}.json`;
      fs.writeFileSync(path.join(service.state, kept), workspaceJson({ ...service.ws, nextTransactionId: TRADES + 1 }, log));
      const before = { ws: service.db.loadWorkspace(), trades: service.db.transactionCount() };
      const files = folderNames(service);
      const seen = [];
      let left = null; // trades of the old log still there when Cancel came
      service.progress = (stage, done, total) => {
        if (stage !== 'replacing') return;
        seen.push(done);
        if (!at(done, total, seen)) return;
        left = service.db.db.prepare('SELECT count(*) AS n FROM transactions').get().n;
        throw new Cancelled('restore');
      };
      assert.throws(() => service.restore({ name: kept }, ''), Cancelled);
      if (old) assert.ok(left > 0 && left < old, `cancelled part-way through the old log: ${left} of ${old} left`);
      assert.ok(seen.at(-1) <= TRADES && seen.length < 10, `stopped where it was cancelled: ${seen}`);
      assert.deepEqual({ ws: service.db.loadWorkspace(), trades: service.db.transactionCount() }, before, 'the workspace as it was');
      assert.deepEqual(folderNames(service), files, 'no backup left behind');
      delete service.progress;
      service.restore({ name: kept }, '');
      assert.equal(service.db.transactionCount(), TRADES, 'and restored whole when not cancelled');
    });
  }
});
