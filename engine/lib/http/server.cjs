'use strict';
// The loopback HTTP server the window talks to.
// Every request must prove it comes from our window: either ?key=<key> in
// the URL (the shell's first load) or the session cookie set on that load.
// One gate decides each request before any route code runs or any body is
// read; a refusal closes the connection. Routes come from the router
// (router.cjs), which the domains fill. No request, however malformed,
// can end the process: a fault in one is answered 500 and logged on one line.

const http = require('node:http');
const crypto = require('node:crypto');
const { ValidationError } = require('../rules/validate.cjs');
const { loadAssets } = require('./assets.cjs');
const { send, sendJson, download } = require('./responses.cjs');
const { RequestError, bodyType, readJsonBody, readTextBody, parseTarget, pathOf, sameSecret, cookieValues } = require('./body.cjs');
const { guardConnections, limitedLog } = require('./connections.cjs');

/**
 * Starts listening on 127.0.0.1 on a free port. Resolves to
 * { server, port, origin, url, close } once listening; rejects if the
 * server cannot listen.
 */
function startServer({ key, router, publicDir, log = () => {} }) {
  const { assets, templates } = loadAssets(publicDir);
  const sessionToken = crypto.randomBytes(24).toString('hex');
  const noted = limitedLog(log);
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

  for (const [route, asset] of assets) router.asset(route, asset);

  // Answers a refusal and closes the connection, so a body the client is
  // still sending is never read.
  // Requests that come without the key are logged through `noted`, a few lines a minute.
  function refuse(req, res, status, body, type = 'text/plain; charset=utf-8', { anyone = false } = {}) {
    (anyone ? noted : log)(`refused ${req.method} ${pathOf(req.url)}: ${status}`);
    send(res, status, type, body, { Connection: 'close' });
    connections.drop(res);
  }

  // Decides a request before any route code runs or any body is read.
  // Returns { route, url, cookie, type } (type: what a POST's body is) or null once it has answered.
  function gate(req, res) {
    const url = parseTarget(req.url, origin);
    if (!url) {
      refuse(req, res, 400, 'Bad request\n', undefined, { anyone: true });
      return null;
    }
    // The window always uses the address from the ready line; any other Host
    // (a rebound DNS name, say) is refused.
    if (req.headers.host !== `127.0.0.1:${port}`) {
      refuse(req, res, 403, 'Forbidden\n', undefined, { anyone: true });
      return null;
    }
    const auth = authorise(req, url);
    if (!auth) {
      refuse(req, res, 403, 'Forbidden\n', undefined, { anyone: true });
      return null;
    }
    connections.keyed(req);
    const route = router.find(req.method, url.pathname);
    if (!route) {
      const status = router.knows(url.pathname) ? 405 : 404;
      refuse(req, res, status, JSON.stringify({ error: 'Not found.' }), 'application/json; charset=utf-8');
      return null;
    }
    let type = null;
    if (req.method === 'POST') {
      const fetchSite = req.headers['sec-fetch-site'];
      if ((req.headers.origin !== undefined && req.headers.origin !== origin) || (fetchSite && fetchSite !== 'same-origin')) {
        refuse(req, res, 403, 'Forbidden\n');
        return null;
      }
      type = bodyType(req.headers['content-type'], route);
      if (!type) {
        const error = route.text ? 'This must be sent as JSON, or as text/csv or text/plain in UTF-8.' : 'Changes must be sent as JSON.';
        refuse(req, res, 415, JSON.stringify({ error }), 'application/json; charset=utf-8');
        return null;
      }
      const declared = Number(req.headers['content-length']);
      if (declared > route.limit) {
        refuse(req, res, 413, JSON.stringify({ error: route.tooLarge }), 'application/json; charset=utf-8');
        return null;
      }
    }
    const cookie = auth.setCookie
      ? { 'Set-Cookie': `${cookieName}=${sessionToken}; HttpOnly; SameSite=Strict; Path=/` }
      : {};
    return { route, url, cookie, type };
  }

  // The last resort for one request: whatever went wrong, answer it (or drop
  // the connection when the answer had begun) and keep serving the others.
  function fail(req, res, err) {
    // A body refused as it arrived has not all come yet: its rest is dropped as it comes.
    const reply = (status, data) => {
      sendJson(res, status, data);
      if (!req.complete) connections.linger(req);
    };
    try {
      if (err instanceof RequestError && err.status === 0) {
        log(`request ${req.method} ${pathOf(req.url)} ended early: ${err.message}`);
        res.destroy();
      } else if (res.headersSent) {
        log(`request ${req.method} ${pathOf(req.url)} failed after its answer began: ${err.message}`);
        res.destroy();
      } else if (err instanceof ValidationError) {
        log(`refused ${req.method} ${pathOf(req.url)}: 400 (${err.messages.length} problem(s))`);
        reply(400, { error: err.message, errors: err.messages });
      } else if (err instanceof RequestError) {
        refuse(req, res, err.status, JSON.stringify({ error: err.message }), 'application/json; charset=utf-8');
      } else if (err && err.expose && err.status === 409) {
        log(`refused ${req.method} ${pathOf(req.url)}: 409 ${err.message.slice(0, 200)}`);
        reply(409, { error: err.message, ...err.extra });
      } else if (err && err.expose && err.status >= 500 && err.status <= 599) {
        log(`request ${req.method} ${pathOf(req.url)} failed: ${err.status} ${err.message.slice(0, 200)}`);
        reply(err.status, { error: err.message, ...err.extra });
      } else {
        const where = String(err && err.stack ? err.stack : err).split('\n').slice(0, 2).map((l) => l.trim()).join(' ');
        log(`request ${req.method} ${pathOf(req.url)} failed: ${where}`);
        reply(500, { error: 'Something went wrong in the engine; the details are in desktop.log.' });
      }
    } catch (again) {
      log(`could not answer a failed request: ${again.message}`);
      res.destroy();
    }
  }

  async function handle(req, res) {
    const decided = gate(req, res);
    if (!decided) return;
    const { route, url, cookie, type } = decided;
    if (route.kind === 'asset') {
      send(res, 200, route.asset.type, route.asset.body, cookie);
      return;
    }
    let body;
    if (type === 'text') body = await readTextBody(req, route.limit, route.tooLarge, route.text(url));
    else if (type === 'json') body = await readJsonBody(req, route.limit, route.tooLarge);
    const answer = await route.handler({ url, body, origin, key, templates });
    if (route.kind === 'html') send(res, 200, 'text/html; charset=utf-8', answer, cookie);
    else if (route.kind === 'download') await download(res, answer, cookie);
    else sendJson(res, 200, answer);
  }

  // Partial requests are timed out by a check every second (headersTimeout below).
  const server = http.createServer({ connectionsCheckingInterval: 1000 }, (req, res) => {
    res.on('error', () => {}); // a reset socket: the request's own log line says enough
    connections.busy(req, res);
    try {
      handle(req, res).catch((err) => fail(req, res, err));
    } catch (err) {
      fail(req, res, err);
    }
  });
  // Requests the HTTP parser itself rejects (bad header bytes, overlong
  // headers): one line, a bare 400, and the connection goes.
  server.on('clientError', (err, socket) => {
    noted(`refused a malformed request: ${err.code || err.message}`);
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    else socket.destroy();
  });
  server.keepAliveTimeout = 5000;
  server.headersTimeout = 5000;
  server.requestTimeout = 30_000;
  const connections = guardConnections(server);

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
          noted.flush();
          server.close();
          server.closeAllConnections();
        },
      });
    });
  });
}

module.exports = { startServer };
