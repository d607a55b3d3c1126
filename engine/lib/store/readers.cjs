'use strict';
// A small pool of worker threads that read the workspace, each task on a read-only connection of
// its own, so a long read never holds up the event loop: the overview, a change or another tab
// is answered while it runs. A task is posted to an idle worker, or waits for the first one to
// come free; a worker that fails or ends takes its task's answer with it (an error) and is
// replaced when next needed. stop() ends every worker and refuses what still waits.

const { Worker } = require('node:worker_threads');
const { ValidationError } = require('../rules/validate.cjs');

class ReadPool {
  /** file: the worker's module, which answers { id, task } with { id, answer } or { id, error }. */
  constructor(file, size) {
    this.file = file;
    this.size = size;
    this.idle = [];
    this.busy = new Map(); // worker -> { resolve, reject }
    this.waiting = [];
    this.workers = 0;
    this.stopped = false;
  }

  /** Runs one task in a worker; resolves to its answer, rejects with its error. */
  run(task) {
    if (this.stopped) return Promise.reject(new Error('the workspace is closed'));
    return new Promise((resolve, reject) => {
      this.waiting.push({ task, resolve, reject });
      this.next();
    });
  }

  next() {
    while (this.waiting.length > 0) {
      const worker = this.idle.pop() || (this.workers < this.size ? this.started() : null);
      if (!worker) return;
      const { task, resolve, reject } = this.waiting.shift();
      this.busy.set(worker, { resolve, reject });
      worker.ref(); // a task under way keeps the process alive until it is answered
      worker.postMessage(task);
    }
  }

  started() {
    const worker = new Worker(this.file);
    this.workers += 1;
    worker.on('message', ({ answer, error }) => {
      const pending = this.busy.get(worker);
      this.busy.delete(worker);
      worker.unref();
      if (!this.stopped) this.idle.push(worker);
      if (pending) (error ? pending.reject(revived(error)) : pending.resolve(answer));
      this.next();
    });
    const lost = (err) => {
      if (!this.busy.has(worker) && !this.idle.includes(worker)) return; // ended already
      const pending = this.busy.get(worker);
      this.busy.delete(worker);
      this.idle = this.idle.filter((w) => w !== worker);
      this.workers -= 1;
      if (pending) pending.reject(err);
      if (!this.stopped) this.next();
    };
    worker.on('error', lost);
    worker.on('exit', (code) => lost(new Error(`a reader ended early (exit ${code})`)));
    // An idle worker does not keep the engine's process alive (see next()).
    worker.unref();
    return worker;
  }

  /** Ends every worker; what runs or waits is refused. */
  stop() {
    this.stopped = true;
    const closed = new Error('the workspace is closed');
    for (const { reject } of this.waiting.splice(0)) reject(closed);
    for (const [worker, { reject }] of this.busy) {
      reject(closed);
      worker.terminate();
    }
    for (const worker of this.idle) worker.terminate();
    this.busy.clear();
    this.idle = [];
  }
}

// An error as a worker posted it ({ message, name, status, messages, expose, extra }), as thrown
// here: a refused request is refused as it would be on this thread.
function revived({ message, ...fields }) {
  if (fields.name === 'ValidationError') return new ValidationError(fields.messages);
  return Object.assign(new Error(message), fields);
}

/** An error as a worker posts it: what the HTTP answer needs of it. */
function postable(err) {
  const { status, messages, expose, extra } = err;
  return { message: err.message, name: err.name, ...(status !== undefined && { status }), ...(messages && { messages }), ...(expose !== undefined && { expose }), ...(extra && { extra }) };
}

module.exports = { ReadPool, postable };
