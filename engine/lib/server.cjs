'use strict';
// The loopback HTTP server the window talks to.
// Every request must prove it comes from our window: either ?key=<key> in
// the URL (the shell's first load) or the session cookie set on that load.
// Anything else gets a bare 403.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { ValidationError } = require('./validate.cjs');

const MAX_BODY_BYTES = 64 * 1024;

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
const STATIC_FILES = {
  '/app.js': ['app.js', 'text/javascript; charset=utf-8'],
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

function renderSetup(view, key, hasOwnData) {
  const keep =
    !hasOwnData
      ? ''
      : `<p class="setup-note">Your current workspace has ${view.items.length} items and ${view.transactions.length} ` +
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

function forbidden(res) {
  send(res, 403, 'text/plain; charset=utf-8', 'Forbidden\n');
}

function readJsonBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        failed = true;
        const err = new Error('The request is too large.');
        err.status = 413;
        reject(err);
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (failed) return;
      try {
        resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      } catch {
        reject(new ValidationError('The request body is not valid JSON.'));
      }
    });
    req.on('error', (err) => {
      if (!failed) reject(err);
    });
  });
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

  // The window always uses the address from the ready line; any other Host
  // (a rebound DNS name, say) is refused.
  const isAllowedHost = (host) => host === `127.0.0.1:${port}`;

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
    const view = service.view(origin);
    return template
      .replace('{{notices}}', () => renderNotices(view.notices))
      .replace('{{setup}}', () => (setupWanted ? renderSetup(view, key, service.hasOwnData()) : ''))
      .replace('{{bodyClass}}', () => (setupWanted ? 'setup-mode' : ''));
  }

  async function handleApiPost(req, res, route) {
    const fetchSite = req.headers['sec-fetch-site'];
    if ((req.headers.origin !== undefined && req.headers.origin !== origin) || (fetchSite && fetchSite !== 'same-origin')) {
      forbidden(res);
      return;
    }
    const type = String(req.headers['content-type'] || '');
    if (!/^application\/json\s*(;|$)/i.test(type)) {
      sendJson(res, 415, { error: 'Changes must be sent as JSON.' });
      return;
    }
    const body = await readJsonBody(req);
    const result = route === 'setup' ? service.setup(body) : service.apply(route, body);
    sendJson(res, 200, { ...result, view: service.view(origin) });
  }

  async function handle(req, res) {
    if (!isAllowedHost(req.headers.host)) {
      forbidden(res);
      return;
    }
    const url = new URL(req.url, origin);
    const auth = authorise(req, url);
    if (!auth) {
      forbidden(res);
      return;
    }
    const cookie = auth.setCookie
      ? { 'Set-Cookie': `${cookieName}=${sessionToken}; HttpOnly; SameSite=Strict; Path=/` }
      : {};
    const method = req.method;
    const pathname = url.pathname;

    if (method === 'POST' && pathname.startsWith('/api/')) {
      const route = pathname.slice('/api/'.length);
      if (route === 'setup' || service.has(route)) {
        await handleApiPost(req, res, route);
        return;
      }
    }
    if (method !== 'GET' && method !== 'HEAD') {
      sendJson(res, pathname === '/' || STATIC_FILES[pathname] ? 405 : 404, { error: 'Not found.' });
      return;
    }
    if (pathname === '/') {
      send(res, 200, 'text/html; charset=utf-8', renderIndex(url), cookie);
    } else if (assets.has(pathname)) {
      const asset = assets.get(pathname);
      send(res, 200, asset.type, asset.body, cookie);
    } else if (pathname === '/api/workspace') {
      sendJson(res, 200, service.view(origin));
    } else if (pathname === '/api/export.csv') {
      const csv = service.exportCsv(url.searchParams.get('kind'));
      send(res, 200, 'text/csv; charset=utf-8', csv.body, {
        'Content-Disposition': `attachment; filename="${csv.filename}"`,
        ...cookie,
      });
    } else {
      send(res, 404, 'text/plain; charset=utf-8', 'Not found\n');
    }
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((err) => {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (err instanceof ValidationError) {
        sendJson(res, 400, { error: err.message, errors: err.messages });
      } else if (err.status === 413) {
        // The rest of the upload is discarded; close the connection after answering.
        send(res, 413, 'application/json; charset=utf-8', JSON.stringify({ error: err.message }), { Connection: 'close' });
      } else if (err.status === 500) {
        sendJson(res, 500, { error: err.message });
      } else {
        log(`request ${req.method} ${new URL(req.url, 'http://x').pathname} failed: ${err.stack || err}`);
        sendJson(res, 500, { error: 'Something went wrong in the engine; the details are in desktop.log.' });
      }
    });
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

module.exports = { startServer, sameSecret, cookieValues, escapeHtml };
