'use strict';
// The journal of changes: Undo back through many changes, Redo forward again, across restarts
// and crashes, within its bound. Each walk is checked against the workspace's own rows as they
// were remembered at that point.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { KEEP_CHANGES } = require('../../lib/store/undo.cjs');
const { ledgerAgainstLog } = require('../started-service.cjs');

// Every stored row of the workspace that a change or its undo writes; the save time, the next id
// (never given out twice) and the journal are left out. What a craft cost is held to the log's
// sums instead (ledgerAgainstLog): its inputs' cost is worked out again as it is put back.
function stored(service) {
  const all = (sql) => service.db.db.prepare(sql).all().map((row) => ({ ...row }));
  return {
    items: all('SELECT rowid, * FROM items ORDER BY id'),
    recipes: all('SELECT rowid, * FROM recipes ORDER BY output'),
    ingredients: all('SELECT * FROM ingredients ORDER BY recipe, position'),
    plan: all('SELECT * FROM plan_entries ORDER BY position'),
    holdings: all('SELECT * FROM holdings WHERE correction != 0 OR traded != 0 ORDER BY item'),
    transactions: all('SELECT * FROM transactions ORDER BY id'),
    crafts: all('SELECT id, item, made FROM crafts ORDER BY id'),
    inputs: all('SELECT craft, item, date, qty FROM craft_inputs ORDER BY craft, item'),
    counts: all('SELECT * FROM log_counts WHERE trades > 0 ORDER BY item'),
    imports: all('SELECT * FROM imports ORDER BY id'),
    history: all('SELECT * FROM price_history ORDER BY id'),
    settings: all("SELECT * FROM settings WHERE key NOT IN ('saved_at', 'next_transaction_id', 'undo_dropped') ORDER BY key"),
  };
}

