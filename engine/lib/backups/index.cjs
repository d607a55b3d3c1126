'use strict';
// Backups: the state folder's kept and set-aside files, restoring one of
// them, and the first-run choice that backs up what it replaces.

const { hasOwnData, setup, finishSetup } = require('./setup.cjs');
const { keptFiles, restore, finishRestore } = require('./restore.cjs');

module.exports = {
  operations: { hasOwnData, setup, keptFiles, restore },
  changes: {},
  routes(router, service) {
    router.get('/api/kept', () => service.keptFiles());
    // Both back the workspace up and may write a whole workspace: long work, in a worker.
    // A new database built beside the live one, then put in its place here.
    const replacing = (finish, origin) => async (prepared) => {
      const done = finish(service, prepared);
      // Reads that waited while the new file was put in place go before the overview is worked
      // out. One setImmediate would run it before the loop next reads its sockets; the second,
      // set from the first, runs after.
      await new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
      return { ...done, overview: service.overview(origin) };
    };
    router.post('/api/setup', ({ body, origin }) => service.inBackground('setup', 'setup', body, origin, replacing(finishSetup, origin)));
    router.post('/api/restore', ({ body, origin }) => service.inBackground('restore', 'restore', body, origin, replacing(finishRestore, origin)));
  },
};
