'use strict';
// The workspace database: one SQLite file, state/workspace.db, opened,
// checked and brought up to the current schema (schema.cjs). Statements are
// prepared with bound parameters only; those built from fixed fragments are
// prepared once per connection (cached) by the code that owns them.

const fs = require('node:fs');
const path = require('node:path');
const { DatabaseSync } = require('./sqlite.cjs');
const { MIGRATIONS, SCHEMA_VERSION, QUICK_MIGRATIONS } = require('./schema.cjs');

const DIRECTIONS = { asc: 'ASC', desc: 'DESC' };

/** The database file is damaged: not a database, pages that do not read, or not our schema. */
class UnusableDatabase extends Error {}

// What each kind asks of the user. The file is never touched while it stands.
const UNAVAILABLE = {
  busy: (detail) =>
    `Your workspace is in use by another program (${detail}): a backup or sync tool, say, or another copy of ` +
    'Tessarine. Close that program, then press Retry.',
  full: (detail) => `The disk that holds your workspace is full (${detail}). Free some space on it, then press Retry.`,
  'read-only': (detail) =>
    `Tessarine cannot write to your workspace (${detail}): the disk or folder is read-only. Move the Tessarine ` +
    'folder to a place you can write to, or make it writable, then press Retry.',
  unreadable: (detail) => `The disk reported an error while reading your workspace (${detail}). Check the disk, then press Retry.`,
  newer: (detail) =>
    `Your workspace was saved by a newer version of Tessarine (${detail}). Open it with that version; this one ` +
    'leaves the file as it is.',
};

/**
 * The file is sound and of an earlier schema, and its upgrade holds a migration that grows with the
 * log (schema.cjs, QUICK_MIGRATIONS): it is left for upgradeFile(), beside the start. from: the
 * schema it is at (the quick migrations before that one applied).
 */
class UpgradeNeeded extends Error {
  constructor(from) {
    super(`the workspace is at schema ${from} and is upgraded to ${SCHEMA_VERSION} beside the start`);
    this.from = from;
  }
}

/**
 * The file may well be sound but cannot be used now: another program holds it, the disk is full or
 * read-only or failed to read, or a newer Tessarine wrote it. It is left exactly as it is; kind is
 * 'busy', 'full', 'read-only', 'unreadable' or 'newer', and the message says what to do.
 */
class WorkspaceUnavailable extends Error {
  constructor(kind, detail) {
    super(UNAVAILABLE[kind](detail));
    this.kind = kind;
    this.detail = detail;
  }
}

// SQLite's primary result codes and the system's error codes that say the file is not at fault.
const SQLITE_KINDS = new Map([
  [5, 'busy'], // SQLITE_BUSY
  [6, 'busy'], // SQLITE_LOCKED
  [8, 'read-only'], // SQLITE_READONLY
  [10, 'unreadable'], // SQLITE_IOERR
  [13, 'full'], // SQLITE_FULL
  [14, 'unreadable'], // SQLITE_CANTOPEN
  [15, 'busy'], // SQLITE_PROTOCOL: a lock that kept changing
]);
const SYSTEM_KINDS = new Map([
  ['EBUSY', 'busy'],
  ['ENOSPC', 'full'],
  ['EDQUOT', 'full'],
  ['EROFS', 'read-only'],
  ['EACCES', 'read-only'],
  ['EPERM', 'read-only'],
  ['EIO', 'unreadable'],
]);

/**
 * The error as WorkspaceUnavailable when it says nothing against the file itself, else null.
 * file: the database, whose folder tells a read-only disk from one that failed to read.
 */
function unavailableFrom(err, file = null) {
  if (err instanceof WorkspaceUnavailable) return err;
  let kind = (typeof err.errcode === 'number' && SQLITE_KINDS.get(err.errcode & 0xff)) || SYSTEM_KINDS.get(err.code);
  if (kind === 'unreadable' && file && !writable(path.dirname(file))) kind = 'read-only';
  return kind ? new WorkspaceUnavailable(kind, err.errstr || err.code || err.message) : null;
}

function writable(dir) {
  try {
    fs.accessSync(dir, fs.constants.W_OK);
    return true;
  } catch {
    return false;
  }
}

