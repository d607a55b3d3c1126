'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store, StartupError } = require('../lib/store.cjs');
const { sampleWorkspace } = require('../lib/sample.cjs');
const { setPrices } = require('../lib/workspace.cjs');

function stateDir(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-store-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return path.join(root, 'state');
}

test('a missing file is a first run', (t) => {
  const store = new Store(stateDir(t));
  assert.deepEqual(store.load(), { workspace: null, firstRun: true, setAside: null });
  assert.ok(fs.statSync(store.dir).isDirectory(), 'the state folder is created');
});

test('save and load round trip', (t) => {
  const dir = stateDir(t);
  const changed = setPrices(sampleWorkspace(), { prices: { 'kelp-oil': '4.05' } }).workspace;
  const writer = new Store(dir);
  writer.load();
  writer.save(changed);

  const reader = new Store(dir);
  const loaded = reader.load();
  assert.equal(loaded.firstRun, false);
  assert.deepEqual(loaded.workspace, changed);
  assert.equal(reader.savedAt, writer.savedAt);
  assert.deepEqual(fs.readdirSync(dir), ['workspace.json'], 'no temporary files are left behind');
});

test('a failed save keeps the previous file and leaves no temporary file', (t) => {
  const dir = stateDir(t);
  const store = new Store(dir);
  store.load();
  store.save(sampleWorkspace());
  const before = fs.readFileSync(path.join(dir, 'workspace.json'), 'utf8');

  const rename = fs.renameSync;
  fs.renameSync = () => {
    throw Object.assign(new Error('disk on fire'), { code: 'EIO' });
  };
  try {
    const changed = setPrices(sampleWorkspace(), { prices: { driftsand: 99 } }).workspace;
    assert.throws(() => store.save(changed), /disk on fire/);
  } finally {
    fs.renameSync = rename;
  }
  assert.equal(fs.readFileSync(path.join(dir, 'workspace.json'), 'utf8'), before);
  assert.deepEqual(fs.readdirSync(dir), ['workspace.json']);
});

test('an unusable workspace file is kept aside, never overwritten', async (t) => {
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
    'a negative price': [
      JSON.stringify({ ...valid, items: valid.items.map((it, i) => (i === 0 ? { ...it, price: -1 } : it)) }),
      /cannot be negative/,
    ],
  };
  for (const [name, [content, reason]] of Object.entries(cases)) {
    await t.test(name, (tt) => {
      const dir = stateDir(tt);
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'workspace.json'), content);
      const logged = [];
      const result = new Store(dir, (m) => logged.push(m)).load();

      assert.equal(result.workspace, null);
      assert.match(result.setAside.reason, reason);
      assert.match(result.setAside.name, /^workspace\.corrupt-\d{4}-\d{2}-\d{2}T[\d-]+Z(-\d+)?\.json$/);
      assert.equal(fs.readFileSync(path.join(dir, result.setAside.name), 'utf8'), content, 'kept byte for byte');
      assert.equal(fs.existsSync(path.join(dir, 'workspace.json')), false);
      assert.equal(logged.length, 1);
    });
  }
});

test('a folder where the workspace file should be is also set aside', (t) => {
  const dir = stateDir(t);
  fs.mkdirSync(path.join(dir, 'workspace.json'), { recursive: true });
  const result = new Store(dir).load();
  assert.match(result.setAside.reason, /not a regular file/);
  assert.ok(fs.statSync(path.join(dir, result.setAside.name)).isDirectory());
});

test('leftovers of an interrupted save are cleared, other files are not', (t) => {
  const dir = stateDir(t);
  fs.mkdirSync(dir);
  const keep = ['desktop.log', 'desktop-status.json', 'workspace.corrupt-2025-01-01T00-00-00-000Z.json'];
  for (const name of keep) fs.writeFileSync(path.join(dir, name), 'x');
  fs.writeFileSync(path.join(dir, 'workspace.json.tmp-123-0123456789ab'), '{"half');
  new Store(dir).load();
  assert.deepEqual(fs.readdirSync(dir).sort(), keep.sort());
});

test('a state folder that cannot exist stops the start with a clear reason', (t) => {
  const dir = stateDir(t);
  fs.writeFileSync(dir, 'a file, not a folder');
  assert.throws(() => new Store(dir).load(), (err) => err instanceof StartupError && /could not open its state folder/.test(err.message));
});
