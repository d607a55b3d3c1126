'use strict';
// The log: every buy and sell, paged, sorted and searched in the database,
// and recorded, edited and deleted one at a time.

const { addTransaction, editTransaction, removeTransaction } = require('./changes.cjs');
const { transactionsPage } = require('./pages.cjs');
const { logRoomNotice } = require('./limit.cjs');

/** The notices a log of `total` trades brings: how full it is, when it nears its limit. */
function logNotices(live, total) {
  const notice = logRoomNotice(total, live.logLimit);
  return notice ? [notice] : [];
}

module.exports = {
  operations: { transactionsPage, logNotices },
  changes: { 'transactions/add': addTransaction, 'transactions/edit': editTransaction, 'transactions/remove': removeTransaction },
  routes(router, service) {
    router.get('/api/transactions', ({ url }) => service.transactionsPage(url.searchParams));
  },
};
