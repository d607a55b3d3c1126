'use strict';
// The state folder with a real database in a temporary folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Store, StartupError } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');
const { SCHEMA_VERSION } = require('../../lib/store/schema.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { sampleWorkspace } = require('../../lib/backups/sample.cjs');
const { setPrices, addItem } = require('../../lib/catalogue/items.cjs');

function stateDir(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-store-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return path.join(root, 'state');
}

// Opens, hands the store to fn, and always closes.
function withStore(dir, fn, log = () => {}) {
  const store = new Store(dir, log);
  try {
    return fn(store.open(), store);
  } finally {
    store.close();
  }
}

function withoutLog(ws) {
  const { transactions: _t, version: _v, ...rest } = ws;
  return rest;
}

test('a first run creates the database with the sample, at the current schema, in WAL mode', (t) => {
  const dir = stateDir(t);
  withStore(dir, (opened) => {
    assert.equal(opened.firstRun, true);
    assert.deepEqual(opened.db.loadWorkspace(), withoutLog(sampleWorkspace()));
    assert.deepEqual([...opened.db.transactionsByDate()], sampleWorkspace().transactions);
  });
  const db = new DatabaseSync(path.join(dir, 'workspace.db'));
  try {
    assert.equal(db.prepare('PRAGMA user_version').get().user_version, SCHEMA_VERSION);
    assert.equal(db.prepare('PRAGMA journal_mode').get().journal_mode, 'wal');
    const strict = db.prepare("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND strict = 0 AND name NOT LIKE 'sqlite_%'").all();
    assert.deepEqual(strict, [], 'every table is STRICT');
  } finally {
    db.close();
  }
  withStore(dir, (opened) => assert.equal(opened.firstRun, false, 'the second start is not a first run'));
});

test('changes are written as differences and read back as they were', (t) => {
  const dir = stateDir(t);
  let expected;
  withStore(dir, ({ db }) => {
    const before = db.loadWorkspace();
    const priced = setPrices(before, { prices: { 'kelp-oil': '4.05', driftsand: '0.01' } }).workspace;
    const next = addItem(priced, { name: 'Café Noir', price: '1234567.89' }).workspace;
    db.transaction(() => db.writeChanges(before, next));
    expected = next;
  });
  withStore(dir, ({ db }) => assert.deepEqual(db.loadWorkspace(), expected));
});

test('a change that fails part-way leaves nothing behind', (t) => {
  const dir = stateDir(t);
  withStore(dir, ({ db }) => {
    const before = db.loadWorkspace();
    const next = setPrices(before, { prices: { 'kelp-oil': '9' } }).workspace;
    assert.throws(
      () =>
        db.transaction(() => {
          db.writeChanges(before, next);
          db.insertTransaction({ id: 1, date: '2025-01-01', side: 'buy', item: 'kelp-oil', qty: 1, unitPrice: 1, fee: 0 });
        }),
      /UNIQUE|PRIMARY KEY/,
    );
    assert.deepEqual(db.loadWorkspace(), before);
    assert.equal(db.transactionCount(), 10);
  });
});

test('the log comes back by date, then in entry order, and pages newest first', (t) => {
  const dir = stateDir(t);
  withStore(dir, ({ db }) => {
    db.transaction(() => {
      db.insertTransaction({ id: 20, date: '2025-03-01', side: 'sell', item: 'driftsand', qty: 1, unitPrice: 1, fee: 0 });
      db.insertTransaction({ id: 21, date: '2024-01-01', side: 'buy', item: 'driftsand', qty: 2, unitPrice: 0.1, fee: 0.05 });
    });
    const ordered = [...db.transactionsByDate()].map((tx) => tx.id);
    assert.deepEqual(ordered, [21, 1, 20, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    assert.deepEqual(db.transactionPage(3, 0).map((tx) => tx.id), [10, 9, 8]);
    assert.deepEqual(db.transactionPage(3, 10).map((tx) => [tx.id, tx.name]), [[1, 'Glimmer Quartz'], [21, 'Driftsand']]);
    assert.equal(db.transactionPage(5, 0)[0].unitPrice, 9.2, 'cents come back as the amount');
  });
});

test('an old workspace.json is imported whole in one transaction and kept as a backup', async (t) => {
  const big = sampleWorkspace();
  big.transactions = Array.from({ length: 5000 }, (_, i) => ({
    id: i + 1,
    date: `2024-${String((i % 12) + 1).padStart(2, '0')}-01`,
    side: i % 3 ? 'buy' : 'sell',
    item: big.items[i % big.items.length].id,
    qty: (i % 7) + 1,
    unitPrice: (i % 1000) / 100,
    fee: 0,
  }));
  big.nextTransactionId = 9000;
  const text = JSON.stringify(big);

  await t.test('a readable file', (tt) => {
    const dir = stateDir(tt);
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'workspace.json'), text);
    withStore(dir, (opened) => {
      assert.equal(opened.firstRun, false);
      assert.match(opened.imported, /^workspace\.imported-.*\.json$/);
      assert.equal(fs.readFileSync(path.join(dir, opened.imported), 'utf8'), text, 'kept byte for byte');
      assert.equal(fs.existsSync(path.join(dir, 'workspace.json')), false);
      assert.equal(opened.db.transactionCount(), 5000);
      assert.equal(opened.db.loadWorkspace().nextTransactionId, 9000);
    });
  });

  await t.test('a crash during the import leaves no half-imported database', (tt) => {
    const dir = stateDir(tt);
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'workspace.json'), text);
    // A child imports and is killed from inside the transaction, after the 2,500th row.
    const child = spawnSync(
      process.execPath,
      [
        '-e',
        `const { WorkspaceDb } = require(${JSON.stringify(require.resolve('../../lib/store/rows.cjs'))});
         const insert = WorkspaceDb.prototype.insertTransaction;
         let n = 0;
         WorkspaceDb.prototype.insertTransaction = function (tx) {
           insert.call(this, tx);
           if (++n === 2500) process.kill(process.pid, 'SIGKILL');
         };
         const { Store } = require(${JSON.stringify(require.resolve('../../lib/backups/state-folder.cjs'))});
         new Store(${JSON.stringify(dir)}).open();`,
      ],
      { encoding: 'utf8' },
    );
    assert.equal(child.signal, 'SIGKILL', child.stderr);
    assert.equal(fs.readFileSync(path.join(dir, 'workspace.json'), 'utf8'), text, 'the old file is untouched');
    withStore(dir, (opened) => {
      assert.match(opened.imported, /^workspace\.imported-/, 'the next start imports it again');
      assert.equal(opened.db.transactionCount(), 5000);
    });
  });
});

