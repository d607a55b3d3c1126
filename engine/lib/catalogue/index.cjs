'use strict';
// The catalogue: items, their market prices and price history, the
// type-ahead that finds them, and the reference-site links beside them.

const { documentChanges } = require('../workspace/live.cjs');
const { setPrices, addItem, removeItem, renameItem } = require('./items.cjs');
const { itemsPage, findItems, itemRows } = require('./list.cjs');
const { priceHistory } = require('./history.cjs');

const changes = documentChanges({ prices: setPrices, 'items/add': addItem, 'items/remove': removeItem, 'items/rename': renameItem });

// New prices are answered with the rows the Prices list shows for those items, as saved, so the
// page redraws them without fetching its page again.
const savePrices = changes.prices;
changes.prices = (live, input, origin) => ({ ...savePrices(live, input, origin), items: itemRows(live, Object.keys(input.prices)) });

module.exports = {
  operations: { itemsPage, findItems, priceHistory },
  changes,
  routes(router, service) {
    router.get('/api/items', ({ url }) => service.itemsPage(url.searchParams));
    router.get('/api/items/find', ({ url }) => service.findItems(url.searchParams));
    router.get('/api/history', ({ url }) => service.priceHistory(url.searchParams.get('item')));
  },
};
