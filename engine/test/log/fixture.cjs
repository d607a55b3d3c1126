'use strict';
// The workspace the log's tests read: the sample catalogue with a log of trades alike in many
// sorted columns.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');

// The sample catalogue with a log of 260 trades (three pages), many of them
// alike in every sorted column, so ties and page boundaries are exercised.
function serviceWithLog(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-lists-'));
  const service = new WorkspaceService({ store: new Store(path.join(folder, 'state')), hosts: DEFAULT_HOSTS });
  service.start();
  t.after(() => {
    service.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  const items = ['brine-pearl', 'driftsand', 'kelp-oil', 'skyfeather', 'cinder-coal'];
  service.db.transaction(() => {
    for (let i = 0; i < 250; i += 1) {
      service.db.insertTransaction({
        id: 100 + i,
        date: `2024-0${1 + (i % 6)}-1${i % 10}`,
        side: i % 3 ? 'buy' : 'sell',
        item: items[i % items.length],
        qty: 1 + (i % 4),
        unitPrice: [2, 2.5, 10][i % 3],
        fee: i % 5 ? 0 : 0.25,
      });
    }
  });
  service.txnTotal = service.db.transactionCount();
  return service;
}

module.exports = { serviceWithLog };
