'use strict';
// The state folder and workspace.json inside it.
// Writes are atomic: a temporary file in the same folder is written,
// flushed to disk, then renamed over the old file, so a crash leaves either
// the old or the new document, never a torn one. A file that cannot be used
// is renamed aside (never deleted or overwritten) and the caller is told.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { normaliseWorkspace } = require('./workspace.cjs');

const FILE_NAME = 'workspace.json';
const MAX_FILE_BYTES = 32 * 1024 * 1024;
const TEMP_FILE = /^workspace[.\w-]*\.json\.tmp-\d+-[0-9a-f]{12}$/;

/** Thrown when the engine cannot run with this state folder at all. */
class StartupError extends Error {}

function stamp(date = new Date()) {
  return date.toISOString().replace(/[:.]/g, '-');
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
  // Make the rename itself durable. Some file systems refuse to fsync a
  // directory; the data is already safe in that case, so that is not an error.
  let dirFd;
  try {
    dirFd = fs.openSync(dir, 'r');
    fs.fsyncSync(dirFd);
  } catch {
    // see above
  } finally {
    if (dirFd !== undefined) fs.closeSync(dirFd);
  }
  return target;
}

// A free name such as workspace.corrupt-2025-03-01T10-00-00-000Z.json.
function freeName(dir, label) {
  const base = `workspace.${label}-${stamp()}`;
  for (let n = 1; n < 1000; n += 1) {
    const name = n === 1 ? `${base}.json` : `${base}-${n}.json`;
    if (!fs.existsSync(path.join(dir, name))) return name;
  }
  throw new Error('no free file name');
}

class Store {
  /** dir: the state folder; it is created if it does not exist. */
  constructor(dir, log = () => {}) {
    this.dir = dir;
    this.file = path.join(dir, FILE_NAME);
    this.log = log;
    this.savedAt = null;
  }

  prepare() {
    try {
      fs.mkdirSync(this.dir, { recursive: true });
      if (!fs.statSync(this.dir).isDirectory()) throw new Error('it is not a folder');
    } catch (err) {
      throw new StartupError(`Tessarine could not open its state folder ${this.dir}: ${err.message}`);
    }
    // Temporary files left by an interrupted save never replaced the real
    // file, so they hold nothing that is not also elsewhere.
    for (const name of fs.readdirSync(this.dir)) {
      if (TEMP_FILE.test(name)) {
        try {
          fs.rmSync(path.join(this.dir, name), { force: true });
        } catch (err) {
          this.log(`could not remove the leftover ${name}: ${err.message}`);
        }
      }
    }
  }

  /**
   * Returns { workspace, firstRun, setAside } where workspace is null when
   * there is no usable file (the caller then starts from the sample), and
   * setAside names the file a broken workspace was moved to, with the reason.
   */
  load() {
    this.prepare();
    let text;
    try {
      const stat = fs.statSync(this.file);
      if (!stat.isFile()) throw new Error('it is not a regular file');
      if (stat.size > MAX_FILE_BYTES) throw new Error('it is larger than 32 MB');
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return { workspace: null, firstRun: true, setAside: null };
      return this.setAside(`it could not be read: ${err.message}`);
    }
    let data;
    try {
      data = JSON.parse(text);
    } catch (err) {
      return this.setAside(`it is not valid JSON (${err.message})`);
    }
    try {
      const workspace = normaliseWorkspace(data);
      this.savedAt = typeof data.savedAt === 'string' ? data.savedAt : null;
      return { workspace, firstRun: false, setAside: null };
    } catch (err) {
      return this.setAside(err.message);
    }
  }

  setAside(reason) {
    let name;
    try {
      name = freeName(this.dir, 'corrupt');
      fs.renameSync(this.file, path.join(this.dir, name));
    } catch (err) {
      throw new StartupError(
        `Tessarine could not use its saved workspace ${this.file} (${reason}) and could not move it aside ` +
          `(${err.message}). Move or repair that file, then start Tessarine again.`,
      );
    }
    this.log(`workspace.json was unusable (${reason}); kept it as ${name}`);
    return { workspace: null, firstRun: false, setAside: { name, reason } };
  }

  save(workspace) {
    const savedAt = new Date().toISOString();
    const text = `${JSON.stringify({ ...workspace, savedAt }, null, 1)}\n`;
    writeFileAtomic(this.dir, FILE_NAME, text);
    this.savedAt = savedAt;
  }

  /** Keeps a copy of a workspace that is about to be replaced; returns its file name. */
  backup(workspace) {
    const name = freeName(this.dir, 'backup');
    writeFileAtomic(this.dir, name, `${JSON.stringify({ ...workspace, savedAt: new Date().toISOString() }, null, 1)}\n`);
    return name;
  }
}

module.exports = { Store, StartupError, writeFileAtomic, FILE_NAME };
