'use strict';
// The bundled sample catalogue: an invented island trade of the Veiled
// Archipelago. Names, prices and recipes are made up for demonstration.

const { FORMAT_VERSION } = require('../rules/document.cjs');
const { normaliseWorkspace } = require('./json.cjs');

const ITEMS = [
  // gathered or bought
  ['driftsand', 'Driftsand', 2.4],
  ['emberroot-resin', 'Emberroot Resin', 6.75],
  ['tideweed-fibre', 'Tideweed Fibre', 1.1],
  ['saltiron-ore', 'Saltiron Ore', 3.2],
  ['glimmer-quartz', 'Glimmer Quartz', 18],
  ['ashwood-plank', 'Ashwood Plank', 4.5],
  ['mooncap-spores', 'Mooncap Spores', 2.9],
  ['brine-pearl', 'Brine Pearl', 42],
  ['cinder-coal', 'Cinder Coal', 1.6],
  ['kelp-oil', 'Kelp Oil', 3.8],
  ['skyfeather', 'Skyfeather', 9.5],
  // crafted intermediates
  ['emberglass-pane', 'Emberglass Pane', 16],
  ['tidewoven-thread', 'Tidewoven Thread', 5.2],
  ['saltiron-ingot', 'Saltiron Ingot', 13.5],
  ['mooncap-tincture', 'Mooncap Tincture', 11],
  // finished goods
  ['emberglass-lens', 'Emberglass Lens', 64],
  ['tidewoven-rope', 'Tidewoven Rope', 21],
  ['saltiron-anchor', 'Saltiron Anchor', 88],
  ['pearl-compass', 'Pearl Compass', 139],
  ['deep-lantern', 'Lantern of the Deep', 52],
  ['skyfeather-quill', 'Skyfeather Quill', 19],
  ['tideglass-spyglass', 'Tideglass Spyglass', 175],
  ['driftglass-beads', 'Driftglass Beads', 3.1],
];

// [output, yield, minutes, [[ingredient, qty], ...]]
const RECIPES = [
  ['emberglass-pane', 1, 4, [['driftsand', 3], ['emberroot-resin', 1], ['cinder-coal', 1]]],
  ['tidewoven-thread', 1, 2, [['tideweed-fibre', 4]]],
  ['saltiron-ingot', 1, 5, [['saltiron-ore', 3], ['cinder-coal', 1]]],
  ['mooncap-tincture', 1, 3, [['mooncap-spores', 2], ['kelp-oil', 1]]],
  ['emberglass-lens', 1, 12, [['emberglass-pane', 2], ['glimmer-quartz', 1]]],
  ['tidewoven-rope', 1, 6, [['tidewoven-thread', 3], ['kelp-oil', 1]]],
  ['saltiron-anchor', 1, 25, [['saltiron-ingot', 4], ['tidewoven-rope', 1]]],
  ['pearl-compass', 1, 30, [['brine-pearl', 1], ['saltiron-ingot', 1], ['emberglass-lens', 1]]],
  ['deep-lantern', 1, 15, [['emberglass-pane', 1], ['saltiron-ingot', 1], ['kelp-oil', 2]]],
  ['skyfeather-quill', 1, 5, [['skyfeather', 1], ['mooncap-tincture', 1]]],
  ['tideglass-spyglass', 1, 40, [['emberglass-lens', 2], ['saltiron-ingot', 1], ['ashwood-plank', 1]]],
  ['driftglass-beads', 5, 6, [['driftsand', 2], ['cinder-coal', 1]]],
];

// [date, side, item, qty, unitPrice, fee]
const TRANSACTIONS = [
  ['2025-03-01', 'buy', 'glimmer-quartz', 12, 16.5, 0],
  ['2025-03-02', 'buy', 'brine-pearl', 4, 39, 1.5],
  ['2025-03-03', 'sell', 'glimmer-quartz', 5, 18.2, 0.9],
  ['2025-03-05', 'buy', 'glimmer-quartz', 6, 17.1, 0],
  ['2025-03-06', 'sell', 'brine-pearl', 3, 44.5, 2],
  ['2025-03-08', 'buy', 'emberglass-lens', 3, 58, 0],
  ['2025-03-09', 'sell', 'emberglass-lens', 3, 64.5, 2.9],
  ['2025-03-10', 'sell', 'glimmer-quartz', 8, 18.9, 1.5],
  ['2025-03-11', 'buy', 'skyfeather', 10, 9.8, 0],
  ['2025-03-12', 'sell', 'skyfeather', 4, 9.2, 0.4],
];

function sampleWorkspace() {
  return normaliseWorkspace({
    version: FORMAT_VERSION,
    items: ITEMS.map(([id, name, price]) => ({ id, name, price })),
    recipes: RECIPES.map(([output, yieldQty, minutes, ingredients]) => ({
      output,
      yield: yieldQty,
      minutes,
      ingredients: ingredients.map(([item, qty]) => ({ item, qty })),
    })),
    plan: {
      entries: [
        { recipe: 'emberglass-lens', qty: 4 },
        { recipe: 'deep-lantern', qty: 2 },
      ],
      craftIntermediates: true,
    },
    holdings: [
      { item: 'driftsand', qty: 10 },
      { item: 'cinder-coal', qty: 3 },
    ],
    transactions: TRANSACTIONS.map(([date, side, item, qty, unitPrice, fee], i) => ({
      id: i + 1,
      date,
      side,
      item,
      qty,
      unitPrice,
      fee,
    })),
    nextTransactionId: TRANSACTIONS.length + 1,
  });
}

module.exports = { sampleWorkspace };
