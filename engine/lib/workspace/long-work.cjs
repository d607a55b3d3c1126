'use strict';
// Long work (a large import or its preview, undoing one) runs in a worker
// thread on its own connection to the workspace file, one piece at a time.
// The live workspace answers every read meanwhile from what was last
// committed (in WAL mode readers do not wait for the writer) and refuses
// other changes until it ends. The worker says how far it has come; cancel()
// makes it roll back at its next step, so nothing of it is kept.

const { EventEmitter } = require('node:events');
const { Worker } = require('node:worker_threads');

// What each kind of work is called while it runs.
const RUNNING = {
  import: 'An import is running',
  preview: 'An import is being checked',
  undo: 'An undo is running',
  redo: 'A redo is running',
  setup: 'The workspace is being replaced',
  restore: 'A restore is running',
  repair: 'The workspace is being repaired',
  upgrade: 'Your workspace is being updated to this version',
};

// What work that has settled (see run) is called while it runs on: it can no longer be cancelled.
const FINISHING = {
  undo: 'An undo is being finished',
};

/** A change asked for while long work runs: it is refused, and nothing was changed. */
class Busy extends Error {
  constructor(kind, settled = false) {
    super(
      settled
        ? `${FINISHING[kind]}; wait a moment until it ends, then try again. Nothing was changed.`
        : `${RUNNING[kind]}; wait until it ends or cancel it, then try again. Nothing was changed.`,
    );
    this.status = 409;
    this.expose = true;
    this.extra = { busy: kind };
  }
}

const CANCELLED = {
  import: 'The import was cancelled; nothing was changed.',
  preview: 'The check was cancelled.',
  undo: 'The undo was cancelled; nothing was changed.',
  redo: 'The redo was cancelled; nothing was changed.',
  setup: 'The first-run choice was cancelled; nothing was changed.',
  restore: 'The restore was cancelled; nothing was changed.',
  repair: 'The repair was cancelled; the damaged file is kept as it was.',
  upgrade: 'The update was stopped; the next start goes on from its last finished step.',
};

/** Long work ended by cancel(): its transaction was rolled back. */
class Cancelled extends Error {
  constructor(kind) {
    super(CANCELLED[kind]);
    this.status = 409;
    this.expose = true;
    this.extra = { cancelled: kind };
  }
}

// An error as the worker posts it, and back again on this side.
function postedError(err) {
  if (err instanceof Cancelled) return { cancelled: true };
  const { name, message, messages, status, expose, extra, stack } = err;
  return { name, message, messages, status, expose, extra, stack };
}

function errorFrom(posted, kind, ValidationError) {
  if (posted.cancelled) return new Cancelled(kind);
  if (posted.name === 'ValidationError') return new ValidationError(posted.messages);
  const err = new Error(posted.message);
  // The worker's stack, for the log line of a fault.
  Object.assign(err, { status: posted.status, expose: posted.expose, extra: posted.extra, stack: posted.stack || err.stack });
  return err;
}

// Why work that had settled did not end, for the log.
function leftOff(answer, code) {
  if (answer && answer.error) return answer.error.cancelled ? 'stopped with the engine' : answer.error.message;
  return `exit ${code}`;
}

// The work's cancel flag, shared with its worker: 0 while it can be cancelled, ASKED once
// cancel() was, PAST once the worker has reached the point after which what it does is kept (the
// commit of its change, or the answer it hands over). Each side moves it on with one
// compare-and-swap, so exactly one of a cancel and a commit that race wins, and each is told.
const ASKED = 1;
const PAST = 2;

// What Cancel is answered when the work has gone past its point of no return.
const TOO_LATE = {
  import: 'The import can no longer be cancelled: it is being saved, and will be kept.',
  preview: 'The check can no longer be cancelled: it has ended.',
  undo: 'The undo can no longer be cancelled: it is being saved, and will be kept.',
  setup: 'The new workspace can no longer be cancelled: it is being put in place, and will be kept.',
  restore: 'The restore can no longer be cancelled: the restored workspace is being put in place, and will be kept.',
  repair: 'The repair can no longer be cancelled: the repaired workspace is being put in place, and will be kept.',
  upgrade: 'The update cannot be cancelled; closing Tessarine is safe: the next start goes on from its last finished step.',
};

