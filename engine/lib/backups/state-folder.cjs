'use strict';
// The state folder: the workspace database (workspace.db), the JSON file
// earlier versions kept (workspace.json, imported once), and backups.
// A file that cannot be used is renamed aside (never deleted or overwritten)
// and the caller is told. JSON backups are written atomically: a temporary
// file in the same folder is written, flushed, then renamed into place.

const fs = require('node:fs');
const crypto = require('node:crypto');
const path = require('node:path');
const { ValidationError, shown } = require('../rules/validate.cjs');
const { WorkspaceDb, UnusableDatabase, WorkspaceUnavailable } = require('../store/rows.cjs');
const { unavailableFrom, UpgradeNeeded } = require('../store/database.cjs');
const { checkedWorkspace, workspaceJson } = require('./json.cjs');
const { salvage } = require('./salvage.cjs');
const { sampleWorkspace } = require('./sample.cjs');
const { DB_SUFFIXES, notJson, syncFolder, syncFile, writeFileAtomic, freeName, copyInSteps } = require('./files.cjs');
const { finishReplacing, tempDatabase } = require('./swap.cjs');

const DB_NAME = 'workspace.db';
const FILE_NAME = 'workspace.json';
// A workspace.json at the old limits was at most 32 MB; this leaves room
// for one that was edited by hand to hold more.
const MAX_FILE_BYTES = 512 * 1024 * 1024;
const TEMP_FILE = /^workspace[.\w-]*\.json\.tmp-\d+-[0-9a-f]{12}$|^workspace\.(restoring|writing)-[0-9a-f]{12}\.db(-wal|-shm|-journal)?$/;
// Backups and set-aside files, by the names this engine gives them. Only
// files whose names match are ever listed or restored.
const KEPT_FILE = /^workspace\.(backup|imported|corrupt)-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z(?:-\d{1,3})?\.(json|db)$/;
// A repaired database, whole, waiting to take the damaged one's place (Store.repaired).
const REPAIRED_FILE = /^workspace\.repaired-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z(?:-\d{1,3})?\.db$/;
const REPAIRED_PART = '.repaired-';
const repairedName = (corrupt) => corrupt.replace('.corrupt-', REPAIRED_PART);
// Left by the background check when it found damage: the next start checks the whole file.
const RECHECK_FILE = 'workspace.recheck';
// Left by an engine that ended itself at a stop with long work still inside one SQLite statement
// (desktop.cjs): the write-ahead log it leaves holds that work's uncommitted pages and nothing a
// crash could have torn, so the next start need not check every page for it.
const ENDED_IN_WORK_FILE = 'workspace.ended-in-work';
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
    this.endedInWorkFile = path.join(dir, ENDED_IN_WORK_FILE);
    this.fullCheckBelowBytes = fullCheckBelowBytes;
    this.busyTimeoutMs = busyTimeoutMs;
    this.log = log;
    this.db = null;
    this.repairFinished = null; // { name, what, finished } when a start finished an earlier one's repair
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
    const walLeft = fs.existsSync(`${this.dbFile}-wal`) && !fs.existsSync(this.endedInWorkFile);
    return size < this.fullCheckBelowBytes || walLeft || fs.existsSync(this.recheckFile);
  }

  /**
   * Tells the next start that this run ends itself, not by a crash, with long work inside SQLite
   * (its transaction is rolled back when the file is opened next). Read and removed by open().
   */
  markEndedInWork() {
    writeFileAtomic(this.dir, ENDED_IN_WORK_FILE, `${new Date().toISOString()}\n`);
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
    this.finishRepairs();
    // Temporary files left by an interrupted backup, restore or repair never replaced anything.
    const names = fs.readdirSync(this.dir);
    for (const name of names) {
      // A database backup written by an earlier version straight under its own name and stopped
      // part-way: VACUUM INTO removes the target's journal when it ends, so one still beside it
      // marks a partial copy, never restorable. Both go.
      if (name.endsWith('.db-journal') && KEPT_FILE.test(name.slice(0, -'-journal'.length)) && name.includes('.backup-')) {
        this.removeLeftover(name.slice(0, -'-journal'.length));
        this.removeLeftover(name);
      }
    }
    for (const name of names) {
      if (TEMP_FILE.test(name)) this.removeLeftover(name);
    }
  }

  removeLeftover(name) {
    try {
      fs.rmSync(path.join(this.dir, name), { force: true });
    } catch (err) {
      this.log(`could not remove the leftover ${name}: ${err.message}`);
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
   * repairLater: a damaged file is left as it is and { repair: { reason } } returned, for the
   * caller to repair beside the start (buildRepair, then adoptRepair) rather than within it.
   * upgradeLater: a file whose upgrade grows with its log is left as it is (checked, its quick
   * migrations applied) and { upgrade: { from } } returned, for the caller to upgrade beside the
   * start (database.cjs, upgradeFile) and open again.
   */
  open({ repairLater = false, upgradeLater = false } = {}) {
    this.prepare();
    let setAside = null;
    let fullyChecked = this.needsFullCheck();
    // Good for this start only: a later run's write-ahead log is its own.
    fs.rmSync(this.endedInWorkFile, { force: true });
    try {
      this.db = new WorkspaceDb(this.dbFile, { fullCheck: fullyChecked, busyTimeoutMs: this.busyTimeoutMs, upgradeLater });
    } catch (err) {
      if (err instanceof UpgradeNeeded) return { upgrade: { from: err.from } };
      if (!(err instanceof UnusableDatabase)) throw err;
      if (repairLater) return { repair: { reason: err.message } };
      // What can still be read of it becomes the workspace; the sample only when nothing can.
      setAside = this.repaired(err.message);
      if (!setAside) {
        setAside = this.setAsideDatabase(err.message);
        this.db = this.openFresh();
      }
      fullyChecked = true; // the new file
    }
    return this.opened(setAside, fullyChecked);
  }

  /**
   * The rest of open() once this.db is open: fills a new database (from workspace.json or the
   * sample) and answers as open() does. setAside: what open() set aside or repaired, or null.
   */
  opened(setAside, fullyChecked) {
    setAside = setAside || this.repairFinished;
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

  /**
   * Repairs a damaged workspace.db: what can still be read of it (from a copy; the damaged file
   * is never written) is built into a new database beside it, and only once that is whole and on
   * disk do the two change places, the damaged file going aside byte for byte, with its journal
   * files, as workspace.corrupt-*.db. A start stopped before then finds the damaged file where it
   * was and repairs it again; one stopped while they change places finishes it (finishRepair).
   * Opens the repaired file as this.db and returns what the page is told ({ name, reason, what,
   * kept, lost }), or null, changing nothing, when nothing of the file can be read.
   */
  repaired(reason) {
    return this.adoptRepair(this.buildRepair(), reason);
  }

  /**
   * The first half of a repair, which reads and writes nothing but files of its own: the new
   * database built from a copy of the damaged one (salvage.cjs), under a temporary name (a leftover
   * is removed at start). Answers { file, kept, lost }, or null when nothing can be read.
   * progress(stage, done, total) may throw to stop it: nothing is then left behind.
   */
  buildRepair(progress = () => {}) {
    const copy = tempDatabase(this);
    let stopped = null; // what progress threw, which stops the repair rather than failing it
    const told = (...args) => {
      try {
        progress(...args);
      } catch (err) {
        stopped = err;
        throw err;
      }
    };
    try {
      // A step at a time, so that a cancel or a stop waits for a step rather than the whole file.
      copyInSteps(this.dbFile, copy, (done, total) => told('copying-file', done, total));
      if (fs.existsSync(`${this.dbFile}-wal`)) fs.copyFileSync(`${this.dbFile}-wal`, `${copy}-wal`);
      return salvage(this, copy, told);
    } catch (err) {
      if (err instanceof WorkspaceUnavailable || err === stopped) throw err;
      this.log(`could not read what was left of ${DB_NAME}: ${err.message}`);
      return null;
    } finally {
      for (const suffix of DB_SUFFIXES) fs.rmSync(`${copy}${suffix}`, { force: true });
    }
  }

  /**
   * The second half: the new database (result of buildRepair) takes the damaged one's place and is
   * opened as this.db (open: false leaves it closed). Answers what the page is told, or null,
   * changing nothing, when result is null.
   */
  adoptRepair(result, reason, { open = true } = {}) {
    if (!result) return null;
    let name;
    try {
      name = freeName(this.dir, 'corrupt', 'db');
      // Whole and synced (newDatabase): from here on a start puts it in place.
      fs.renameSync(result.file, path.join(this.dir, repairedName(name)));
      syncFolder(this.dir);
      this.finishRepair(repairedName(name));
    } catch (err) {
      fs.rmSync(result.file, { force: true });
      throw new StartupError(
        `Tessarine could not use its workspace database ${this.dbFile} (${reason}) and could not put the repaired ` +
          `copy in its place (${err.message}). Move or repair that file, then start Tessarine again.`,
      );
    }
    this.log(`${DB_NAME} was unusable (${reason}); kept it as ${name}; kept ${result.kept}${result.lost ? `; lost ${result.lost}` : ''}`);
    if (open) this.db = new WorkspaceDb(this.dbFile, { busyTimeoutMs: this.busyTimeoutMs });
    return { name, reason, what: 'database', kept: result.kept, lost: result.lost };
  }

  // The repaired database (workspace.repaired-<time>.db) takes the damaged one's place, which
  // goes aside under the matching workspace.corrupt-<time>.db; each step can be taken again.
  finishRepair(ready) {
    const aside = path.join(this.dir, ready.replace(REPAIRED_PART, '.corrupt-'));
    for (const suffix of DB_SUFFIXES) {
      if (fs.existsSync(`${this.dbFile}${suffix}`)) fs.renameSync(`${this.dbFile}${suffix}`, `${aside}${suffix}`);
    }
    fs.renameSync(path.join(this.dir, ready), this.dbFile);
    syncFolder(this.dir);
  }

  // A repair whose new file was whole when the engine stopped is finished now.
  finishRepairs() {
    for (const name of fs.readdirSync(this.dir).filter((n) => REPAIRED_FILE.test(n))) {
      try {
        this.finishRepair(name);
      } catch (err) {
        throw new StartupError(`Tessarine could not finish repairing its workspace database (${err.message}). Start Tessarine again.`);
      }
      const aside = name.replace(REPAIRED_PART, '.corrupt-');
      this.log(`a repair of ${DB_NAME} was stopped part-way; finished it and kept the damaged file as ${aside}`);
      this.repairFinished = { name: aside, what: 'database', finished: true };
    }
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

  /**
   * Writes a copy of the open database as a new workspace.backup-*.db (or `name`); returns its name.
   * The copy is written under a temporary name (a leftover is removed at start) and given the
   * backup's name only when whole and on disk, so a backup stopped part-way is never listed.
   */
  snapshot(name = this.freeBackupName()) {
    const temp = path.join(this.dir, `workspace.writing-${crypto.randomBytes(6).toString('hex')}.db`);
    try {
      this.db.db.prepare('VACUUM INTO ?').run(temp);
      syncFile(temp);
      fs.renameSync(temp, path.join(this.dir, name));
      syncFolder(this.dir);
    } catch (err) {
      for (const suffix of DB_SUFFIXES) fs.rmSync(`${temp}${suffix}`, { force: true });
      throw err;
    }
    return name;
  }

  /**
   * As snapshot(), by copying the file itself (1.1 s for 2.6 GB, where VACUUM INTO takes 7.7 s for
   * a workspace of ten million trades), progress(done, total) told the bytes copied, which may throw to stop
   * (nothing is left then). The write-ahead log is folded in and emptied first; the copy is taken
   * under the write lock, checked to find the log still empty, so the file holds every change and
   * nothing writes to it meanwhile (reads go on). Where the log cannot be emptied now (a reader
   * holds it) or another connection is writing, it is snapshot() after all.
   */
  copyBackup(name, progress = () => {}) {
    const conn = this.db.db;
    const { busy, log } = conn.prepare('PRAGMA wal_checkpoint(TRUNCATE)').get();
    if (busy !== 0 || log > 0) return this.snapshot(name);
    const temp = path.join(this.dir, `workspace.writing-${crypto.randomBytes(6).toString('hex')}.db`);
    try {
      conn.exec('BEGIN IMMEDIATE');
    } catch (err) {
      if ((err.errcode & 0xff) !== 5) throw err;
      return this.snapshot(name); // another connection is writing: SQLite copies what is committed
    }
    try {
      const wal = `${this.dbFile}-wal`;
      if (fs.existsSync(wal) && fs.statSync(wal).size > 0) {
        conn.exec('ROLLBACK'); // written to since the checkpoint
        return this.snapshot(name);
      }
      // One copy by the system (5.9 s for 2.6 GB when read and written a step at a time here,
      // 1.1 s so): progress is asked before and after it.
      const total = fs.statSync(this.dbFile).size;
      progress(0, total);
      fs.copyFileSync(this.dbFile, temp, fs.constants.COPYFILE_EXCL);
      progress(total, total);
      conn.exec('ROLLBACK'); // nothing was written: the lock only held changes off
      syncFile(temp);
      fs.renameSync(temp, path.join(this.dir, name));
      syncFolder(this.dir);
    } catch (err) {
      if (conn.isTransaction) conn.exec('ROLLBACK');
      for (const suffix of DB_SUFFIXES) fs.rmSync(`${temp}${suffix}`, { force: true });
      throw err;
    }
    return name;
  }

  close() {
    if (this.db) this.db.close();
  }
}

module.exports = { Store, StartupError, writeFileAtomic, FILE_NAME, DB_NAME };
