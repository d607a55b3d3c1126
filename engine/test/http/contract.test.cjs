'use strict';
// The engine as the desktop shell sees it: a child process that prints a
// ready line, serves keyed HTTP on loopback, and stops in order.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { SCHEMA_VERSION } = require('../../lib/store/schema.cjs');
const { MAX_CONNECTIONS } = require('../../lib/http/connections.cjs');

const DESKTOP = path.join(__dirname, '..', '..', 'desktop.cjs');
const READY_URL = /^http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]{48})$/;

const launched = new Set();

// Ends an engine that is still running and waits until it has gone.
async function ensureStopped(engine) {
  if (engine.child.exitCode === null && engine.child.signalCode === null) engine.child.kill('SIGKILL');
  await engine.exited;
  launched.delete(engine);
}

// A temporary engine folder with an empty state/ inside, as the shell makes
// it. It is removed after the test, once no engine is left using it.
function engineFolder(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-engine-'));
  fs.mkdirSync(path.join(dir, 'state'));
  t.after(async () => {
    await Promise.all([...launched].filter((e) => e.folder.startsWith(dir)).map(ensureStopped));
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return dir;
}

function statePath(folder, name = 'workspace.db') {
  return path.join(folder, 'state', name);
}

// Reads the saved database directly, as another program would.
function saved(folder, sql, ...params) {
  const db = new DatabaseSync(statePath(folder), { readOnly: true });
  try {
    return db.prepare(sql).all(...params);
  } finally {
    db.close();
  }
}

function savedPrice(folder, id) {
  const [row] = saved(folder, 'SELECT price_cents FROM items WHERE id = ?', id);
  return row.price_cents / 100;
}

function launch(t, folder) {
  const child = spawn(process.execPath, [DESKTOP, folder], { cwd: fs.existsSync(folder) ? folder : os.tmpdir() });
  const lines = [];
  const watchers = [];
  let buffer = '';
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      lines.push(line);
      for (const w of [...watchers]) w(line);
    }
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  const engine = { child, folder, lines, exited };
  launched.add(engine);
  t.after(() => ensureStopped(engine));

  // Resolves with the first line (seen already or still to come) that
  // matches, and with what `snapshot` returned at the moment it was read.
  function waitForLine(match, snapshot = () => undefined) {
    const seen = lines.find(match);
    if (seen !== undefined) return Promise.resolve({ line: seen, snap: snapshot() });
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        watchers.splice(watchers.indexOf(watch), 1);
        reject(new Error(`no matching line from the engine; stdout: ${JSON.stringify(lines)} stderr: ${stderr}`));
      }, 10_000);
      function watch(line) {
        if (!match(line)) return;
        clearTimeout(timer);
        watchers.splice(watchers.indexOf(watch), 1);
        resolve({ line, snap: snapshot() });
      }
      watchers.push(watch);
      exited.then(() => {
        if (watchers.includes(watch)) {
          clearTimeout(timer);
          watchers.splice(watchers.indexOf(watch), 1);
          reject(new Error(`engine exited first; stdout: ${JSON.stringify(lines)} stderr: ${stderr}`));
        }
      });
    });
  }

  return Object.assign(engine, { waitForLine, stderr: () => stderr });
}

async function start(t, folder = engineFolder(t)) {
  const engine = launch(t, folder);
  const { line } = await engine.waitForLine(() => true);
  const event = JSON.parse(line);
  assert.equal(event.event, 'ready', line);
  const [, port, key] = READY_URL.exec(event.url);
  return Object.assign(engine, { line, url: event.url, port: Number(port), key, origin: `http://127.0.0.1:${port}` });
}

function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function keyed(engine, pathAndQuery) {
  const url = new URL(pathAndQuery, engine.origin);
  url.searchParams.set('key', engine.key);
  return url.href;
}

function postJson(engine, route, data, extraHeaders = {}) {
  return request(keyed(engine, route), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Origin: engine.origin, ...extraHeaders },
    body: typeof data === 'string' ? data : JSON.stringify(data),
  });
}

async function view(engine) {
  const res = await request(keyed(engine, '/api/workspace'));
  assert.equal(res.status, 200);
  return JSON.parse(res.body);
}

// The first page of the catalogue (the sample's 23 items fit on it), as { items }.
async function catalogue(engine, query = '') {
  const res = await request(keyed(engine, `/api/items${query}`));
  assert.equal(res.status, 200, res.body);
  return { items: JSON.parse(res.body).rows };
}

async function page(engine, route) {
  const res = await request(keyed(engine, route));
  assert.equal(res.status, 200, res.body);
  return JSON.parse(res.body);
}

function priceOf(workspaceOrView, id) {
  return workspaceOrView.items.find((item) => item.id === id).price;
}

describe('start-up', () => {
  test('the first line is a compact ready event with a loopback URL and a fresh 48-hex key', async (t) => {
    const a = await start(t);
    const b = await start(t);
    for (const engine of [a, b]) {
      assert.equal(engine.line, JSON.stringify({ event: 'ready', url: engine.url }));
      assert.match(engine.url, READY_URL);
      assert.equal((await request(engine.url)).status, 200, 'the port in the URL is the one listening');
    }
    assert.notEqual(a.key, b.key);
  });

  test('an engine that cannot start says why on stdout and exits non-zero', async (t) => {
    const missing = path.join(engineFolder(t), 'no-such-folder');
    const stateIsAFile = engineFolder(t);
    fs.rmSync(path.join(stateIsAFile, 'state'), { recursive: true });
    fs.writeFileSync(path.join(stateIsAFile, 'state'), 'not a folder');

    for (const [folder, reason] of [
      [missing, /could not find its engine folder/],
      [stateIsAFile, /could not open its state folder/],
    ]) {
      const engine = launch(t, folder);
      const { code } = await engine.exited;
      assert.notEqual(code, 0);
      assert.equal(engine.lines.length, 1, JSON.stringify(engine.lines));
      const event = JSON.parse(engine.lines[0]);
      assert.deepEqual(Object.keys(event), ['event', 'message']);
      assert.equal(event.event, 'error');
      assert.match(event.message, reason);
    }
  });
});