// How often the worker reports how far it is.
const REPORT_EVERY_MS = 100;

// Emits 'progress' with status() whenever the worker reports.
class LongWork extends EventEmitter {
  /**
   * file: the worker's module (engine-worker.cjs); ValidationError: rebuilt from the worker's;
   * log(line): where the lines the worker logs go (desktop.log).
   */
  constructor(file, ValidationError, log = () => {}) {
    super();
    this.file = file;
    this.ValidationError = ValidationError;
    this.log = log;
    this.current = null;
    this.spare = null;
    this.spareFailed = (err) => this.log(`a worker kept ready for long work failed: ${err.message}`);
    this.closed = false;
  }

  // A worker started ahead of the work, its code loaded, waiting for a task (engine-worker.cjs):
  // work then does not wait the 100 ms a thread takes to start and load it. One is kept ready
  // once the engine has started (warm()), and the next is started as work takes one, so that it
  // loads while the work runs rather than when it ends, beside what the live workspace does then.
  // It holds no connection, and keeps nothing from ending.
  warm() {
    if (this.spare || this.closed) return;
    const worker = this.waiting();
    worker.unref();
    worker.on('error', this.spareFailed);
    worker.once('exit', () => {
      if (this.spare === worker) this.spare = null;
    });
    this.spare = worker;
  }

  // A worker that waits for one task (engine-worker.cjs).
  waiting() {
    return new Worker(this.file, { workerData: { waiting: true } });
  }

  // The worker kept ready, for work to take (its failures are the work's from then on), or a new
  // one; the next is started.
  take() {
    const worker = this.spare || this.waiting();
    worker.off('error', this.spareFailed);
    worker.ref();
    this.spare = null;
    this.warm();
    return worker;
  }

  /** Ends the worker kept ready; none is started after. */
  close() {
    this.closed = true;
    if (this.spare) this.spare.terminate();
    this.spare = null;
  }

  get running() {
    return this.current !== null;
  }

  /** The change refused while work runs (or null when none does). */
  busyError() {
    return this.current ? new Busy(this.current.kind, this.current.settled) : null;
  }

  /** How far the work is, for the page: { kind, running, stage, done, total, seconds, cancelling, cancellable } or null. */
  status() {
    const work = this.current;
    if (!work) return null;
    const { kind, stage, done, total, settled } = work;
    const seconds = Math.round((Date.now() - work.started) / 100) / 10;
    const running = settled ? FINISHING[kind] : RUNNING[kind];
    const cancellable = !settled && Atomics.load(work.cancel, 0) !== PAST;
    return { kind, running, stage, done, total, seconds, cancelling: work.cancelling, cancellable };
  }

