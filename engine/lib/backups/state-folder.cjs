'use strict';
// The state folder: the workspace database (workspace.db), the JSON file
// earlier versions kept (workspace.json, imported once), and backups.
// A file that cannot be used is renamed aside (never deleted or overwritten)
// and the caller is told. JSON backups are written atomically: a temporary
// file in the same folder is written, flushed, then renamed into place.

const fs = require('node:fs');
const path = require('node:path');
const { ValidationError, shown } = require('../rules/validate.cjs');
const { WorkspaceDb, UnusableDatabase, WorkspaceUnavailable } = require('../store/rows.cjs');
const { unavailableFrom } = require('../store/database.cjs');
const { checkedWorkspace, workspaceJson } = require('./json.cjs');
const { salvage } = require('./salvage.cjs');
const { sampleWorkspace } = require('./sample.cjs');
const { DB_SUFFIXES, notJson, syncFolder, syncFile, writeFileAtomic, freeName } = require('./files.cjs');
const { finishReplacing, tempDatabase } = require('./swap.cjs');

const DB_NAME = 'workspace.db';
const FILE_NAME = 'workspace.json';
// A workspace.json at the old limits was at most 32 MB; this leaves room
// for one that was edited by hand to hold more.
const MAX_FILE_BYTES = 512 * 1024 * 1024;
const TEMP_FILE = /^workspace[.\w-]*\.json\.tmp-\d+-[0-9a-f]{12}$|^workspace\.restoring-[0-9a-f]{12}\.db(-wal|-shm|-journal)?$/;
// Backups and set-aside files, by the names this engine gives them. Only
// files whose names match are ever listed or restored.
const KEPT_FILE = /^workspace\.(backup|imported|corrupt)-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z(?:-\d{1,3})?\.(json|db)$/;
// Left by the background check when it found damage: the next start checks the whole file.
const RECHECK_FILE = 'workspace.recheck';
// Below this size the whole check at open costs a few milliseconds.
const FULL_CHECK_BELOW_BYTES = 8 * 1024 * 1024;

/** Thrown when the engine cannot run with this state folder at all. */
class StartupError extends Error {}

class Store {
  /** dir: the state folder; it is created if it does not exist. */
  constructor(dir, log = () => {}, { fullCheckBelowBytes = FULL_CHECK_BELOW_BYTES, busyTimeoutMs = 5000 } = {}) {
    this.dir = dir;
    this.file = path.join(dir, FILE_NAME);
    this.dbFile = path.join(dir, DB_NAME);
    this.recheckFile = path.join(dir, RECHECK_FILE);
    this.fullCheckBelowBytes = fullCheckBelowBytes;
    this.busyTimeoutMs = busyTimeoutMs;
    this.log = log;
    this.db = null;
  }

  // Whether opening must check every page: after a run that did not end
  // cleanly (its write-ahead log is still there; a clean close removes it),
  // after the background check found damage, or when that is cheap.
  needsFullCheck() {
    let size;
    try {
      size = fs.statSync(this.dbFile).size;
    } catch {
      return true; // no file yet: nothing to read
    }
    return size < this.fullCheckBelowBytes || fs.existsSync(`${this.dbFile}-wal`) || fs.existsSync(this.recheckFile);
  }

  /** Asks the next start to check the whole database (the background check found damage). */
  markForRecheck() {
    writeFileAtomic(this.dir, RECHECK_FILE, `${new Date().toISOString()}\n`);
  }

  prepare() {
    try {
      fs.mkdirSync(this.dir, { recursive: true });
      if (!fs.statSync(this.dir).isDirectory()) throw new Error('it is not a folder');
    } catch (err) {
      throw new StartupError(`Tessarine could not open its state folder ${this.dir}: ${err.message}`);
    }
    finishReplacing(this);
    // Temporary files left by an interrupted backup or restore never replaced anything.
    for (const name of fs.readdirSync(this.dir)) {
      if (TEMP_FILE.test(name)) {
        try {
          fs.rmSync(path.join(this.dir, name), { force: true });
        } catch (err) {
          this.log(`could not remove the leftover ${name}: ${err.message}`);
        }
      }
    }
  }

