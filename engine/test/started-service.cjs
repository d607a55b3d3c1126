'use strict';
// A workspace service started on a real database in a temporary folder,
// closed and removed when the test ends. `folder` holds `state/`.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store } = require('../lib/store.cjs');
const { WorkspaceService } = require('../lib/service.cjs');
const { DEFAULT_HOSTS } = require('../lib/hosts.cjs');

function startedService(t, label, folder = fs.mkdtempSync(path.join(os.tmpdir(), `tessarine-${label}-`))) {
  const state = path.join(folder, 'state');
  const service = new WorkspaceService({ store: new Store(state), hosts: DEFAULT_HOSTS });
  service.start();
  t.after(() => {
    service.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  return Object.assign(service, { folder, state });
}

module.exports = { startedService };
