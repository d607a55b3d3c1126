'use strict';
// The repair of a damaged workspace database as the engine runs it: beside the start (the page is
// served meanwhile, says so, and can cancel it), keeping every kind of row the log holds, and
// leaving the damaged file where it is until the repaired one is whole, wherever it stops.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService, routesOf } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { returnsFromLog, byItem } = require('../started-service.cjs');

const DESKTOP = path.join(__dirname, '..', '..', 'desktop.cjs');
const BUYS = 3000;
const CRAFTS = 600;
// A craft of the sample's first recipe: one pane of 3 driftsand, 1 resin and 1 coal.
const PANE_INPUTS = [
  { item: 'driftsand', qty: 3 },
  { item: 'emberroot-resin', qty: 1 },
  { item: 'cinder-coal', qty: 1 },
];

// The sample with a log of buys and crafts and an import, closed cleanly, then a page of `name`
// overwritten as a failing disk might: { dir, damaged (its bytes), before (what it held) }.
function damagedWorkspace(t, name, nth = 1) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-repair-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const dir = path.join(folder, 'state');
  const store = new Store(dir);
  const { db } = store.open();
  db.transaction(() => {
    let id = 100;
    for (let i = 0; i < BUYS; i += 1) {
      const item = PANE_INPUTS[i % 3].item;
      db.insertTransaction({ id: id++, date: '2024-01-01', side: 'buy', item, qty: 1 + (i % 40), unitPrice: 1.25, fee: 0 });
      if (i % 5 === 4 && id - 100 < BUYS + CRAFTS) {
        const times = 1 + (i % 3);
        const inputs = PANE_INPUTS.map((input) => ({ item: input.item, qty: input.qty * times }));
        db.insertTransaction({ id: id++, date: '2024-01-02', side: 'craft', item: 'emberglass-pane', qty: times, unitPrice: 0, fee: 0.1, made: times, inputs });
      }
    }
    db.setSetting('next_transaction_id', id);
    db.db.prepare("INSERT INTO imports (at, label, first_id, last_id) VALUES ('2024-01-03T00:00:00Z', '40 transactions', 100, 139)").run();
  });
  const before = contents(db.db);
  const page = db.db.prepare("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET ?").get(name, nth).pageno;
  const pageSize = db.db.prepare('PRAGMA page_size').get().page_size;
  store.close();
  const file = path.join(dir, 'workspace.db');
  const bytes = fs.readFileSync(file);
  bytes.fill(0xa5, (page - 1) * pageSize + 8, page * pageSize - 8);
  fs.writeFileSync(file, bytes);
  return { dir, damaged: bytes, before };
}

// What a workspace file holds of its log: its entries, what each craft made and consumed, what is
// held, and its imports.
function contents(conn) {
  const all = (sql) => conn.prepare(sql).all().map((row) => ({ ...row }));
  return {
    trades: all('SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM transactions ORDER BY id'),
    crafts: all('SELECT id, item, made FROM crafts ORDER BY id'),
    inputs: all('SELECT craft, item, date, qty FROM craft_inputs ORDER BY craft, item'),
    held: all('SELECT item, correction + traded AS held FROM holdings WHERE correction + traded > 0 ORDER BY item'),
    imports: all('SELECT at, label, first_id, last_id FROM imports ORDER BY id'),
  };
}

// The files beside workspace.db (its own -wal and -shm aside).
const beside = (dir) => fs.readdirSync(dir).filter((n) => !/^workspace\.db(-wal|-shm)?$/.test(n)).sort();

const service = (dir) => new WorkspaceService({ store: new Store(dir), hosts: DEFAULT_HOSTS });

