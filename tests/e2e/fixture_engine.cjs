'use strict';
// Stand-in analysis engine for the shell's end-to-end tests.
//
// The shell starts it as `<runtime> <app>/engine/desktop.cjs <app>/engine` and
// passes its own environment through, so each test scripts this engine with
// FIXTURE_* variables (see README.md next to this file for the full list).
//
// Everything the engine sees is appended to FIXTURE_RECORD as JSON lines, one
// object per line with at least {"type", "t" (ms since start), "pid"}.

const http = require('http');
const fs = require('fs');
const { URL } = require('url');

const env = process.env;
const MODE = env.FIXTURE_MODE || 'ready';
const MODES = new Set([
  'ready', 'never-ready', 'late', 'garbage', 'raw', 'not-ready-message',
  'not-ready-no-message', 'bad-url', 'plus-port', 'crash-after-ready',
  'stop-event', 'ignore-shutdown', 'close-stdout', 'exit-silently',
]);
const RECORD = env.FIXTURE_RECORD || '';
const DEFAULT_KEY = '0123456789abcdef0123456789abcdef0123456789abcdef';
const KEY = /^[0-9a-f]{48}$/.test(env.FIXTURE_KEY || '') ? env.FIXTURE_KEY : DEFAULT_KEY;
const COOKIE_NAME = 'fixture_session';
const COOKIE_VALUE = 'session-' + KEY.slice(0, 16);
const started = Date.now();

function intEnv(name, fallback) {
  const raw = env[name];
  if (raw === undefined || raw === '') return fallback;
  const n = Number(raw);
  return Number.isInteger(n) && n >= 0 ? n : fallback;
}

const DELAY_MS = intEnv('FIXTURE_DELAY_MS', null);
const LIFETIME_MS = intEnv('FIXTURE_LIFETIME_MS', 300000);

// The numbers of /proc, which are the test's: inside a PID namespace of the shell's making,
// process.pid and process.ppid are the namespace's own.
function ownStat() {
  try {
    const stat = fs.readFileSync('/proc/self/stat', 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { pid: Number(stat.slice(0, stat.indexOf(' '))), ppid: Number(fields[1]) };
  } catch (_) {
    return { pid: process.pid, ppid: process.ppid };
  }
}
const OWN = ownStat();

// The /proc number of our child whose namespace number is `inner`.
function outerPidOf(inner) {
  if (inner === OWN.pid) return inner;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      const ppid = Number((/^PPid:\s+(\d+)/m.exec(status) || [])[1]);
      const nspid = ((/^NSpid:\s+(.*)$/m.exec(status) || [])[1] || '').trim().split(/\s+/).map(Number);
      if (ppid === OWN.pid && nspid[nspid.length - 1] === inner) return Number(entry);
    } catch (_) { /* gone */ }
  }
  return inner;
}

function record(type, fields) {
  if (!RECORD) return;
  const entry = Object.assign({ type, t: Date.now() - started, pid: OWN.pid }, fields || {});
  try {
    fs.appendFileSync(RECORD, JSON.stringify(entry) + '\n');
  } catch (err) {
    try { fs.writeSync(2, `fixture: cannot record to ${RECORD}: ${err.message}\n`); } catch (_) { /* nothing left */ }
  }
}

function log(text) {
  // stderr goes to engine/state/desktop.log through the shell.
  try { fs.writeSync(2, `fixture[${process.pid}] ${text}\n`); } catch (_) { /* stderr gone */ }
}

let stdoutOpen = true;
function emit(line) {
  if (!stdoutOpen) return false;
  try {
    fs.writeSync(1, line + '\n');
    record('stdout', { line });
    return true;
  } catch (err) {
    record('stdout-error', { line, error: err.code || String(err) });
    return false;
  }
}

function closeStdout() {
  stdoutOpen = false;
  fs.closeSync(1);
  // Keep descriptor 1 taken so that no later socket lands on it.
  fs.openSync('/dev/null', 'w');
  record('stdout-closed');
}

let exiting = false;
function finish(code, why) {
  if (exiting) return;
  exiting = true;
  record('exit', { code, why });
  process.exit(code);
}

// FIXTURE_STOP_DELAY_MS: a slow orderly stop, after the shutdown line or the end of stdin.
function stopOrderlyAfterDelay(why) {
  const delay = intEnv('FIXTURE_STOP_DELAY_MS', 0);
  if (delay > 0) setTimeout(() => stopOrderly(why), delay);
  else stopOrderly(why);
}

