'use strict';
// The live workspace: the open database, the workspace held in memory and
// what the page is told. Every change goes through commit(): it is written
// and its answer built inside one database transaction, so if anything
// fails before the commit nothing of it is kept, on disk or in memory.
//
// The domains add their operations to it (engine.cjs). Four of them are
// used here and must be given: overviewOf(ws, origin, { total }), the
// answer every change carries; figureProblems(ws), what a changed
// workspace's figures would break (of what the change reached);
// refreshLedger(), run inside each change after its rows are written; and
// logNotices(total), what the page is told about a log of that length.

const undo = require('../store/undo.cjs');
const { WorkspaceUnavailable, unavailableFrom } = require('../store/database.cjs');
const { checkInBackground } = require('../store/integrity.cjs');
const { ValidationError } = require('../rules/validate.cjs');
const { hiddenCharacterProblem, revealed } = require('../rules/names.cjs');
const { LongWork, Cancelled } = require('./long-work.cjs');
const { LIMITS } = require('../rules/document.cjs');

// What to do when a change could not be written through no fault of the change.
const SAVE_ADVICE = {
  busy: ' Another program holds the workspace file; close it, then try again.',
  full: ' The disk is full; free some space, then try again.',
  'read-only': ' The disk or folder is read-only.',
  unreadable: ' The disk reported an error; check it, then try again.',
};

// What the page says of the file when an update stopped before its end.
const UPGRADE_KEPT = 'Your trades are safe: the update is kept as far as its last finished step, and Retry goes on from there.';

class SaveError extends Error {
  constructor(cause) {
    const reason = unavailableFrom(cause);
    super(`The workspace could not be saved (${cause.message}). Nothing was changed.${(reason && SAVE_ADVICE[reason.kind]) || ''}`);
    // 507 Insufficient Storage says what a generic 500 does not.
    this.status = reason && reason.kind === 'full' ? 507 : 500;
    if (reason) this.extra = { unavailable: reason.kind };
    this.expose = true;
  }
}

class LiveWorkspace {
  constructor({ store, hosts, log = () => {}, workerFile = null, logLimit = LIMITS.transactions }) {
    this.store = store;
    this.hosts = hosts;
    this.log = log;
    this.db = null;
    this.ws = null;
    this.notices = []; // what the page is told until the engine stops (see noticesAt)
    this.txnTotal = 0; // the log's length, kept as it changes (counting millions of rows is not free)
    this.logLimit = logLimit; // the most trades the log holds (smaller in tests)
    this.changes = 0; // changes committed (or databases swapped in) since start
    this.checker = null; // the whole-file check, while it runs
    this.namedChanges = new Map(); // name -> (live, input, origin) => answer: what POST /api/<name> runs
    this.workers = new Set(); // background work to stop on close: { stop() }
    this.unavailable = null; // WorkspaceUnavailable, or { kind, message, title?, note? }, while the workspace cannot be opened
    this.repairing = null; // the repair of a damaged file, while it runs (repairInBackground)
    this.upgrading = null; // the upgrade of a file of an earlier version, while it runs (upgradeInBackground)
    this.afterOpen = []; // run once the workspace is open: background work that needs it
    this.longWork = new LongWork(workerFile, ValidationError, (line) => this.log(line)); // a large import or undo, in a worker
    this.longWork.on('ended', () => this.removeUndoneLeft());
  }

  // Trades an undo set aside are deleted by its worker once it has answered (store/undo.cjs). If
  // that did not happen (the worker failed), they are deleted here, on the engine's own thread (a
  // path that should never be taken; reads wait meanwhile); when closing, the next start does it.
  removeUndoneLeft() {
    if (!this.db || !this.db.undone) return;
    try {
      this.db.undone = undo.undoneRange(this.db);
      if (this.db.undone && !this.longWork.closed) undo.removeUndone(this.db);
    } catch (err) {
      this.log(`the trades an undo took out could not be deleted from the file yet: ${err.message}`);
    }
  }

