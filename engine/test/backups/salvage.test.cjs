'use strict';
// A damaged workspace database: what can still be read of it is kept, in a new file of our own,
// and the user is told what was kept and what was lost; the damaged file stays aside unchanged.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');

const TRADES = 4000;

// A workspace of the sample and a log of TRADES more, closed cleanly; then spoilt: spoil(conn)
// changes it, and the page that pageOf(conn) names is overwritten, as a failing disk might.
function damagedWorkspace(t, { pageOf, spoil }) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-salvage-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const dir = path.join(folder, 'state');
  const store = new Store(dir);
  const { db } = store.open();
  db.transaction(() => {
    for (let i = 0; i < TRADES; i += 1) {
      db.insertTransaction({ id: 100 + i, date: '2024-01-01', side: 'buy', item: 'driftsand', qty: 1 + (i % 50), unitPrice: 1.25, fee: 0 });
    }
    db.setSetting('next_transaction_id', 100 + TRADES);
  });
  const page = pageOf && pageOf(db.db);
  const pageSize = db.db.prepare('PRAGMA page_size').get().page_size;
  store.close();
  const file = path.join(dir, 'workspace.db');
  if (spoil) {
    const conn = new DatabaseSync(file);
    conn.exec('PRAGMA foreign_keys = OFF');
    spoil(conn);
    conn.close();
  }
  if (page) {
    const bytes = fs.readFileSync(file);
    bytes.fill(0xa5, (page - 1) * pageSize + 8, page * pageSize - 8);
    fs.writeFileSync(file, bytes);
  }
  return { dir, damaged: fs.readFileSync(file) };
}

// The n-th leaf page of a table or index, from SQLite's own page map.
const leaf = (name, n) => (conn) =>
  conn.prepare("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET ?").get(name, n).pageno;

test('a damaged file is set aside unchanged and what can be read of it is kept', async (t) => {
  const cases = [
    {
      name: 'a page of one of the log indexes',
      damage: { pageOf: leaf('transactions_by_qty', 3) },
      trades: (n) => n === 10 + TRADES,
      notice: /Tessarine kept everything it could still read: 23 items, 12 recipes, [\d,]+ trades and \d+ price points; nothing was lost/,
    },
    {
      name: 'a page of the log itself',
      damage: { pageOf: leaf('transactions', 5) },
      trades: (n) => n > 10 + TRADES / 2 && n < 10 + TRADES,
      notice: /kept everything it could still read: 23 items, 12 recipes, [\d,]+ trades .* It could not keep some trades, which were on pages or in values that no longer read/,
    },
    {
      name: 'a page of one of the log indexes, in a file that still holds trades an undo took out',
      damage: {
        pageOf: leaf('transactions_by_qty', 3),
        spoil: (conn) => conn.exec(`INSERT INTO settings (key, value) VALUES ('log_undone', '[${100 + TRADES - 1000}, ${100 + TRADES - 1}]')`),
      },
      trades: (n) => n === 10 + TRADES - 1000,
      notice: /Tessarine kept everything it could still read: 23 items, 12 recipes, [\d,]+ trades and \d+ price points; nothing was lost/,
    },
    {
      name: 'a table gone',
      damage: { spoil: (conn) => conn.exec('DROP TABLE plan_entries') },
      trades: (n) => n === 10 + TRADES,
      notice: /23 items, 12 recipes, [\d,]+ trades .* It could not keep its craft plan lines, whose table could not be read at all/,
    },
    {
      name: 'a number beyond what can be read exactly',
      // What is held is read at start: a number past 2^53 there stopped every start.
      damage: { spoil: (conn) => conn.exec("UPDATE holdings SET correction = 9007199254740993 WHERE item = 'driftsand'") },
      trades: (n) => n === 10 + TRADES,
      notice: /It could not keep some quantities held, which were on pages or in values that no longer read/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, (tt) => {
      const { dir, damaged } = damagedWorkspace(tt, c.damage);
      const service = new WorkspaceService({ store: new Store(dir), hosts: DEFAULT_HOSTS });
      service.start();
      tt.after(() => service.close());
      const [notice] = service.summary().notices;
      assert.equal(notice.id, 'workspace-salvaged');
      assert.match(notice.text, c.notice);
      const aside = fs.readdirSync(dir).find((name) => /^workspace\.corrupt-.*\.db$/.test(name));
      assert.ok(notice.text.includes(`state/${aside}`), 'the notice names the kept file');
      assert.deepEqual(fs.readFileSync(path.join(dir, aside)), damaged, 'kept byte for byte');
      assert.equal(service.ws.items.length, 23, 'the catalogue is the user\'s, not a fresh sample');
      assert.ok(c.trades(service.txnTotal), `${service.txnTotal} trades kept`);
      assert.equal(service.txnTotal, service.db.transactionCount());
      const check = new DatabaseSync(service.store.dbFile, { readOnly: true });
      try {
        assert.deepEqual(check.prepare('PRAGMA quick_check').all().map((r) => r.quick_check), ['ok'], 'the new file is sound');
      } finally {
        check.close();
      }
      // Work goes on in the new file.
      service.apply('transactions/add', { date: '2025-06-01', side: 'sell', item: 'driftsand', qty: '1', unitPrice: '2' }, '');
      assert.equal(service.db.transactionRow(100 + TRADES).item, 'driftsand', 'ids carry on after the last one');
    });
  }
});