// A workspace service on a folder of the test's own, which can be closed and opened again.
function workspace(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-journal-'));
  const box = {
    folder,
    open() {
      box.service = new WorkspaceService({ store: new Store(path.join(folder, 'state')), hosts: DEFAULT_HOSTS });
      box.service.start();
      box.service.folder = folder;
      return box.service;
    },
    restart() {
      box.service.close();
      return box.open();
    },
  };
  t.after(() => {
    if (box.service) box.service.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  box.open();
  box.service.returns(); // the returns' sums are kept from here on, and every change keeps them
  return box;
}

// A small seeded generator (mulberry32), so a failing walk can be walked again.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

const HEAD = 'Date,Type,Item,Quantity,Unit price,Fee';
const BASICS = ['driftsand', 'kelp-oil', 'glimmer-quartz', 'cinder-coal', 'brine-pearl'];
const day = (r) => `2025-0${1 + r.int(9)}-1${r.int(10)}`;
const ids = (service, sql, ...params) => service.db.db.prepare(sql).all(...params).map((row) => row.id);

// Every kind of change the page makes, each built from the workspace as it is now: [name, input].
const CHANGES = [
  ['prices', (r) => ({ prices: { [r.pick(BASICS)]: String(1 + r.int(900) / 100) } })],
  ['items/add', (r, s, n) => ({ name: `Walk Item ${n}`, price: String(r.int(50)) })],
  ['items/rename', (r, s, n) => ({ id: r.pick(['driftsand', ...ids(s, "SELECT id FROM items WHERE id LIKE 'walk-item-%'")]), name: `Renamed ${n}` })],
  ['items/remove', (r, s) => ({ id: r.pick([...ids(s, "SELECT id FROM items WHERE id LIKE 'walk-item-%'"), 'skyfeather']) })],
  ['recipes/add', (r, s) => ({ output: r.pick([...ids(s, "SELECT id FROM items WHERE id LIKE 'walk-item-%'"), 'driftsand']), yield: 1 + r.int(3), minutes: 2, ingredients: [{ item: r.pick(BASICS), qty: 1 + r.int(4) }] })],
  ['recipes/edit', (r) => ({ output: 'emberglass-lens', yield: 1 + r.int(4), minutes: 1 + r.int(5), ingredients: [{ item: 'emberglass-pane', qty: 1 + r.int(3) }, { item: 'glimmer-quartz', qty: 1 }] })],
  ['recipes/remove', (r, s) => ({ recipe: r.pick([...ids(s, "SELECT output AS id FROM recipes WHERE output LIKE 'walk-item-%'"), 'driftglass-beads']) })],
  ['plan', (r) => ({ entries: [{ recipe: r.pick(['deep-lantern', 'emberglass-lens', 'saltiron-ingot']), qty: 1 + r.int(9) }], craftIntermediates: r.next() < 0.5 })],
  ['holdings', (r) => ({ holdings: { [r.pick(BASICS)]: r.int(40) } })],
  ['transactions/add', (r) => ({ date: day(r), side: r.pick(['buy', 'buy', 'sell']), item: r.pick(BASICS), qty: String(1 + r.int(9)), unitPrice: String(1 + r.int(20)), fee: r.pick(['', '0.25']) })],
  ['transactions/add', (r) => ({ date: day(r), side: 'craft', item: r.pick(['emberglass-pane', 'saltiron-ingot']), qty: String(1 + r.int(3)), fee: '0.10' })],
  ['transactions/edit', (r, s) => ({ id: r.pick(ids(s, 'SELECT id FROM transactions')), date: day(r), side: 'sell', item: r.pick(BASICS), qty: String(1 + r.int(5)), unitPrice: '3', fee: '' })],
  ['transactions/remove', (r, s) => ({ id: r.pick(ids(s, 'SELECT id FROM transactions')) })],
  ['import', (r) => ({ text: [HEAD, ...Array.from({ length: 1 + r.int(6) }, () => `${day(r)},${r.pick(['buy', 'sell'])},${r.pick(['Driftsand', 'Kelp Oil', 'Brine Pearl'])},${1 + r.int(9)},2.50,0`)].join('\n') })],
  ['import', (r) => ({ text: `Item,Price,Sell price,Date\nDriftsand,${1 + r.int(9)},2.5,2024-0${1 + r.int(9)}-01\nKelp Oil,${1 + r.int(9)},,2023-01-01\n` })],
  ['transactions/remove-many', (r, s) => {
    const item = r.pick(BASICS);
    return { filters: { item }, count: s.db.db.prepare('SELECT count(*) AS n FROM transactions WHERE item = ?').get(item).n };
  }],
  ['transactions/remove-many', (r, s) => {
    const imports = s.db.db.prepare('SELECT m.id, (SELECT count(*) FROM transactions t WHERE t.id BETWEEN m.first_id AND m.last_id) AS n FROM imports m').all();
    const chosen = imports.length ? r.pick(imports) : { id: 999, n: 1 };
    return { import: chosen.id, count: chosen.n };
  }],
  ['pricing', (r) => ({ marketFeePercent: String(r.int(10)), ingredientValuation: r.pick(['buy', 'craft']) })],
];

// Runs a change; a refusal (a ValidationError) returns null and must have written nothing.
function tryChange(service, name, input) {
  try {
    return name === 'import' ? service.importRows(input, '') : service.apply(name, input, '');
  } catch (err) {
    if (!(err instanceof ValidationError)) throw err;
    return null;
  }
}

test('a seeded walk of changes, undos, redos, steps back and restarts matches the workspace remembered at every step', (t) => {
  const box = workspace(t);
  const r = random(20270104);
  // The model: the states Undo leads back to (with the journal id of the change made from each),
  // the states Redo leads forward to, and the state now.
  const past = [];
  const future = [];
  let now = stored(box.service);
  const kinds = new Set();
  for (let step = 0; step < 500; step += 1) {
    const service = box.service;
    const roll = r.next();
    let where = `step ${step}`;
    if (roll < 0.5) {
      const [name, build] = r.pick(CHANGES);
      const input = build(r, service, step);
      where = `${where} (${name})`;
      const answer = tryChange(service, name, input);
      if (!answer) {
        assert.deepEqual(stored(service), now, `${where}: a refused ${name} writes nothing`);
        continue;
      }
      kinds.add(name);
      past.push({ state: now, id: service.changeJournal().changes[0].id, label: answer.overview.undo.label });
      if (past.length > KEEP_CHANGES) past.shift();
      future.length = 0;
      now = stored(service);
      assert.equal(answer.overview.redo, null, `${where}: a new change leaves nothing to redo`);
    } else if (roll < 0.75) {
      where = `${where} (undo)`;
      const answer = tryChange(service, 'undo', {});
      if (!past.length) {
        assert.equal(answer, null, `${where}: nothing to undo`);
        continue;
      }
      const back = past.pop();
      assert.equal(answer.message, `Undid ${back.label}.`, where);
      future.push({ state: now, label: back.label, id: back.id });
      now = back.state;
      assert.deepEqual(stored(service), now, `${where}: undo of ${back.label}`);
      assert.deepEqual(answer.overview.redo, { label: back.label }, where);
    } else if (roll < 0.92) {
      where = `${where} (redo)`;
      const answer = tryChange(service, 'redo', {});
      if (!future.length) {
        assert.equal(answer, null, `${where}: nothing to redo`);
        continue;
      }
      const forward = future.pop();
      assert.equal(answer.message, `Redid ${forward.label}.`, where);
      past.push({ state: now, id: forward.id, label: forward.label });
      now = forward.state;
      assert.deepEqual(stored(service), now, `${where}: redo of ${forward.label}`);
    } else if (roll < 0.96) {
      // Back to a point: every change after a chosen one, in one step.
      if (past.length < 2) continue;
      const keep = r.int(past.length - 1) + 1; // changes kept done, at least one
      const to = past[keep - 1].id;
      const answer = service.apply('undo', { to }, '');
      while (past.length > keep) {
        const back = past.pop();
        future.push({ state: now, label: back.label, id: back.id });
        now = back.state;
      }
      assert.deepEqual(stored(service), now, `${where}: back to change ${to}`);
      assert.ok(answer.done.changes >= 1, where);
    } else {
      box.restart();
      assert.deepEqual(stored(box.service), now, `${where}: a restart keeps the workspace`);
      const journal = box.service.changeJournal();
      assert.equal(journal.reach.undo, past.length, `${where}: and how far Undo reaches`);
      assert.equal(journal.reach.redo, future.length, `${where}: and what Redo can do again`);
    }
    // What is held is listed in the order of the change that set it until the next read; its order is not compared.
    const inOrder = (ws) => ({ ...ws, holdings: [...ws.holdings].sort((a, b) => (a.item < b.item ? -1 : 1)) });
    assert.deepEqual(inOrder(box.service.ws), inOrder(box.service.db.loadWorkspace()), `${where}: the workspace held in memory is the stored one`);
    if (step % 50 === 49) {
      const { kept, fromLog } = ledgerAgainstLog(box.service);
      assert.deepEqual(kept, fromLog, `${where}: the returns' sums are the log's`);
    }
  }
  assert.deepEqual([...kinds].sort(), [...new Set(CHANGES.map(([name]) => name))].sort(), 'the walk made every kind of change');
  // Undo all the way back, then Redo all the way forward.
  const end = now;
  const done = past.length;
  while (past.length) {
    box.service.apply('undo', {}, '');
    now = past.pop().state;
    assert.deepEqual(stored(box.service), now);
  }
  assert.throws(() => box.service.apply('undo', {}, ''), /There is nothing to undo/);
  for (let i = 0; i < done; i += 1) box.service.apply('redo', {}, '');
  assert.deepEqual(stored(box.service), end, 'redone to where the walk ended');
});

test('the journal keeps the last changes within its bound and says how far back Undo reaches', (t) => {
  const box = workspace(t);
  const service = box.service;
  for (let i = 0; i < KEEP_CHANGES + 5; i += 1) service.apply('prices', { prices: { driftsand: ((100 + i) / 100).toFixed(2) } }, '');
  const journal = service.changeJournal();
  assert.equal(journal.changes.length, KEEP_CHANGES, 'the oldest leave first');
  assert.equal(journal.dropped, 5, 'and the journal says how many left');
  assert.deepEqual(journal.reach.limit.changes, KEEP_CHANGES);
  assert.equal(journal.reach.undo, KEEP_CHANGES);
  assert.equal(journal.reach.oldest.id, journal.changes[journal.changes.length - 1].id);
  const res = service.apply('undo', { to: journal.reach.oldest.id }, '');
  assert.equal(res.done.changes, KEEP_CHANGES - 1);
  assert.equal(service.ws.items.find((i) => i.id === 'driftsand').price, 1.05, 'back to the oldest change kept');
  assert.equal(service.changeJournal().reach.redo, KEEP_CHANGES - 1);
  assert.throws(() => service.apply('undo', { to: 1 }, ''), /There is no change 1 in the journal/, 'a change that left it');
  assert.throws(() => service.apply('undo', { to: 'x' }, ''), /"to" must be the id of a change/);
  // A new change drops what could be redone, and the rows it kept.
  service.apply('holdings', { holdings: { driftsand: 3 } }, '');
  assert.equal(service.changeJournal().reach.redo, 0);
  assert.equal(service.overview('').redo, null);
  assert.throws(() => service.apply('redo', {}, ''), /There is nothing to redo/);
});

test('a change Undo cannot take back stops it there, and the journal before it goes', (t) => {
  const box = workspace(t);
  const service = box.service;
  service.apply('prices', { prices: { driftsand: '5' } }, '');
  service.setup({ start: 'empty' }, '');
  service.apply('items/add', { name: 'After', price: '1' }, '');
  service.apply('undo', {}, '');
  assert.match(service.overview('').undo.refusal, /restore state\/.* from Settings/);
  assert.throws(() => service.apply('undo', {}, ''), /Undo .*restore state/);
  const journal = service.changeJournal();
  assert.deepEqual(journal.changes.map((c) => [c.undone, Boolean(c.refusal)]), [[true, false], [false, true]], 'nothing older is kept');
  assert.equal(journal.reach.undo, 0);
});

// A child that makes a fixed run of changes, undos and redos and is killed at its nth statement.
const SCRIPT = [
  ['prices', { prices: { driftsand: '7' } }],
  ['import', { text: `${HEAD}\n2025-01-02,buy,Driftsand,5,2,0\n2025-01-03,sell,Kelp Oil,1,4,0\n` }],
  ['transactions/remove-many', { filters: { item: 'driftsand' }, count: 1 }],
  ['undo', {}],
  ['items/add', { name: 'Crash Item', price: '2' }],
  ['undo', {}],
  ['undo', {}],
  ['redo', {}],
  ['holdings', { holdings: { 'kelp-oil': 9 } }],
  ['undo', {}],
  ['redo', {}],
];

function runScript(folder, dieAt) {
  return spawnSync(
    process.execPath,
    [
      '-e',
      `const { StatementSync } = require('node:sqlite');
       const { Store } = require(${JSON.stringify(require.resolve('../../lib/backups/state-folder.cjs'))});
       const { WorkspaceService } = require(${JSON.stringify(require.resolve('../../lib/engine.cjs'))});
       const service = new WorkspaceService({ store: new Store(${JSON.stringify(path.join(folder, 'state'))}), hosts: {} });
       service.start();
       service.returns();
       let n = 0;
       for (const name of ['run', 'get', 'all']) {
         const call = StatementSync.prototype[name];
         StatementSync.prototype[name] = function (...args) {
           if (++n === ${dieAt}) process.kill(process.pid, 'SIGKILL');
           return call.apply(this, args);
         };
       }
       for (const [name, input] of ${JSON.stringify(SCRIPT)}) {
         if (name === 'import') service.importRows(input, '');
         else service.apply(name, input, '');
       }
       process.stdout.write(String(n));
       process.kill(process.pid, 'SIGKILL');`,
    ],
    { encoding: 'utf8' },
  );
}

test('killed at any moment of changes, undos and redos, the journal matches the workspace it opens on', (t) => {
  // The states after each step of the script, and Undo's and Redo's labels there, from a run that is not killed.
  // Every run starts from a copy of one workspace; the times the runs stamp are left out.
  const base = workspace(t);
  base.service.close();
  base.service = null;
  const copyOfBase = (folder) => fs.cpSync(path.join(base.folder, 'state'), path.join(folder, 'state'), { recursive: true });
  const timeless = (service) => {
    const state = stored(service);
    return JSON.stringify({ ...state, history: state.history.map(({ at, ...row }) => row), imports: state.imports.map(({ at, ...row }) => row) });
  };
  const reference = workspace(t);
  reference.service.close();
  fs.rmSync(path.join(reference.folder, 'state'), { recursive: true, force: true });
  copyOfBase(reference.folder);
  reference.open();
  reference.service.returns();
  const states = [{ state: timeless(reference.service), undo: null, redo: null }];
  for (const [name, input] of SCRIPT) {
    if (name === 'import') reference.service.importRows(input, '');
    else reference.service.apply(name, input, '');
    const { undo, redo } = reference.service.overview('');
    states.push({ state: timeless(reference.service), undo: undo && undo.label, redo: redo && redo.label });
  }
  const counting = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-journal-count-'));
  t.after(() => fs.rmSync(counting, { recursive: true, force: true }));
  copyOfBase(counting);
  const whole = runScript(counting, 0);
  const statements = Number(whole.stdout);
  assert.ok(statements > 100, whole.stderr);
  const r = random(9);
  for (let i = 0; i < 8; i += 1) {
    const dieAt = 1 + r.int(statements);
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-journal-kill-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    copyOfBase(folder);
    const child = runScript(folder, dieAt);
    assert.equal(child.signal, 'SIGKILL', child.stderr);
    const service = new WorkspaceService({ store: new Store(path.join(folder, 'state')), hosts: DEFAULT_HOSTS });
    service.start();
    try {
      const now = stored(service);
      const { undo, redo } = service.overview('');
      const at = states.findIndex((s) => s.state === timeless(service) && s.undo === (undo && undo.label) && s.redo === (redo && redo.label));
      assert.ok(at >= 0, `killed at statement ${dieAt}: the workspace and its journal are those after one of the steps`);
      // From there Undo leads back, and Redo forward, as they did in the run that was not killed.
      if (undo) {
        service.apply('undo', {}, '');
        service.apply('redo', {}, '');
        assert.deepEqual(stored(service), now, `killed at statement ${dieAt}: undone and redone`);
      }
      const { kept, fromLog } = ledgerAgainstLog(Object.assign(service, { folder }));
      assert.deepEqual(kept, fromLog, `killed at statement ${dieAt}: the returns' sums are the log's`);
    } finally {
      service.close();
    }
  }
});