  /**
   * Called between the steps of long work: stage (what it is doing), done
   * out of total. Where the work runs in a worker it reports there and
   * throws Cancelled once the work is cancelled; here it does nothing.
   */
  progress() {}

  /** Refuses a change while long work runs. */
  refuseWhileBusy() {
    const busy = this.longWork.busyError();
    if (busy) throw busy;
  }

  /**
   * Runs task (see engine-worker.cjs) in a worker while this workspace keeps
   * answering reads from what was last committed; kind names it for the
   * page. A change is then taken up here: the log's length and what is held
   * follow it, and the whole workspace is read again only when more than
   * the log changed. Resolves with the task's answer and the overview.
   * finish(prepared): what is done here with what a task prepared for it
   * (a restored database is put in place here, where the connection is).
   */
  async inBackground(kind, task, input, origin, finish = null) {
    const result = await this.longWork.run(kind, task, { file: this.store.dbFile, txnTotal: this.txnTotal }, input, origin);
    if (result.prepared && finish) return finish(result.prepared);
    if (!result.changed) return result;
    const { logOnly, nextTransactionId, total, undone } = result.changed;
    this.db.undone = undone;
    this.ws = logOnly ? { ...this.ws, nextTransactionId, holdings: this.db.heldList() } : this.db.loadWorkspace();
    this.txnTotal = total;
    this.changes += 1;
    // Work that answered before it ended (an undo deleting what it took out) says so: the page shows it.
    const work = this.longWork.status();
    return { ...result.answer, overview: this.overviewOf(this.ws, origin, { total }), ...(work && { work }) };
  }

  /**
   * Opens the workspace. A file that cannot be used now through no fault of its own (busy, a full
   * or read-only disk, a newer version's) is left untouched: the engine then serves a page that
   * says so, and retry() tries again. Returns whether the workspace is open.
   */
  open() {
    try {
      this.start({ repairLater: true, upgradeLater: true });
    } catch (err) {
      if (!(err instanceof WorkspaceUnavailable)) throw err;
      this.unavailable = err;
      this.log(`the workspace cannot be opened now (${err.kind}): ${err.detail}`);
      return false;
    }
    if (this.repairing || this.upgrading) return false;
    this.unavailable = null;
    for (const run of this.afterOpen) run();
    return true;
  }

  /**
   * Repairs a damaged workspace file beside the engine rather than before it answers: the repair
   * takes as long as the file is large, and the page says meanwhile that it runs, how far it is,
   * and offers Cancel (long work, engine-worker.cjs). Until it ends every request but the page's
   * own is refused as for a workspace that cannot be opened; the damaged file stays where it is
   * until the repaired one is whole and takes its place (state-folder.cjs, adoptRepair).
   */
  repairInBackground(reason) {
    this.unavailable = {
      kind: 'repairing',
      message:
        'Part of your workspace database no longer reads back as it was written. Tessarine is repairing it: ' +
        'everything that can still be read is being copied into a new file. The damaged file stays exactly as it is ' +
        'until the repaired one is whole.',
    };
    this.repairing = this.longWork
      .run('repair', 'repair', { file: this.store.dbFile, txnTotal: 0 }, {}, '')
      .then((built) => this.repairBuilt(built, reason), (err) => this.repairStopped(err))
      .finally(() => {
        this.repairing = null;
      });
  }

  // The repaired file takes the damaged one's place and opens; with nothing to keep, the damaged
  // file goes aside and the sample is loaded, as at a start. A repair that ends as the engine
  // stops puts the whole file in place and opens nothing.
  repairBuilt(built, reason) {
    try {
      if (this.longWork.closed) {
        this.store.adoptRepair(built, reason, { open: false });
        return;
      }
      let setAside = this.store.adoptRepair(built, reason);
      if (!setAside) {
        setAside = this.store.setAsideDatabase(reason);
        this.store.db = this.store.openFresh();
      }
      this.begin(this.store.opened(setAside, true));
    } catch (err) {
      this.repairStopped(err);
      return;
    }
    this.unavailable = null;
    for (const run of this.afterOpen) run();
  }

