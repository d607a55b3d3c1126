'use strict';
// Databases beside the live one: a kept file's checked copy, a database being
// built for a restore or a salvage, and the rename that puts a built one in
// the live one's place, whole or not at all.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { ValidationError } = require('../rules/validate.cjs');
const { WorkspaceDb, UnusableDatabase, WorkspaceUnavailable } = require('../store/rows.cjs');
const { DB_SUFFIXES, syncFolder, syncFile } = require('./files.cjs');

// The live database while a restore puts another in its place (replaceDatabase).
const REPLACED_FILE = /^workspace\.replaced-[0-9a-f]{12}\.db$/;
// The live database while another takes its place, to be kept as workspace.backup-<time>.db after.
const ASIDE_FILE = /^workspace\.aside-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z(?:-\d{1,3})?\.db$/;
const ASIDE_PART = '.aside-';
const BACKUP_PART = '.backup-';

/**
 * Copies a listed database (with its write-ahead log, if one was kept with
 * it) beside the workspace, opens the copy, which checks it and brings its
 * schema up to date, and hands it to read(db); the file kept is never
 * written, and the copy is removed once read() returns. A file that cannot
 * be opened as a workspace is refused with a ValidationError.
 */
function withKeptCopy(store, name, read) {
  const source = path.join(store.dir, store.keptFile(name).name);
  const temp = tempDatabase(store);
  try {
    fs.copyFileSync(source, temp, fs.constants.COPYFILE_EXCL);
    if (fs.existsSync(`${source}-wal`)) fs.copyFileSync(`${source}-wal`, `${temp}-wal`, fs.constants.COPYFILE_EXCL);
    let db;
    try {
      db = new WorkspaceDb(temp);
    } catch (err) {
      if (err instanceof UnusableDatabase) throw new ValidationError(`state/${name} cannot be restored: ${err.message}.`);
      if (err instanceof WorkspaceUnavailable && err.kind === 'newer') {
        throw new ValidationError(`state/${name} cannot be restored: it was written by a newer version of Tessarine (${err.detail}).`);
      }
      throw err;
    }
    try {
      if (!db.initialised) throw new ValidationError(`state/${name} cannot be restored: it holds no workspace.`);
      return read(db);
    } finally {
      db.close();
    }
  } finally {
    for (const suffix of DB_SUFFIXES) fs.rmSync(`${temp}${suffix}`, { force: true });
  }
}

// A new name for a database being built or checked beside the workspace; a leftover is removed at start.
function tempDatabase(store) {
  return path.join(store.dir, `workspace.restoring-${crypto.randomBytes(6).toString('hex')}.db`);
}

// Helper threads SQLite may sort with while a new database's indexes are built.
const BUILD_THREADS = 4;

/**
 * A new database of our own schema beside the workspace, filled by fill(db) and closed (its log
 * folded in, on disk): the path, for replaceDatabase. Nothing is left behind when fill throws.
 */
function newDatabase(store, fill) {
  const temp = tempDatabase(store);
  try {
    // A large page cache: its indexes are built in one sort each (rows.cjs, replaceAll).
    const db = new WorkspaceDb(temp, { cacheMiB: 64 });
    try {
      // Nobody else reads this file, and it is thrown away if the build stops: it is written once,
      // without a write-ahead log to copy it through or a sync per commit, and synced when
      // done. It is back in WAL mode before it is closed, as a workspace database is opened.
      db.db.exec('PRAGMA journal_mode = MEMORY');
      db.db.exec('PRAGMA synchronous = OFF');
      // The log's indexes are each one sort of every trade: helper threads take a third off the
      // build (24 s instead of 38 s at ten million trades), as for the migrations that build them.
      db.db.exec(`PRAGMA threads = ${BUILD_THREADS}`);
      fill(db);
      db.db.exec('PRAGMA journal_mode = WAL');
    } finally {
      db.close();
    }
    syncFile(temp);
    return temp;
  } catch (err) {
    for (const suffix of DB_SUFFIXES) fs.rmSync(`${temp}${suffix}`, { force: true });
    throw err;
  }
}

/**
 * Puts a database we built (backups/carry.cjs) in place of the workspace database and opens it,
 * with what building it read last (loaded: its firstLoad; see rebuiltFrom) rather than reading it
 * again here, where the page waits.
 * The live file steps aside under a name of its own until the new one is in place and opens; if
 * anything fails before then, it is put back and opened again, and the error is thrown. A start
 * after a crash in between finds it (finishReplacing).
 */
