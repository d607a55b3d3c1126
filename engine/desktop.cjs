'use strict';
// Tessarine analysis engine, started by the desktop shell as
//   node desktop.cjs <engine folder>
// stdout is the protocol channel to the shell and carries only one-line
// JSON events: "ready" (or "error") once, then "stopped" at the end.
// Diagnostics go to stderr, which the shell appends to state/desktop.log.
// The line "shutdown" on stdin, the end of stdin, or SIGTERM (also SIGINT
// and SIGHUP) stop the engine in order: cancel long work still running (a
// large import or undo: what it wrote is rolled back), close the workspace database (every
// change was committed when it was made; closing folds the write-ahead log
// into the file), report "stopped", close the server, exit 0.

const path = require('node:path');
const fs = require('node:fs');
const crypto = require('node:crypto');
const readline = require('node:readline');
const { loadSiteHosts } = require('./lib/catalogue/hosts.cjs');
const { Store, StartupError } = require('./lib/backups/state-folder.cjs');
const { WorkspaceService, routesOf } = require('./lib/engine.cjs');
const { startServer } = require('./lib/http/server.cjs');

// Nothing but protocol lines may reach stdout.
console.log = console.error;
console.info = console.error;

// How long a stop waits for long work to roll back before the engine ends without it. Work in
// JavaScript rolls back at its next step or is ended after half a second (long-work.cjs); only a
// thread inside one SQLite statement (an index over a large log, a backup's copy) outlasts that,
// and ending the engine then loses nothing, so a stop stays within a second.
const STOP_WAIT_MS = 800;

function log(message) {
  process.stderr.write(`${new Date().toISOString()} [engine ${process.pid}] ${message}\n`);
}

function emit(event) {
  process.stdout.write(`${JSON.stringify(event)}\n`);
}

function fail(message) {
  log(`cannot start: ${message}`);
  emit({ event: 'error', message });
  process.exitCode = 1;
}

function engineFolder() {
  const arg = process.argv[2];
  if (!arg) {
    log('no engine folder given; using the folder of desktop.cjs');
    return __dirname;
  }
  return path.resolve(arg);
}

async function main() {
  const folder = engineFolder();
  try {
    if (!fs.statSync(folder).isDirectory()) throw new Error('not a folder');
  } catch (err) {
    fail(`Tessarine could not find its engine folder ${folder} (${err.code || err.message}).`);
    return;
  }

  const hosts = loadSiteHosts(__dirname, log);
  const store = new Store(path.join(folder, 'state'), log);
  const service = new WorkspaceService({ store, hosts, log });
  let opened;
  try {
    // A workspace that cannot be opened now (busy, a full disk, a newer version's) is left as it
    // is; the page says why and offers Retry.
    opened = service.open();
  } catch (err) {
    if (!(err instanceof StartupError)) log(`workspace start failed: ${err.stack || err}`);
    fail(err instanceof StartupError ? err.message : `Tessarine could not load its workspace: ${err.message}`);
    return;
  }
  // A workspace without the returns' sums (just upgraded or restored) has
  // them worked out in a worker from now on, while the window opens.
  if (opened) service.buildLedgerInBackground();

  const key = crypto.randomBytes(24).toString('hex');
  let server;
  try {
    server = await startServer({ key, router: routesOf(service), publicDir: path.join(__dirname, 'public'), log });
  } catch (err) {
    fail(`Tessarine could not start its local server on 127.0.0.1 (${err.code || err.message}).`);
    return;
  }
  log(`listening on ${server.origin}`);

  let stopping = false;
  const stop = async (why) => {
    if (stopping) return;
    stopping = true;
    log(`stopping (${why})`);
    let saved = true;
    // Long work still running is cancelled: what it wrote is rolled back, and its connection closed.
    // A worker inside one long SQLite statement (an index of a repair being built) cannot be
    // stopped before that statement ends, and would hold the process past the shell's grace
    // period: after STOP_WAIT_MS the engine ends without it. Nothing is lost by that: what such
    // work writes is uncommitted, or a file of its own that the next start removes.
    const ended = await Promise.race([
      service.stopLongWork().then(() => true),
      new Promise((resolve) => setTimeout(resolve, STOP_WAIT_MS, false).unref()),
    ]);
    if (!ended) {
      log(`long work did not stop within ${STOP_WAIT_MS} ms; ending without waiting for it`);
      try {
        store.markEndedInWork();
      } catch (err) {
        log(`could not note the stop for the next start (it will check the whole file): ${err.message}`);
      }
    }
    try {
      service.close();
    } catch (err) {
      saved = false;
      log(`could not close the workspace database on shutdown: ${err.message}`);
    }
    emit({ event: 'stopped' });
    server.close();
    input.close();
    process.stdin.destroy();
    process.exitCode = saved ? 0 : 1;
    // Exiting waits for every worker thread to end, so with one still inside SQLite the process
    // is ended as the shell would end it, once the stop line is out.
    if (!ended) process.stdout.write('', () => process.kill(process.pid, 'SIGKILL'));
    // Nothing else should be pending, but do not let a stray handle hold the
    // process past the shell's grace period.
    setTimeout(() => process.exit(), 1000).unref();
  };

  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  input.on('line', (line) => {
    if (line.trim() === 'shutdown') stop('shutdown requested');
    else if (line.trim() !== '') log(`ignoring unknown command on stdin: ${JSON.stringify(line.slice(0, 80))}`);
  });
  input.on('close', () => stop('end of input'));
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGHUP', () => stop('SIGHUP'));
  // The shell went away mid-write: there is no one left to tell.
  process.stdout.on('error', (err) => {
    if (err.code === 'EPIPE') stop('stdout closed');
  });

  // Every request is answered or dropped by the server's own last resort;
  // anything that still escapes is a fault in one piece of work, not a
  // reason to take the user's window down with it.
  process.on('uncaughtException', (err) => {
    log(`unexpected fault, still serving: ${String(err && err.stack ? err.stack : err).split('\n').slice(0, 2).join(' ')}`);
  });

  emit({ event: 'ready', url: server.url });
  // Only after the window has its address: these compete for the CPU.
  if (opened) service.checkInBackground();
  // A workspace opened later, by Retry, starts the same work then.
  service.afterOpen.push(
    () => service.buildLedgerInBackground(),
    () => service.checkInBackground(),
  );
  // A worker ready for long work, once the start's own work is under way.
  setTimeout(() => service.longWork.warm(), 2000).unref();
}

main().catch((err) => {
  log(`unexpected failure: ${err.stack || err}`);
  emit({ event: 'error', message: `Tessarine's engine failed to start: ${err.message}` });
  process.exit(1);
});
