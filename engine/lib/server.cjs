'use strict';
// The loopback HTTP server the window talks to.
// Every request must prove it comes from our window: either ?key=<key> in
// the URL (the shell's first load) or the session cookie set on that load.
// One gate decides each request before any route code runs or any body is
// read; a refusal closes the connection. No request, however malformed,
// can end the process: a fault in one is answered 500 and logged on one line.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { ValidationError } = require('./validate.cjs');

const MAX_BODY_BYTES = 64 * 1024;
// An import carries a whole file; its text is counted as it is read, like any body.
const MAX_IMPORT_BYTES = 8 * 1024 * 1024;
const BODY_LIMITS = new Map([
  ['/api/import', MAX_IMPORT_BYTES],
  ['/api/import/preview', MAX_IMPORT_BYTES],
]);

function tooLarge(limit) {
  return limit === MAX_BODY_BYTES
    ? 'The request is too large.'
    : `The import is too large: at most ${limit / 1024 / 1024} MB can be imported at once; split the file.`;
}
// Bytes that are not UTF-8 are refused, not turned into U+FFFD and saved.
const STRICT_UTF8 = new TextDecoder('utf-8', { fatal: true });

const SECURITY_HEADERS = {
  'Content-Security-Policy':
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; " +
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'X-Frame-Options': 'DENY',
  // The key is in the page URL; never pass it on to the reference sites.
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
};

// Static files are a fixed list read once at start; request paths are never
// turned into file paths.
// The page's scripts are ES modules that import each other by these paths.
const JS = 'text/javascript; charset=utf-8';
const STATIC_FILES = {
  '/app.js': ['app.js', JS],
  '/shared.js': ['shared.js', JS],
  '/tabs/crafts.js': ['tabs/crafts.js', JS],
  '/tabs/plan.js': ['tabs/plan.js', JS],
  '/tabs/transactions.js': ['tabs/transactions.js', JS],
  '/tabs/returns.js': ['tabs/returns.js', JS],
  '/tabs/prices.js': ['tabs/prices.js', JS],
  '/tabs/settings.js': ['tabs/settings.js', JS],
  '/undo.js': ['undo.js', JS],
  '/tabs/history.js': ['tabs/history.js', JS],
  '/tabs/import.js': ['tabs/import.js', JS],
  '/tabs/pricing.js': ['tabs/pricing.js', JS],
  '/chart.js': ['chart.js', JS],
  '/style.css': ['style.css', 'text/css; charset=utf-8'],
};

function loadAssets(publicDir) {
  const assets = new Map();
  for (const [route, [file, type]] of Object.entries(STATIC_FILES)) {
    assets.set(route, { body: fs.readFileSync(path.join(publicDir, file)), type });
  }
  const template = fs.readFileSync(path.join(publicDir, 'index.html'), 'utf8');
  return { assets, template };
}

function sameSecret(given, expected) {
  const a = Buffer.from(String(given), 'utf8');
  const b = Buffer.from(expected, 'utf8');
  if (a.length !== b.length) {
    crypto.timingSafeEqual(b, b); // spend comparable time either way
    return false;
  }
  return crypto.timingSafeEqual(a, b);
}

function cookieValues(header, name) {
  const values = [];
  if (typeof header !== 'string') return values;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name) values.push(part.slice(eq + 1).trim());
  }
  return values;
}

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function renderNotices(notices) {
  return notices
    .map(
      (n) =>
        `<div class="notice notice-${escapeHtml(n.level)}" role="alert" data-notice="${escapeHtml(n.id)}">` +
        `<div><strong>${escapeHtml(n.title)}</strong> ${escapeHtml(n.text)}</div>` +
        '<button type="button" class="notice-close" data-dismiss aria-label="Dismiss">Dismiss</button></div>',
    )
    .join('\n');
}

