'use strict';
// Exports: the Crafts table, the shopping list, the log, the returns and the
// prices as CSV files, which the shell saves into the Exports folder.

const files = require('./tables.cjs');
const { tablesOf } = require('../crafts/tables.cjs');
const { transactionChunks } = require('../log/pages.cjs');
const { returnsRows } = require('../returns/pages.cjs');
const { latestPrice } = require('../catalogue/history.cjs');

/** The CSV file of a kind (see tables.cjs), from the live workspace. */
function exportCsv(live, kind) {
  return files.exportCsv(
    {
      ws: live.ws,
      tables: tablesOf(live, live.ws),
      transactionChunks: () => transactionChunks(live.db),
      returnsRows: () => returnsRows(live),
      latestPrice: (item, side) => latestPrice(live.db, item, side),
    },
    kind,
  );
}

module.exports = {
  operations: { exportCsv },
  changes: {},
  routes(router, service) {
    router.download('/api/export.csv', ({ url }) => service.exportCsv(url.searchParams.get('kind')));
  },
};
