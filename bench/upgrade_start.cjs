'use strict';
// The first start after an upgrade, on a workspace of an earlier schema: how soon the engine prints
// its ready line, how long the upgrade takes beside it (until the workspace answers), how long a
// stop takes when it comes in the middle of the upgrade, and the start after that stop (its ready
// line and the rest of the upgrade). Each run starts from a fresh copy of the kept workspace.
//
//   build/linux/app/engine/runtime/node bench/upgrade_start.cjs <folder> [desktop.cjs] [--stop-after ms]
//
// folder holds state/workspace.db at the earlier schema, written by that version's own code (for
// schema 12: `git worktree add /tmp/v12 aa122c8^`, then makeFolder(n) of /tmp/v12/bench/engine_scale.cjs);
// desktop.cjs: the engine to start (default this checkout's; an earlier checkout's to compare);
// --stop-after: how long after the upgrade's first step is reported the stop comes (default 3000).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const ms = (since) => Number(process.hrtime.bigint() - since) / 1e6;
const f = (x) => (x === null ? '—' : x < 10_000 ? x.toFixed(0) : `${(x / 1000).toFixed(1)} s`);
const sleep = (t) => new Promise((resolve) => setTimeout(resolve, t));

// A fresh copy of the kept workspace, in a folder of its own.
function copyOf(kept) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-upgrade-bench-'));
  fs.mkdirSync(path.join(folder, 'state'));
  fs.copyFileSync(path.join(kept, 'state', 'workspace.db'), path.join(folder, 'state', 'workspace.db'));
  return folder;
}

// Starts the engine: { child, readyMs, get(target), exited, upgradeMs() } once its first line is
// read; upgradeMs(): what the engine logged the upgrade took, once it has (else null).
async function started(desktop, folder) {
  const begun = process.hrtime.bigint();
  const child = spawn(process.execPath, [desktop, folder], { stdio: ['pipe', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let log = '';
  child.stderr.setEncoding('utf8').on('data', (text) => (log = (log + text).slice(-10_000)));
  const upgradeMs = () => {
    const logged = /upgraded the workspace database from schema \d+ in (\d+) ms/.exec(log);
    return logged ? Number(logged[1]) : null;
  };
  const line = await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`engine exited ${code}`)));
  });
  const readyMs = ms(begun);
  const url = new URL(JSON.parse(line).url);
  const get = async (target) => {
    const res = await fetch(new URL(`${target}?key=${url.searchParams.get('key')}`, url.origin));
    return { status: res.status, body: await res.json() };
  };
  return { child, begun, readyMs, get, exited, upgradeMs };
}

// Polls until the workspace answers: ms from the start; onWork(work) sees each report on the way.
async function opened(engine, onWork = () => {}) {
  for (;;) {
    const { work } = (await engine.get('/api/work')).body;
    if (work) onWork(work);
    else if ((await engine.get('/api/workspace')).status === 200) return ms(engine.begun);
    await sleep(50);
  }
}

async function stop(engine) {
  const begun = process.hrtime.bigint();
  engine.child.stdin.end('shutdown\n');
  await engine.exited;
  return ms(begun);
}

async function main() {
  const args = process.argv.slice(2);
  const stopAt = args.indexOf('--stop-after');
  const stopAfter = stopAt >= 0 ? Number(args.splice(stopAt, 2)[1]) : 3000;
  const kept = path.resolve(args[0]);
  const desktop = path.resolve(args[1] || path.join(__dirname, '..', 'engine', 'desktop.cjs'));
  const out = {};

  // The whole upgrade, undisturbed.
  let folder = copyOf(kept);
  try {
    const engine = await started(desktop, folder);
    out.readyMs = engine.readyMs;
    out.openMs = await opened(engine);
    out.upgradeMs = engine.upgradeMs();
    out.stopMs = await stop(engine);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }

  // A stop in the middle of the upgrade, then a start that finishes it.
  folder = copyOf(kept);
  try {
    let engine = await started(desktop, folder);
    let first = null;
    let open = false;
    await Promise.race([
      opened(engine, (work) => {
        if (work.stage === 'upgrading' && first === null) first = process.hrtime.bigint();
      }).then(() => (open = true)),
      (async () => {
        while (!open && (first === null || ms(first) < stopAfter)) await sleep(20);
      })(),
    ]);
    out.stoppedInStep = !open;
    out.stopDuringMs = await stop(engine);
    out.walLeft = fs.existsSync(path.join(folder, 'state', 'workspace.db-wal'));
    engine = await started(desktop, folder);
    out.againReadyMs = engine.readyMs;
    out.againOpenMs = await opened(engine);
    await stop(engine);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  console.log('| ready line | upgrade (worker) | workspace open | stop after | stop in the upgrade (WAL left) | next start: ready / open |');
  console.log('|---:|---:|---:|---:|---:|---|');
  console.log(
    `| ${f(out.readyMs)} | ${f(out.upgradeMs)} | ${f(out.openMs)} | ${f(out.stopMs)} | ${out.stoppedInStep ? f(out.stopDuringMs) : 'ended first'} (${out.walLeft ? 'yes' : 'no'}) | ${f(out.againReadyMs)} / ${f(out.againOpenMs)} |`,
  );
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
