// Test-only: stands in for engine/desktop.cjs in a throw-away app folder and
// runs the real engine (copied beside it as desktop-engine.cjs) unchanged,
// with three things added to the server it creates, before the engine's own
// gate sees a request:
//   GET  /__agent/<file>    the page agent and axe-core, from TESSARINE_AGENT_DIR
//   GET  /__agent/next      the page asks for its next command (held up to 20 s)
//   POST /__agent/answer    the page answers one
//   POST /__agent/ask       the test sends a command and waits for the answer
// The copied index.html loads /__agent/agent.js. Nothing of this is in the app.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const agentDir = process.env.TESSARINE_AGENT_DIR;
const FILES = { '/__agent/agent.js': 'agent.js', '/__agent/axe.min.js': 'axe.min.js' };

const commands = []; // waiting for the page
const waitingPages = []; // page requests waiting for a command
const pending = new Map(); // id -> the test's response
let nextId = 1;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

function json(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(body);
}

function dispatch() {
  while (commands.length && waitingPages.length) {
    const page = waitingPages.shift();
    if (page.res.writableEnded || page.res.destroyed) continue;
    clearTimeout(page.timer);
    json(page.res, 200, commands.shift());
  }
}

async function agentRoute(req, res, url) {
  if (req.method === 'GET' && FILES[url.pathname]) {
    const body = fs.readFileSync(path.join(agentDir, FILES[url.pathname]));
    res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(body);
  } else if (req.method === 'GET' && url.pathname === '/__agent/next') {
    const page = { res, timer: setTimeout(() => { if (!res.writableEnded) { res.writeHead(204); res.end(); } }, 20000) };
    waitingPages.push(page);
    dispatch();
  } else if (req.method === 'POST' && url.pathname === '/__agent/answer') {
    const { id, result } = JSON.parse(await readBody(req));
    const asker = pending.get(id);
    pending.delete(id);
    if (asker) json(asker, 200, result);
    json(res, 200, { ok: true });
  } else if (req.method === 'POST' && url.pathname === '/__agent/ask') {
    const { op, args = [] } = JSON.parse(await readBody(req));
    const id = nextId++;
    pending.set(id, res);
    res.on('close', () => pending.delete(id));
    commands.push({ id, op, args });
    dispatch();
  } else {
    json(res, 404, { error: 'no such agent route' });
  }
}

const createServer = http.createServer;
http.createServer = function createServerWithAgent(...args) {
  const at = args.findIndex((a) => typeof a === 'function');
  if (at >= 0) {
    const handler = args[at];
    args[at] = (req, res) => {
      let url = null;
      try {
        url = new URL(req.url, 'http://127.0.0.1');
      } catch {
        url = null;
      }
      if (url && url.pathname.startsWith('/__agent/')) {
        // A connection that has sent a request is kept however long its answer takes, as the
        // engine marks its own (lib/http/connections.cjs): the page may take a while to answer.
        req.socket.requested = true;
        agentRoute(req, res, url).catch((err) => json(res, 500, { error: String(err) }));
        return;
      }
      handler(req, res);
    };
  }
  return createServer.apply(this, args);
};

require('./desktop-engine.cjs');
