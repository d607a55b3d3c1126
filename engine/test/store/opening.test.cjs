'use strict';
// Opening a workspace the machine will not let us use now: it is left exactly as it is, nothing is
// written beside it, and the engine says what to do instead of serving the sample.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');
const { WorkspaceUnavailable, unavailableFrom } = require('../../lib/store/database.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { MIGRATIONS } = require('../../lib/store/schema.cjs');

function stateDir(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-opening-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const dir = path.join(root, 'state');
  fs.mkdirSync(dir);
  return dir;
}

// A workspace written and closed cleanly, as a previous run leaves it.
function savedWorkspace(dir) {
  const store = new Store(dir);
  store.open();
  store.close();
  return path.join(dir, 'workspace.db');
}

// Every file of the folder with its bytes: what "left exactly as it is" is checked against.
const snapshot = (dir) => Object.fromEntries(fs.readdirSync(dir).sort().map((name) => [name, fs.readFileSync(path.join(dir, name))]));

// A small file system of its own (a tmpfs, mounted as root); null where this machine does not allow it.
function smallDisk(t, size) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-disk-'));
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir]).status !== 0) {
    fs.rmdirSync(dir);
    return null;
  }
  t.after(() => {
    spawnSync('umount', [dir]);
    fs.rmdirSync(dir);
  });
  return dir;
}

