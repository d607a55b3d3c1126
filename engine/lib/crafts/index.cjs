'use strict';
// Crafts: recipes, what each one earns at current prices, and the profit
// settings that decide how.

const { documentChanges } = require('../workspace/live.cjs');
const { addRecipe, editRecipe, removeRecipe } = require('./recipes.cjs');
const { setPricing } = require('./pricing.cjs');
const { tablesOf, figureProblems, craftsPage } = require('./tables.cjs');

module.exports = {
  operations: { tablesOf, figureProblems, craftsPage },
  changes: documentChanges({ 'recipes/add': addRecipe, 'recipes/edit': editRecipe, 'recipes/remove': removeRecipe, pricing: setPricing }),
  routes(router, service) {
    router.get('/api/crafts', ({ url }) => service.craftsPage(url.searchParams));
  },
};
