'use strict';
// Long work stage by stage, and the repair of a damaged workspace (run through engine_scale.cjs):
//
//   node bench/engine_scale.cjs --cancel N   Cancel clicked in each stage of each long work: from the
//                                            click to its answer and to the work's end, what the
//                                            answer was, and the slowest read meanwhile
//   node bench/engine_scale.cjs --repair N   a damaged workspace of N trades (an index page, then a
//                                            page of the log overwritten): the repair in-process by
//                                            stage, the engine's ready line and the repaired
//                                            workspace open, a stop during the repair, and a backup
//                                            of the repaired workspace on its own
//
// Each prints a Markdown table (bench/README.md).

const fs = require('node:fs');
const path = require('node:path');
const { DatabaseSync } = require('../engine/lib/store/sqlite.cjs');
const { Store } = require('../engine/lib/backups/state-folder.cjs');
const { WorkspaceDb } = require('../engine/lib/store/rows.cjs');
const { workspaceJson } = require('../engine/lib/backups/json.cjs');

const KEPT_DB = 'workspace.backup-2026-01-01T00-00-00-000Z.db';
const KEPT_JSON = 'workspace.backup-2026-01-01T00-00-00-000Z.json';
const POLL_MS = 3;

const ms = (since) => Number(process.hrtime.bigint() - since) / 1e6;
const f = (x) => (x === null || x === undefined ? '–' : x < 10 ? x.toFixed(1) : Math.round(x).toString());
const sleep = (t) => new Promise((resolve) => setTimeout(resolve, t));

// The work the engine runs, as { status } from /api/work (null when none runs).
async function work(bench, engine) {
  const res = await bench.call(engine.origin, engine.k('/api/work'), { keep: true });
  return res.status === 200 ? JSON.parse(res.body).work : null;
}

/**
 * Starts `begin()` (a request that runs long work), waits until /api/work reports `stage`, clicks
 * Cancel, and reads /api/workspace meanwhile until the work has ended. Answers { stage, seen,
 * answerMs, endMs, outcome, slowestRead, reads } (seen: whether the stage was reached at all).
 */
async function cancelAt(bench, engine, stage, begin) {
  let ended = false;
  const request = begin().then(
    (res) => res,
    (err) => ({ status: 0, error: err.message }),
  );
  request.then(() => {
    ended = true;
  });
  let seen = false;
  while (!ended) {
    const w = await work(bench, engine);
    if (w && w.stage === stage) {
      seen = true;
      break;
    }
    await sleep(POLL_MS);
  }
  if (!seen) {
    await request;
    return { stage, seen: false };
  }
  const clicked = process.hrtime.bigint();
  const answer = await bench.call(engine.origin, engine.k('/api/work/cancel'), { body: {}, keep: true });
  const answerMs = ms(clicked);
  const said = JSON.parse(answer.body);
  let slowestRead = 0;
  let reads = 0;
  for (;;) {
    const read = await bench.call(engine.origin, engine.k('/api/workspace'));
    slowestRead = Math.max(slowestRead, read.ms);
    reads += 1;
    if (ended && !(await work(bench, engine))) break;
  }
  const endMs = ms(clicked);
  await request;
  return { stage, seen: true, answerMs, endMs, outcome: said.cancelled ? 'stopped' : 'no longer cancellable', slowestRead, reads };
}

// A JSON backup of the workspace file as it is (written beside it, as an earlier version kept them).
function keepJson(state) {
  const db = new WorkspaceDb(path.join(state, 'workspace.db'));
  try {
    fs.writeFileSync(path.join(state, KEPT_JSON), workspaceJson(db.firstLoad.ws, db.transactionsByDate()));
  } finally {
    db.close();
  }
}

function keepDb(state) {
  const source = new DatabaseSync(path.join(state, 'workspace.db'), { readOnly: true });
  source.prepare('VACUUM INTO ?').run(path.join(state, KEPT_DB));
  source.close();
}