describe('access key', () => {
  test('requests without the right key get a bare 403', async (t) => {
    const engine = await start(t);
    const other = 'a'.repeat(48);
    const cases = [
      ['no key', '/', {}],
      ['no key, API', '/api/workspace', {}],
      ['no key, export', '/api/export.csv?kind=transactions', {}],
      ['no key, script', '/app.js', {}],
      ['no key, unknown path', '/nothing-here', {}],
      ['wrong key', `/?key=${other}`, {}],
      ['short key', `/?key=${engine.key.slice(0, 47)}`, {}],
      ['key in upper case', `/?key=${engine.key.toUpperCase()}`, {}],
      ['empty key', '/?key=', {}],
      ['key given twice', `/?key=${engine.key}&key=${other}`, {}],
      ['wrong cookie', '/api/workspace', { Cookie: `tessarine_${engine.port}=${other}` }],
      ['right key, foreign Host header', `/?key=${engine.key}`, { Host: `evil.example:${engine.port}` }],
    ];
    for (const [name, target, headers] of cases) {
      const res = await request(new URL(target, engine.origin), { headers });
      assert.equal(res.status, 403, name);
      assert.ok(res.body.length < 20, `${name}: body should be tiny, got ${res.body.length} bytes`);
      assert.doesNotMatch(res.body, /Emberglass|event|key/i, name);
      assert.equal(res.headers['set-cookie'], undefined, name);
    }
    const post = await request(new URL('/api/prices', engine.origin), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ prices: { driftsand: 1 } }),
    });
    assert.equal(post.status, 403);
    assert.equal(priceOf(await catalogue(engine), 'driftsand'), 2.4, 'a refused change is not applied');
  });

  test('the keyed first load sets a strict session cookie that works alone afterwards', async (t) => {
    const engine = await start(t);
    const first = await request(engine.url);
    assert.equal(first.status, 200);
    const [setCookie] = first.headers['set-cookie'];
    const parts = setCookie.split(';').map((p) => p.trim());
    assert.match(parts[0], new RegExp(`^tessarine_${engine.port}=[0-9a-f]{48}$`));
    assert.notEqual(parts[0].split('=')[1], engine.key, 'the cookie is its own token');
    for (const attribute of ['HttpOnly', 'SameSite=Strict', 'Path=/']) assert.ok(parts.includes(attribute), attribute);

    const cookie = parts[0];
    for (const target of ['/', '/api/workspace', '/app.js', '/style.css', '/api/export.csv?kind=returns']) {
      const res = await request(new URL(target, engine.origin), { headers: { Cookie: `other=1; ${cookie}` } });
      assert.equal(res.status, 200, target);
      assert.equal(res.headers['set-cookie'], undefined, `${target}: no new cookie needed`);
    }
    const res = await request(new URL('/', engine.origin), { headers: { Cookie: cookie.replace(`_${engine.port}=`, '_1=') } });
    assert.equal(res.status, 403, "another port's cookie name does not count");
  });

  test('every response forbids framing, sniffing and leaking the URL', async (t) => {
    const engine = await start(t);
    const res = await request(engine.url);
    assert.equal(res.headers['referrer-policy'], 'no-referrer');
    assert.equal(res.headers['x-content-type-options'], 'nosniff');
    assert.match(res.headers['content-security-policy'], /frame-ancestors 'none'/);
    assert.match(res.headers['content-security-policy'], /script-src 'self'/);
  });
});

// Sends raw bytes on a fresh connection; resolves with what came back and
// whether the engine closed the connection within `wait` ms.
function rawRequest(engine, head, { body = '', bodyBytes = 0, wait = 3000 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(engine.port, '127.0.0.1');
    let answer = '';
    let closed = false;
    const timer = setTimeout(() => {
      socket.destroy();
      resolve({ answer, closed });
    }, wait);
    socket.setEncoding('latin1');
    socket.on('data', (d) => {
      answer += d;
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      closed = true;
      clearTimeout(timer);
      resolve({ answer, closed });
    });
    socket.write(head.replaceAll('PORT', engine.port).replaceAll('KEY', engine.key));
    if (body) socket.write(body);
    if (bodyBytes) socket.write(Buffer.alloc(bodyBytes, 0x7b)); // a start, far short of what was declared
  });
}

