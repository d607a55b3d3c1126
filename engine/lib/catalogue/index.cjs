'use strict';
// The catalogue: items, their market prices and price history, the
// type-ahead that finds them, and the reference-site links beside them.

const { documentChanges } = require('../workspace/live.cjs');
const { setPrices, addItem, removeItem, renameItem } = require('./items.cjs');
const { itemsPage, findItems } = require('./list.cjs');
const { priceHistory } = require('./history.cjs');

module.exports = {
  operations: { itemsPage, findItems, priceHistory },
  changes: documentChanges({ prices: setPrices, 'items/add': addItem, 'items/remove': removeItem, 'items/rename': renameItem }),
  routes(router, service) {
    router.get('/api/items', ({ url }) => service.itemsPage(url.searchParams));
    router.get('/api/items/find', ({ url }) => service.findItems(url.searchParams));
    router.get('/api/history', ({ url }) => service.priceHistory(url.searchParams.get('item')));
  },
};