test('a damaged file holding crafts keeps every craft whole or leaves it out, and the sums are worked out again', async (t) => {
  const cases = [
    // An index only: every row is still there.
    { name: 'a page of one of the log indexes', page: ['transactions_by_qty', 2], whole: true },
    { name: 'a page of the inputs crafts consumed', page: ['craft_inputs', 1], whole: false },
    { name: 'a page of what crafts made', page: ['crafts', 0], whole: false },
    { name: 'a page of the log itself', page: ['transactions', 3], whole: false },
  ];
  for (const c of cases) {
    await t.test(c.name, (tt) => {
      const { dir, before } = damagedWorkspace(tt, ...c.page);
      const live = service(dir);
      live.start();
      tt.after(() => live.close());
      const [notice] = live.summary().notices;
      assert.equal(notice.id, 'workspace-salvaged');
      const after = contents(live.db.db);
      if (c.whole) {
        assert.deepEqual(after, before, 'everything kept');
        assert.match(notice.text, /nothing was lost/);
      } else {
        assert.ok(after.trades.length < before.trades.length, 'something was lost');
        assert.match(notice.text, /It could not keep /);
      }
      // Every craft kept has its record of what it made and all it consumed, as they were.
      const crafts = after.trades.filter((row) => row.side === 'craft').map((row) => row.id);
      assert.ok(crafts.length > 0);
      assert.deepEqual(after.crafts.map((row) => row.id), crafts, 'a record of what was made for every craft, and none else');
      const inputsOf = (rows, id) => rows.filter((row) => row.craft === id);
      for (const id of crafts) assert.deepEqual(inputsOf(after.inputs, id), inputsOf(before.inputs, id), `craft ${id} consumed what it did`);
      const keptTrades = new Map(before.trades.map((row) => [row.id, row]));
      for (const row of after.trades) assert.deepEqual(row, keptTrades.get(row.id), 'no trade changed');
      // What is held comes from the file's own record, whatever the log lost.
      assert.deepEqual(after.held, before.held);
      assert.deepEqual(after.imports, before.imports, 'imports kept');
      assert.deepEqual(byItem(live.returns()), returnsFromLog(live), 'the returns are worked out from the log kept');
    });
  }
});

test('a repair stopped at any stage leaves the damaged file as it was and nothing beside it; the next start repairs it', async (t) => {
  const stages = ['copying-file', 'copying', 'crafts', 'indexing', 'history', 'saving'];
  for (const stage of stages) {
    await t.test(stage, (tt) => {
      const { dir, damaged, before } = damagedWorkspace(tt, 'transactions_by_qty', 2);
      const store = new Store(dir);
      store.prepare();
      const reached = [];
      const stop = new Error('stopped');
      assert.throws(() =>
        store.buildRepair((at) => {
          if (!reached.includes(at)) reached.push(at);
          if (at === stage) throw stop;
        }), (err) => err === stop);
      assert.deepEqual(fs.readFileSync(path.join(dir, 'workspace.db')), damaged, 'the damaged file is where it was, unchanged');
      assert.deepEqual(beside(dir), [], 'nothing left beside it');
      const again = service(dir);
      again.start();
      tt.after(() => again.close());
      assert.equal(again.summary().notices[0].id, 'workspace-salvaged', 'the repair, not the sample');
      assert.deepEqual(contents(again.db.db), before, 'nothing lost');
      assert.deepEqual(beside(dir).map((n) => n.replace(/-\d{4}-.*Z/, '-<time>')), ['workspace.corrupt-<time>.db']);
    });
  }
});

// Runs a request as the engine's router would.
function request(live, method, target) {
  const found = routesOf(live).find(method, target);
  return (body = {}) => found.handler({ body, origin: 'http://127.0.0.1', url: new URL(`http://127.0.0.1${target}`) });
}

test('the engine opens with the repair under way: the page says so, changes are refused, and it ends repaired', async (t) => {
  const { dir, before } = damagedWorkspace(t, 'transactions_by_qty', 2);
  const live = service(dir);
  t.after(() => live.close());
  assert.equal(live.open(), false, 'open answers before the repair has ended');
  assert.equal(live.unavailable.kind, 'repairing');
  assert.equal(request(live, 'GET', '/api/work')().work.kind, 'repair');
  assert.throws(() => request(live, 'GET', '/api/workspace')(), (err) => err.status === 503 && err.extra.unavailable === 'repairing');
  assert.throws(() => request(live, 'POST', '/api/retry')(), (err) => err.status === 409, 'no second repair while one runs');
  await live.repairing;
  assert.equal(live.unavailable, null);
  assert.equal(live.summary().notices[0].id, 'workspace-salvaged');
  assert.deepEqual(contents(live.db.db), before);
  assert.equal(request(live, 'GET', '/api/work')().work, null);
});

test('Cancel at each stage of the repair: either it stops and the damaged file stays as it was, or it says it is too late', async (t) => {
  for (const stage of ['starting', 'copying-file', 'copying', 'crafts', 'indexing', 'history', 'saving']) {
    await t.test(stage, async (tt) => {
      const { dir, damaged, before } = damagedWorkspace(tt, 'transactions_by_qty', 2);
      const live = service(dir);
      tt.after(() => live.close());
      const reached =
        stage === 'starting'
          ? Promise.resolve()
          : new Promise((resolve) => {
              const seen = (status) => {
                if (status.stage !== stage) return;
                live.longWork.off('progress', seen);
                resolve();
              };
              live.longWork.on('progress', seen);
            });
      live.open();
      await reached;
      const answer = request(live, 'POST', '/api/work/cancel')();
      await live.repairing;
      if (answer.cancelled) {
        assert.equal(live.unavailable.kind, 'repair-cancelled');
        assert.match(live.unavailable.message, /kept exactly as it was/);
        assert.deepEqual(fs.readFileSync(path.join(dir, 'workspace.db')), damaged, 'unchanged');
        assert.deepEqual(beside(dir), [], 'nothing left beside it');
        // Retry repairs it again.
        assert.throws(() => live.retry(), (err) => err.status === 503 && err.extra.unavailable === 'repairing');
        await live.repairing;
      } else {
        assert.match(answer.message, /can no longer be cancelled: the repaired workspace is being put in place, and will be kept\./);
      }
      assert.equal(live.unavailable, null);
      assert.deepEqual(contents(live.db.db), before);
    });
  }
});