  repairStopped(err) {
    if (err instanceof Cancelled) {
      this.log('the repair of the workspace database was cancelled; the damaged file is kept as it was');
      this.unavailable = {
        kind: 'repair-cancelled',
        message: 'The repair was cancelled. Your damaged workspace file is kept exactly as it was; Retry repairs it again.',
      };
      return;
    }
    this.log(`the repair of the workspace database failed: ${err.stack || err.message}`);
    this.unavailable = {
      kind: err instanceof WorkspaceUnavailable ? err.kind : 'repair-failed',
      message: `Your workspace database is damaged and could not be repaired now (${err.message}). The damaged file is kept exactly as it was; Retry tries again.`,
    };
  }

  /**
   * Upgrades a workspace file of an earlier version beside the start rather than before it
   * answers: rebuilding the log's indexes takes as long as the log is large (seconds at ten
   * million trades), and the shell gives the engine 20 s to answer. The page says meanwhile that it
   * runs and which step it is at (long work, engine-worker.cjs); it cannot be cancelled. Until it
   * ends nothing here opens the file, and every request but the page's own is refused as for a
   * workspace that cannot be opened. Each migration commits whole, so a stop or a kill leaves the
   * file at the last whole one, and the next start goes on from there.
   */
  upgradeInBackground(from) {
    this.log(`upgrading the workspace database from schema ${from} beside the start`);
    this.unavailable = {
      kind: 'upgrading',
      title: 'Your workspace is being updated',
      message:
        'Tessarine is updating your workspace to this version. Your trades are safe: each step is saved whole, and if ' +
        'Tessarine is closed part-way, its next start goes on from the last finished step. The first start after an ' +
        'update takes a while when the workspace is large; it opens by itself when the update is done.',
      note: '',
    };
    const started = Date.now();
    this.upgrading = this.longWork.run('upgrade', 'upgrade', { file: this.store.dbFile, txnTotal: 0 }, {}, '').then(
      () => {
        this.upgrading = null;
        this.log(`upgraded the workspace database from schema ${from} in ${Date.now() - started} ms`);
        // Stopping: the file is at this version, and the next start opens it.
        if (!this.longWork.closed) this.openUpgraded();
      },
      (err) => {
        this.upgrading = null;
        this.upgradeStopped(err);
      },
    );
  }

  // The upgraded file opens as at a start (a repair, should opening find damage, runs beside it).
  openUpgraded() {
    try {
      this.open();
    } catch (err) {
      this.log(`the upgraded workspace could not be opened: ${err.stack || err.message}`);
      this.unavailable = { kind: 'upgrade-failed', message: `Your workspace could not be opened after its update (${err.message}).`, note: UPGRADE_KEPT };
    }
  }

  upgradeStopped(err) {
    if (err instanceof Cancelled) {
      this.log('the upgrade of the workspace database was stopped with the engine; the next start goes on from its last finished step');
      return;
    }
    const extra = err.extra || {};
    this.log(`the upgrade of the workspace database stopped: ${err.stack || err.message}`);
    if (extra.damaged && !this.longWork.closed) {
      // As a migration at the start found it: what can be read of it is kept (repairInBackground).
      this.repairInBackground(`it is not a workspace database Tessarine can read (${err.message})`);
    } else if (extra.unavailable) {
      this.unavailable = { kind: extra.unavailable, message: err.message, note: UPGRADE_KEPT };
    } else {
      this.unavailable = { kind: 'upgrade-failed', message: `Your workspace could not be updated to this version now (${err.message}).`, note: UPGRADE_KEPT };
    }
  }