async function cancelStages(bench, n, { json = n <= 2_000_000 } = {}) {
  const { folder, ws } = bench.makeFolder(n);
  const state = path.join(folder, 'state');
  const rows = [];
  try {
    keepDb(state);
    if (json) keepJson(state);
    const text = bench.importText('transactions', ws.items, Math.min(100_000, Math.max(6000, n)));
    const post = (engine, target, options) => () => bench.call(engine.origin, engine.k(target), options);
    const works = [
      ['preview', ['starting', 'checking'], (e) => post(e, '/api/import/preview', { csv: text })],
      ['import', ['starting', 'checking', 'writing', 'saving'], (e) => post(e, '/api/import', { csv: text })],
      // An import to undo first, each time (one the last undo took out, or one a cancel left).
      ['undo', ['starting', 'undoing', 'removing'], (e) => post(e, '/api/undo', { body: {} }), (e) => bench.timed(e.origin, e.k('/api/import'), { csv: text })],
      ['restore .db', ['starting', 'copying', 'backing-up', 'replacing'], (e) => post(e, '/api/restore', { body: { name: KEPT_DB } })],
      ...(json ? [['restore .json', ['starting', 'checking', 'backing-up', 'replacing'], (e) => post(e, '/api/restore', { body: { name: KEPT_JSON } })]] : []),
      ['start empty', ['starting', 'backing-up', 'replacing'], (e) => post(e, '/api/setup', { body: { start: 'empty' } })],
    ];
    for (const [name, stages, begin, before] of works) {
      for (const stage of stages) {
        // A fresh copy of the workspace for each: a work that could no longer be cancelled changed it.
        const engine = await bench.started(folder);
        try {
          await bench.timed(engine.origin, engine.k('/api/returns'));
          if (before) await before(engine);
          process.stderr.write(`cancel: ${name} at ${stage}\n`);
          rows.push({ n, name, ...(await cancelAt(bench, engine, stage, begin(engine))) });
        } finally {
          await bench.stopped(engine);
        }
        if (name === 'start empty' || name.startsWith('restore')) restoreFolder(state);
      }
    }
    rows.push(...(await repairCancels(bench, n, state)));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return rows;
}

// After a restore or start empty: the workspace as it was written, from the kept copy.
function restoreFolder(state) {
  for (const name of fs.readdirSync(state)) {
    if (name !== KEPT_DB && name !== KEPT_JSON) fs.rmSync(path.join(state, name), { force: true });
  }
  fs.copyFileSync(path.join(state, KEPT_DB), path.join(state, 'workspace.db'));
}

// The workspace file of `state` with one leaf page of `name` overwritten, in a new engine folder,
// found damaged by the run before (a large file's start checks the log's pages only then).
function damagedCopy(state, name, into) {
  fs.rmSync(into, { recursive: true, force: true });
  fs.mkdirSync(path.join(into, 'state'), { recursive: true });
  const file = path.join(into, 'state', 'workspace.db');
  fs.copyFileSync(path.join(state, KEPT_DB), file);
  const conn = new DatabaseSync(file);
  const size = conn.prepare('PRAGMA page_size').get().page_size;
  const leaves = conn.prepare("SELECT count(*) AS n FROM dbstat WHERE name = ? AND pagetype = 'leaf'").get(name).n;
  const page = conn
    .prepare("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET ?")
    .get(name, Math.min(100, Math.floor(leaves / 2))).pageno;
  conn.close();
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, Buffer.alloc(size - 16, 0xa5), 0, size - 16, (page - 1) * size + 8);
  fs.closeSync(fd);
  // As after a run whose background check found the damage: the start checks every page.
  fs.writeFileSync(path.join(into, 'state', 'workspace.recheck'), `${new Date().toISOString()}\n`);
  return file;
}

const REPAIR_STAGES = ['starting', 'copying-file', 'copying', 'crafts', 'indexing', 'history', 'saving'];

async function repairCancels(bench, n, state) {
  const rows = [];
  const into = `${path.dirname(state)}-damaged`;
  try {
    for (const stage of REPAIR_STAGES) {
      damagedCopy(state, 'transactions_by_qty', into);
      const engine = await bench.started(into);
      try {
        process.stderr.write(`cancel: repair at ${stage}\n`);
        // The repair starts with the engine: Cancel is clicked once it reports the stage.
        rows.push({ n, name: 'repair', ...(await cancelAt(bench, engine, stage, () => waitForOpen(bench, engine))) });
      } finally {
        await bench.stopped(engine);
      }
    }
  } finally {
    fs.rmSync(into, { recursive: true, force: true });
  }
  return rows;
}

// Resolves once no work runs (the repair has ended, however).
async function waitForOpen(bench, engine) {
  while (await work(bench, engine)) await sleep(POLL_MS);
  return { status: 200 };
}

function printCancels(rows) {
  console.log('| trades | long work | stage | Cancel answered (ms) | work ended (ms) | answer | slowest read meanwhile (reads) |');
  console.log('|---:|---|---|---:|---:|---|---|');
  for (const r of rows) {
    if (!r.seen) {
      console.log(`| ${r.n.toLocaleString('en-US')} | ${r.name} | ${r.stage} | – | – | stage too short to be seen | – |`);
      continue;
    }
    console.log(`| ${r.n.toLocaleString('en-US')} | ${r.name} | ${r.stage} | ${f(r.answerMs)} | ${f(r.endMs)} | ${r.outcome} | ${f(r.slowestRead)} (${r.reads}) |`);
  }
}

