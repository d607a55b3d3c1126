'use strict';
// The engine's long work, run in a worker thread (workspace/long-work.cjs):
// a workspace service of its own on a second connection to the same file,
// running one task as the live workspace would and posting what it
// returned. The live workspace builds the page's overview itself once the
// work has ended, so the worker leaves it out.

const { parentPort, workerData } = require('node:worker_threads');
const { WorkspaceService } = require('./engine.cjs');
const { WorkspaceDb } = require('./store/rows.cjs');
const { removeUndone } = require('./store/undo.cjs');
const fs = require('node:fs');
const path = require('node:path');
const { DB_SUFFIXES } = require('./backups/files.cjs');
const { Store } = require('./backups/state-folder.cjs');
const { prepareRestore } = require('./backups/restore.cjs');
const { prepareSetup } = require('./backups/setup.cjs');
const { reporter, pointOfNoReturn, postedError } = require('./workspace/long-work.cjs');
const { upgradeFile, unavailableFrom } = require('./store/database.cjs');

// The tasks long work can be; each returns what is posted back.
const TASKS = {
  previewImport: (service, input) => service.previewImport(input),
  importRows: (service, input, origin) => changed(service, service.importRows(input, origin)),
  // A large import's trades are set aside by the undo, which is answered then (settled), and
  // deleted after it while other changes still wait (store/undo.cjs, removeUndone).
  undo: (service, input, origin) => {
    const result = changed(service, service.undo(origin, { later: true }));
    if (service.db.undone) {
      parentPort.postMessage({ settled: result });
      removeUndone(service.db, (done, total) => service.progress('removing', done, total));
    }
    return result;
  },
  undoTo: (service, input, origin) => changed(service, service.undo(origin, {}, input.to)),
  redo: (service, input, origin) => changed(service, service.redo(origin)),
  // The new workspace is built here, and put in place by the live workspace (setup.cjs, finishSetup).
  setup: (service, input) => ({ prepared: prepareSetup(service, input) }),
  // A JSON workspace is restored here; a database is rebuilt and the workspace backed up here,
  // and put in place by the live workspace (restore.cjs, finishRestore).
  restore: (service, input, origin) => {
    const prepared = prepareRestore(service, input, origin);
    return prepared.answer ? changed(service, prepared.answer) : { prepared };
  },
};

// A change's answer and how the live workspace follows it: when only the log
// (and so what is held) changed, it keeps its own catalogue objects.
function changed(service, answer) {
  const { overview, ...rest } = answer;
  const before = service.started;
  const after = service.ws;
  const logOnly = ['items', 'recipes', 'plan', 'pricing'].every((part) => after[part] === before[part]);
  return { answer: rest, changed: { logOnly, nextTransactionId: after.nextTransactionId, total: service.txnTotal, undone: service.db.undone } };
}

const PAGE_CACHE_MIB = 64;

function run({ task, file, txnTotal, input, origin, cancel, kind }) {
  const db = new WorkspaceDb(file, { joined: true, cacheMiB: PAGE_CACHE_MIB });
  const store = new Store(path.dirname(file));
  store.db = db;
  const service = new WorkspaceService({ store, hosts: null, log: (line) => parentPort.postMessage({ log: line }) });
  try {
    service.db = db;
    service.ws = db.loadWorkspace();
    service.started = service.ws;
    service.txnTotal = txnTotal;
    service.overviewOf = () => null;
    service.progress = reporter(parentPort, cancel, kind);
    // A cancel that comes before the commit rolls it back; one that comes after is told it is too late.
    const past = pointOfNoReturn(cancel, kind);
    db.beforeCommit = past;
    const result = TASKS[task](service, input, origin);
    past(); // work that commits nothing here (a check, a database rebuilt beside the workspace)
    parentPort.postMessage({ result });
  } catch (err) {
    parentPort.postMessage({ error: postedError(err) });
  } finally {
    db.close();
  }
}

// The repair of a damaged workspace file (state-folder.cjs, buildRepair): it opens no connection
// to the workspace, which cannot be opened, and writes only a new file of its own, which the live
// workspace puts in place. A cancel that comes first removes that file.
function repair({ file, cancel, kind }) {
  const store = new Store(path.dirname(file), (line) => parentPort.postMessage({ log: line }));
  const past = pointOfNoReturn(cancel, kind);
  let built = null;
  try {
    built = store.buildRepair(reporter(parentPort, cancel, kind));
    past();
    parentPort.postMessage({ result: built });
  } catch (err) {
    if (built) for (const suffix of DB_SUFFIXES) fs.rmSync(`${built.file}${suffix}`, { force: true });
    parentPort.postMessage({ error: postedError(err) });
  }
}

// The upgrade of a workspace of an earlier version (database.cjs, upgradeFile), on the file's only
// connection meanwhile, each migration committed whole. It cannot be cancelled: a stop ends it
// between two migrations, or the engine ends inside one, which then rolls back. What stopped it is
// posted as the live workspace takes it up (live.cjs, upgradeStopped): a file that cannot be used
// now (extra.unavailable), or one SQLite found fault with (extra.damaged), which is repaired.
function upgrade({ file, cancel, kind }) {
  const stopHere = reporter(parentPort, cancel, kind); // throws Cancelled once the engine stops
  try {
    upgradeFile(file, (done, total) => {
      stopHere('upgrading', done, total);
      // Every step is told (the reporter passes on one a 100 ms at most): the page says which it is.
      parentPort.postMessage({ progress: { stage: 'upgrading', done, total } });
    });
    parentPort.postMessage({ result: {} });
  } catch (err) {
    const reason = unavailableFrom(err, file);
    if (reason) Object.assign(err, { message: reason.message, extra: { unavailable: reason.kind } });
    else if (typeof err.errcode === 'number') err.extra = { damaged: true };
    parentPort.postMessage({ error: postedError(err) });
  }
}

// Started ahead of the work (long-work.cjs, warm): one task, then the thread ends.
if (parentPort && workerData && workerData.waiting) {
  parentPort.once('message', (work) => {
    if (work && work.task === 'repair') repair(work);
    else if (work && work.task === 'upgrade') upgrade(work);
    else if (work && work.task in TASKS) run(work);
  });
}