// A WHERE clause built from fixed fragments, with the values bound.
function conditions() {
  const where = [];
  const params = [];
  return { where, params, add: (clause, value) => where.push(clause) && params.push(value) };
}

// Helper threads SQLite may use to sort while a migration builds an index.
const MIGRATION_THREADS = 4;

class Database {
  /**
   * Opens (creating if needed) and migrates. Throws WorkspaceUnavailable when the file cannot be
   * used now through no fault of its own (nothing has been written to it then), UnusableDatabase
   * when it is damaged. fullCheck: check every page of the file (PRAGMA quick_check); otherwise
   * the log's table is left out (see checkFile). busyTimeoutMs: how long to wait for another
   * program's lock. joined: a second connection to a file this engine has open already (checked
   * and migrated then), for long work in a worker; cacheMiB: its page cache, when it is to be
   * larger than SQLite's 2 MiB (inserting into a large log's indexes). checkNow: false for a file
   * this engine has just built, whose every page the background check reads next (restore.cjs).
   * readOnly: a joined connection that only reads (a page of the log read off the event loop).
   * upgradeLater: an upgrade that holds a migration growing with the log is not run here, and
   * UpgradeNeeded is thrown once the quick migrations before it are (the connection closed).
   * migrateNow: false leaves every migration to the caller (upgradeFile).
   */
  constructor(
    file,
    { fullCheck = true, busyTimeoutMs = 5000, joined = false, cacheMiB = 0, checkNow = true, readOnly = false, upgradeLater = false, migrateNow = true } = {},
  ) {
    this.file = file;
    if (readOnly && !joined) throw new Error('a read-only connection joins a workspace that is open already');
    try {
      this.db = new DatabaseSync(file, { readOnly });
    } catch (err) {
      throw unavailableFrom(err, file) || new UnusableDatabase(`it could not be opened (${err.message})`);
    }
    try {
      this.db.exec(`PRAGMA busy_timeout = ${Math.trunc(busyTimeoutMs)}`);
      // Checked before anything writes to the file or reads its pages: a newer file stays as it was.
      const version = this.db.prepare('PRAGMA user_version').get().user_version;
      if (version > SCHEMA_VERSION) {
        throw new WorkspaceUnavailable('newer', `schema ${version}; this version reads up to ${SCHEMA_VERSION}`);
      }
      if (!joined && checkNow) this.checkFile(fullCheck);
      if (!readOnly) {
        this.db.exec('PRAGMA journal_mode = WAL');
        // A commit is on disk before the change is answered as saved.
        this.db.exec('PRAGMA synchronous = FULL');
        this.db.exec('PRAGMA foreign_keys = ON');
      }
      if (cacheMiB > 0) this.db.exec(`PRAGMA cache_size = ${-Math.trunc(cacheMiB * 1024)}`);
      if (joined) {
        if (version < SCHEMA_VERSION) throw new Error(`the workspace is at schema ${version}, not ${SCHEMA_VERSION}`);
      } else if (migrateNow) {
        const reached = this.migrate({ quickOnly: upgradeLater });
        if (reached < SCHEMA_VERSION) throw new UpgradeNeeded(reached);
      }
    } catch (err) {
      this.db.close();
      if (err instanceof UnusableDatabase || err instanceof UpgradeNeeded) throw err;
      throw unavailableFrom(err, file) || new UnusableDatabase(`it is not a workspace database Tessarine can read (${err.message})`);
    }
    this.statements = new Map();
  }

