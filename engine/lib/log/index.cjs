'use strict';
// The log: every buy and sell, paged, sorted and searched in the database,
// and recorded, edited and deleted one at a time.

const { addTransaction, editTransaction, removeTransaction } = require('./changes.cjs');
const { transactionsPage } = require('./pages.cjs');

module.exports = {
  operations: { transactionsPage },
  changes: { 'transactions/add': addTransaction, 'transactions/edit': editTransaction, 'transactions/remove': removeTransaction },
  routes(router, service) {
    router.get('/api/transactions', ({ url }) => service.transactionsPage(url.searchParams));
  },
};