describe('request gate', () => {
  test('malformed targets, foreign hosts and missing keys are refused at once and the engine keeps serving', async (t) => {
    const engine = await start(t);
    const get = (target, host = '127.0.0.1:PORT') => `GET ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`;
    const cases = [
      ['an authority that cannot be parsed', get('//a:b@[zz/?key=KEY'), 400],
      ['a scheme-relative target', get('//evil.example/?key=KEY'), 400],
      ['an absolute target', get('http://127.0.0.1:PORT/?key=KEY'), 400],
      ['an asterisk', 'OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n', 400],
      ['a bare percent sign', get('/%?key=KEY'), 404],
      ['a key with a broken escape', get('/?key=%zz'), 403],
      ['no Host', 'GET /?key=KEY HTTP/1.0\r\n\r\n', 403],
      ['a name for the loopback address', get('/?key=KEY', 'localhost:PORT'), 403],
      ['no port in Host', get('/?key=KEY', '127.0.0.1'), 403],
      ['a control byte in a header', 'GET / HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nX: a\u0001b\r\n\r\n', 400],
      ['not HTTP at all', '\u0016\u0003\u0001\u0000\u00a5\u0001\u0000\u0000\u00a1\u0003\u0003', 400],
      ['a method that does not exist here', 'BREW /?key=KEY HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n', 400],
      ['a known path with the wrong method', 'DELETE /api/workspace?key=KEY HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n', 405],
    ];
    for (const [name, head, status] of cases) {
      const { answer, closed } = await rawRequest(engine, head);
      assert.match(answer, new RegExp(`^HTTP/1\\.1 ${status} `), `${name}: ${answer.slice(0, 60)}`);
      assert.ok(closed, `${name}: the connection is closed`);
      assert.doesNotMatch(answer, /Emberglass|Set-Cookie/i, name);
    }
    assert.equal((await request(engine.url)).status, 200, 'still serving');
    assert.equal(engine.child.exitCode, null);
    assert.doesNotMatch(engine.stderr(), /^\s+at /m, 'no stack traces in the log');
  });

  test('the window gets through whatever else holds connections or floods the log', async (t) => {
    const engine = await start(t);
    // The window's own connection, kept alive between its requests.
    const own = net.connect(engine.port, '127.0.0.1');
    own.setEncoding('latin1');
    own.on('error', () => {});
    let ownReset = false;
    own.on('close', () => (ownReset = true));
    const ask = () =>
      new Promise((resolve) => {
        let got = '';
        const onData = (d) => {
          got += d;
          if (/\r\n\r\n/.test(got)) {
            own.off('data', onData);
            resolve(got);
          }
        };
        own.on('data', onData);
        own.write(`GET /api/work?key=${engine.key} HTTP/1.1\r\nHost: 127.0.0.1:${engine.port}\r\n\r\n`);
      });
    assert.match(await ask(), /^HTTP\/1\.1 200 /);
    // Connections that never send a request, more than the engine keeps open at once.
    const silent = [];
    for (let i = 0; i < MAX_CONNECTIONS + 8; i += 1) {
      const socket = net.connect(engine.port, '127.0.0.1');
      socket.on('error', () => {});
      // Read, so the engine's closing is seen: a socket nobody reads may not notice the end.
      socket.resume();
      socket.ended = new Promise((resolve) => socket.on('close', resolve));
      silent.push(socket);
      await new Promise((resolve) => socket.on('connect', resolve));
    }
    assert.equal((await request(engine.url)).status, 200, 'a keyed request is answered while they are open');
    assert.equal(ownReset, false, 'the window\'s idle connection is not the one that makes room');
    assert.match(await ask(), /^HTTP\/1\.1 200 /, 'and it is answered again');
    own.destroy();
    let gone = 0;
    for (const socket of silent) socket.ended.then(() => (gone += 1));
    await Promise.race([Promise.all(silent.map((s) => s.ended)), new Promise((resolve) => setTimeout(resolve, 30_000))]);
    for (const socket of silent) socket.destroy();
    assert.equal(gone, silent.length, 'the engine closes connections that send no request');

    // A refused request's connection is closed by the engine, not left half open.
    const { answer, closed } = await rawRequest(engine, 'GET /api/workspace HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n');
    assert.match(answer, /^HTTP\/1\.1 403 /);
    assert.ok(closed);

    // A flood without the key: a few lines, then a count.
    for (let i = 0; i < 60; i += 1) assert.equal((await request(`${engine.origin}/api/workspace`)).status, 403);
    engine.child.stdin.end('shutdown\n');
    await engine.exited;
    const refusals = engine.stderr().split('\n').filter((line) => /refused GET/.test(line));
    assert.ok(refusals.length <= 6, `${refusals.length} lines about refused requests`);
    assert.match(engine.stderr(), /\d+ more refused requests were not logged one by one/);
  });

  test('a body is never read when the request is refused', async (t) => {
    const engine = await start(t);
    const post = (target, length, headers = '') =>
      `POST ${target} HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n${headers}\r\n`;
    const cases = [
      ['100 MB without the key', post('/api/prices', 100_000_000), 403],
      ['100 MB from another origin', post('/api/prices?key=KEY', 100_000_000, 'Origin: http://evil.example\r\n'), 403],
      ['100 MB with the key', post('/api/prices?key=KEY', 100_000_000), 413],
      ['to a path that does not exist', post('/api/nothing?key=KEY', 100_000_000), 404],
      ['as a form', post('/api/prices?key=KEY', 100_000_000).replace('application/json', 'text/plain'), 415],
      [
        'chunked past the limit',
        'POST /api/prices?key=KEY HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n' +
          `${(200 * 1024).toString(16)}\r\n`,
        413,
      ],
      ['100 MB to the import', post('/api/import?key=KEY', 100_000_000), 413],
      [
        'chunked past the import limit',
        'POST /api/import/preview?key=KEY HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n' +
          `${(10 * 1024 * 1024).toString(16)}\r\n`,
        413,
        9 * 1024 * 1024,
      ],
      [
        'chunked text past the import limit',
        'POST /api/import?key=KEY HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: text/csv; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n' +
          `${(10 * 1024 * 1024).toString(16)}\r\n`,
        413,
        9 * 1024 * 1024,
      ],
      ['text in another character set', post('/api/import?key=KEY', 100_000).replace('application/json', 'text/csv; charset=iso-8859-1'), 415],
    ];
    for (const [name, head, status, bodyBytes = 100 * 1024] of cases) {
      // Far less than declared is sent: only an engine that stops reading closes the connection.
      const { answer, closed } = await rawRequest(engine, head, { bodyBytes });
      assert.match(answer, new RegExp(`^HTTP/1\\.1 ${status} `), `${name}: ${answer.slice(0, 60)}`);
      assert.ok(closed, `${name}: the engine closed the connection instead of reading on`);
      if (name.includes('import')) assert.match(answer, /at most 8 MB can be imported at once/, name);
    }
    assert.equal(priceOf(await catalogue(engine), 'driftsand'), 2.4);
  });

  test('bodies that are cut short, not UTF-8 or not JSON are answered or dropped, one log line each', async (t) => {
    const engine = await start(t);
    const post = (length) =>
      `POST /api/items/add?key=KEY HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n`;
    // Cut short: the client goes away mid-upload.
    for (let i = 0; i < 5; i += 1) {
      await new Promise((resolve) => {
        const socket = net.connect(engine.port, '127.0.0.1', () => {
          socket.write(post(1000).replaceAll('PORT', engine.port).replaceAll('KEY', engine.key));
          socket.write('{"name": "Half');
          setTimeout(() => socket.destroy(), 50);
        });
        socket.on('close', resolve);
        socket.on('error', () => {});
      });
    }
    const bad = Buffer.from('{"name": "Caf\xe9", "price": 1}', 'latin1'); // é in Latin-1, not UTF-8
    const notUtf8 = await request(keyed(engine, '/api/items/add'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: engine.origin },
      body: bad,
    });
    assert.equal(notUtf8.status, 400);
    assert.match(JSON.parse(notUtf8.body).error, /not valid UTF-8/);

    await new Promise((resolve) => setTimeout(resolve, 200));
    const log = engine.stderr();
    assert.equal(log.match(/ended early: the client went away mid-upload/g).length, 5, log);
    assert.doesNotMatch(log, /^\s+at /m, 'no stack traces');
    assert.equal((await view(engine)).counts.items, 23, 'nothing half-added');
  });
});

