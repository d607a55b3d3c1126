'use strict';
// The upgrade of a workspace of an earlier version as the engine runs it: beside the start (the
// ready line comes first, the page says which step it is at), each migration committed whole, so
// that a stop or a kill part-way leaves the file at the last whole one and the next start goes on.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');
const { Database, UpgradeNeeded } = require('../../lib/store/database.cjs');
const { MIGRATIONS, SCHEMA_VERSION } = require('../../lib/store/schema.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { downgrade } = require('./old-schema.cjs');

const DESKTOP = path.join(__dirname, '..', '..', 'desktop.cjs');
const HOLD = path.join(__dirname, 'held-upgrade.cjs');

// A craft of the sample's first recipe: one pane of 3 driftsand, 1 resin and 1 coal.
const PANE_INPUTS = [
  { item: 'driftsand', qty: 3 },
  { item: 'emberroot-resin', qty: 1 },
  { item: 'cinder-coal', qty: 1 },
];

// The sample with a price of the user's own and a log of buys, sells and crafts, written by this engine,
// closed, and taken back to schema `version`: { folder, dir, file, before (what it held) }.
function oldWorkspace(t, version) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-upgrade-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const dir = path.join(folder, 'state');
  const live = new WorkspaceService({ store: new Store(dir), hosts: DEFAULT_HOSTS });
  live.start();
  live.apply('prices', { prices: { driftsand: '7.25' } }, '');
  const { db } = live;
  db.transaction(() => {
    for (let i = 0; i < 400; i += 1) {
      const t = { id: 1000 + i, date: `2024-0${1 + (i % 9)}-1${i % 10}`, item: 'driftsand', qty: 1 + (i % 7), unitPrice: 1 + (i % 5) / 4, fee: i % 3 ? 0 : 0.5 };
      if (i % 10 === 9) db.insertTransaction({ ...t, side: 'craft', item: 'emberglass-pane', qty: 1, unitPrice: 0, made: 1, inputs: PANE_INPUTS });
      else db.insertTransaction({ ...t, side: i % 4 === 3 ? 'sell' : 'buy' });
    }
    db.setSetting('next_transaction_id', 1400);
  });
  live.close();
  const file = path.join(dir, 'workspace.db');
  const before = contents(file);
  downgrade(file, version);
  return { folder, dir, file, before };
}

// What a workspace file holds: its items with their prices, its log, what is held. Read as another
// program would, which leaves the file's -wal and -shm beside it.
function contents(file) {
  const conn = new DatabaseSync(file, { readOnly: true });
  try {
    const all = (sql) => conn.prepare(sql).all().map((row) => ({ ...row }));
    return {
      items: all('SELECT id, name, price_cents FROM items ORDER BY rowid'),
      trades: all('SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM transactions ORDER BY id'),
      crafts: all('SELECT id, item, made FROM crafts ORDER BY id'),
      held: all('SELECT item, correction + traded AS held FROM holdings WHERE correction + traded > 0 ORDER BY item'),
    };
  } finally {
    conn.close();
  }
}

function schemaOf(file) {
  const conn = new DatabaseSync(file, { readOnly: true });
  try {
    return conn.prepare('PRAGMA user_version').get().user_version;
  } finally {
    conn.close();
  }
}

// The files beside workspace.db, checked before anything else opens it.
const beside = (dir) => fs.readdirSync(dir).filter((n) => n !== 'workspace.db').sort();

// Starts the engine on `folder`, with migration `holdAt` held part-way when given (held-upgrade.cjs).
// { child, line(n), exited, held, release(), get(target), post(target, body) }.
function startEngine(t, folder, holdAt = 0, { inSqlite = false } = {}) {
  const hold = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-hold-'));
  const env = { ...process.env, TESSARINE_TEST_HOLD: hold, TESSARINE_TEST_HOLD_STEP: String(holdAt) };
  if (inSqlite) env.TESSARINE_TEST_HOLD_IN_SQLITE = '1';
  const child = spawn(process.execPath, ['-r', HOLD, DESKTOP, folder], { stdio: ['pipe', 'pipe', 'ignore'], env });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await exited;
    fs.rmSync(hold, { recursive: true, force: true });
  });
  const lines = [];
  let buffered = '';
  const waiters = [];
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let i = buffered.indexOf('\n'); i >= 0; i = buffered.indexOf('\n')) {
      lines.push({ ...JSON.parse(buffered.slice(0, i)), held: fs.existsSync(path.join(hold, 'held')) });
      buffered = buffered.slice(i + 1);
      for (const wake of waiters.splice(0)) wake();
    }
  });
  const line = async (n) => {
    while (lines.length <= n) await Promise.race([new Promise((resolve) => waiters.push(resolve)), exited]);
    return lines[n];
  };
  const until = async (done) => {
    while (!(await done())) await new Promise((resolve) => setTimeout(resolve, 20));
  };
  const url = async () => new URL((await line(0)).url);
  const call = async (target, init) => {
    const base = await url();
    const res = await fetch(new URL(`${target}${target.includes('?') ? '&' : '?'}key=${base.searchParams.get('key')}`, base.origin), init);
    const text = await res.text();
    return { status: res.status, text, json: () => JSON.parse(text) };
  };
  return {
    child,
    line,
    exited,
    held: () => until(() => fs.existsSync(path.join(hold, 'held'))),
    release: () => fs.writeFileSync(path.join(hold, 'release'), ''),
    get: (target) => call(target),
    post: (target, body) => call(target, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
    // Once the work has ended the workspace answers.
    opened: () => until(async () => (await call('/api/work')).json().work === null),
  };
}