test('a repair stopped at any point is taken up at the next start, and nothing is lost', async (t) => {
  // The damaged file, and the repaired one a whole repair of it builds.
  const fixture = (tt) => {
    const { dir, damaged } = damagedWorkspace(tt, { pageOf: leaf('transactions_by_qty', 3) });
    const scratch = `${dir}-scratch`;
    fs.cpSync(dir, scratch, { recursive: true });
    const first = new WorkspaceService({ store: new Store(scratch), hosts: DEFAULT_HOSTS });
    first.start();
    first.close();
    const repaired = fs.readFileSync(path.join(scratch, 'workspace.db'));
    fs.rmSync(scratch, { recursive: true, force: true });
    return { dir, damaged, repaired };
  };
  const corrupt = `workspace.corrupt-2025-03-01T10-00-00-000Z.db`;
  const ready = corrupt.replace('corrupt', 'repaired');
  const cases = [
    ['while the new file was being built', ({ dir }) => {
      for (const suffix of ['', '-journal']) fs.writeFileSync(path.join(dir, `workspace.restoring-0123456789ab.db${suffix}`), 'partial');
    }],
    ['once the new file was whole, before the two changed places', ({ dir, repaired }) => {
      fs.writeFileSync(path.join(dir, ready), repaired);
    }],
    ['with the damaged file moved aside, the new one not yet in place', ({ dir, repaired }) => {
      fs.writeFileSync(path.join(dir, ready), repaired);
      fs.renameSync(path.join(dir, 'workspace.db'), path.join(dir, corrupt));
    }],
  ];
  for (const [name, stop] of cases) {
    await t.test(name, (tt) => {
      const files = fixture(tt);
      stop(files);
      const service = new WorkspaceService({ store: new Store(files.dir), hosts: DEFAULT_HOSTS });
      service.start();
      tt.after(() => service.close());
      const [notice] = service.summary().notices;
      assert.equal(notice.id, 'workspace-salvaged', 'the repair, not the sample');
      assert.equal(service.txnTotal, 10 + TRADES, 'every trade kept');
      assert.equal(service.ws.items.length, 23);
      const left = fs.readdirSync(files.dir).filter((n) => n.startsWith('workspace.') && !/^workspace\.db(-wal|-shm)?$/.test(n));
      assert.equal(left.length, 1, `only the damaged file is kept beside the workspace: ${left}`);
      assert.match(left[0], /^workspace\.corrupt-.*\.db$/);
      assert.ok(notice.text.includes(`state/${left[0]}`));
      assert.deepEqual(fs.readFileSync(path.join(files.dir, left[0])), files.damaged, 'kept byte for byte');
    });
  }
});