function stopOrderly(why) {
  emit(env.FIXTURE_STOP_LINE ? expand(env.FIXTURE_STOP_LINE) : JSON.stringify({ event: 'stopped' }));
  finish(0, why);
}

// ---------------------------------------------------------------- start-up

record('start', {
  argv: process.argv,
  cwd: process.cwd(),
  ppid: OWN.ppid,
  mode: MODE,
  env: Object.fromEntries(Object.entries(env).filter(([k]) => k.startsWith('FIXTURE_'))),
});
log(`started in mode ${MODE}`);

if (!MODES.has(MODE)) {
  log(`unknown FIXTURE_MODE ${MODE}`);
  record('unknown-mode', { mode: MODE });
  finish(64, 'unknown-mode');
}

if (MODE === 'exit-silently') finish(1, 'exit-silently');

// FIXTURE_CHILD=1: a child that shares our stdout and stderr, ignores its input and the usual
// termination signals, and runs until killed; its command line names our folder.
// FIXTURE_CHILD=setsid: the same child, but in a session (and process group) of its own.
// FIXTURE_CHILD=daemon: a daemon's double fork: a child in a session of its own starts the one that
// stays, then exits, so what is left is nobody's child but init's (or a subreaper's).
// The process left running records itself as `descendant` once it ignores those signals; `child`
// names the one we started.
const DESCENDANT_SCRIPT = "const fs = require('fs');"
  + " for (const s of ['SIGTERM','SIGHUP','SIGINT']) process.on(s, () => {});"
  + " if (process.env.FIXTURE_RECORD) fs.appendFileSync(process.env.FIXTURE_RECORD,"
  + " JSON.stringify({type: 'descendant', t: 0, pid: Number(fs.readlinkSync('/proc/self'))}) + '\\n');"
  + ' setInterval(() => {}, 1 << 30);';
const DAEMON_SCRIPT = "const { spawn } = require('child_process');"
  + " const c = spawn(process.execPath, ['-e', process.env.FIXTURE_DESCENDANT_SCRIPT, 'fixture-descendant',"
  + " process.argv[process.argv.length - 1]], {detached: true, stdio: 'ignore'});"
  + ' c.unref(); process.exit(0);';
if (['1', 'setsid', 'daemon'].includes(env.FIXTURE_CHILD)) {
  const { spawn } = require('child_process');
  const kind = env.FIXTURE_CHILD;
  const script = kind === 'daemon' ? DAEMON_SCRIPT : DESCENDANT_SCRIPT;
  const child = spawn(process.execPath, ['-e', script, 'fixture-child', __dirname], {
    stdio: kind === '1' ? ['ignore', 'inherit', 'inherit'] : 'ignore',
    detached: kind !== '1',  // setsid()
    env: Object.assign({}, env, { FIXTURE_DESCENDANT_SCRIPT: DESCENDANT_SCRIPT }),
  });
  child.unref();
  record('child', { child: outerPidOf(child.pid), kind });
}

// SIGTERM, SIGHUP and SIGINT to our own process group, as a script's `kill 0` does (GET
// /api/fixture/signal-group; use a mode that ignores them, such as ignore-shutdown).
function signalOwnGroup() {
  for (const sig of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
    try {
      process.kill(0, sig);
    } catch (err) {
      record('group-signal-error', { signal: sig, error: err.code || String(err) });
      return false;
    }
  }
  record('group-signalled');
  return true;
}

const lifetime = setTimeout(() => finish(70, 'lifetime-expired'), LIFETIME_MS);
void lifetime;

if (MODE === 'ignore-shutdown') {
  for (const sig of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
    process.on(sig, () => record('signal-ignored', { signal: sig }));
  }
} else {
  process.on('SIGTERM', () => { record('signal', { signal: 'SIGTERM' }); finish(143, 'SIGTERM'); });
}
// A shell that closes our stdout pipe must not crash us through SIGPIPE.
process.on('SIGPIPE', () => record('signal', { signal: 'SIGPIPE' }));

// ------------------------------------------------------------------- stdin

let stdinBuffer = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  stdinBuffer += chunk;
  let nl;
  while ((nl = stdinBuffer.indexOf('\n')) >= 0) {
    const line = stdinBuffer.slice(0, nl);
    stdinBuffer = stdinBuffer.slice(nl + 1);
    onStdinLine(line);
  }
});
process.stdin.on('end', () => {
  if (stdinBuffer.length > 0) {
    record('stdin-partial', { data: stdinBuffer });
    stdinBuffer = '';
  }
  record('stdin', { eof: true, line: 'EOF' });
  if (MODE === 'ignore-shutdown') return;
  stopOrderlyAfterDelay('stdin-eof');
});
process.stdin.on('error', (err) => record('stdin-error', { error: err.code || String(err) }));