test('an unusable workspace.json is kept aside, never overwritten, and the sample is loaded', async (t) => {
  const valid = JSON.parse(JSON.stringify(sampleWorkspace()));
  const cases = {
    'not JSON': ['{"version": 1, "items": [', /not valid JSON/],
    'an empty file': ['', /not valid JSON/],
    'a JSON array': ['[]', /does not hold a workspace object/],
    'a newer format': [JSON.stringify({ ...valid, version: 7 }), /newer version of Tessarine/],
    'a broken reference': [
      JSON.stringify({ ...valid, transactions: [{ ...valid.transactions[0], item: 'ghost' }] }),
      /unknown item "ghost"/,
    ],
    'recipe figures past the ceiling': [
      JSON.stringify({
        ...valid,
        items: valid.items.map((it) => (it.id === 'driftsand' ? { ...it, price: 1_000_000_000 } : it)),
        recipes: valid.recipes.map((r) => ({ ...r, ingredients: r.ingredients.map((ing) => (ing.item === 'driftsand' ? { ...ing, qty: 1_000_000 } : ing)) })),
      }),
      /above the limit of 1,000,000,000,000/,
    ],
    'a negative price': [
      JSON.stringify({ ...valid, items: valid.items.map((it, i) => (i === 0 ? { ...it, price: -1 } : it)) }),
      /cannot be negative/,
    ],
    'a name with a lone surrogate': [
      JSON.stringify({ ...valid, items: valid.items.map((it, i) => (i === 0 ? { ...it, name: 'Drift\ud800' } : it)) }),
      /not valid text/,
    ],
  };
  for (const [name, [content, reason]] of Object.entries(cases)) {
    await t.test(name, (tt) => {
      const dir = stateDir(tt);
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'workspace.json'), content);
      const logged = [];
      withStore(
        dir,
        (opened) => {
          assert.match(opened.setAside.reason, reason);
          assert.equal(opened.setAside.what, 'file');
          assert.match(opened.setAside.name, /^workspace\.corrupt-\d{4}-\d{2}-\d{2}T[\d-]+Z(-\d+)?\.json$/);
          assert.equal(fs.readFileSync(path.join(dir, opened.setAside.name), 'utf8'), content, 'kept byte for byte');
          assert.equal(fs.existsSync(path.join(dir, 'workspace.json')), false);
          assert.equal(opened.db.loadWorkspace().items.length, 23, 'the sample');
        },
        (m) => logged.push(m),
      );
      assert.equal(logged.length, 1);
    });
  }
});