// Starts the engine on `folder`; resolves with { child, url } once its ready line is out.
function startEngine(folder) {
  const child = spawn(process.execPath, [DESKTOP, folder], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = [];
  let buffered = '';
  const waiters = [];
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let i = buffered.indexOf('\n'); i >= 0; i = buffered.indexOf('\n')) {
      lines.push(JSON.parse(buffered.slice(0, i)));
      buffered = buffered.slice(i + 1);
      for (const wake of waiters.splice(0)) wake();
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const line = async (n) => {
    while (lines.length <= n) await Promise.race([new Promise((resolve) => waiters.push(resolve)), exited]);
    return lines[n];
  };
  return { child, line, exited };
}

test('the engine is ready while it repairs, and a stop then loses nothing: the next start repairs again', async (t) => {
  const { dir, damaged, before } = damagedWorkspace(t, 'transactions_by_qty', 2);
  const folder = path.dirname(dir);
  const first = startEngine(folder);
  const ready = await first.line(0);
  assert.equal(ready.event, 'ready');
  // Stopped at once: most often while the repair runs, else just after it.
  first.child.stdin.end('shutdown\n');
  assert.equal((await first.line(1)).event, 'stopped');
  await first.exited;
  const files = beside(dir);
  if (files.length === 0) {
    assert.deepEqual(fs.readFileSync(path.join(dir, 'workspace.db')), damaged, 'stopped during the repair: the damaged file stays');
  } else {
    assert.deepEqual(files.map((n) => n.replace(/-\d{4}-.*Z/, '-<time>')), ['workspace.corrupt-<time>.db'], 'repaired before the stop');
  }
  const second = startEngine(folder);
  t.after(() => second.child.kill());
  const url = new URL((await second.line(0)).url);
  // Once the repair has ended the workspace answers (the page's key opens the API).
  const get = (target) => fetch(new URL(`${target}?key=${url.searchParams.get('key')}`, url.origin));
  for (;;) {
    const { work } = await (await get('/api/work')).json();
    if (!work) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal((await get('/api/workspace')).status, 200);
  second.child.stdin.end('shutdown\n');
  await second.exited;
  const conn = new DatabaseSync(path.join(dir, 'workspace.db'), { readOnly: true });
  try {
    assert.deepEqual(contents(conn), before, 'nothing lost');
  } finally {
    conn.close();
  }
  assert.deepEqual(beside(dir).map((n) => n.replace(/-\d{4}-.*Z/, '-<time>')), ['workspace.corrupt-<time>.db']);
});

test('a backup stopped before it was named leaves nothing listed, nothing beside the workspace, and the workspace as it was', async (t) => {
  const cases = [
    // VACUUM INTO stopped part-way: the first half of the copy, with its journal.
    ['while it was written', (file, temp) => {
      const whole = fs.readFileSync(temp);
      fs.writeFileSync(temp, whole.subarray(0, Math.floor(whole.length / 2)));
      fs.writeFileSync(`${temp}-journal`, 'partial');
    }],
    // Whole and synced, stopped before the rename that names it.
    ['once it was whole, before it was named', () => {}],
  ];
  for (const [name, stop] of cases) {
    await t.test(name, (tt) => {
      const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-backup-stop-'));
      tt.after(() => fs.rmSync(folder, { recursive: true, force: true }));
      const dir = path.join(folder, 'state');
      const first = service(dir);
      first.start();
      first.apply('prices', { prices: { driftsand: '7.25' } }, '');
      const before = contents(first.db.db);
      const temp = path.join(dir, 'workspace.writing-0123456789ab.db');
      first.db.db.prepare('VACUUM INTO ?').run(temp);
      first.close();
      stop(path.join(dir, 'workspace.db'), temp);
      const again = service(dir);
      again.start();
      tt.after(() => again.close());
      assert.deepEqual(again.keptFiles().files, [], 'no backup listed');
      assert.deepEqual(beside(dir), [], 'nothing left beside the workspace');
      assert.deepEqual(contents(again.db.db), before);
      assert.equal(again.ws.items.find((item) => item.id === 'driftsand').price, 7.25, 'the workspace, not the sample');
    });
  }
});
