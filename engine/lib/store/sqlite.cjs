'use strict';
// node:sqlite, without its one-time "experimental feature" warning: stderr
// is the user's desktop.log, and that line would read like a fault. Every
// other warning still goes through.

const emitWarning = process.emitWarning;
process.emitWarning = function filtered(warning, ...rest) {
  const type = typeof rest[0] === 'string' ? rest[0] : rest[0] && rest[0].type;
  if (type === 'ExperimentalWarning' && /^SQLite\b/.test(String(warning))) return undefined;
  return emitWarning.call(process, warning, ...rest);
};
let sqlite;
try {
  sqlite = require('node:sqlite');
} finally {
  process.emitWarning = emitWarning;
}

module.exports = sqlite;
