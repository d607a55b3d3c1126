'use strict';
// Work run in a worker thread, answered once: done(result) with what the
// worker posted, or done(null, error) when it failed or ended without an
// answer. stop() ends it early without an answer.

const { Worker } = require('node:worker_threads');

function inWorker(file, workerData, done) {
  const worker = new Worker(file, { workerData });
  let answered = false;
  const answer = (...args) => {
    if (answered) return;
    answered = true;
    done(...args);
  };
  worker.on('message', (result) => answer(result));
  worker.on('error', (err) => answer(null, err));
  worker.on('exit', (code) => answer(null, new Error(`the worker ended early (exit ${code})`)));
  return {
    stop() {
      answered = true;
      return worker.terminate();
    },
  };
}

module.exports = { inWorker };