function replaceDatabase(store, fresh, loaded, { keepAs = null } = {}) {
  const aside = path.join(store.dir, keepAs ? keepAs.replace(BACKUP_PART, ASIDE_PART) : `workspace.replaced-${crypto.randomBytes(6).toString('hex')}.db`);
  store.db.close();
  try {
    for (const suffix of DB_SUFFIXES) {
      if (fs.existsSync(`${store.dbFile}${suffix}`)) fs.renameSync(`${store.dbFile}${suffix}`, `${aside}${suffix}`);
    }
    fs.renameSync(fresh, store.dbFile);
    syncFolder(store.dir);
    // Written and checked row by row just now: its pages are left to the background check.
    const firstLoad = loaded && { ws: JSON.parse(loaded.json), transactions: loaded.transactions };
    store.db = new WorkspaceDb(store.dbFile, { busyTimeoutMs: store.busyTimeoutMs, checkNow: false, loaded: firstLoad });
  } catch (err) {
    store.db = null;
    for (const suffix of DB_SUFFIXES) {
      fs.rmSync(`${store.dbFile}${suffix}`, { force: true });
      if (fs.existsSync(`${aside}${suffix}`)) fs.renameSync(`${aside}${suffix}`, `${store.dbFile}${suffix}`);
    }
    syncFolder(store.dir);
    store.db = new WorkspaceDb(store.dbFile, { busyTimeoutMs: store.busyTimeoutMs });
    throw err;
  } finally {
    for (const suffix of DB_SUFFIXES) fs.rmSync(`${fresh}${suffix}`, { force: true });
  }
  if (keepAs) {
    keepAside(store, path.basename(aside));
    return store.db;
  }
  // The file stepped aside is as large as the workspace: removing it takes a while, so it is
  // removed beside the event loop (if the engine stops first, the next start removes it).
  for (const suffix of DB_SUFFIXES) {
    fs.rm(`${aside}${suffix}`, { force: true }, (err) => {
      if (err) store.log(`could not remove ${path.basename(aside)}${suffix}: ${err.message}`);
    });
  }
  return store.db;
}

// The live file stood aside to be kept (keepAs) becomes that backup: the file with its
// write-ahead log, as a reader still open may have left one; the index of the log goes.
function keepAside(store, name) {
  const aside = path.join(store.dir, name);
  const backup = path.join(store.dir, name.replace(ASIDE_PART, BACKUP_PART));
  if (fs.existsSync(`${aside}-wal`)) fs.renameSync(`${aside}-wal`, `${backup}-wal`);
  fs.renameSync(aside, backup);
  for (const suffix of ['-shm', '-journal']) fs.rmSync(`${aside}${suffix}`, { force: true });
  syncFolder(store.dir);
}

// A restore or first-run choice that was stopped while the live database stood aside: with no
// workspace.db it is put back; with one, the new file was in place, and the old one is either
// kept as the backup it was to become or not needed.
function finishReplacing(store) {
  for (const name of fs.readdirSync(store.dir).filter((n) => ASIDE_FILE.test(n))) {
    if (fs.existsSync(store.dbFile)) {
      keepAside(store, name);
      store.log(`the first-run choice was stopped part-way; the workspace before it is kept as ${name.replace(ASIDE_PART, BACKUP_PART)}`);
    } else {
      for (const suffix of DB_SUFFIXES) {
        const from = path.join(store.dir, `${name}${suffix}`);
        if (fs.existsSync(from)) fs.renameSync(from, `${store.dbFile}${suffix}`);
      }
      syncFolder(store.dir);
      store.log('the first-run choice was stopped part-way; the workspace as it was before is back in place');
    }
  }
  const replaced = fs.readdirSync(store.dir).filter((name) => REPLACED_FILE.test(name));
  for (const name of replaced) {
    const aside = path.join(store.dir, name);
    if (!fs.existsSync(store.dbFile)) {
      for (const suffix of DB_SUFFIXES) {
        if (fs.existsSync(`${aside}${suffix}`)) fs.renameSync(`${aside}${suffix}`, `${store.dbFile}${suffix}`);
      }
      store.log(`a restore was stopped part-way; the workspace as it was before is back in place`);
    } else {
      for (const suffix of DB_SUFFIXES) fs.rmSync(`${aside}${suffix}`, { force: true });
    }
  }
  if (replaced.length) syncFolder(store.dir);
}

module.exports = { withKeptCopy, tempDatabase, newDatabase, replaceDatabase, finishReplacing };