test('an unusable database is kept aside with its log, and a new one is started', async (t) => {
  const cases = [
    ['not a database', (file) => fs.writeFileSync(file, 'this is not SQLite at all, just some text. '.repeat(200)), /not a workspace database|could not be opened|damaged/],
    ['with a damaged page', (file) => {
      withStore(path.dirname(file), () => {});
      const bytes = fs.readFileSync(file);
      bytes.fill(0xa5, 4096, 8192); // the second page, wherever it belongs
      fs.writeFileSync(file, bytes);
    }, /damaged|malformed|not a workspace database/],
  ];
  for (const [name, spoil, reason] of cases) {
    await t.test(name, (tt) => {
      const dir = stateDir(tt);
      fs.mkdirSync(dir);
      const file = path.join(dir, 'workspace.db');
      spoil(file);
      const before = fs.readFileSync(file);
      withStore(dir, (opened) => {
        assert.equal(opened.setAside.what, 'database');
        assert.match(opened.setAside.reason, reason);
        assert.match(opened.setAside.name, /^workspace\.corrupt-.*\.db$/);
        assert.deepEqual(fs.readFileSync(path.join(dir, opened.setAside.name)), before, 'kept byte for byte');
        assert.equal(opened.firstRun, false, 'not a silent fresh start');
        assert.equal(opened.db.loadWorkspace().items.length, 23);
      });
    });
  }
});

test('a JSON backup holds the whole workspace and imports again', (t) => {
  const dir = stateDir(t);
  let name;
  withStore(dir, ({ db }, store) => {
    name = store.backup(db.loadWorkspace(), db.transactionsByDate());
  });
  const other = stateDir(t);
  fs.mkdirSync(other);
  fs.copyFileSync(path.join(dir, name), path.join(other, 'workspace.json'));
  withStore(other, (opened) => {
    assert.ok(opened.imported);
    assert.deepEqual(opened.db.loadWorkspace(), withoutLog(sampleWorkspace()));
  });
});

test('leftovers of an interrupted backup are cleared, other files are not', (t) => {
  const dir = stateDir(t);
  fs.mkdirSync(dir);
  const keep = ['desktop.log', 'desktop-status.json', 'workspace.corrupt-2025-01-01T00-00-00-000Z.json'];
  for (const name of keep) fs.writeFileSync(path.join(dir, name), 'x');
  fs.writeFileSync(path.join(dir, 'workspace.backup-x.json.tmp-123-0123456789ab'), '{"half');
  withStore(dir, () => {});
  assert.deepEqual(fs.readdirSync(dir).filter((n) => !n.startsWith('workspace.db')).sort(), keep.sort());
});

test('a state folder that cannot exist stops the start with a clear reason', (t) => {
  const dir = stateDir(t);
  fs.writeFileSync(dir, 'a file, not a folder');
  assert.throws(() => new Store(dir).open(), (err) => err instanceof StartupError && /could not open its state folder/.test(err.message));
});

test('opening twice migrates once', (t) => {
  const dir = stateDir(t);
  fs.mkdirSync(dir);
  const file = path.join(dir, 'workspace.db');
  new WorkspaceDb(file).close();
  const again = new WorkspaceDb(file);
  try {
    assert.equal(again.db.prepare('PRAGMA user_version').get().user_version, SCHEMA_VERSION);
  } finally {
    again.close();
  }
});

// A closed database whose log and returns' sums per day span many pages, with the root page of
// one table (the transactions or ledger_days) overwritten: damage that opening a large file leaves
// to the background check (nothing at start reads those tables).
function damagedLog(dir, table = 'transactions') {
  const { DAY_COLUMNS } = require('../../lib/store/schema.cjs');
  const { rootpage, pageSize } = withStore(dir, ({ db }) => {
    db.transaction(() => {
      for (let i = 0; i < 3000; i += 1) {
        db.insertTransaction({ id: 1000 + i, date: '2024-01-01', side: 'buy', item: 'driftsand', qty: 1, unitPrice: 1, fee: 0 });
      }
      db.db.exec(`WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)
        INSERT INTO ledger_days (item, day, ${DAY_COLUMNS.join(', ')})
        SELECT 'driftsand', date('2016-01-01', '+' || i || ' days'), ${DAY_COLUMNS.map(() => '1').join(', ')} FROM n`);
    });
    return {
      rootpage: db.db.prepare('SELECT rootpage FROM sqlite_schema WHERE name = ?').get(table).rootpage,
      pageSize: db.db.prepare('PRAGMA page_size').get().page_size,
    };
  });
  const file = path.join(dir, 'workspace.db');
  assert.equal(fs.existsSync(`${file}-wal`), false, 'closed cleanly');
  const bytes = fs.readFileSync(file);
  bytes.fill(0xa5, (rootpage - 1) * pageSize, rootpage * pageSize);
  fs.writeFileSync(file, bytes);
  return file;
}

