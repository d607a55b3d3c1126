'use strict';
// The whole-file check of the workspace database, run beside the engine on
// its own read-only connection, so a large log does not hold up the start
// or any request. Started when opening checked only part of the file.
//
// It runs in a child process rather than a worker thread: PRAGMA quick_check
// is one call into SQLite that nothing can interrupt, and a thread cannot end
// before it returns (seconds at ten million trades), while its connection,
// still open, keeps the engine's own close from folding the write-ahead log
// in and removing it. A process is killed at once, and the system releases
// its locks with it.

const { spawn } = require('node:child_process');

/**
 * Checks `file` in the background; calls done(problems) with the lines
 * PRAGMA quick_check reported (empty: no damage), or done(null, error) when
 * the check could not run. Returns { stop() }: ends it early, without an
 * answer, and resolves once the process is gone.
 */
function checkInBackground(file, done) {
  const child = spawn(process.execPath, [__filename, file], { stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true });
  let out = '';
  let errText = '';
  let answered = false;
  const answer = (...args) => {
    if (answered) return;
    answered = true;
    done(...args);
  };
  const exited = new Promise((resolve) => child.once('close', resolve));
  child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (errText = (errText + d).slice(-2000)));
  child.once('error', (err) => answer(null, err));
  child.once('close', (code) => {
    if (code !== 0) return answer(null, new Error(`the check ended early (exit ${code}): ${errText.trim().split('\n')[0] || 'no reason given'}`));
    try {
      answer(JSON.parse(out));
    } catch (err) {
      answer(null, err);
    }
  });
  return {
    stop() {
      answered = true;
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      return exited;
    },
  };
}

if (require.main === module) {
  const { DatabaseSync } = require('./sqlite.cjs');
  // SQLITE_CORRUPT and SQLITE_NOTADB (primary codes): the check met damage it could not step over.
  const DAMAGE = new Set([11, 26]);
  const db = new DatabaseSync(process.argv[2], { readOnly: true });
  let problems;
  try {
    const rows = db.prepare('PRAGMA quick_check').all().map((row) => row.quick_check);
    problems = rows.length === 1 && rows[0] === 'ok' ? [] : rows.slice(0, 5);
  } catch (err) {
    if (!DAMAGE.has(err.errcode & 0xff)) throw err;
    problems = [err.message];
  } finally {
    db.close();
  }
  process.stdout.write(JSON.stringify(problems));
}

module.exports = { checkInBackground };
