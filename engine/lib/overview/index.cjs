'use strict';
// The overview every tab shows, and the page that holds the tabs.

const { overviewOf, overview, summary } = require('./overview.cjs');
const { renderIndex } = require('./page.cjs');
const undo = require('../store/undo.cjs');

// The journal of changes Undo and Redo move along (store/undo.cjs).
function changeJournal(live) {
  return undo.journal(live.db);
}

module.exports = {
  operations: { overviewOf, overview, summary, changeJournal },
  changes: {},
  routes(router, service) {
    router.page('/', (request) => renderIndex(service, request), { always: true });
    router.post('/api/retry', () => service.retry(), { always: true });
    router.get('/api/workspace', ({ origin }) => service.overview(origin));
    router.get('/api/changes', () => service.changeJournal());
  },
};