function onStdinLine(line) {
  record('stdin', { line });
  if (line.trim() !== 'shutdown') return;
  record('shutdown-received');
  if (MODE === 'ignore-shutdown') return;
  stopOrderlyAfterDelay('shutdown');
}

// ------------------------------------------------------------------ server

let mainOrigin = '';
let otherOrigin = '';
let homeLoads = 0;

function stripKey(u) {
  const params = new URLSearchParams(u.search);
  params.delete('key');
  const rest = params.toString();
  return u.pathname + (rest ? '?' + rest : '');
}

function keyState(u) {
  const values = new URLSearchParams(u.search).getAll('key');
  if (values.length === 0) return 'absent';
  return values.length === 1 && values[0] === KEY ? 'valid' : 'invalid';
}

function hasSessionCookie(req) {
  const header = req.headers.cookie || '';
  return header.split(';').some((part) => part.trim() === `${COOKIE_NAME}=${COOKIE_VALUE}`);
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function expand(text) {
  const port = mainOrigin.slice(mainOrigin.lastIndexOf(':') + 1);
  return text.split('{origin}').join(mainOrigin).split('{other}').join(otherOrigin)
    .split('{key}').join(KEY).split('{port}').join(port).split('{nul}').join('\0');
}

// FIXTURE_ACTION is a '|'-separated list of steps "op:argument" that the
// home page runs once, on its first load (or on every load with
// FIXTURE_ACTION_EVERY_LOAD=1). See README.md for the operations.
function parseSteps(list) {
  if (!list) return [];
  return list.split('|').filter((s) => s.length > 0).map((step) => {
    const colon = step.indexOf(':');
    return colon < 0 ? [step, ''] : [step.slice(0, colon), expand(step.slice(colon + 1))];
  });
}

function csvBody(kind) {
  // Known content with a non-ASCII name and CRLF endings, so that a shell
  // that re-encodes or re-lines the file is caught.
  return [
    'item,quantity,unit price,kind',
    `"Iron Ingot",12,3.50,${kind}`,
    '"Crème Tart",2,14.00,' + kind,
    '"Rope, braided",7,0.25,' + kind,
    '',
  ].join('\r\n');
}

const PAGE_SCRIPT = String.raw`
let fixtureToasts = 0;
window.toast = function (message) {
  fixtureToasts += 1;
  fetch('/record-toast?msg=' + encodeURIComponent(String(message)));
};
async function fixtureToastWait(count) {
  while (fixtureToasts < count) await fixtureSleep(50);
}
function fixtureMark(name, detail) {
  const q = 'name=' + encodeURIComponent(name) + (detail === undefined ? '' : '&detail=' + encodeURIComponent(detail));
  // keepalive: a mark made as a link is followed must outlive the page that made it.
  return fetch('/record-event?' + q, { keepalive: true }).catch(() => {});
}
function fixtureSleep(ms) { return new Promise((r) => setTimeout(r, ms)); }
function fixtureGesture(target) {
  const colon = target.indexOf(':');
  const kind = colon < 0 ? target : target.slice(0, colon);
  const url = colon < 0 ? "" : target.slice(colon + 1);
  return new Promise((resolve) => {
    const a = document.createElement('a');
    a.id = 'gesture';
    a.href = url || '#';
    a.textContent = 'Fixture gesture target (' + kind + ')';
    if (kind === 'blank') a.target = '_blank';
    if (kind === 'download') a.setAttribute('download', '');
    a.addEventListener('click', (ev) => {
      fixtureMark('gesture-clicked', kind);
      if (kind === 'open') { ev.preventDefault(); window.open(url, '_blank'); }
      a.remove();
      resolve();
    }, { once: true });
    document.body.appendChild(a);
    fixtureMark('gesture-armed', kind);
  });
}
async function fixtureRun(steps) {
  for (const [op, arg] of steps) {
    if (op === 'navigate') { location.href = arg; }
    else if (op === 'wait') { await fixtureSleep(Number(arg)); }
    else if (op === 'mark') { await fixtureMark(arg); }
    else if (op === 'title') { document.title = arg; }
    else if (op === 'fetch') { await fetch(arg).catch(() => {}); }
    else if (op === 'open') { window.open(arg, '_blank'); }
    else if (op === 'open-timer') { setTimeout(() => window.open(arg, '_blank'), 50); }
    else if (op === 'open-promise') { await fetch('/record-event?name=fetched').then(() => window.open(arg, '_blank')); }
    else if (op === 'click-blank' || op === 'click-download') {
      const a = document.createElement('a');
      a.href = arg;
      if (op === 'click-blank') a.target = '_blank'; else a.setAttribute('download', '');
      document.body.appendChild(a);
      a.click();
    }
    else if (op === 'gesture') { await fixtureGesture(arg); }
    else if (op === 'toast-wait') { await fixtureToastWait(Number(arg)); }
    else if (op === 'heartbeat') {
      let n = 0;
      setInterval(() => fixtureMark('heartbeat', String(n++)), Number(arg) || 500);
    }
    else { await fixtureMark('unknown-step', op); }
  }
}
`;

const PAGE_STYLE = `
  html, body { margin: 0; height: 100%; font: 16px sans-serif; }
  #gesture { position: fixed; inset: 0; z-index: 1000; display: flex; align-items: center;
             justify-content: center; background: #2d6cdf; color: #fff; font-size: 32px; }
  nav a { display: block; margin: 4px 16px; }
`;

function pageHtml(initialTitle, scriptTitle, heading, steps) {
  const links = [
    ['engine-link', '/second', ''],
    ['allowed-link', 'https://gamedb.example/forever', ''],
    ['other-site-link', 'https://elsewhere.example/page', ''],
    ['other-port-link', otherOrigin + '/', ''],
    ['blank-engine-link', '/second', '_blank'],
    ['blank-allowed-link', 'https://auctions.example/lot/7', '_blank'],
    ['blank-other-link', 'https://elsewhere.example/page', '_blank'],
    ['export-link', '/api/export.csv?kind=shopping', ''],
    ['other-download-link', '/other.bin', ''],
  ];
  const nav = links.map(([id, href, target]) =>
    `<a id="${id}" href="${escapeHtml(href)}"${target ? ` target="${target}"` : ''}>${id}</a>`).join('\n');
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>${escapeHtml(initialTitle)}</title>
<style>${PAGE_STYLE}</style>
<script>${PAGE_SCRIPT}
document.title = ${JSON.stringify(scriptTitle)};
</script></head>
<body><h1>${escapeHtml(heading)}</h1>
<nav>${nav}</nav>
<script>
window.addEventListener('load', () => {
  fixtureMark('loaded', location.pathname);
  fixtureRun(${JSON.stringify(steps)});
});
</script>
</body></html>`;
}

function send(res, status, headers, body) {
  res.writeHead(status, Object.assign({ 'Cache-Control': 'no-store' }, headers));
  res.end(body);
}

function handleMain(req, res) {
  const u = new URL(req.url, mainOrigin);
  const key = keyState(u);
  const cookie = hasSessionCookie(req);
  const authorised = key === 'valid' || (key === 'absent' && cookie);
  const entry = {
    server: 'main', method: req.method, path: stripKey(u),
    target: req.url.split(KEY).join('<key>'), key, cookie,
  };
  if (!authorised) {
    entry.status = 403;
    record('request', entry);
    send(res, 403, { 'Content-Type': 'text/plain; charset=utf-8' }, 'Forbidden: missing or wrong key\n');
    return;
  }
  const headers = {};
  if (key === 'valid') {
    headers['Set-Cookie'] = `${COOKIE_NAME}=${COOKIE_VALUE}; Path=/; HttpOnly; SameSite=Strict`;
  }
  const p = u.pathname;
  let status = 200;
  let body;
  if (u.searchParams.get('attach') === '1') {
    Object.assign(headers, {
      'Content-Type': 'text/csv; charset=utf-8',
      'Content-Disposition': 'attachment; filename="fixture-attach.csv"',
    });
    body = csvBody('attach');
  } else if (p === '/') {
    homeLoads += 1;
    const everyLoad = env.FIXTURE_ACTION_EVERY_LOAD === '1';
    const steps = homeLoads === 1 || everyLoad ? parseSteps(env.FIXTURE_ACTION || '') : [];
    headers['Content-Type'] = 'text/html; charset=utf-8';
    body = pageHtml('Fixture initial title', 'Engine page', 'Fixture engine home', steps);
    entry.homeLoad = homeLoads;
  } else if (p === '/second') {
    headers['Content-Type'] = 'text/html; charset=utf-8';
    body = pageHtml('Second initial title', 'Second page', 'Fixture engine second page', []);
  } else if (p === '/record-toast') {
    const msg = u.searchParams.get('msg');
    record('toast', { msg });
    headers['Content-Type'] = 'text/plain';
    body = 'ok';
  } else if (p === '/record-event') {
    record('page-event', { name: u.searchParams.get('name'), detail: u.searchParams.get('detail') });
    headers['Content-Type'] = 'text/plain';
    body = 'ok';
  } else if (p === '/api/export.csv') {
    const kind = u.searchParams.get('kind') || '';
    Object.assign(headers, {
      'Content-Type': 'text/csv; charset=utf-8',
      'Content-Disposition': `attachment; filename="fixture-${encodeURIComponent(kind) || 'export'}.csv"`,
    });
    body = csvBody(kind);
  } else if (p === '/other.bin') {
    Object.assign(headers, {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': 'attachment; filename="other.bin"',
    });
    body = Buffer.from([0, 1, 2, 3, 254, 255]);
  } else if (p === '/api/fixture/stop' && MODE === 'stop-event') {
    headers['Content-Type'] = 'text/plain';
    body = 'stopping';
    setImmediate(() => stopOrderly('stop-request'));
  } else if (p === '/api/fixture/signal-group') {
    headers['Content-Type'] = 'text/plain';
    body = signalOwnGroup() ? 'signalled' : 'failed';
  } else if (p === '/api/fixture/crash') {
    headers['Content-Type'] = 'text/plain';
    body = 'crashing';
    setImmediate(() => finish(3, 'crash-request'));
  } else {
    status = 404;
    headers['Content-Type'] = 'text/plain';
    body = 'Not found\n';
  }
  entry.status = status;
  record('request', entry);
  send(res, status, headers, body);
}

function handleOther(req, res) {
  // A second loopback server: a shell that loads or downloads from it is
  // navigating off its engine origin, which this record makes visible.
  record('request', { server: 'other', method: req.method, path: req.url });
  if (req.url.startsWith('/api/export.csv')) {
    send(res, 200, {
      'Content-Type': 'text/csv; charset=utf-8',
      'Content-Disposition': 'attachment; filename="other-origin.csv"',
    }, csvBody('other-origin'));
    return;
  }
  send(res, 200, { 'Content-Type': 'text/html; charset=utf-8' },
    '<!doctype html><title>Other port</title><h1>Another loopback server</h1>');
}

function readyLine(port) {
  const url = `http://127.0.0.1:${port}/?key=${KEY}`;
  switch (MODE) {
    case 'garbage':
      return env.FIXTURE_LINE || 'engine starting up, please wait';
    case 'raw':
      return expand(env.FIXTURE_LINE || '').split('{port}').join(String(port));
    case 'not-ready-message':
      return JSON.stringify({ event: env.FIXTURE_EVENT || 'error', message: env.FIXTURE_MESSAGE || 'Fixture engine refused to start: the data folder is damaged.' });
    case 'not-ready-no-message':
      return JSON.stringify({ event: env.FIXTURE_EVENT || 'error' });
    case 'bad-url':
      return JSON.stringify({ event: 'ready', url: (env.FIXTURE_URL || 'http://localhost:{port}/?key={key}').split('{port}').join(String(port)).split('{key}').join(KEY) });
    case 'plus-port':
      return JSON.stringify({ event: 'ready', url: `http://127.0.0.1:+${port}/?key=${KEY}` });
    default:
      return JSON.stringify({ event: 'ready', url });
  }
}

function announce(port) {
  const line = readyLine(port);
  record('ready', { line, origin: mainOrigin, other: otherOrigin, key: KEY });
  emit(line);
  if (MODE === 'crash-after-ready') {
    setTimeout(() => finish(3, 'crash-after-ready'), DELAY_MS || 0);
  } else if (MODE === 'stop-event' && DELAY_MS !== null) {
    setTimeout(() => stopOrderly('stop-delay'), DELAY_MS);
  } else if (MODE === 'close-stdout') {
    closeStdout();
  }
}

const other = http.createServer(handleOther);
const main = http.createServer(handleMain);
other.listen(0, '127.0.0.1', () => {
  otherOrigin = `http://127.0.0.1:${other.address().port}`;
  main.listen(0, '127.0.0.1', () => {
    const port = main.address().port;
    mainOrigin = `http://127.0.0.1:${port}`;
    record('listening', { origin: mainOrigin, other: otherOrigin });
    if (MODE === 'never-ready') return;
    if (MODE === 'late') {
      setTimeout(() => announce(port), DELAY_MS === null ? 3000 : DELAY_MS);
      return;
    }
    announce(port);
  });
});