  /**
   * Opens the database, setting aside one that cannot be used, and fills a
   * new one: from workspace.json when there is one (in one transaction; the
   * file is then kept as a backup), else from the sample catalogue.
   * Returns { db, firstRun, imported, setAside, fullyChecked, first } where first is { ws,
   * transactions } as opening read them when nothing was written since, and imported
   * names the kept workspace.json, setAside is { name, reason, what } for a
   * file moved aside, and fullyChecked says whether every page was checked.
   */
  open() {
    this.prepare();
    let setAside = null;
    let fullyChecked = this.needsFullCheck();
    try {
      this.db = new WorkspaceDb(this.dbFile, { fullCheck: fullyChecked, busyTimeoutMs: this.busyTimeoutMs });
    } catch (err) {
      if (!(err instanceof UnusableDatabase)) throw err;
      setAside = this.setAsideDatabase(err.message);
      // What can still be read of it becomes the workspace; the sample only when nothing can.
      this.db = this.salvaged(setAside) || this.openFresh();
      fullyChecked = true; // the new file
    }
    if (fullyChecked) fs.rmSync(this.recheckFile, { force: true });
    if (this.db.initialised) {
      if (fs.existsSync(this.file)) this.log(`${FILE_NAME} is left from before the database and is not read`);
      // Nothing was written since the database was opened: what it read then is still what it holds.
      return { db: this.db, firstRun: false, imported: null, setAside, fullyChecked, first: this.db.firstLoad };
    }

    const loaded = this.readJson();
    if (loaded.workspace) {
      const ws = loaded.workspace;
      this.db.transaction(() => this.db.replaceAll(ws, ws.transactions));
      const imported = freeName(this.dir, 'imported');
      try {
        fs.renameSync(this.file, path.join(this.dir, imported));
      } catch (err) {
        this.log(`imported ${FILE_NAME} but could not rename it (${err.message}); it will not be read again`);
      }
      this.log(`imported ${FILE_NAME} (${ws.items.length} items, ${ws.transactions.length} transactions); kept it as ${imported}`);
      return { db: this.db, firstRun: false, imported, setAside, fullyChecked: true };
    }
    const sample = sampleWorkspace();
    this.db.transaction(() => this.db.replaceAll(sample, sample.transactions));
    return { db: this.db, firstRun: !loaded.setAside && !setAside, imported: null, setAside: loaded.setAside || setAside, fullyChecked: true };
  }

  // A new workspace database holding what can be read of a file set aside, or null. The file set
  // aside is never written: its rows are read from a copy.
  salvaged(setAside) {
    const copy = tempDatabase(this);
    const source = path.join(this.dir, setAside.name);
    let result = null;
    try {
      fs.copyFileSync(source, copy);
      if (fs.existsSync(`${source}-wal`)) fs.copyFileSync(`${source}-wal`, `${copy}-wal`);
      result = salvage(this, copy);
    } catch (err) {
      if (err instanceof WorkspaceUnavailable) throw err;
      this.log(`could not read what was left of ${setAside.name}: ${err.message}`);
    } finally {
      for (const suffix of DB_SUFFIXES) fs.rmSync(`${copy}${suffix}`, { force: true });
    }
    if (!result) return null;
    fs.renameSync(result.file, this.dbFile);
    syncFolder(this.dir);
    Object.assign(setAside, { kept: result.kept, lost: result.lost });
    this.log(`kept ${result.kept} of ${setAside.name}${result.lost ? `; lost ${result.lost}` : ''}`);
    return new WorkspaceDb(this.dbFile, { busyTimeoutMs: this.busyTimeoutMs });
  }

  openFresh() {
    try {
      return new WorkspaceDb(this.dbFile);
    } catch (err) {
      if (err instanceof WorkspaceUnavailable) throw err;
      throw new StartupError(`Tessarine could not create its workspace database ${this.dbFile}: ${err.message}`);
    }
  }

  // Moves the database file and its journal files aside under one new name.
  setAsideDatabase(reason) {
    let name;
    try {
      name = freeName(this.dir, 'corrupt', 'db');
      for (const suffix of ['', '-wal', '-shm']) {
        const from = `${this.dbFile}${suffix}`;
        if (fs.existsSync(from)) fs.renameSync(from, path.join(this.dir, `${name}${suffix}`));
      }
    } catch (err) {
      throw new StartupError(
        `Tessarine could not use its workspace database ${this.dbFile} (${reason}) and could not move it aside ` +
          `(${err.message}). Move or repair that file, then start Tessarine again.`,
      );
    }
    this.log(`${DB_NAME} was unusable (${reason}); kept it as ${name}`);
    return { name, reason, what: 'database' };
  }