function renderSetup(summary, key, hasOwnData) {
  const keep =
    !hasOwnData
      ? ''
      : `<p class="setup-note">Your current workspace has ${summary.itemCount} items and ${summary.transactionCount} ` +
        'transactions. Choosing a new start keeps a backup copy of it in the state folder.</p>';
  return `<section id="setup" class="setup" aria-labelledby="setup-title">
  <div class="setup-card">
    <p class="eyebrow">First run</p>
    <h1 id="setup-title">Welcome to Tessarine</h1>
    <p class="lead">A workspace for crafters who trade: see which crafts pay, plan what to buy, and keep an honest record of how your trades went.</p>
    <ul class="setup-points">
      <li><strong>Crafts</strong> ranks every recipe by profit per hour, from ingredient cost, sale value and crafting time at your current prices.</li>
      <li><strong>Craft plan</strong> turns the crafts you pick into a shopping list, using what you already hold first.</li>
      <li><strong>Transactions</strong> and <strong>Returns</strong> log your buys and sells and show the realised profit and ROI per item.</li>
      <li><strong>Prices</strong> keeps market prices current, with links to the game database, auctions and market.</li>
    </ul>
    <p>Everything stays on this computer. CSV exports are saved to the Exports folder.</p>
    <div class="setup-choices">
      <div class="choice">
        <button type="button" class="button primary" data-setup="sample">Start with the sample catalogue</button>
        <p>23 invented items, 12 recipes and a few example trades from the Veiled Archipelago.</p>
      </div>
      <div class="choice">
        <button type="button" class="button" data-setup="empty">Start with an empty workspace</button>
        <p>Add your own items, prices and recipes from scratch.</p>
      </div>
    </div>
    ${keep}
    <p class="setup-skip"><a href="/?key=${escapeHtml(key)}" data-skip-setup>Go to the workspace as it is &rarr;</a></p>
    <p class="setup-error" id="setup-error" role="alert" hidden></p>
  </div>
</section>`;
}

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': type, 'Content-Length': Buffer.byteLength(body), ...extra });
  res.end(body);
}

function sendJson(res, status, data) {
  send(res, status, 'application/json; charset=utf-8', JSON.stringify(data));
}

// Reads a JSON body of at most `limit` bytes. The declared length was
// checked by the gate already; a chunked body is counted as it arrives.
function readJsonBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let settled = false;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      fn(value);
    };
    req.on('data', (chunk) => {
      if (settled) return;
      size += chunk.length;
      if (size > limit) {
        req.pause();
        settle(reject, new RequestError(413, tooLarge(limit)));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      let text;
      try {
        text = STRICT_UTF8.decode(Buffer.concat(chunks));
      } catch {
        settle(reject, new ValidationError('The request body is not valid UTF-8 text.'));
        return;
      }
      let data;
      try {
        data = JSON.parse(text);
      } catch {
        settle(reject, new ValidationError('The request body is not valid JSON.'));
        return;
      }
      settle(resolve, data);
    });
    req.on('error', () => settle(reject, new RequestError(0, 'the client went away mid-upload')));
    req.on('aborted', () => settle(reject, new RequestError(0, 'the client went away mid-upload')));
  });
}

