'use strict';
// A worker for LongWork that settles its task at once and then runs on, as
// an undo deleting what it took out does, until it is cancelled.
const { parentPort } = require('node:worker_threads');

parentPort.once('message', ({ cancel }) => {
  parentPort.postMessage({ settled: { message: 'Answered.' } });
  parentPort.postMessage({ progress: { stage: 'removing', done: 0, total: 10 } });
  while (!Atomics.load(cancel, 0)) Atomics.wait(cancel, 0, 0, 20);
  parentPort.postMessage({ error: { cancelled: true } });
});