describe('text and numbers', () => {
  test('names that are not well-formed or not visible are refused, and the workspace stays usable', async (t) => {
    const engine = await start(t);
    const cases = [
      ['a lone surrogate', '{"name": "Pearl \\ud800", "price": "1"}', /not valid text/],
      ['only zero-width characters', '{"name": "\\u200b\\u200d", "price": "1"}', /Item name is required/],
      ['only bidirectional controls', '{"name": "\\u202e\\u2067", "price": "1"}', /Item name is required/],
    ];
    for (const [name, body, message] of cases) {
      const res = await postJson(engine, '/api/items/add', body);
      assert.equal(res.status, 400, name);
      assert.match(JSON.parse(res.body).errors.join(' '), message, name);
    }
    const added = await postJson(engine, '/api/items/add', '{"name": "Cre\\u0300me \\ud83d\\udc1a", "price": "1"}');
    assert.equal(added.status, 200, added.body);
    assert.equal(saved(engine.folder, "SELECT name FROM items WHERE id = 'creme'")[0].name, 'Cr\u00e8me \u{1f41a}', 'stored in NFC');
    for (const target of ['/', '/api/workspace', '/api/export.csv?kind=crafts']) {
      assert.equal((await request(keyed(engine, target))).status, 200, target);
    }
  });

  test('a price whose results would leave the exact range is refused, naming the recipe', async (t) => {
    const engine = await start(t);
    // 1e9 per Brine Pearl is allowed on its own; a plan of 999,999 compasses would cost ~1e15.
    const plan = await postJson(engine, '/api/plan', { entries: [{ recipe: 'pearl-compass', qty: 999_999 }] });
    assert.equal(plan.status, 200, plan.body);
    const res = await postJson(engine, '/api/prices', { prices: { 'brine-pearl': '1000000000' } });
    assert.equal(res.status, 400);
    assert.match(res.body, /Craft plan: Brine Pearl would need 999,999 units costing 999,999,000,000,000/);
    assert.equal(savedPrice(engine.folder, 'brine-pearl'), 42);
    const csv = await request(keyed(engine, '/api/export.csv?kind=shopping'));
    assert.doesNotMatch(csv.body, /e\+/);
  });
});