// Until the client has taken what was written, or has gone.
function drained(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

/** A request refused by the gate or while reading it; status 0: nobody to answer. */
class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The target as a URL, or null. Only origin-form targets ("/path?query")
// are ours; "//host", absolute URLs and "*" are not.
function parseTarget(target, origin) {
  if (typeof target !== 'string' || !target.startsWith('/') || target.startsWith('//')) return null;
  try {
    const url = new URL(target, origin);
    return url.origin === origin ? url : null;
  } catch {
    return null;
  }
}

function pathOf(target) {
  const text = String(target ?? '').split('?')[0].toWellFormed();
  return JSON.stringify(text.length > 60 ? `${text.slice(0, 60)}…` : text);
}

/**
 * Starts listening on 127.0.0.1 on a free port. Resolves to
 * { server, port, origin, url, close } once listening; rejects if the
 * server cannot listen.
 */
function startServer({ key, service, publicDir, log = () => {} }) {
  const { assets, template } = loadAssets(publicDir);
  const sessionToken = crypto.randomBytes(24).toString('hex');
  let port = 0;
  let origin = '';
  let cookieName = '';

  // Returns null when refused, else { setCookie }.
  function authorise(req, url) {
    const keys = url.searchParams.getAll('key');
    const cookieOk = cookieValues(req.headers.cookie, cookieName).some((v) => sameSecret(v, sessionToken));
    if (keys.length > 0) {
      if (keys.length !== 1 || !sameSecret(keys[0], key)) return null;
      return { setCookie: !cookieOk };
    }
    return cookieOk ? { setCookie: false } : null;
  }

  function renderIndex(url) {
    const setupWanted = url.searchParams.get('setup') === '1';
    const summary = service.summary();
    return template
      .replace('{{notices}}', () => renderNotices(summary.notices))
      .replace('{{setup}}', () => (setupWanted ? renderSetup(summary, key, service.hasOwnData()) : ''))
      .replace('{{bodyClass}}', () => (setupWanted ? 'setup-mode' : ''));
  }

  async function download(res, file, cookie) {
    const headers = { 'Content-Disposition': `attachment; filename="${file.filename}"`, ...cookie };
    if (file.body !== undefined) {
      send(res, 200, 'text/csv; charset=utf-8', file.body, headers);
      return;
    }
    // In parts, letting other requests in between. Leaving the loop early
    // (the client went away, or a fault) ends the iterator, which closes its reader.
    res.writeHead(200, { ...SECURITY_HEADERS, 'Content-Type': 'text/csv; charset=utf-8', ...headers });
    for (const part of file.parts) {
      if (res.destroyed) return;
      if (!res.write(part)) await drained(res);
      await new Promise((resolve) => setImmediate(resolve));
    }
    res.end();
  }

  // method + path -> handler(req, res, url, cookie). Handlers of POST routes
  // get the parsed body as a fifth argument.
  const routes = new Map([
    ['GET /', (req, res, url, cookie) => send(res, 200, 'text/html; charset=utf-8', renderIndex(url), cookie)],
    ['GET /api/workspace', (req, res) => sendJson(res, 200, service.overview(origin))],
    ['GET /api/plan', (req, res) => sendJson(res, 200, service.planTab())],
    ['GET /api/plan/held', (req, res, url) => sendJson(res, 200, service.holdingsPage(url.searchParams))],
    ['GET /api/crafts', (req, res, url) => sendJson(res, 200, service.craftsPage(url.searchParams))],
    ['GET /api/items', (req, res, url) => sendJson(res, 200, service.itemsPage(url.searchParams))],
    ['GET /api/items/find', (req, res, url) => sendJson(res, 200, service.findItems(url.searchParams))],
    // Sums being worked out after start would only be worked out twice.
    ['GET /api/returns', async (req, res, url) => {
      await service.whenLedgerBuilt();
      sendJson(res, 200, service.returnsPage(url.searchParams));
    }],
    ['GET /api/returns/held', async (req, res, url) => {
      await service.whenLedgerBuilt();
      sendJson(res, 200, service.heldStockPage(url.searchParams));
    }],
    ['GET /api/transactions', (req, res, url) => sendJson(res, 200, service.transactionsPage(url.searchParams))],
    ['GET /api/history', (req, res, url) => sendJson(res, 200, service.priceHistory(url.searchParams.get('item')))],
    ['GET /api/export.csv', (req, res, url, cookie) => download(res, service.exportCsv(url.searchParams.get('kind')), cookie)],
    ['POST /api/setup', (req, res, url, cookie, body) => sendJson(res, 200, { ...service.setup(body, origin) })],
    ['POST /api/import/preview', (req, res, url, cookie, body) => sendJson(res, 200, service.previewImport(body))],
    ['POST /api/import', (req, res, url, cookie, body) => sendJson(res, 200, service.importRows(body, origin))],
    ['GET /api/kept', (req, res) => sendJson(res, 200, service.keptFiles())],
    ['POST /api/restore', (req, res, url, cookie, body) => sendJson(res, 200, service.restore(body, origin))],
  ]);
  for (const [route, asset] of assets) {
    routes.set(`GET ${route}`, (req, res, url, cookie) => send(res, 200, asset.type, asset.body, cookie));
  }
  for (const change of service.changeNames()) {
    routes.set(`POST /api/${change}`, (req, res, url, cookie, body) => sendJson(res, 200, service.apply(change, body, origin)));
  }
  const knownPaths = new Set([...routes.keys()].map((route) => route.slice(route.indexOf(' ') + 1)));

  // Answers a refusal and closes the connection, so a body the client is
  // still sending is never read.
  function refuse(req, res, status, body, type = 'text/plain; charset=utf-8') {
    log(`refused ${req.method} ${pathOf(req.url)}: ${status}`);
    send(res, status, type, body, { Connection: 'close' });
  }

  // Decides a request before any route code runs or any body is read.
  // Returns { handler, url, cookie } or null once it has answered.
  function gate(req, res) {
    const url = parseTarget(req.url, origin);
    if (!url) {
      refuse(req, res, 400, 'Bad request\n');
      return null;
    }
    // The window always uses the address from the ready line; any other Host
    // (a rebound DNS name, say) is refused.
    if (req.headers.host !== `127.0.0.1:${port}`) {
      refuse(req, res, 403, 'Forbidden\n');
      return null;
    }
    const auth = authorise(req, url);
    if (!auth) {
      refuse(req, res, 403, 'Forbidden\n');
      return null;
    }
    const method = req.method === 'HEAD' ? 'GET' : req.method;
    const handler = routes.get(`${method} ${url.pathname}`);
    if (!handler) {
      const status = knownPaths.has(url.pathname) ? 405 : 404;
      refuse(req, res, status, JSON.stringify({ error: 'Not found.' }), 'application/json; charset=utf-8');
      return null;
    }
    if (method === 'POST') {
      const fetchSite = req.headers['sec-fetch-site'];
      if ((req.headers.origin !== undefined && req.headers.origin !== origin) || (fetchSite && fetchSite !== 'same-origin')) {
        refuse(req, res, 403, 'Forbidden\n');
        return null;
      }
      if (!/^application\/json\s*(;|$)/i.test(String(req.headers['content-type'] || ''))) {
        refuse(req, res, 415, JSON.stringify({ error: 'Changes must be sent as JSON.' }), 'application/json; charset=utf-8');
        return null;
      }
      const declared = Number(req.headers['content-length']);
      const limit = BODY_LIMITS.get(url.pathname) || MAX_BODY_BYTES;
      if (declared > limit) {
        refuse(req, res, 413, JSON.stringify({ error: tooLarge(limit) }), 'application/json; charset=utf-8');
        return null;
      }
    }
    const cookie = auth.setCookie
      ? { 'Set-Cookie': `${cookieName}=${sessionToken}; HttpOnly; SameSite=Strict; Path=/` }
      : {};
    return { handler, url, cookie, method, limit: BODY_LIMITS.get(url.pathname) || MAX_BODY_BYTES };
  }

  // The last resort for one request: whatever went wrong, answer it (or drop
  // the connection when the answer had begun) and keep serving the others.
  function fail(req, res, err) {
    try {
      if (err instanceof RequestError && err.status === 0) {
        log(`request ${req.method} ${pathOf(req.url)} ended early: ${err.message}`);
        res.destroy();
      } else if (res.headersSent) {
        log(`request ${req.method} ${pathOf(req.url)} failed after its answer began: ${err.message}`);
        res.destroy();
      } else if (err instanceof ValidationError) {
        log(`refused ${req.method} ${pathOf(req.url)}: 400 (${err.messages.length} problem(s))`);
        sendJson(res, 400, { error: err.message, errors: err.messages });
      } else if (err instanceof RequestError) {
        refuse(req, res, err.status, JSON.stringify({ error: err.message }), 'application/json; charset=utf-8');
      } else if (err && err.status === 500 && err.expose) {
        log(`request ${req.method} ${pathOf(req.url)} failed: ${err.message}`);
        sendJson(res, 500, { error: err.message });
      } else {
        const where = String(err && err.stack ? err.stack : err).split('\n').slice(0, 2).map((l) => l.trim()).join(' ');
        log(`request ${req.method} ${pathOf(req.url)} failed: ${where}`);
        sendJson(res, 500, { error: 'Something went wrong in the engine; the details are in desktop.log.' });
      }
    } catch (again) {
      log(`could not answer a failed request: ${again.message}`);
      res.destroy();
    }
  }

  async function handle(req, res) {
    const decided = gate(req, res);
    if (!decided) return;
    const { handler, url, cookie, method, limit } = decided;
    const body = method === 'POST' ? await readJsonBody(req, limit) : undefined;
    await handler(req, res, url, cookie, body);
  }

  const server = http.createServer((req, res) => {
    res.on('error', () => {}); // a reset socket: the request's own log line says enough
    try {
      handle(req, res).catch((err) => fail(req, res, err));
    } catch (err) {
      fail(req, res, err);
    }
  });
  // Requests the HTTP parser itself rejects (bad header bytes, overlong
  // headers): one line, a bare 400, and the connection goes.
  server.on('clientError', (err, socket) => {
    log(`refused a malformed request: ${err.code || err.message}`);
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    else socket.destroy();
  });
  server.keepAliveTimeout = 5000;
  server.headersTimeout = 10_000;
  server.requestTimeout = 30_000;

  return new Promise((resolve, reject) => {
    const onError = (err) => reject(err);
    server.once('error', onError);
    server.listen(0, '127.0.0.1', () => {
      server.off('error', onError);
      server.on('error', (err) => log(`server error: ${err.message}`));
      port = server.address().port;
      origin = `http://127.0.0.1:${port}`;
      // Cookies are not separated by port, so the name carries it: an
      // engine from an earlier run on another port cannot clash with this one.
      cookieName = `tessarine_${port}`;
      resolve({
        server,
        port,
        origin,
        url: `${origin}/?key=${key}`,
        close() {
          server.close();
          server.closeAllConnections();
        },
      });
    });
  });
}

module.exports = { startServer, sameSecret, cookieValues, escapeHtml, MAX_BODY_BYTES, MAX_IMPORT_BYTES };
