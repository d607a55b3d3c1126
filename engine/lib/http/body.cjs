'use strict';
// Reading a request: its target, its body (JSON or text, valid UTF-8,
// counted against a limit as it arrives) and the secrets it carries.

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

// What a POST's Content-Type says its body is: 'json', 'text' (UTF-8 text:
// CSV or plain, for a route that takes it) or null (refused).
function bodyType(contentType, route) {
  const type = String(contentType || '');
  if (/^application\/json\s*(;|$)/i.test(type)) return 'json';
  if (route.text && /^text\/(csv|plain)\s*(;\s*charset="?utf-8"?\s*)?$/i.test(type)) return 'text';
  return null;
}

// Reads a body of at most `limit` bytes, counted as it arrives (the gate
// checked the declared length already): take(chunk) is given each piece and
// done() gives what the body resolves to. When either throws, the request is
// refused with that error at once and take() is given nothing more: the rest
// of the body, until it ends or the server cuts it off (connections.cjs,
// linger), is dropped as it comes. Past the limit nothing more is read.
function receive(req, limit, tooLarge, { take, done }) {
  return new Promise((resolve, reject) => {
    let size = 0;
    let settled = false;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      fn(value);
    };
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        req.pause();
        settle(reject, new RequestError(413, tooLarge));
        return;
      }
      if (settled) return;
      try {
        take(chunk);
      } catch (err) {
        settle(reject, err);
      }
    });
    req.on('end', () => {
      if (settled) return;
      try {
        settle(resolve, done());
      } catch (err) {
        settle(reject, err);
      }
    });
    req.on('error', () => settle(reject, new RequestError(0, 'the client went away mid-upload')));
    req.on('aborted', () => settle(reject, new RequestError(0, 'the client went away mid-upload')));
  });
}

// A JSON body, read whole, then decoded and parsed.
function readJsonBody(req, limit, tooLarge) {
  const chunks = [];
  return receive(req, limit, tooLarge, {
    take: (chunk) => chunks.push(chunk),
    done: () => {
      let text;
      try {
        text = STRICT_UTF8.decode(Buffer.concat(chunks));
      } catch {
        throw new ValidationError('The request body is not valid UTF-8 text.');
      }
      try {
        return JSON.parse(text);
      } catch {
        throw new ValidationError('The request body is not valid JSON.');
      }
    },
  });
}

/**
 * A UTF-8 text body, decoded as it arrives (a character may be cut between
 * two pieces) and handed to reader.write(text) piece by piece; resolves to
 * what reader.end() returns. Bytes that are not UTF-8 are refused at once.
 * A byte-order mark is passed on, for the reader to drop.
 */
function readTextBody(req, limit, tooLarge, reader) {
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const decoded = (chunk) => {
    try {
      return decoder.decode(chunk, { stream: chunk !== undefined });
    } catch {
      throw new ValidationError('The text is not UTF-8; save the file as UTF-8 (CSV UTF-8) and try again.');
    }
  };
  return receive(req, limit, tooLarge, {
    take: (chunk) => reader.write(decoded(chunk)),
    done: () => {
      reader.write(decoded());
      return reader.end();
    },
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

module.exports = { RequestError, bodyType, readJsonBody, readTextBody, parseTarget, pathOf, sameSecret, cookieValues };