test('a large file is checked in part at start and whole in the background; damage found is set aside at the next start', async (t) => {
  const { WorkspaceService } = require('../../lib/engine.cjs');
  const cases = [
    // how the last run ended -> whether opening checks every page
    ['closed cleanly', () => {}, false],
    ['the run before did not end cleanly (its write-ahead log is left)', (file) => fs.writeFileSync(`${file}-wal`, ''), true],
  ].flatMap(([how, leave, full]) => ['transactions', 'ledger_days'].map((table) => [`${table} damaged, ${how}`, table, leave, full]));
  for (const [name, table, leave, fullAtOpen] of cases) {
    await t.test(name, async (tt) => {
      const dir = stateDir(tt);
      const file = damagedLog(dir, table);
      leave(file);
      const logged = [];
      const store = new Store(dir, (line) => logged.push(line), { fullCheckBelowBytes: 0 });
      const service = new WorkspaceService({ store, hosts: {}, log: (line) => logged.push(line) });
      service.start();
      try {
        if (fullAtOpen) {
          assert.match(service.summary().notices[0].title, /database could not be read|database was damaged/);
          assert.equal(service.fullyChecked, true);
          return;
        }
        assert.deepEqual(service.summary().notices, [], 'opened without a word');
        const problems = await new Promise((resolve) => service.checkInBackground(resolve));
        assert.ok(problems.length > 0, 'the background check finds the damage');
        assert.equal(service.summary().notices[0].id, 'workspace-damaged');
        assert.ok(logged.some((line) => /workspace database is damaged/.test(line)), logged.join('\n'));
      } finally {
        service.close();
      }
      // The next start checks the whole file, sets it aside byte for byte and says so.
      const before = fs.readFileSync(file);
      withStore(dir, (opened) => {
        assert.equal(opened.setAside.what, 'database');
        assert.deepEqual(fs.readFileSync(path.join(dir, opened.setAside.name)), before);
      });
      assert.equal(fs.existsSync(path.join(dir, 'workspace.recheck')), false, 'the request for a whole check is done');
    });
  }
});

test('a sound large file opens with the quick check, and the background check finds nothing', async (t) => {
  const { WorkspaceService } = require('../../lib/engine.cjs');
  const dir = stateDir(t);
  withStore(dir, () => {});
  const service = new WorkspaceService({ store: new Store(dir, () => {}, { fullCheckBelowBytes: 0 }), hosts: {} });
  service.start();
  try {
    assert.equal(service.fullyChecked, false);
    assert.deepEqual(await new Promise((resolve) => service.checkInBackground(resolve)), []);
    assert.deepEqual(service.summary().notices, []);
  } finally {
    service.close();
  }
});

test('a stop while work beside the workspace reads the file leaves no write-ahead log, so the next start checks only part of it', async (t) => {
  const { WorkspaceService } = require('../../lib/engine.cjs');
  const dir = stateDir(t);
  withStore(dir, (opened) => {
    // Enough trades that the returns' sums are still being worked out when the stop comes.
    opened.db.db.exec(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)
      INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents)
      SELECT 1000 + i, '2024-01-01', 'buy', 'driftsand', 1 + i % 7, 100 + i % 13, 0 FROM n;
      UPDATE settings SET value = '0' WHERE key = 'ledger_current'`);
  });
  const file = path.join(dir, 'workspace.db');
  const store = () => new Store(dir, () => {}, { fullCheckBelowBytes: 0 });
  const service = new WorkspaceService({ store: store(), hosts: {} });
  service.start();
  let built = false;
  service.buildLedgerInBackground(() => (built = true));
  service.checkInBackground();
  await new Promise((resolve) => setTimeout(resolve, 100));
  await service.stopLongWork();
  service.close();
  assert.equal(built, false, 'stopped part-way, not run to its end');
  assert.equal(fs.existsSync(`${file}-wal`), false, 'no write-ahead log left');
  assert.equal(store().needsFullCheck(), false, 'the next start checks only part of the file');
});