  /** Reads workspace.json: { workspace } (with its transactions), {} when there is none, or { setAside }. */
  readJson() {
    let text;
    try {
      const stat = fs.statSync(this.file);
      if (!stat.isFile()) throw new Error('it is not a regular file');
      if (stat.size > MAX_FILE_BYTES) throw new Error(`it is larger than ${MAX_FILE_BYTES / 1024 / 1024} MB`);
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return {};
      // A file the disk will not give us now is left where it is.
      const unavailable = unavailableFrom(err);
      if (unavailable) throw unavailable;
      return { setAside: this.setAsideJson(`it could not be read: ${err.message}`) };
    }
    try {
      return { workspace: checkedWorkspace(JSON.parse(text)) };
    } catch (err) {
      const reason = err instanceof SyntaxError ? notJson(err) : err.message;
      return { setAside: this.setAsideJson(reason) };
    }
  }

  setAsideJson(reason) {
    let name;
    try {
      name = freeName(this.dir, 'corrupt');
      fs.renameSync(this.file, path.join(this.dir, name));
    } catch (err) {
      throw new StartupError(
        `Tessarine could not use its saved workspace ${this.file} (${reason}) and could not move it aside ` +
          `(${err.message}). Move or repair that file, then start Tessarine again.`,
      );
    }
    this.log(`${FILE_NAME} was unusable (${reason}); kept it as ${name}`);
    return { name, reason, what: 'file' };
  }

  /** Keeps a JSON copy of a workspace that is about to be replaced; returns its file name. */
  backup(ws, transactions) {
    const name = freeName(this.dir, 'backup');
    writeFileAtomic(this.dir, name, workspaceJson(ws, transactions));
    return name;
  }

  /** Backups and set-aside files in the state folder, newest first. */
  keptFiles() {
    const files = [];
    for (const name of fs.readdirSync(this.dir)) {
      const match = KEPT_FILE.exec(name);
      if (!match) continue;
      let stat;
      try {
        stat = fs.lstatSync(path.join(this.dir, name));
      } catch {
        continue; // gone since the listing
      }
      // A link (symbolic, or a second name of a file kept elsewhere) is not one of ours.
      if (!stat.isFile() || stat.nlink !== 1) continue;
      files.push({ name, kind: match[1], format: match[2], bytes: stat.size, modified: stat.mtime.toISOString() });
    }
    return files.sort((a, b) => b.modified.localeCompare(a.modified) || b.name.localeCompare(a.name));
  }

  /** The listed file of that name; a name that is not listed is refused. */
  keptFile(name) {
    const file = typeof name === 'string' ? this.keptFiles().find((f) => f.name === name) : undefined;
    if (!file) throw new ValidationError(`There is no backup or set-aside file called "${shown(name)}" in the state folder.`);
    return file;
  }

  /** A listed JSON workspace, checked as workspace.json is on import. */
  readKeptJson(name) {
    const file = path.join(this.dir, this.keptFile(name).name);
    try {
      if (fs.statSync(file).size > MAX_FILE_BYTES) throw new Error(`it is larger than ${MAX_FILE_BYTES / 1024 / 1024} MB`);
      const text = fs.readFileSync(file, 'utf8');
      let raw;
      try {
        raw = JSON.parse(text);
      } catch (err) {
        throw new Error(notJson(err));
      }
      return checkedWorkspace(raw);
    } catch (err) {
      throw new ValidationError(`state/${name} cannot be restored: ${err.message}`);
    }
  }

  /** The path of a file of the state folder. */
  pathOf(name) {
    return path.join(this.dir, name);
  }

  /** A free name for a database backup, for snapshot(). */
  freeBackupName() {
    return freeName(this.dir, 'backup', 'db');
  }

  /** Writes a copy of the open database as a new workspace.backup-*.db (or `name`); returns its name. */
  snapshot(name = this.freeBackupName()) {
    const file = path.join(this.dir, name);
    try {
      this.db.db.prepare('VACUUM INTO ?').run(file);
      syncFile(file);
      syncFolder(this.dir);
    } catch (err) {
      fs.rmSync(file, { force: true });
      throw err;
    }
    return name;
  }

  close() {
    if (this.db) this.db.close();
  }
}

module.exports = { Store, StartupError, writeFileAtomic, FILE_NAME, DB_NAME };