  /** Tries again to open a workspace that could not be opened; answers as a request would. */
  retry() {
    if (this.repairing) {
      const err = new Error('The repair is still running; wait until it ends, or cancel it.');
      err.status = 409;
      err.expose = true;
      err.extra = { unavailable: 'repairing' };
      throw err;
    }
    if (this.upgrading) {
      const message = 'The update of your workspace is still running; it opens by itself when the update is done.';
      throw Object.assign(new Error(message), { status: 409, expose: true, extra: { unavailable: 'upgrading' } });
    }
    if (this.unavailable) {
      this.store.close();
      if (!this.open()) throw this.unavailableError();
    }
    return { message: 'Your workspace is open.' };
  }

  /** What a request is answered while the workspace cannot be opened (status 503). */
  unavailableError() {
    const err = new Error(this.unavailable.message);
    err.status = 503;
    err.expose = true;
    err.extra = { unavailable: this.unavailable.kind };
    return err;
  }

  /**
   * Opens the workspace now; repairLater: a damaged file is repaired beside the start, upgradeLater:
   * a file of an earlier version whose upgrade grows with its log is upgraded beside it (open()).
   */
  start({ repairLater = false, upgradeLater = false } = {}) {
    const opened = this.store.open({ repairLater, upgradeLater });
    if (opened.repair) {
      this.repairInBackground(opened.repair.reason);
      return;
    }
    if (opened.upgrade) {
      this.upgradeInBackground(opened.upgrade.from);
      return;
    }
    this.begin(opened);
  }

  // The workspace the store opened becomes the live one, with what the page is told of it.
  begin(opened) {
    this.db = opened.db;
    this.fullyChecked = opened.fullyChecked;
    if (opened.firstRun) this.log('no saved workspace yet; starting from the sample catalogue');
    this.ws = opened.first ? opened.first.ws : this.db.loadWorkspace();
    this.txnTotal = opened.first ? opened.first.transactions : this.db.transactionCount();
    this.db.firstLoad = null;
    const kept = opened.setAside;
    if (kept && kept.kept) {
      this.notices.push({
        id: 'workspace-salvaged',
        level: 'warning',
        title: 'Your workspace database was damaged.',
        text:
          `Part of the file no longer reads back as it was written. Tessarine kept everything it could still read: ${kept.kept}` +
          (kept.lost ? `. It could not keep ${kept.lost}` : '; nothing was lost') +
          `. The damaged file is kept unchanged as state/${kept.name}. The changes made before the repair can no longer be undone.`,
      });
    } else if (kept && kept.finished) {
      this.notices.push({
        id: 'workspace-salvaged',
        level: 'warning',
        title: 'Your workspace database was damaged.',
        text:
          'Part of the file no longer read back as it was written. Tessarine kept everything it could still read ' +
          '(a start before this one did so and was stopped before it could say what was kept). ' +
          `The damaged file is kept unchanged as state/${kept.name}.`,
      });
    } else if (kept) {
      this.notices.push({
        id: 'workspace-set-aside',
        level: 'warning',
        title:
          kept.what === 'database' ? 'Your workspace database could not be read.' : 'Your saved workspace could not be read.',
        text:
          `Reason: ${kept.reason}. It has been kept unchanged as state/${kept.name} ` +
          'and the sample catalogue was loaded instead. Nothing was deleted.',
      });
    }
    if (opened.imported) {
      this.notices.push({
        id: 'workspace-imported',
        level: 'info',
        title: 'Your workspace was moved into the new workspace database.',
        text: `The file it came from is kept unchanged as state/${opened.imported}.`,
      });
    }
    this.noticeMistakableNames();
  }

  // Names kept from before they were checked as they are now: two that read
  // the same (migration 8 kept both), or one holding invisible or
  // direction-changing characters. Nothing is renamed; the page says which.
  noticeMistakableNames() {
    const quoted = (name) => `"${revealed(name)}"`;
    const pairs = this.db.lookalikeNames().map(([a, b]) => `${quoted(a)} and ${quoted(b)}`);
    const hidden = this.ws.items.filter((item) => hiddenCharacterProblem(item.name, 'name')).map((item) => quoted(item.name));
    if (!pairs.length && !hidden.length) return;
    const some = (list) => list.slice(0, 5).join('; ') + (list.length > 5 ? ` and ${list.length - 5} more` : '');
    const parts = [];
    if (pairs.length) parts.push(`These names read the same: ${some(pairs)}.`);
    if (hidden.length) parts.push(`These hold invisible or direction-changing characters (shown as ⟨U+…⟩): ${some(hidden)}.`);
    this.notices.push({
      id: 'names-mistakable',
      level: 'warning',
      title: 'Some item names can be mistaken for others.',
      text:
        `${parts.join(' ')} They are kept as they are, with their prices, recipes and trades; ` +
        'rename them on the Prices tab so that no two items look alike.',
    });
  }