test('a workspace that cannot be used now is left untouched and the reason says what to do', async (t) => {
  const cases = [
    {
      name: 'held by another program',
      kind: 'busy',
      advice: /in use by another program.*press Retry/,
      make: (tt, dir) => {
        const file = savedWorkspace(dir);
        // A program that keeps the file locked, as a backup or sync tool may.
        const other = new DatabaseSync(file);
        other.exec('PRAGMA locking_mode = EXCLUSIVE');
        other.exec("UPDATE settings SET value = value WHERE key = 'created'");
        tt.after(() => other.close());
      },
    },
    {
      name: 'written by a newer version',
      kind: 'newer',
      advice: /newer version of Tessarine \(schema 99; this version reads up to \d+\)\. Open it with that version/,
      make: (tt, dir) => {
        const db = new DatabaseSync(savedWorkspace(dir));
        db.exec('PRAGMA user_version = 99');
        db.close();
      },
    },
    {
      name: 'on a read-only disk',
      kind: 'read-only',
      advice: /cannot write to your workspace.*read-only.*press Retry/,
      make: (tt) => {
        const disk = smallDisk(tt, '4m');
        if (!disk) return 'mounting a file system is not allowed here';
        savedWorkspace(disk);
        spawnSync('mount', ['-o', 'remount,ro', disk]);
        return disk;
      },
    },
    {
      name: 'on a full disk, needing a migration',
      kind: 'full',
      advice: /disk that holds your workspace is full.*Free some space.*press Retry/,
      make: (tt, dir) => {
        // A first-schema file with a log to index: the migrations need room the disk does not have.
        const db = new DatabaseSync(path.join(dir, 'workspace.db'));
        db.exec(MIGRATIONS[0]);
        db.exec("INSERT INTO items VALUES ('ore', 'Ore', 'ore', 100)");
        const add = db.prepare("INSERT INTO transactions VALUES (?, '2025-01-01', 'buy', 'ore', 1, 100, 0)");
        db.exec('BEGIN');
        for (let id = 1; id <= 2000; id += 1) add.run(id);
        db.exec('COMMIT');
        db.exec("INSERT INTO settings VALUES ('created', '2025-01-01T00:00:00Z')");
        db.exec('PRAGMA user_version = 1');
        db.close();
        const disk = smallDisk(tt, '256k');
        if (!disk) return 'mounting a file system is not allowed here';
        fs.copyFileSync(path.join(dir, 'workspace.db'), path.join(disk, 'workspace.db'));
        try {
          for (;;) fs.appendFileSync(path.join(disk, 'filler'), Buffer.alloc(1024));
        } catch {
          // the disk is full now
        }
        return disk;
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, (tt) => {
      let dir = stateDir(tt);
      const made = c.make(tt, dir);
      if (typeof made === 'string' && !made.startsWith('/')) return tt.skip(made);
      if (made) dir = made;
      const before = snapshot(dir);
      const store = new Store(dir, () => {}, { busyTimeoutMs: 50 });
      let err;
      try {
        store.open();
      } catch (caught) {
        err = caught;
      } finally {
        store.close();
      }
      assert.ok(err instanceof WorkspaceUnavailable, `refused as unavailable, not damaged: ${err && err.message}`);
      assert.equal(err.kind, c.kind);
      assert.match(err.message, c.advice);
      assert.deepEqual(snapshot(dir), before, 'no byte written, nothing set aside, no sample beside it');
      return undefined;
    });
  }
});

test('what SQLite and the system report is read as damage only when it is', () => {
  const cases = [
    [{ errcode: 5 }, 'busy'],
    [{ errcode: 261 }, 'busy'], // SQLITE_BUSY_RECOVERY
    [{ errcode: 8 }, 'read-only'],
    [{ errcode: 13 }, 'full'],
    [{ errcode: 10 }, 'unreadable'],
    [{ code: 'ENOSPC' }, 'full'],
    [{ code: 'EROFS' }, 'read-only'],
    [{ code: 'EBUSY' }, 'busy'],
    [{ errcode: 11 }, null], // SQLITE_CORRUPT
    [{ errcode: 26 }, null], // SQLITE_NOTADB
    [{ errcode: 1 }, null], // an error in our own statement against a file that is not our schema
  ];
  for (const [error, kind] of cases) {
    const read = unavailableFrom(Object.assign(new Error('reported'), error));
    assert.equal(read && read.kind, kind, JSON.stringify(error));
  }
});

test('a newer file is left alone by every way in, the restore of a copy included', (t) => {
  const dir = stateDir(t);
  const file = savedWorkspace(dir);
  const db = new DatabaseSync(file);
  db.exec('PRAGMA user_version = 99');
  db.close();
  const before = fs.readFileSync(file);
  assert.throws(() => new WorkspaceDb(file), (err) => err instanceof WorkspaceUnavailable && err.kind === 'newer');
  assert.deepEqual(fs.readFileSync(file), before);
  assert.deepEqual(fs.readdirSync(dir), ['workspace.db']);
});

test('a change that meets a full disk keeps nothing and says what to do', (t) => {
  const disk = smallDisk(t, '1m');
  if (!disk) return t.skip('mounting a file system is not allowed here');
  const { WorkspaceService } = require('../../lib/engine.cjs');
  const service = new WorkspaceService({ store: new Store(path.join(disk, 'state')), hosts: {} });
  service.start();
  try {
    changeOnAFullDisk(service, disk);
  } finally {
    service.close();
  }
  return undefined;
});

test('a restore that meets a full disk says so and leaves nothing behind', (t) => {
  const disk = smallDisk(t, '4m');
  if (!disk) return t.skip('mounting a file system is not allowed here');
  const { WorkspaceService } = require('../../lib/engine.cjs');
  const state = path.join(disk, 'state');
  const service = new WorkspaceService({ store: new Store(state), hosts: {} });
  service.start();
  try {
    const name = 'workspace.backup-2025-03-01T10-00-00-000Z.db';
    service.store.snapshot(name);
    const files = fs.readdirSync(state).sort();
    try {
      for (;;) fs.appendFileSync(path.join(disk, 'filler'), Buffer.alloc(1024));
    } catch {
      // the disk is full now
    }
    let refused = null;
    try {
      service.restore({ name }, '');
    } catch (err) {
      refused = err;
    }
    assert.ok(refused, 'the restore was refused');
    assert.equal(refused.status, 507);
    assert.match(refused.message, /Nothing was changed\. The disk is full; free some space, then try again\./);
    assert.deepEqual(fs.readdirSync(state).sort(), files, 'no copy or backup left behind');
  } finally {
    service.close();
  }
  return undefined;
});

function changeOnAFullDisk(service, disk) {
  try {
    for (;;) fs.appendFileSync(path.join(disk, 'filler'), Buffer.alloc(1024));
  } catch {
    // the disk is full now
  }
  const before = service.db.loadWorkspace();
  let refused;
  try {
    // Enough rows that the log needs new pages.
    for (let i = 0; i < 50; i += 1) service.apply('items/add', { name: `Filler ${i} ${'x'.repeat(60)}`, price: '1' }, '');
  } catch (err) {
    refused = err;
  }
  assert.ok(refused, 'a change was refused');
  assert.match(refused.message, /Nothing was changed\. The disk is full; free some space, then try again\./);
  const kept = service.db.loadWorkspace();
  assert.equal(kept.items.length, service.ws.items.length, 'memory and disk agree');
  assert.ok(kept.items.length >= before.items.length);
}