// The repair measured three ways on each damage: in-process by stage; the engine started on the
// damaged file (its ready line, the repaired workspace open); the engine stopped during it.
async function repairScale(bench, n) {
  const { folder } = bench.makeFolder(n);
  const state = path.join(folder, 'state');
  const into = `${folder}-damaged`;
  const rows = [];
  try {
    keepDb(state);
    for (const damage of ['transactions_by_qty', 'transactions']) {
      const row = { n, damage };
      // In-process: Store.buildRepair, the work the engine's worker does, by stage.
      damagedCopy(state, damage, into);
      const store = new Store(path.join(into, 'state'));
      const stages = [];
      const begun = process.hrtime.bigint();
      const built = store.buildRepair((stage) => {
        if (!stages.length || stages.at(-1).stage !== stage) stages.push({ stage, at: ms(begun) });
      });
      row.buildMs = ms(begun);
      row.stages = stages.map((s, i) => ({ stage: s.stage, ms: (i + 1 < stages.length ? stages[i + 1].at : row.buildMs) - s.at }));
      row.kept = built.kept;
      row.lost = built.lost;
      fs.rmSync(built.file, { force: true });
      // The engine started on it: the ready line, then the workspace open once repaired.
      damagedCopy(state, damage, into);
      const engine = await bench.started(into);
      row.readyMs = engine.readyMs;
      const since = process.hrtime.bigint();
      while (await work(bench, engine)) await sleep(10);
      row.openMs = engine.readyMs + ms(since);
      row.open = (await bench.call(engine.origin, engine.k('/api/workspace'))).status === 200;
      row.cleanStopMs = await bench.stopped(engine);
      // The ready line after a clean stop of the repaired workspace.
      const again = await bench.started(into);
      row.readyAfterMs = again.readyMs;
      // A backup of the repaired workspace on its own (Store.snapshot, as a restore makes one),
      // with the engine stopped.
      row.stopAfterMs = await bench.stopped(again);
      const kept = new Store(path.join(into, 'state'));
      kept.db = new WorkspaceDb(kept.dbFile, { joined: true });
      const backupBegun = process.hrtime.bigint();
      kept.snapshot();
      row.backupMs = ms(backupBegun);
      kept.close();
      // Stopped during the repair, once it copies the log: the stop's time, and what it left.
      const damaged = damagedCopy(state, damage, into);
      const bytes = fs.statSync(damaged).size;
      const during = await bench.started(into);
      for (;;) {
        const w = await work(bench, during);
        if (!w || w.stage === 'copying') break;
        await sleep(POLL_MS);
      }
      row.stopDuringMs = await bench.stopped(during);
      const left = fs.readdirSync(path.join(into, 'state')).filter((name) => !/^workspace\.(db(-wal|-shm)?|recheck)$/.test(name));
      row.leftAfterStop = left.length ? left.join(', ') : 'nothing';
      row.damagedKept = fs.statSync(damaged).size === bytes;
      rows.push(row);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(into, { recursive: true, force: true });
  }
  return rows;
}

function printRepairs(rows) {
  console.log('| trades | damaged page | repair in-process (ms) | of it, by stage | kept / lost | engine: ready / repaired and open | stop during the repair: ms (left beside the file; damaged file in place) | clean stop / next ready | backup alone |');
  console.log('|---:|---|---:|---|---|---|---|---|---:|');
  for (const r of rows) {
    const stages = r.stages.map((s) => `${s.stage} ${f(s.ms)}`).join(', ');
    console.log(
      `| ${r.n.toLocaleString('en-US')} | ${r.damage === 'transactions' ? 'the log' : 'an index of the log'} | ${f(r.buildMs)} | ${stages} | ${r.kept} / ${r.lost || 'nothing'} | ` +
        `${f(r.readyMs)} / ${f(r.openMs)}${r.open ? '' : ' (not open)'} | ${f(r.stopDuringMs)} (${r.leftAfterStop}; ${r.damagedKept ? 'yes' : 'no'}) | ${f(r.cleanStopMs)} / ${f(r.readyAfterMs)} | ${f(r.backupMs)} |`,
    );
  }
}

module.exports = { cancelStages, printCancels, repairScale, printRepairs };
