'use strict';
// Answers: every one carries the security headers; a download of the log is
// sent in parts, letting other requests in between.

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

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { ...SECURITY_HEADERS, 'Content-Type': type, 'Content-Length': Buffer.byteLength(body), ...extra });
  res.end(body);
}

function sendJson(res, status, data) {
  send(res, status, 'application/json; charset=utf-8', JSON.stringify(data));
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

// A file to download: { filename, body } or { filename, parts } (an iterator of text).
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

module.exports = { SECURITY_HEADERS, send, sendJson, download };
