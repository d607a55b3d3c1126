'use strict';
// Changes of the craft plan and of what is held (a quantity set by hand).

const { Problems, ValidationError, shown, readQuantity, isPlainObject } = require('../rules/validate.cjs');
const { LIMITS, itemMap, itemLabel, findItemRef } = require('../rules/document.cjs');

function setPlan(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  if (!isPlainObject(input) || !Array.isArray(input.entries)) {
    throw new ValidationError('Send the plan as {"entries": [{"recipe": ..., "qty": ...}]}.');
  }
  if (input.entries.length > LIMITS.planEntries) {
    throw new ValidationError(`A plan can hold at most ${LIMITS.planEntries} recipes.`);
  }
  const outputs = new Set(ws.recipes.map((r) => r.output));
  const entries = [];
  input.entries.forEach((entry, i) => {
    const where = `Plan line ${i + 1}`;
    if (!isPlainObject(entry)) return problems.add(`${where} is malformed.`);
    // A recipe is named by the item it makes: its id, or its name as typed.
    const found = findItemRef(items, entry.recipe);
    if (found.problem && found.problem !== 'missing' && found.problem !== 'unknown') return problems.add(`${where}: ${found.problem}.`);
    const recipe = found.id;
    if (!recipe || !outputs.has(recipe)) return problems.add(`${where}: unknown recipe "${shown(entry.recipe)}".`);
    const label = `Crafts of ${itemLabel(items, recipe)}`;
    const qty = readQuantity(problems, entry.qty, label, { positive: false });
    if (entries.some((e) => e.recipe === recipe)) {
      return problems.add(`${itemLabel(items, recipe)} appears twice in the plan.`);
    }
    if (qty) entries.push({ recipe, qty });
    return undefined;
  });
  if (input.craftIntermediates !== undefined && typeof input.craftIntermediates !== 'boolean') {
    problems.add('"Craft intermediates myself" must be true or false.');
  }
  problems.throwIfAny();
  const next = {
    ...ws,
    plan: {
      entries,
      craftIntermediates: input.craftIntermediates === undefined ? ws.plan.craftIntermediates : input.craftIntermediates,
    },
  };
  return { workspace: next, message: 'Craft plan saved.', undo: 'the craft plan change' };
}

function setHoldings(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  if (!isPlainObject(input) || !isPlainObject(input.holdings)) {
    throw new ValidationError('Send holdings as {"holdings": {"item-id": quantity}}.');
  }
  const updates = [];
  for (const [named, raw] of Object.entries(input.holdings)) {
    // An item is named by its id, or by its name as typed.
    const found = findItemRef(items, named);
    const id = found.id;
    if (!id) {
      problems.add(found.problem === 'missing' || found.problem === 'unknown' ? `Unknown item "${shown(named)}".` : `${found.problem[0].toUpperCase()}${found.problem.slice(1)}.`);
      continue;
    }
    const qty = readQuantity(problems, raw, `Quantity held of ${items.get(id).name}`, { positive: false });
    if (qty !== undefined) updates.push([id, qty]);
  }
  problems.throwIfAny();
  const held = new Map(ws.holdings.map((h) => [h.item, h.qty]));
  for (const [id, qty] of updates) {
    if (qty === 0) held.delete(id);
    else held.set(id, qty);
  }
  const next = { ...ws, holdings: [...held].map(([item, qty]) => ({ item, qty })) };
  const undo = updates.length === 1 ? `the quantity held of ${items.get(updates[0][0]).name}` : 'the holdings change';
  return { workspace: next, message: 'Holdings saved.', undo };
}


/**
 * Records the plan's crafting steps as crafted on a date ({ date, item?, fee? }): every step, in
 * the order they must be made, or the one step of `item`; each as a craft of its recipe as many
 * times as the step says. One change: one Undo takes it all back.
 */
function recordPlanCrafted(live, input, origin) {
  const { addTransactions } = require('../log/changes.cjs');
  const { shoppingOf } = require('./shopping.cjs');
  if (!isPlainObject(input)) throw new ValidationError('Send what was crafted as {"date": "YYYY-MM-DD", "item": <a step\'s item, or none for every step>}.');
  const steps = shoppingOf(live.ws).crafts; // in the order they must be made
  const chosen = input.item === undefined || input.item === null || input.item === '' ? steps : steps.filter((step) => step.item === input.item);
  if (steps.length === 0) throw new ValidationError('The craft plan has no steps to record: add a recipe to the plan first.');
  if (chosen.length === 0) throw new ValidationError(`"${shown(input.item)}" is not a step of the craft plan.`);
  const entries = chosen.map((step) => ({ date: input.date, side: 'craft', item: step.item, qty: step.crafts, fee: input.fee ?? '' }));
  const times = (n) => `${n} time${n === 1 ? '' : 's'}`;
  const [one] = chosen;
  const words =
    chosen.length === 1
      ? { label: `recording ${one.name} as crafted ${times(one.crafts)}`, message: `${one.name} recorded as crafted ${times(one.crafts)}.` }
      : { label: `recording the plan's ${chosen.length} steps as crafted`, message: `The plan's ${chosen.length} steps recorded as crafted.` };
  return addTransactions(live, entries, words, origin);
}

module.exports = { setPlan, setHoldings, recordPlanCrafted };