  /** What the page is told with a log of `total` trades: the notices kept, then the log's own. */
  noticesAt(total) {
    return [...this.notices, ...this.logNotices(total)];
  }

  /** The names of the changes the page can send, each answered at POST /api/<name>. */
  changeNames() {
    return [...this.namedChanges.keys()];
  }

  /** Runs a named change; returns { message, ...extra, overview } or throws. */
  apply(changeName, input, origin) {
    const change = this.namedChanges.get(changeName);
    if (!change) throw new Error(`no change is called ${changeName}`);
    return change(this, input, origin);
  }

  get savedAt() {
    return this.db.setting('saved_at');
  }

  // Runs one change in one transaction and makes its workspace the live one
  // once it has committed. write() stores the change and returns the new
  // workspace; answer(next, after) builds the reply, where after is { total }:
  // the log's length (total: a number, or a function asked after write()).
  // The returns' sums of the items whose trades changed are worked out again
  // in the same transaction (refreshLedger). undo is { label, ops() } where
  // ops() reads the rows about to change (before write runs), or { label,
  // refusal }. A change without one empties the journal: an older change's
  // rows must never be written back over it.
  commit(change, ...positional) {
    // The earlier call form (next, write, answer, options): a change that keeps no undo.
    if (!change || typeof change.write !== 'function') {
      const [write, answer, { total } = {}] = positional;
      return this.commit({
        write: () => {
          write();
          return change;
        },
        answer: (next, after) => answer(after),
        total,
      });
    }
    const { write, answer, total = this.txnTotal, undo: way, journal = false } = change;
    this.refuseWhileBusy();
    let next;
    let length;
    let result;
    try {
      result = this.db.transaction(() => {
        const ops = way && way.ops ? way.ops() : null;
        next = write();
        if (journal) {
          // Undo and Redo move along the journal themselves.
        } else if (!way) undo.forget(this.db);
        else if (way.refusal) undo.refuse(this.db, way.label, way.refusal);
        else undo.record(this.db, way.label, ops);
        this.db.setSetting('saved_at', new Date().toISOString());
        this.refreshLedger();
        length = typeof total === 'function' ? total() : total;
        return answer(next, { total: length });
      });
    } catch (err) {
      if (err instanceof ValidationError || err instanceof Cancelled) throw err;
      this.log(`change failed and was rolled back: ${err.message}`);
      throw new SaveError(err);
    }
    this.ws = next;
    this.txnTotal = length;
    this.changes += 1;
    return result;
  }

  /**
   * A change of the catalogue, recipes, plan, holdings or profit settings:
   * change(ws, input, context) checks its input and returns { workspace,
   * undo: label, message, ...extra } (see catalogue/items.cjs). The new
   * workspace's figures are checked before anything is written.
   */
  applyDocumentChange(change, input, origin) {
    const context = {
      transactionCount: (item) => this.db.transactionCount(item),
      craftUses: (item) => this.db.cached('SELECT count(*) AS n FROM craft_inputs WHERE item = ?').get(item).n,
    };
    const { workspace: next, undo: label, ...rest } = change(this.ws, input, context);
    const problems = this.figureProblems(next);
    if (problems.length) throw new ValidationError(problems);
    const prev = this.ws;
    return this.commit({
      write: () => {
        this.db.writeChanges(prev, next);
        return next;
      },
      answer: (written, after) => ({ ...rest, overview: this.overviewOf(next, origin, after) }),
      undo: { label: label || 'the last change', ops: () => undo.rowsBefore(this.db, prev, next) },
    });
  }

