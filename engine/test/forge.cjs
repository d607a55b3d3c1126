'use strict';
// A small workspace the calculation tests share.
const { normaliseWorkspace } = require('../lib/backups/json.cjs');

// A small forge: ore and coal make ingots, ingots make gears, both make
// anchors; beads come ten to a craft and two of them make a charm.
function forge(options) {
  return normaliseWorkspace(forgeDocument(options));
}

/** The forge as a workspace file holds it (workspace.json). */
function forgeDocument({ plan = [], craftIntermediates = false, holdings = [], transactions = [], prices = {} } = {}) {
  const price = (id, p) => ({ id, name: id[0].toUpperCase() + id.slice(1), price: prices[id] ?? p });
  return {
    version: 1,
    items: [
      price('ore', 2),
      price('coal', 0.5),
      price('ingot', 8),
      price('gear', 30),
      price('anchor', 70),
      price('bead', 0.3),
      price('charm', 0.5),
      price('scrap', 0),
      price('dust', 0.1),
      price('glass', 0.5),
    ],
    recipes: [
      { output: 'ingot', yield: 1, minutes: 5, ingredients: [{ item: 'ore', qty: 3 }, { item: 'coal', qty: 1 }] },
      { output: 'gear', yield: 1, minutes: 10, ingredients: [{ item: 'ingot', qty: 2 }, { item: 'coal', qty: 1 }] },
      { output: 'anchor', yield: 1, minutes: 30, ingredients: [{ item: 'ingot', qty: 3 }, { item: 'gear', qty: 1 }] },
      { output: 'bead', yield: 10, minutes: 3, ingredients: [{ item: 'ore', qty: 1 }] },
      { output: 'charm', yield: 1, minutes: 2, ingredients: [{ item: 'bead', qty: 2 }] },
      { output: 'scrap', yield: 1, minutes: 1, ingredients: [{ item: 'coal', qty: 1 }] },
      { output: 'glass', yield: 1, minutes: 1, ingredients: [{ item: 'dust', qty: 3 }] },
    ],
    plan: { entries: plan, craftIntermediates },
    holdings,
    transactions: transactions.map((t, i) => ({ id: i + 1, fee: 0, ...t })),
  };
}

module.exports = { forge, forgeDocument };
