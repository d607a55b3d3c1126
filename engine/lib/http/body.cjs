'use strict';
// Reading a request: its target, its body (JSON, valid UTF-8, counted
// against a limit as it arrives) and the secrets it carries.

const crypto = require('node:crypto');
const { ValidationError } = require('../rules/validate.cjs');

// Bytes that are not UTF-8 are refused, not turned into U+FFFD and saved.
const STRICT_UTF8 = new TextDecoder('utf-8', { fatal: true });

/** A request refused by the gate or while reading it; status 0: nobody to answer. */
class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Reads a JSON body of at most `limit` bytes. The declared length was
// checked by the gate already; a chunked body is counted as it arrives.
function readJsonBody(req, limit, tooLarge) {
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
        settle(reject, new RequestError(413, tooLarge));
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

module.exports = { RequestError, readJsonBody, parseTarget, pathOf, sameSecret, cookieValues };