  /**
   * Runs task(service, input, origin) in a worker (engine-worker.cjs); resolves with what it
   * returned, or rejects with its error (ValidationError and Cancelled as they were).
   * workspace: what the worker's service starts from ({ file, txnTotal }). A task may settle
   * before it ends (an undo whose trades are deleted after it is answered): the promise then
   * resolves with what it settled with, the work runs on and can no longer be cancelled, and
   * 'ended' is emitted once the worker has ended, whatever became of what it did after.
   */
  run(kind, task, { file, txnTotal }, input, origin) {
    if (this.current) return Promise.reject(this.busyError());
    const cancel = new Int32Array(new SharedArrayBuffer(4));
    // An upgrade cannot be cancelled, only stopped with the engine (cancel(true)): it starts past
    // its point of no return.
    if (kind === 'upgrade') Atomics.store(cancel, 0, PAST);
    const worker = this.take();
    worker.postMessage({ task, file, txnTotal, input, origin, cancel, kind });
    const work = { kind, stage: 'starting', done: 0, total: 0, started: Date.now(), worker, cancel, cancelling: false };
    this.current = work;
    return new Promise((resolve, reject) => {
      let answer = null;
      worker.on('message', (message) => {
        if (message.progress) {
          Object.assign(work, message.progress);
          this.emit('progress', this.status());
        } else if (message.log) {
          this.log(message.log);
        } else if ('settled' in message) {
          work.settled = true;
          resolve(message.settled);
        } else {
          answer = message;
        }
      });
      worker.on('error', (err) => {
        answer = answer || { error: { message: `the work stopped: ${err.message}` } };
      });
      worker.on('exit', (code) => {
        this.current = null;
        this.emit('ended', kind);
        const finished = answer && 'result' in answer;
        if (work.settled) {
          // Answered already: what became of the rest is only logged.
          if (!finished) this.log(`${kind}: the work left after it was answered did not end (${leftOff(answer, code)})`);
        } else if (finished) resolve(answer.result);
        else if (answer && answer.error) reject(errorFrom(answer.error, kind, this.ValidationError));
        else if (work.cancelling) reject(new Cancelled(kind));
        else reject(new Error(`the work ended early (exit ${code})`));
      });
    });
  }

  /**
   * Asks the work to stop; it rolls back at its next step. Returns whether it was asked: not when
   * none runs, nor when it has settled (force: closing, when what is left rolls back too).
   */
  cancel(force = false) {
    return this.cancelAnswer(force).cancelled;
  }

  /**
   * cancel(), with what the page is told: { cancelled: true } when the work will roll back, or
   * { cancelled: false, message } when none runs or it can no longer be cancelled. force (closing)
   * also stops what runs on after the work was answered, which is safe to roll back.
   */
  cancelAnswer(force = false) {
    const work = this.current;
    if (!work) return { cancelled: false, message: 'No long work is running.' };
    if (force) {
      Atomics.store(work.cancel, 0, ASKED);
    } else {
      const was = work.settled ? PAST : Atomics.compareExchange(work.cancel, 0, 0, ASKED);
      if (was === PAST) return { cancelled: false, message: TOO_LATE[work.kind] };
    }
    work.cancelling = true;
    return { cancelled: true };
  }

  /**
   * Stops the work for good (closing): cancels it and waits up to graceMs for the worker to
   * roll back and close its connection, then ends it.
   */
  async stop(graceMs = 500) {
    this.close();
    const work = this.current;
    if (!work) return;
    this.cancel(true);
    const ended = new Promise((resolve) => work.worker.once('exit', resolve));
    const timer = setTimeout(() => work.worker.terminate(), graceMs);
    await ended;
    clearTimeout(timer);
  }
}

/**
 * The worker's side: reports progress to the live workspace and rolls back
 * once cancelled. progress(stage, done, total) is called between steps of
 * the work; it throws Cancelled when cancel() was asked.
 */
function reporter(port, cancel, kind) {
  let last = 0;
  let lastStage = null;
  return (stage, done, total) => {
    if (Atomics.load(cancel, 0) === ASKED) throw new Cancelled(kind);
    const now = Date.now();
    if (stage === lastStage && now - last < REPORT_EVERY_MS && done !== total) return;
    last = now;
    lastStage = stage;
    port.postMessage({ progress: { stage, done, total } });
  };
}

/**
 * The worker's side of the point of no return: called just before the work commits its change or
 * hands over its answer. Throws Cancelled when cancel() came first (nothing is kept); after it
 * returns, a cancel is answered that it is too late. Once past, later calls do nothing.
 */
function pointOfNoReturn(cancel, kind) {
  let past = false;
  return () => {
    if (past) return;
    if (Atomics.compareExchange(cancel, 0, 0, PAST) === ASKED) throw new Cancelled(kind);
    past = true;
  };
}

module.exports = { LongWork, Busy, Cancelled, reporter, pointOfNoReturn, postedError, RUNNING };
