'use strict';
// The overview every tab shows, and the page that holds the tabs.

const { overviewOf, overview, summary } = require('./overview.cjs');
const { renderIndex } = require('./page.cjs');

module.exports = {
  operations: { overviewOf, overview, summary },
  changes: {},
  routes(router, service) {
    router.page('/', (request) => renderIndex(service, request), { always: true });
    router.post('/api/retry', () => service.retry(), { always: true });
    router.get('/api/workspace', ({ origin }) => service.overview(origin));
  },
};
