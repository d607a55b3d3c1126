'use strict';
// Workspace files of an earlier schema, for tests of the upgrade: a workspace written by this
// engine and taken back to schema 11 or 12 by undoing migrations 13 and 12, which change only
// the shape of the log's order indexes (12 adds the cash flow column too). What a later version
// added is all that goes: every row stays as it was written.
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { FLOW_CENTS } = require('../../lib/store/schema.cjs');

const ORDERS = { qty: 'qty', price: 'unit_price_cents', fee: 'fee_cents', flow: 'flow_cents' };

// Each schema's four order indexes, by the column each orders by.
const SHAPES = {
  12: (column) => `side, ${column}, id`,
  11: (column) => `${column === 'flow_cents' ? FLOW_CENTS.replaceAll('t.', '') : column}, id`,
};

/** Takes the closed workspace file back to `version` (11 or 12). */
function downgrade(file, version) {
  const db = new DatabaseSync(file);
  try {
    db.exec('BEGIN');
    for (const name of Object.keys(ORDERS)) db.exec(`DROP INDEX transactions_by_${name}`);
    if (version === 11) db.exec('ALTER TABLE transactions DROP COLUMN flow_cents');
    for (const [name, column] of Object.entries(ORDERS)) {
      db.exec(`CREATE INDEX transactions_by_${name} ON transactions (${SHAPES[version](column)})`);
    }
    db.exec(`PRAGMA user_version = ${version}`);
    db.exec('COMMIT');
  } finally {
    db.close();
  }
}

module.exports = { downgrade };
