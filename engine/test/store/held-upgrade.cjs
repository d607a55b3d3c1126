'use strict';
// Loaded ahead of the engine (node -r held-upgrade.cjs desktop.cjs …) by the tests of an upgrade
// caught part-way. When TESSARINE_TEST_HOLD names a folder and TESSARINE_TEST_HOLD_STEP a
// migration, that migration, its work done and its transaction not yet committed, writes `held`
// in the folder and waits there until `release` appears beside it, in whichever thread runs it;
// with TESSARINE_TEST_HOLD_IN_SQLITE set it waits inside one long SQLite statement instead.
const fs = require('node:fs');
const path = require('node:path');
const { MIGRATIONS } = require('../../lib/store/schema.cjs');

const folder = process.env.TESSARINE_TEST_HOLD;
const step = Number(process.env.TESSARINE_TEST_HOLD_STEP);

if (folder && step) {
  const original = MIGRATIONS[step - 1];
  MIGRATIONS[step - 1] = (db) => {
    if (typeof original === 'function') original(db);
    else db.exec(original);
    fs.writeFileSync(path.join(folder, 'held'), '');
    if (process.env.TESSARINE_TEST_HOLD_IN_SQLITE) {
      // One statement SQLite takes minutes over, as an index of a large log would: a thread inside
      // it cannot be ended until it returns.
      db.exec('WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5000000000) SELECT count(*) FROM n');
      return;
    }
    const nap = new Int32Array(new SharedArrayBuffer(4));
    while (!fs.existsSync(path.join(folder, 'release'))) Atomics.wait(nap, 0, 0, 20);
  };
}
