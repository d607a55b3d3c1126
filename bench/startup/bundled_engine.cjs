// Bench-only: stands in for engine/desktop.cjs in the start-up benchmark's copy of the bundled engine
// and runs the real one (copied beside it as desktop-engine.cjs) unchanged, logging as engine.cjs does
// with the harness's clock: its own start, and the page's load event, which the copied index.html
// reports through /__bench/beacon.js. Nothing of this is in the app.
'use strict';

const fs = require('node:fs');
const http = require('node:http');

const log = process.env.BENCH_ENGINE_LOG;
function record(event) {
  const line = JSON.stringify({ event, t: Number(process.hrtime.bigint()) / 1e6, pid: process.pid });
  if (log) fs.appendFileSync(log, line + '\n');
}
record('start');

const BEACON = "addEventListener('load', () => fetch('/__bench/loaded', { method: 'POST' }));\n";

const createServer = http.createServer;
http.createServer = function createServerWithBeacon(...args) {
  const at = args.findIndex((a) => typeof a === 'function');
  if (at >= 0) {
    const handler = args[at];
    args[at] = (req, res) => {
      const path = (req.url || '').split('?')[0];
      if (path === '/__bench/beacon.js') {
        res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
        res.end(BEACON);
        return;
      }
      if (path === '/__bench/loaded') {
        record('loaded');
        res.writeHead(204);
        res.end();
        return;
      }
      handler(req, res);
    };
  }
  return createServer.apply(this, args);
};

require('./desktop-engine.cjs');