test('the quick migrations run before the ready line, and an upgrade that reads the whole log is left for beside the start', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-quick-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const cases = [
    // A new file: its log is empty, so every migration runs at once.
    { from: 0, reached: SCHEMA_VERSION },
    // 10 changes the schema's text and adds tables; 11 copies the journal's rows.
    { from: 9, reached: 10 },
    { from: 12, reached: 12 },
  ];
  for (const [i, c] of cases.entries()) {
    const file = path.join(folder, `${i}.db`);
    const built = new DatabaseSync(file);
    for (const migration of MIGRATIONS.slice(0, c.from)) {
      if (typeof migration === 'function') migration(built);
      else built.exec(migration);
    }
    built.exec(`PRAGMA user_version = ${c.from}`);
    built.close();
    let reached = SCHEMA_VERSION;
    try {
      new Database(file, { upgradeLater: true }).close();
    } catch (err) {
      assert.ok(err instanceof UpgradeNeeded, err.message);
      reached = err.from;
    }
    assert.equal(reached, c.reached, `from schema ${c.from}`);
    assert.equal(schemaOf(file), c.reached, 'and the file is at that schema');
  }
});

test('the engine is ready while it upgrades: the page says which step, every other request is refused, and the workspace opens when it is done', async (t) => {
  const { folder, dir, file, before } = oldWorkspace(t, 11);
  const engine = startEngine(t, folder, 13);
  assert.equal((await engine.line(0)).event, 'ready');
  await engine.held();

  const page = await engine.get('/');
  assert.equal(page.status, 200);
  assert.match(page.text, /<h1 id="unavailable-title">Your workspace is being updated<\/h1>/);
  assert.match(page.text, /Your trades are safe/);
  assert.match(page.text, /The first start after an update takes a while when the workspace is large/);
  assert.doesNotMatch(page.text, /Nothing has been changed/, 'the update writes');
  const { work } = (await engine.get('/api/work')).json();
  assert.deepEqual(
    { kind: work.kind, stage: work.stage, done: work.done, total: work.total, cancellable: work.cancellable },
    { kind: 'upgrade', stage: 'upgrading', done: 1, total: 2, cancellable: false },
    'the second of two steps',
  );
  for (const target of ['/api/workspace', '/api/items', '/api/export.csv?kind=transactions']) {
    const res = await engine.get(target);
    assert.deepEqual([res.status, res.json().unavailable], [503, 'upgrading'], target);
  }
  assert.equal((await engine.post('/api/prices', { prices: { driftsand: '1' } })).status, 503);
  const cancel = (await engine.post('/api/work/cancel', {})).json();
  assert.equal(cancel.cancelled, false);
  assert.match(cancel.message, /cannot be cancelled/);
  assert.equal((await engine.post('/api/retry', {})).status, 409);

  engine.release();
  await engine.opened();
  assert.equal((await engine.get('/api/workspace')).status, 200);
  assert.equal((await engine.post('/api/retry', {})).status, 200, 'the page reloads into the workspace');
  engine.child.stdin.end('shutdown\n');
  assert.equal((await engine.line(1)).event, 'stopped');
  await engine.exited;
  assert.deepEqual(beside(dir), [], 'nothing left beside it');
  assert.equal(schemaOf(file), SCHEMA_VERSION);
  assert.deepEqual(contents(file), before, 'nothing lost');
});