describe('changes over HTTP', () => {
  test('a valid change is saved at once and read back by the next run', async (t) => {
    const folder = engineFolder(t);
    const first = await start(t, folder);
    const res = await postJson(first, '/api/prices', { prices: { 'kelp-oil': '4.25' } });
    assert.equal(res.status, 200, res.body);
    assert.equal(JSON.parse(res.body).message, 'Price saved.');
    assert.equal(priceOf(await catalogue(first), 'kelp-oil'), 4.25);
    assert.equal(savedPrice(folder, 'kelp-oil'), 4.25);
    first.child.stdin.end('shutdown\n');
    assert.equal((await first.exited).code, 0);

    const second = await start(t, folder);
    assert.equal(priceOf(await catalogue(second), 'kelp-oil'), 4.25);
  });

  test('a change with any bad value is refused whole, with every reason, and nothing is saved', async (t) => {
    const engine = await start(t);
    const res = await postJson(engine, '/api/prices', { prices: { driftsand: '3', 'kelp-oil': '-1', unknown: 4 } });
    assert.equal(res.status, 400);
    const body = JSON.parse(res.body);
    assert.deepEqual(body.errors, ['Price of Kelp Oil cannot be negative.', 'Unknown item "unknown".']);
    const after = await catalogue(engine);
    assert.equal(priceOf(after, 'driftsand'), 2.4);
    assert.equal(priceOf(after, 'kelp-oil'), 3.8);
    assert.equal(savedPrice(engine.folder, 'driftsand'), 2.4);
  });

  test('requests that are not plain same-origin JSON are refused', async (t) => {
    const engine = await start(t);
    const change = { prices: { driftsand: 1 } };
    const cases = [
      ['from another origin', () => postJson(engine, '/api/prices', change, { Origin: 'http://evil.example' }), 403],
      ['cross-site fetch', () => postJson(engine, '/api/prices', change, { 'Sec-Fetch-Site': 'cross-site' }), 403],
      ['as a form post', () => postJson(engine, '/api/prices', 'prices=1', { 'Content-Type': 'application/x-www-form-urlencoded' }), 415],
      ['as broken JSON', () => postJson(engine, '/api/prices', '{"prices": '), 400],
      ['too large', () => postJson(engine, '/api/prices', JSON.stringify({ pad: 'x'.repeat(70 * 1024), ...change })), 413],
      ['to an unknown route', () => postJson(engine, '/api/nothing', change), 404],
    ];
    for (const [name, send, status] of cases) {
      const res = await send();
      assert.equal(res.status, status, name);
    }
    assert.equal(priceOf(await catalogue(engine), 'driftsand'), 2.4);
  });

  test('transactions can be added and deleted', async (t) => {
    const engine = await start(t);
    const added = await postJson(engine, '/api/transactions/add', {
      date: '2025-04-01',
      side: 'sell',
      item: 'skyfeather',
      qty: '6',
      unitPrice: '10.5',
      fee: '',
    });
    assert.equal(added.status, 200, added.body);
    const { id, overview } = JSON.parse(added.body);
    assert.equal(overview.counts.transactions, 11, 'the answer counts the new trade');
    assert.equal((await page(engine, '/api/transactions')).rows[0].id, id, 'newest first');
    const skyfeather = (await page(engine, '/api/returns?item=skyfeather')).rows[0];
    assert.equal(skyfeather.held, 0);

    const removed = await postJson(engine, '/api/transactions/remove', { id });
    assert.equal(removed.status, 200);
    assert.equal(JSON.parse(removed.body).overview.counts.transactions, 10);
    assert.equal((await page(engine, '/api/transactions')).rows.some((tx) => tx.id === id), false);
    assert.deepEqual(saved(engine.folder, 'SELECT id FROM transactions WHERE id = ?', id), []);
  });

  test('the Craft plan answers its figures, and its shopping list and steps a page at a time', async (t) => {
    const engine = await start(t);
    const tab = await page(engine, '/api/plan');
    assert.equal(tab.shopping, undefined, 'the tab itself carries no list');
    const shopping = await page(engine, '/api/plan/shopping?show=all');
    const steps = await page(engine, '/api/plan/steps?q=lens');
    assert.deepEqual([shopping.page, shopping.pageSize, shopping.total], [1, 100, tab.totals.toBuy + tab.totals.nothingToBuy]);
    assert.deepEqual(steps.rows.map((r) => r.name), ['Emberglass Lens']);
    const refused = await request(keyed(engine, '/api/plan/shopping?show=some'));
    assert.equal(refused.status, 400);
    assert.match(JSON.parse(refused.body).error, /Show "all" items or those to "buy", not "some"/);
    assert.equal((await request(keyed(engine, '/api/plan/steps?page=two'))).status, 400);
  });
});

describe('edit, undo and restore over HTTP', () => {
  test('an edit is undone through the route, and a restore takes only a listed name', async (t) => {
    const engine = await start(t);
    const renamed = await postJson(engine, '/api/items/rename', { id: 'skyfeather', name: 'Sky Plume' });
    assert.equal(renamed.status, 200, renamed.body);
    assert.equal(JSON.parse(renamed.body).overview.undo.label, 'renaming Skyfeather to Sky Plume');
    const undone = await postJson(engine, '/api/undo', {});
    assert.equal(undone.status, 200, undone.body);
    assert.deepEqual(saved(engine.folder, "SELECT name FROM items WHERE id = 'skyfeather'").map((r) => r.name), ['Skyfeather']);
    const again = await postJson(engine, '/api/undo', {});
    assert.equal(again.status, 400);
    assert.match(JSON.parse(again.body).error, /nothing to undo/);

    assert.equal((await postJson(engine, '/api/prices', { prices: { skyfeather: '12' } })).status, 200);
    const setup = await postJson(engine, '/api/setup', { start: 'empty' });
    assert.equal(setup.status, 200, setup.body);
    const kept = JSON.parse((await request(keyed(engine, '/api/kept'))).body).files;
    assert.deepEqual(kept.map((f) => [f.kind, f.format]), [['backup', 'db']]);
    const before = fs.readdirSync(path.join(engine.folder, 'state')).sort();
    for (const name of ['../state/workspace.db', '/etc/passwd', 'workspace.db', `state/${kept[0].name}`]) {
      const refused = await postJson(engine, '/api/restore', { name });
      assert.equal(refused.status, 400, name);
      assert.match(JSON.parse(refused.body).error, /no backup or set-aside file called/);
    }
    assert.deepEqual(fs.readdirSync(path.join(engine.folder, 'state')).sort(), before, 'a refused name writes nothing');
    const restored = await postJson(engine, '/api/restore', { name: kept[0].name });
    assert.equal(restored.status, 200, restored.body);
    assert.equal(JSON.parse(restored.body).overview.counts.items, 23);
    assert.equal(savedPrice(engine.folder, 'skyfeather'), 12, 'the workspace is back');
    assert.equal(saved(engine.folder, 'SELECT count(*) AS n FROM transactions')[0].n, 10);
  });
});

