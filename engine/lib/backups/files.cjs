'use strict';
// Files in the state folder written so that a crash never leaves half of
// one: a temporary file in the same folder is written, flushed, then renamed
// into place, and the folder is flushed too. Names of kept files are free
// names built from the time.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

// A database file and the journal files SQLite may keep beside it.
const DB_SUFFIXES = ['', '-wal', '-shm', '-journal'];

// Why a file is not JSON, without its content: the parser's own message quotes the file.
function notJson(err) {
  const at = /position (\d+)/.exec(err.message);
  return at ? `it is not valid JSON (at character ${at[1]})` : 'it is not valid JSON';
}

function stamp(date = new Date()) {
  return date.toISOString().replace(/[:.]/g, '-');
}

// Make a rename or a new file in dir durable. Some file systems refuse to
// fsync a directory; the data is already safe in that case, so that is not an error.
function syncFolder(dir) {
  let dirFd;
  try {
    dirFd = fs.openSync(dir, 'r');
    fs.fsyncSync(dirFd);
  } catch {
    // see above
  } finally {
    if (dirFd !== undefined) fs.closeSync(dirFd);
  }
}

function syncFile(file) {
  const fd = fs.openSync(file, 'r+');
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function writeFileAtomic(dir, name, text) {
  const target = path.join(dir, name);
  const temp = path.join(dir, `${name}.tmp-${process.pid}-${crypto.randomBytes(6).toString('hex')}`);
  const fd = fs.openSync(temp, 'wx', 0o600);
  let renamed = false;
  try {
    try {
      fs.writeFileSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, target);
    renamed = true;
  } finally {
    if (!renamed) fs.rmSync(temp, { force: true });
  }
  syncFolder(dir);
  return target;
}

// A free name such as workspace.corrupt-2025-03-01T10-00-00-000Z.json.
function freeName(dir, label, ext = 'json') {
  const base = `workspace.${label}-${stamp()}`;
  for (let n = 1; n < 1000; n += 1) {
    const name = n === 1 ? `${base}.${ext}` : `${base}-${n}.${ext}`;
    if (!fs.existsSync(path.join(dir, name)) && !fs.existsSync(path.join(dir, `${name}-wal`))) return name;
  }
  throw new Error('no free file name');
}

// How much of a file copyInSteps copies between two calls of its progress.
const COPY_STEP_BYTES = 16 * 1024 * 1024;

/**
 * Copies the file `from` to a new file `to` a step at a time, telling progress(done, total) the
 * bytes copied after each; progress may throw to stop the copy (what was copied stays for the
 * caller to remove).
 */
function copyInSteps(from, to, progress) {
  const source = fs.openSync(from, 'r');
  let target;
  try {
    target = fs.openSync(to, 'wx');
    const total = fs.fstatSync(source).size;
    const buffer = Buffer.allocUnsafe(Math.min(COPY_STEP_BYTES, Math.max(1, total)));
    let done = 0;
    progress(done, total);
    for (;;) {
      const read = fs.readSync(source, buffer, 0, buffer.length, done);
      if (read === 0) break;
      for (let written = 0; written < read; ) written += fs.writeSync(target, buffer, written, read - written, done + written);
      done += read;
      progress(done, total);
    }
  } finally {
    if (target !== undefined) fs.closeSync(target);
    fs.closeSync(source);
  }
}

module.exports = { DB_SUFFIXES, notJson, stamp, syncFolder, syncFile, writeFileAtomic, freeName, copyInSteps };