test('an upgrade stopped part-way leaves the file at its last whole step, and the next start finishes it', async (t) => {
  const stops = [
    ['shutdown', (engine) => engine.child.stdin.end('shutdown\n')],
    ['SIGKILL', (engine) => engine.child.kill('SIGKILL')],
  ];
  for (const [name, stop] of stops) {
    await t.test(name, async (tt) => {
      const { folder, dir, file, before } = oldWorkspace(tt, 11);
      const first = startEngine(tt, folder, 13);
      await first.line(0);
      await first.held();
      stop(first);
      const { code, signal } = await first.exited;
      if (name === 'shutdown') {
        assert.deepEqual([(await first.line(1)).event, code], ['stopped', 0]);
        assert.deepEqual(beside(dir), [], 'closed cleanly');
      } else {
        assert.equal(signal, 'SIGKILL');
      }
      assert.equal(schemaOf(file), 12, 'migration 12 kept, 13 rolled back');

      const again = startEngine(tt, folder);
      assert.equal((await again.line(0)).event, 'ready');
      await again.opened();
      const items = (await again.get('/api/items?q=driftsand')).json();
      assert.equal(items.rows[0].price, 7.25, 'the workspace, not the sample');
      again.child.stdin.end('shutdown\n');
      await again.exited;
      assert.deepEqual(beside(dir), [], 'nothing left beside it');
      assert.equal(schemaOf(file), SCHEMA_VERSION);
      assert.deepEqual(contents(file), before, 'nothing lost');
    });
  }
});

test('a stop that finds the upgrade inside one long statement ends the engine within the grace, and the next start need not check every page for it', async (t) => {
  const { folder, dir, file, before } = oldWorkspace(t, 11);
  const first = startEngine(t, folder, 13, { inSqlite: true });
  await first.line(0);
  await first.held();
  first.child.stdin.end('shutdown\n');
  const { signal } = await first.exited;
  assert.equal((await first.line(1)).event, 'stopped');
  assert.equal(signal, 'SIGKILL', 'ended by itself, the statement still running');
  assert.ok(beside(dir).includes('workspace.db-wal'), 'its write-ahead log left behind');
  // Were it the size of a large workspace, only the write-ahead log could ask for the whole check.
  const store = new Store(dir, () => {}, { fullCheckBelowBytes: 0 });
  assert.equal(store.needsFullCheck(), false, 'the log of a run that ended itself is not a crash');
  assert.equal(schemaOf(file), 12, 'migration 13 rolled back');

  const again = startEngine(t, folder);
  assert.equal((await again.line(0)).event, 'ready');
  await again.opened();
  again.child.stdin.end('shutdown\n');
  await again.exited;
  assert.deepEqual(beside(dir), [], 'the note read and removed with the rest');
  assert.equal(schemaOf(file), SCHEMA_VERSION);
  assert.deepEqual(contents(file), before, 'nothing lost');
  fs.writeFileSync(`${file}-wal`, '');
  assert.equal(store.needsFullCheck(), true, 'a later write-ahead log is a later run\'s: checked again');
  fs.rmSync(`${file}-wal`);
});

test('a damaged file of an earlier version is repaired into a file of this version', async (t) => {
  const cases = [
    { name: 'a page of one of the log indexes, at schema 12', version: 12, page: ['transactions_by_qty', 0], whole: true },
    { name: 'a page of the log itself, at schema 11', version: 11, page: ['transactions', 2], whole: false },
    // The start checks every table but the log's (as for a large file): the upgrade meets the damage.
    { name: 'a page of the log only the upgrade reads', version: 11, page: ['transactions', 2], whole: false, partCheck: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const { dir, file, before } = oldWorkspace(tt, c.version);
      const conn = new DatabaseSync(file);
      const [table, nth] = c.page;
      const page = conn.prepare("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET ?").get(table, nth).pageno;
      const pageSize = conn.prepare('PRAGMA page_size').get().page_size;
      conn.close();
      const bytes = fs.readFileSync(file);
      bytes.fill(0xa5, (page - 1) * pageSize + 8, page * pageSize - 8);
      fs.writeFileSync(file, bytes);

      const store = new Store(dir, () => {}, { fullCheckBelowBytes: c.partCheck ? 0 : undefined });
      const live = new WorkspaceService({ store, hosts: DEFAULT_HOSTS });
      tt.after(() => live.close());
      assert.equal(live.open(), false);
      if (c.partCheck) {
        assert.equal(live.unavailable.kind, 'upgrading');
        await live.upgrading;
      }
      assert.equal(live.unavailable.kind, 'repairing', 'repaired, not upgraded in place');
      await live.repairing;
      assert.equal(live.unavailable, null);
      live.close();
      assert.deepEqual(beside(dir).map((n) => n.replace(/-\d{4}-.*Z/, '-<time>')), ['workspace.corrupt-<time>.db']);
      assert.equal(schemaOf(file), SCHEMA_VERSION);
      const after = contents(file);
      assert.deepEqual(after.items, before.items, 'the workspace, not the sample');
      if (c.whole) assert.deepEqual(after, before, 'everything kept');
      else assert.ok(after.trades.length < before.trades.length && after.trades.length > 0, 'what could be read kept');
    });
  }
});