describe('page', () => {
  test('setup=1 shows the first-run view, plain loads do not', async (t) => {
    const engine = await start(t);
    const setup = await request(`${engine.url}&setup=1`);
    assert.match(setup.body, /id="setup"/);
    assert.match(setup.body, /data-setup="sample"/);
    assert.match(setup.body, /data-setup="empty"/);
    const plain = await request(engine.url);
    assert.doesNotMatch(plain.body, /id="setup"/);
  });

  test('starting empty replaces the workspace and keeps a backup of the user’s own data', async (t) => {
    const engine = await start(t);
    await postJson(engine, '/api/prices', { prices: { driftsand: 9 } });
    const res = await postJson(engine, '/api/setup', { start: 'empty' });
    assert.equal(res.status, 200, res.body);
    const body = JSON.parse(res.body);
    assert.equal(body.overview.counts.items, 0);
    assert.match(body.message, /kept as state\/workspace\.backup-.*\.db/);
    const backup = new DatabaseSync(path.join(engine.folder, 'state', body.backup), { readOnly: true });
    try {
      assert.equal(backup.prepare("SELECT price_cents FROM items WHERE id = 'driftsand'").get().price_cents, 900);
    } finally {
      backup.close();
    }

    const again = await postJson(engine, '/api/setup', { start: 'sample' });
    assert.equal(JSON.parse(again.body).backup, null, 'an empty workspace needs no backup');
    assert.equal((await postJson(engine, '/api/setup', { start: 'nonsense' })).status, 400);
  });

  test('the page exposes the toast box the shell reports saved exports to', async (t) => {
    const engine = await start(t);
    const page = await request(engine.url);
    assert.match(page.body, /<div id="toast"[^>]*>/);
    const script = await request(keyed(engine, '/app.js'));
    assert.match(script.body, /^globalThis\.toast = toast;$/m, 'the entry module makes toast global');
  });

  test('every module the page imports is served as JavaScript', async (t) => {
    const engine = await start(t);
    const page = await request(engine.url);
    const entries = [...page.body.matchAll(/<script type="module" src="([^"]+)"><\/script>/g)].map((m) => m[1]);
    assert.deepEqual(entries, ['/app.js'], 'one entry module, no classic scripts');
    const seen = new Set();
    const queue = [...entries];
    while (queue.length) {
      const route = queue.shift();
      if (seen.has(route)) continue;
      seen.add(route);
      const res = await request(keyed(engine, route));
      assert.equal(res.status, 200, route);
      assert.match(res.headers['content-type'], /^text\/javascript/, route);
      // Static imports and re-exports, ours and lit-html's (minified: no spaces, double quotes).
      for (const [, spec] of res.body.matchAll(/(?:^|[;\n])\s*(?:(?:import|export)\s*[^'";]*?from\s*|import\s*)["']([^"']+)["']/g)) {
        queue.push(new URL(spec, new URL(route, engine.origin)).pathname);
      }
    }
    assert.ok(seen.has('/page/requests.js') && seen.has('/tabs/prices.js') && seen.has('/vendor/lit-html/lit-html.js'), `modules reached: ${[...seen].join(', ')}`);
  });

  test('an unreadable saved workspace is kept aside, the sample is loaded and the page says so', async (t) => {
    const folder = engineFolder(t);
    const broken = '{"version": 1, "items": [ {"id": "x"';
    fs.writeFileSync(statePath(folder, 'workspace.json'), broken);
    const engine = await start(t, folder);

    const kept = fs.readdirSync(path.join(folder, 'state')).filter((n) => n.startsWith('workspace.corrupt-'));
    assert.equal(kept.length, 1);
    assert.equal(fs.readFileSync(statePath(folder, kept[0]), 'utf8'), broken);

    const page = await request(engine.url);
    assert.match(page.body, /class="notice notice-warning" role="alert"/);
    assert.match(page.body, /Your saved workspace could not be read/);
    assert.ok(page.body.includes(`state/${kept[0]}`), 'the notice names the kept file');

    const v = await view(engine);
    assert.equal(v.counts.items, 23);
    assert.equal(v.notices.length, 1);
  });
});

describe('a workspace that cannot be opened now', () => {
  test('is left as it is while the page says why, and Retry opens it once it can be', async (t) => {
    const folder = engineFolder(t);
    const first = await start(t, folder);
    await postJson(first, '/api/prices', { prices: { driftsand: '4.25' } });
    await ensureStopped(first);
    const setVersion = (v) => {
      const db = new DatabaseSync(statePath(folder));
      db.exec(`PRAGMA user_version = ${v}`);
      db.close();
    };
    setVersion(99);
    const before = fs.readFileSync(statePath(folder));

    const engine = await start(t, folder);
    const shown = await request(engine.url);
    assert.equal(shown.status, 200);
    assert.match(shown.body, /Your workspace cannot be opened right now/);
    assert.match(shown.body, /saved by a newer version of Tessarine \(schema 99/);
    assert.match(shown.body, /<script type="module" src="\/unavailable.js">/);
    for (const route of ['/api/workspace', '/api/items', '/api/export.csv?kind=prices']) {
      const res = await request(keyed(engine, route));
      assert.equal(res.status, 503, route);
      assert.equal(JSON.parse(res.body).unavailable, 'newer', route);
    }
    assert.equal((await postJson(engine, '/api/prices', { prices: { driftsand: '1' } })).status, 503);
    assert.equal((await postJson(engine, '/api/retry', {})).status, 503, 'still newer: still refused');
    assert.deepEqual(fs.readFileSync(statePath(folder)), before, 'not a byte written');
    assert.deepEqual(fs.readdirSync(path.join(folder, 'state')).filter((n) => n.startsWith('workspace.')), ['workspace.db']);

    setVersion(SCHEMA_VERSION);
    const retried = await postJson(engine, '/api/retry', {});
    assert.equal(retried.status, 200, retried.body);
    assert.equal(priceOf(await catalogue(engine), 'driftsand'), 4.25, 'the user\'s own workspace, not the sample');
    assert.doesNotMatch((await request(engine.url)).body, /cannot be opened/);
  });
});

describe('exports', () => {
  test('CSV downloads carry the right type, file name and header row', async (t) => {
    const engine = await start(t);
    const cases = [
      ['?kind=crafts', 'crafts', 'Item,Ingredients,Yield'],
      ['?kind=shopping', 'shopping', 'Item,Needed,From stock'],
      ['?kind=transactions', 'transactions', 'Date,Type,Item'],
      ['?kind=returns', 'returns', 'Item,Bought,Spent'],
      ['', 'crafts', 'Item,Ingredients,Yield'],
      ['?kind=secrets', 'crafts', 'Item,Ingredients,Yield'],
    ];
    for (const [query, kind, header] of cases) {
      const res = await request(keyed(engine, `/api/export.csv${query}`));
      assert.equal(res.status, 200, query);
      assert.equal(res.headers['content-type'], 'text/csv; charset=utf-8');
      assert.equal(res.headers['content-disposition'], `attachment; filename="${kind}.csv"`);
      assert.ok(res.body.startsWith(`\uFEFF${header},`), `${query}: ${res.body.slice(0, 40)}`);
      assert.ok(res.body.endsWith('\r\n'));
    }
  });
});

describe('import', () => {
  test('the transactions export reads back through the import, and an import may be larger than other changes', async (t) => {
    const engine = await start(t);
    const exported = (await request(keyed(engine, '/api/export.csv?kind=transactions'))).body;
    const preview = await postJson(engine, '/api/import/preview', { text: exported });
    assert.equal(preview.status, 200, preview.body);
    const shown = JSON.parse(preview.body);
    assert.equal(shown.ok, true, preview.body);
    assert.deepEqual([shown.adds, shown.known], [0, 10], 'every trade of the sample is in the log already');
    const again = JSON.parse((await postJson(engine, '/api/import/preview', { text: exported, known: 'keep' })).body);
    assert.deepEqual([again.adds, again.known], [10, 10], 'imported again only when asked');
    assert.equal(saved(engine.folder, 'SELECT count(*) AS n FROM transactions')[0].n, 10, 'the preview saved nothing');

    const rows = Array.from({ length: 3000 }, (_, i) => `2024-02-${String((i % 28) + 1).padStart(2, '0')},buy,Kelp Oil,${i + 1},0.25,0`);
    const text = `Date,Type,Item,Quantity,Unit price,Fee\n${rows.join('\n')}\n`;
    assert.ok(Buffer.byteLength(text) > 64 * 1024);
    const res = await postJson(engine, '/api/import', { text, kind: 'transactions' });
    assert.equal(res.status, 200, res.body.slice(0, 200));
    assert.equal(JSON.parse(res.body).added, 3000);
    assert.equal(saved(engine.folder, 'SELECT count(*) AS n FROM transactions')[0].n, 3010);

    const refused = await postJson(engine, '/api/import', { text: 'Item,Price\nNobody,1\n' });
    assert.equal(refused.status, 400);
    assert.match(JSON.parse(refused.body).errors.join(' '), /Line 2: there is no item called "Nobody"/);
  });

  test('the file\'s own text as the body, the options in the query, reads as the same import sent as JSON', async (t) => {
    const engine = await start(t);
    const text = '\uFEFFItem;Price;Date\r\nDriftsand;"2,75";2024-03-01\r\n\r\nKelp Oil;1,5;2024-03-02\r\nNobody;1;2024-03-03\r\n';
    const options = { kind: 'prices', separator: ';', decimal: ',' };
    const asText = (route, type) =>
      request(keyed(engine, `${route}?${new URLSearchParams(options)}`), { method: 'POST', headers: { 'Content-Type': type, Origin: engine.origin }, body: text });
    const json = await postJson(engine, '/api/import/preview', { text, ...options });
    assert.equal(json.status, 200, json.body);
    for (const type of ['text/csv; charset=utf-8', 'text/plain;charset=UTF-8', 'text/csv']) {
      const preview = await asText('/api/import/preview', type);
      assert.equal(preview.status, 200, `${type}: ${preview.body}`);
      assert.deepEqual(JSON.parse(preview.body), JSON.parse(json.body), type);
    }
    assert.equal(JSON.parse(json.body).badRows, 1);
    const refused = await asText('/api/import', 'text/csv; charset=utf-8');
    assert.equal(refused.status, 400);
    assert.match(JSON.parse(refused.body).errors.join(' '), /^Nothing was imported: 1 problem\. Line 5: there is no item called "Nobody"/);

    const good = text.slice(0, text.indexOf('Nobody'));
    const imported = await request(keyed(engine, `/api/import?${new URLSearchParams(options)}`), {
      method: 'POST',
      headers: { 'Content-Type': 'text/csv; charset=utf-8', Origin: engine.origin },
      body: good,
    });
    assert.equal(imported.status, 200, imported.body);
    assert.match(JSON.parse(imported.body).message, /^2 prices of 2 items imported/);
    const [kept] = saved(engine.folder, "SELECT price_cents FROM price_history WHERE item = 'driftsand' AND at LIKE '2024-03-01%'");
    assert.equal(kept.price_cents, 275, 'the decimal comma of the query was used');
  });

  test('a text body refused as it arrives is answered at once, and the rest of it is dropped', async (t) => {
    const engine = await start(t);
    const overLimit = `Item,Price\n${'Driftsand,1\n'.repeat(200_001)}`;
    const head = (query, length) =>
      `POST /api/import/preview?${query}key=KEY HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nContent-Type: text/csv; charset=utf-8\r\n` +
      `Content-Length: ${length}\r\n\r\n`;
    // Far less than the body declares is sent, and the rest never comes: the answer cannot wait for
    // the end, and the connection is closed once the rest is overdue.
    const cases = [
      ['the row past the limit', head('', 8 * 1024 * 1024), overLimit, /There are more than 200,000 rows; one import can hold at most 200,000\./],
      ['a separator that is not one', head('separator=%7C&', 8 * 1024 * 1024), 'Item|Price\n', /The separator must be a comma, a semicolon or a tab\./],
    ];
    for (const [name, start, body, reason] of cases) {
      const { answer, closed } = await rawRequest(engine, start, { body, wait: 4000 });
      assert.match(answer, /^HTTP\/1\.1 400 /, `${name}: ${answer.slice(0, 80)}`);
      assert.match(answer, reason, name);
      assert.ok(closed, `${name}: the engine closed the connection`);
    }

    // A client that reads no answer before it has sent its whole body (as the window's web view may
    // not) still gets to read it: the rest is taken and dropped, not cut off with a reset.
    const whole = `${overLimit}${'Driftsand,1\n'.repeat(300_000)}`;
    const socket = net.connect(engine.port, '127.0.0.1');
    t.after(() => socket.destroy());
    let answer = '';
    socket.setEncoding('latin1');
    socket.on('data', (d) => {
      answer += d;
    });
    const failed = new Promise((resolve) => socket.on('error', resolve));
    const sent = new Promise((resolve) => {
      socket.write(head('', Buffer.byteLength(whole)).replaceAll('PORT', engine.port).replaceAll('KEY', engine.key));
      socket.write(whole, resolve);
    });
    assert.equal((await Promise.race([sent, failed])) ?? null, null, 'the whole body was sent');
    const work = `GET /api/work?key=${engine.key} HTTP/1.1\r\nHost: 127.0.0.1:${engine.port}\r\n\r\n`;
    socket.write(work);
    await new Promise((resolve) => {
      const check = () => (/HTTP\/1\.1 200 /.test(answer) ? resolve() : setTimeout(check, 20));
      check();
    });
    assert.match(answer, /^HTTP\/1\.1 400 [^]*There are more than 200,000 rows[^]*HTTP\/1\.1 200 [^]*"work":null/, 'and the connection serves the next request');
  });

  test('an item\'s price history and the profit settings over HTTP', async (t) => {
    const engine = await start(t);
    assert.equal((await postJson(engine, '/api/prices', { prices: { driftsand: '2.75' } })).status, 200);
    const history = await request(keyed(engine, '/api/history?item=driftsand'));
    assert.equal(history.status, 200);
    assert.deepEqual(JSON.parse(history.body).buy.points.map((p) => p[1]), [2.4, 2.75]);
    assert.equal((await request(keyed(engine, '/api/history?item=nothing'))).status, 400);

    const set = await postJson(engine, '/api/pricing', { marketFeePercent: '4.5' });
    assert.equal(set.status, 200, set.body);
    assert.deepEqual(JSON.parse(set.body).overview.pricing, { marketFeePercent: 4.5, ingredientValuation: 'buy' });
    assert.equal(saved(engine.folder, "SELECT value FROM settings WHERE key = 'market_fee_percent'")[0].value, '4.5');
  });
});

describe('stopping', () => {
  const triggers = [
    ['the shutdown line', (engine) => engine.child.stdin.write('shutdown\n')],
    ['the end of stdin', (engine) => engine.child.stdin.end()],
    ['SIGTERM', (engine) => engine.child.kill('SIGTERM')],
  ];
  for (const [name, trigger] of triggers) {
    test(`on ${name} the engine closes its database, then reports stopped, then exits 0`, async (t) => {
      const engine = await start(t);
      const res = await postJson(engine, '/api/prices', { prices: { 'brine-pearl': '40.5' } });
      assert.equal(res.status, 200);

      // When "stopped" is read, the database is closed: its write-ahead log
      // is folded into the file and gone, and the file alone holds the change.
      const wal = statePath(engine.folder, 'workspace.db-wal');
      const stopped = engine.waitForLine(
        (line) => line.includes('stopped'),
        () => ({ walLeft: fs.existsSync(wal), price: savedPrice(engine.folder, 'brine-pearl') }),
      );
      trigger(engine);
      const { line, snap } = await stopped;
      assert.equal(line, '{"event":"stopped"}');
      assert.deepEqual(snap, { walLeft: false, price: 40.5 });

      const { code } = await engine.exited;
      assert.equal(code, 0);
      assert.deepEqual(
        engine.lines.map((l) => JSON.parse(l).event),
        ['ready', 'stopped'],
        'stdout holds only the protocol lines',
      );
      await assert.rejects(request(engine.url), 'the server is closed');
    });
  }
});
