'use strict';
// The craft plan: the crafts one means to make, the shopping list and steps
// they need, and what is held.

const { documentChanges } = require('../workspace/live.cjs');
const { setPlan, setHoldings, recordPlanCrafted } = require('./changes.cjs');
const { planTab, shoppingPage, stepsPage, holdingsPage } = require('./tab.cjs');

module.exports = {
  operations: { planTab, shoppingPage, stepsPage, holdingsPage },
  changes: { ...documentChanges({ plan: setPlan, holdings: setHoldings }), 'plan/crafted': recordPlanCrafted },
  routes(router, service) {
    router.get('/api/plan', () => service.planTab());
    router.get('/api/plan/shopping', ({ url }) => service.shoppingPage(url.searchParams));
    router.get('/api/plan/steps', ({ url }) => service.stepsPage(url.searchParams));
    router.get('/api/plan/held', ({ url }) => service.holdingsPage(url.searchParams));
  },
};