  /**
   * Puts back what the newest change done replaced (with `to`: every change done after the
   * journal's entry `to`, in one step); Redo can then do it again.
   */
  undo(origin, options = {}, to = undefined) {
    const progress = (removed, total) => this.progress('undoing', removed, total);
    return this.crossJournal(origin, () =>
      to === undefined ? undo.undoLast(this.db, progress, options) : undo.undoTo(this.db, to, progress),
    'Undid');
  }

  /** Does again the change undone last. */
  redo(origin) {
    return this.crossJournal(origin, () => undo.redoNext(this.db, (done, total) => this.progress('redoing', done, total)), 'Redid');
  }

  // Undo or Redo as one change: cross() writes the journal's rows and says what it did.
  crossJournal(origin, cross, verb) {
    let done;
    return this.commit({
      write: () => {
        done = cross();
        // Undoing a trade or an import of trades moves only what is held: the rest of the
        // workspace stays the same objects, and what was worked out of it stays too.
        return done.logOnly ? { ...this.ws, holdings: this.db.heldList() } : this.db.followWorkspace(this.ws, done.touched);
      },
      answer: (next, after) => ({
        message: `${verb} ${done.label}.`,
        done: { label: done.label, removed: done.removed, restored: done.restored, ...(done.undone !== undefined && { changes: done.undone }) },
        overview: this.overviewOf(next, origin, after),
      }),
      total: () => this.txnTotal - done.removed + done.restored,
      journal: true,
    });
  }

  /**
   * Checks the pages opening left unchecked, in a worker. Damage found is
   * logged, shown on the page, and makes the next start check the whole file
   * (and keep it aside if it is still damaged); nothing is changed now.
   * done(problems) is for whoever waits on it (tests).
   */
  checkInBackground(done = () => {}) {
    if (this.fullyChecked || this.checker) return;
    this.checker = checkInBackground(this.store.dbFile, (problems, err) => {
      this.checker = null;
      if (err) {
        this.log(`the background check of the workspace database could not run: ${err.message}`);
      } else if (problems.length) {
        this.log(`the workspace database is damaged: ${problems[0]}`);
        try {
          this.store.markForRecheck();
        } catch (markErr) {
          this.log(`could not ask the next start to check the database again: ${markErr.message}`);
        }
        this.notices.push({
          id: 'workspace-damaged',
          level: 'warning',
          title: 'Your workspace database reports damage.',
          text:
            `The check found: ${String(problems[0]).slice(0, 120)}. Tessarine keeps working with the file as it is; ` +
            'export what you need now. The next start checks the whole file and, if the damage is still there, ' +
            'keeps it aside unchanged and says so.',
        });
      }
      done(problems || null);
    });
  }

  /**
   * Ends long work (its changes rolled back) and the work beside the workspace (the whole-file
   * check, the returns' sums) before close(), and resolves once their connections are closed:
   * close() is then the last to close the file, which folds the write-ahead log in and removes it.
   */
  stopLongWork() {
    const background = [this.checker, ...this.workers].filter(Boolean).map((work) => work.stop());
    this.checker = null;
    this.workers.clear();
    return Promise.all([this.longWork.stop(), ...background]);
  }

  /** Closes the database: every change is on disk and the WAL folded in. */
  close() {
    this.longWork.close();
    if (this.checker) this.checker.stop();
    this.checker = null;
    for (const worker of this.workers) worker.stop();
    this.workers.clear();
    this.store.close();
  }
}

/** Named changes, each run as a change of the workspace held in memory (applyDocumentChange). */
function documentChanges(changes) {
  return Object.fromEntries(
    Object.entries(changes).map(([name, change]) => [name, (live, input, origin) => live.applyDocumentChange(change, input, origin)]),
  );
}

module.exports = { LiveWorkspace, SaveError, documentChanges };
