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

module.exports = { DB_SUFFIXES, notJson, stamp, syncFolder, syncFile, writeFileAtomic, freeName };
