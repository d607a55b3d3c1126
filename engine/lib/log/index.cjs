'use strict';
// The log: every buy, sell and craft, paged, sorted and searched in the
// database, recorded, edited and deleted one at a time, and taken out many at
// once (an import's, or a filter's).

const { addTransaction, editTransaction, removeTransaction } = require('./changes.cjs');
const { transactionsPage } = require('./pages.cjs');
const { readTransactionsPage } = require('./reading.cjs');
const { logRoomNotice } = require('./limit.cjs');
const { removalPreview, importsList, removeMany } = require('./removal.cjs');

/** The notices a log of `total` trades brings: how full it is, when it nears its limit. */
function logNotices(live, total) {
  const notice = logRoomNotice(total, live.logLimit);
  return notice ? [notice] : [];
}

module.exports = {
  operations: { transactionsPage, readTransactionsPage, logNotices, removalPreview, importsList },
  changes: {
    'transactions/add': addTransaction,
    'transactions/edit': editTransaction,
    'transactions/remove': removeTransaction,
    'transactions/remove-many': removeMany,
  },
  routes(router, service) {
    router.get('/api/transactions', ({ url }) => service.readTransactionsPage(url.searchParams));
    router.get('/api/transactions/removal', ({ url }) => service.removalPreview(url.searchParams));
    router.get('/api/imports', () => service.importsList());
  },
};