  // The whole check reads every page, so its time grows with the log. The
  // quick one reads everything but the transactions, price history and
  // returns' sums per day tables and their indexes (the bulk of a large file:
  // the history grows with the catalogue and with time, 400,000 points at
  // 20,000 items taking 90 ms to check; the sums per day grow with the log,
  // ten million rows taking 1.2 s; nothing at start reads them), checks the file is as long as its
  // header says, and walks the log's date index from both ends; the live
  // workspace runs the whole check in the background after start (see
  // integrity.cjs).
  checkFile(full) {
    const problems = [];
    const run = (sql) => {
      for (const row of this.db.prepare(sql).all()) if (row.quick_check !== 'ok') problems.push(row.quick_check);
    };
    if (full) {
      run('PRAGMA quick_check');
    } else {
      const { page_count: pages } = this.db.prepare('PRAGMA page_count').get();
      const { page_size: pageSize } = this.db.prepare('PRAGMA page_size').get();
      if (fs.statSync(this.file).size < pages * pageSize) problems.push('the file is shorter than its header says');
      const tables = this.db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT IN ('transactions', 'price_history', 'ledger_days')").all();
      // Table names come from the file's own schema, quoted as identifiers.
      for (const { name } of tables) run(`PRAGMA quick_check("${name.replaceAll('"', '""')}")`);
      if (tables.length) {
        this.db.prepare('SELECT id FROM transactions ORDER BY date, id LIMIT 1').all();
        this.db.prepare('SELECT id FROM transactions ORDER BY date DESC, id DESC LIMIT 1').all();
      }
    }
    if (problems.length) {
      // quick_check's report opens with a line naming the database; the first line after it says what.
      const first = String(problems[0]).split('\n').find((line) => line && !line.startsWith('***')) || 'unreadable pages';
      throw new UnusableDatabase(`it is damaged (${first.slice(0, 120)})`);
    }
  }

  /**
   * Applies the migrations the file lacks, each in a transaction of its own: a stop or a kill
   * leaves the file at the last whole one, and the next start goes on from there. quickOnly: stop
   * before the first migration that grows with the log (a new file, whose log is empty, takes them
   * all). progress(done, total) is called before each migration (and may throw to stop between
   * two). Answers the schema reached.
   */
  migrate({ quickOnly = false, progress = () => {} } = {}) {
    const version = this.db.prepare('PRAGMA user_version').get().user_version;
    if (version >= SCHEMA_VERSION) return version;
    // A migration that builds indexes over the log sorts every trade: helper threads halve it (four
    // index builds at ten million trades).
    this.db.exec(`PRAGMA threads = ${MIGRATION_THREADS}`);
    try {
      for (let v = version; v < SCHEMA_VERSION; v += 1) {
        if (quickOnly && version > 0 && !QUICK_MIGRATIONS.has(v + 1)) return v;
        progress(v - version, SCHEMA_VERSION - version);
        this.transaction(() => {
          if (typeof MIGRATIONS[v] === 'function') MIGRATIONS[v](this.db);
          else this.db.exec(MIGRATIONS[v]);
          // user_version takes no bound parameter; v is our own loop counter.
          this.db.exec(`PRAGMA user_version = ${v + 1}`);
        });
      }
    } finally {
      this.db.exec('PRAGMA threads = 0');
    }
    return SCHEMA_VERSION;
  }

  /** Runs fn inside one transaction: all of it is kept, or none of it. */
  transaction(fn) {
    this.db.exec('BEGIN IMMEDIATE');
    try {
      const result = fn();
      // Long work's point of no return (long-work.cjs): it may still throw, and roll back.
      if (this.beforeCommit) this.beforeCommit();
      this.db.exec('COMMIT');
      return result;
    } catch (err) {
      if (this.db.isTransaction) this.db.exec('ROLLBACK');
      throw err;
    }
  }

  setting(key) {
    const row = this.cached('SELECT value FROM settings WHERE key = ?').get(key);
    return row ? row.value : null;
  }

  setSetting(key, value) {
    this.cached('INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value').run(key, String(value));
  }

  /** True once a workspace was stored (by import, the sample or setup). */
  get initialised() {
    return this.setting('created') !== null;
  }

  // Statements built from fixed fragments (never from request text) are
  // prepared once and kept.
  cached(sql) {
    let statement = this.statements.get(sql);
    if (!statement) {
      statement = this.db.prepare(sql);
      this.statements.set(sql, statement);
    }
    return statement;
  }

  close() {
    if (this.db.isOpen) this.db.close();
  }
}

/**
 * Upgrades a workspace file of an earlier schema (UpgradeNeeded) on a connection of its own, the
 * file's only one meanwhile: the work of the engine's worker (engine-worker.cjs). progress(done,
 * total) as for migrate(). Throws what SQLite threw, or what progress threw.
 */
function upgradeFile(file, progress) {
  const db = new Database(file, { checkNow: false, migrateNow: false });
  try {
    db.migrate({ progress });
  } finally {
    db.close();
  }
}

module.exports = { Database, UnusableDatabase, UpgradeNeeded, WorkspaceUnavailable, unavailableFrom, upgradeFile, DIRECTIONS, conditions };
