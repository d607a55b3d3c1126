'use strict';
// Returns: what each item's trades earned at average cost, the running sums
// that keep it quick, and the value of what is held.

const { refreshLedger, buildLedgerInBackground, whenLedgerBuilt } = require('./ledger.cjs');
const { returns, returnsPage, heldStockPage } = require('./pages.cjs');
const { profitOverTime } = require('./periods.cjs');

module.exports = {
  operations: { refreshLedger, buildLedgerInBackground, whenLedgerBuilt, returns, returnsPage, heldStockPage, profitOverTime },
  changes: {},
  routes(router, service) {
    // Sums being worked out after start would only be worked out twice.
    router.get('/api/returns', async ({ url }) => {
      await service.whenLedgerBuilt();
      return service.returnsPage(url.searchParams);
    });
    router.get('/api/returns/periods', async ({ url }) => {
      await service.whenLedgerBuilt();
      return service.profitOverTime(url.searchParams);
    });
    router.get('/api/returns/held', async ({ url }) => {
      await service.whenLedgerBuilt();
      return service.heldStockPage(url.searchParams);
    });
  },
};
