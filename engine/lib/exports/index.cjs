'use strict';
// Exports: the Crafts table, the shopping list, the log, the returns and the
// prices as CSV files, which the shell saves into the Exports folder.

const files = require('./tables.cjs');
const { tablesOf } = require('../crafts/tables.cjs');
const { transactionChunks } = require('../log/pages.cjs');
const { returnsRows } = require('../returns/pages.cjs');
const { latestPrice } = require('../catalogue/history.cjs');
const { profitOverTime } = require('../returns/periods.cjs');

/**
 * The CSV file of a kind (see tables.cjs), from the live workspace. The returns with `by` (day,
 * week or month; optionally of one `item`, between `from` and `to`) are the profit over time:
 * still a returns export to the shell, which names the file by its kind.
 */
function exportCsv(live, kind, params = new URLSearchParams()) {
  if (kind === 'returns' && params.has('by')) return files.profitCsv(profitOverTime(live, params));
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
    router.download('/api/export.csv', ({ url }) => service.exportCsv(url.searchParams.get('kind'), url.searchParams));
  },
};
