'use strict';
// The workspace database: one SQLite file, state/workspace.db, opened,
// checked and brought up to the current schema (schema.cjs). Statements are
// prepared with bound parameters only; those built from fixed fragments are
// prepared once per connection (cached) by the code that owns them.

const fs = require('node:fs');
const { DatabaseSync } = require('./sqlite.cjs');
const { MIGRATIONS, SCHEMA_VERSION } = require('./schema.cjs');

const DIRECTIONS = { asc: 'ASC', desc: 'DESC' };

/** The database file cannot be used: corrupt, not a database, or newer than this engine. */
class UnusableDatabase extends Error {}

// A WHERE clause built from fixed fragments, with the values bound.
function conditions() {
  const where = [];
  const params = [];
  return { where, params, add: (clause, value) => where.push(clause) && params.push(value) };
}

class Database {
  /**
   * Opens (creating if needed) and migrates; throws UnusableDatabase for a file it cannot use.
   * fullCheck: check every page of the file (PRAGMA quick_check); otherwise the log's table is
   * left out (see checkFile).
   */
  constructor(file, { fullCheck = true } = {}) {
    this.file = file;
    try {
      this.db = new DatabaseSync(file);
    } catch (err) {
      throw new UnusableDatabase(`it could not be opened (${err.message})`);
    }
    try {
      this.db.exec('PRAGMA busy_timeout = 5000');
      this.checkFile(fullCheck);
      // Checked before anything writes to the file: one we set aside stays as it was.
      const version = this.db.prepare('PRAGMA user_version').get().user_version;
      if (version > SCHEMA_VERSION) {
        throw new UnusableDatabase(`it was written by a newer version of Tessarine (schema ${version})`);
      }
      this.db.exec('PRAGMA journal_mode = WAL');
      // A commit is on disk before the change is answered as saved.
      this.db.exec('PRAGMA synchronous = FULL');
      this.db.exec('PRAGMA foreign_keys = ON');
      this.migrate();
    } catch (err) {
      this.db.close();
      if (err instanceof UnusableDatabase) throw err;
      throw new UnusableDatabase(`it is not a workspace database Tessarine can read (${err.message})`);
    }
    this.statements = new Map();
  }

  // The whole check reads every page, so its time grows with the log. The
  // quick one reads everything but the transactions table and its indexes
  // (the bulk of a large file), checks the file is as long as its header
  // says, and walks the log's date index from both ends; the live workspace runs
  // the whole check in the background after start (see integrity.cjs).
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
      const tables = this.db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name <> 'transactions'").all();
      // Table names come from the file's own schema, quoted as identifiers.
      for (const { name } of tables) run(`PRAGMA quick_check("${name.replaceAll('"', '""')}")`);
      if (tables.length) {
        this.db.prepare('SELECT id FROM transactions ORDER BY date, id LIMIT 1').all();
        this.db.prepare('SELECT id FROM transactions ORDER BY date DESC, id DESC LIMIT 1').all();
      }
    }
    if (problems.length) throw new UnusableDatabase(`it is damaged (${String(problems[0]).slice(0, 120)})`);
  }

  migrate() {
    const version = this.db.prepare('PRAGMA user_version').get().user_version;
    for (let v = version; v < SCHEMA_VERSION; v += 1) {
      this.transaction(() => {
        if (typeof MIGRATIONS[v] === 'function') MIGRATIONS[v](this.db);
        else this.db.exec(MIGRATIONS[v]);
        // user_version takes no bound parameter; v is our own loop counter.
        this.db.exec(`PRAGMA user_version = ${v + 1}`);
      });
    }
  }

  /** Runs fn inside one transaction: all of it is kept, or none of it. */
  transaction(fn) {
    this.db.exec('BEGIN IMMEDIATE');
    try {
      const result = fn();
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

module.exports = { Database, UnusableDatabase, DIRECTIONS, conditions };
