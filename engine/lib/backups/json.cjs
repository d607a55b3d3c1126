'use strict';
// A whole workspace as a JSON document: the format workspace.json had,
// which earlier versions kept, the first-run choice backs up to and a
// restore reads back. A document is checked whole before any of it is used.

const { MAX_QUANTITY, Problems, shown, readName, nameKey, readMoney, readQuantity, isPlainObject } = require('../rules/validate.cjs');
const { FORMAT_VERSION, ITEM_ID, LIMITS, MAX_TRANSACTION_ID, DEFAULT_PRICING, emptyWorkspace, itemMap, itemLabel, readItemRef } = require('../rules/document.cjs');
const { readRecipe, findCycle } = require('../crafts/recipes.cjs');
const { readPricing } = require('../crafts/pricing.cjs');
const { amountProblems } = require('../crafts/profit.cjs');
const { readTransaction, addTradeMoney, logMoneyProblem } = require('../log/trade.cjs');

/**
 * Checks a whole document (as read from disk) and returns a clean copy.
 * Throws an Error whose message says what is wrong with it. With keep, the
 * rows that pass are kept and the others left out: returns { ws, problems }
 * (what was left out and why), for a document salvaged from a damaged file.
 */
function normaliseWorkspace(raw, { keep = false } = {}) {
  if (!isPlainObject(raw)) throw new Error('the file does not hold a workspace object');
  if (raw.version !== FORMAT_VERSION) {
    if (typeof raw.version === 'number' && raw.version > FORMAT_VERSION) {
      throw new Error(`it was written by a newer version of Tessarine (format ${raw.version})`);
    }
    throw new Error(`unknown format version ${shown(raw.version)}`);
  }
  const problems = new Problems();
  for (const key of ['items', 'recipes', 'holdings', 'transactions']) {
    if (!Array.isArray(raw[key])) problems.add(`"${key}" is missing or not a list.`);
  }
  if (!isPlainObject(raw.plan) || !Array.isArray(raw.plan.entries)) problems.add('"plan" is missing or malformed.');
  if (problems.any) throw new Error(problems.messages.join(' '));

  if (raw.items.length > LIMITS.items) problems.add(`More than ${LIMITS.items} items.`);
  if (raw.recipes.length > LIMITS.recipes) problems.add(`More than ${LIMITS.recipes} recipes.`);
  if (raw.transactions.length > LIMITS.transactions) problems.add(`More than ${LIMITS.transactions} transactions.`);
  if (problems.any) throw new Error(problems.messages.join(' '));

  const ws = emptyWorkspace();
  const names = new Set();
  const seenIds = new Set();
  raw.items.forEach((item, i) => {
    const where = `Item ${i + 1}`;
    if (!isPlainObject(item)) return problems.add(`${where} is not an item.`);
    if (typeof item.id !== 'string' || !ITEM_ID.test(item.id)) return problems.add(`${where} has a bad id.`);
    if (seenIds.has(item.id)) return problems.add(`${where} repeats the id "${item.id}".`);
    seenIds.add(item.id);
    const name = readName(problems, item.name, `${where} name`);
    const price = readMoney(problems, item.price, `${where} price`);
    if (name && names.has(nameKey(name))) return problems.add(`${where} repeats the name "${name}" (or one that reads the same).`);
    if (name === undefined || price === undefined) return undefined;
    names.add(nameKey(name));
    ws.items.push({ id: item.id, name, price });
    return undefined;
  });
  const items = itemMap(ws);

  const outputs = new Set();
  raw.recipes.forEach((r, i) => {
    const recipe = readRecipe(problems, items, r, `Recipe ${i + 1}`);
    if (!recipe) return;
    if (outputs.has(recipe.output)) {
      problems.add(`There are two recipes for ${items.get(recipe.output).name}.`);
      return;
    }
    outputs.add(recipe.output);
    ws.recipes.push(recipe);
  });
  for (let cycle = findCycle(ws.recipes); cycle; cycle = keep ? findCycle(ws.recipes) : null) {
    problems.add(`The recipes for ${itemLabel(items, cycle)} go round in a circle.`);
    if (keep) ws.recipes = ws.recipes.filter((r) => r.output !== cycle);
  }
  const recipeOutputs = new Set(ws.recipes.map((r) => r.output));

  if (raw.plan.entries.length > LIMITS.planEntries) problems.add('The craft plan has too many entries.');
  raw.plan.entries.forEach((entry, i) => {
    const where = `Plan entry ${i + 1}`;
    if (!isPlainObject(entry)) return problems.add(`${where} is malformed.`);
    if (!recipeOutputs.has(entry.recipe)) return problems.add(`${where}: unknown recipe "${shown(entry.recipe)}".`);
    if (ws.plan.entries.some((e) => e.recipe === entry.recipe)) return problems.add(`${where} repeats a recipe.`);
    const qty = readQuantity(problems, entry.qty, `${where} quantity`);
    if (qty !== undefined) ws.plan.entries.push({ recipe: entry.recipe, qty });
    return undefined;
  });
  ws.plan.craftIntermediates = raw.plan.craftIntermediates === true;

  raw.holdings.forEach((h, i) => {
    const where = `Holding ${i + 1}`;
    if (!isPlainObject(h)) return problems.add(`${where} is malformed.`);
    const item = readItemRef(problems, items, h.item, where);
    const qty = readQuantity(problems, h.qty, `${where} quantity`, { positive: false, max: MAX_QUANTITY });
    if (item && ws.holdings.some((other) => other.item === item)) return problems.add(`${where} repeats an item.`);
    if (item && qty) ws.holdings.push({ item, qty });
    return undefined;
  });

  const log = logReader(problems, items);
  raw.transactions.forEach((t, i) => {
    const txn = log.read(t, `Transaction ${i + 1}`);
    if (txn) ws.transactions.push(txn);
  });
  ws.nextTransactionId = log.finish(raw.nextTransactionId);
  if (raw.pricing !== undefined) {
    ws.pricing = isPlainObject(raw.pricing) ? readPricing(problems, raw.pricing, DEFAULT_PRICING) : problems.add('"pricing" is malformed.');
  }

  if (keep) return { ws, problems: problems.messages };
  if (problems.any) throw new Error(problemsMessage(problems.messages));
  return ws;
}

/**
 * Reads a log one trade at a time, in its order, against the catalogue `items`: read(t, where)
 * gives the trade checked ({ id, ...trade }), or nothing with its problems added to `problems`;
 * finish(nextTransactionId) adds what only the whole log shows and gives the number the next
 * trade gets. Ids are whole, unique and leave the next one within the safe integers; the log's
 * money stays within the ceiling as the page keeps it (the first trade past it is named).
 */
function logReader(problems, items) {
  const ids = new Set();
  const money = { spent: 0, proceeds: 0, turnover: 0 };
  let moneyProblem = null;
  let highest = 0;
  return {
    read(t, where) {
      const txn = readTransaction(problems, items, t, where);
      if (!txn) return undefined;
      if (typeof t.id === 'number' && t.id > MAX_TRANSACTION_ID) {
        problems.add(`${where} has the id ${shown(t.id)}, beyond the largest a trade can have (${MAX_TRANSACTION_ID}).`);
        return undefined;
      }
      if (!Number.isSafeInteger(t.id) || t.id < 1 || ids.has(t.id)) {
        problems.add(`${where} has a missing or repeated id.`);
        return undefined;
      }
      ids.add(t.id);
      if (t.id > highest) highest = t.id;
      if (!moneyProblem) moneyProblem = logMoneyProblem(addTradeMoney(money, txn), where);
      return { id: t.id, ...txn };
    },
    finish(next) {
      if (moneyProblem) problems.add(moneyProblem);
      if (typeof next === 'number' && next > MAX_TRANSACTION_ID + 1) {
        problems.add(`"nextTransactionId" ${shown(next)} is beyond the largest a trade can have (${MAX_TRANSACTION_ID}).`);
      }
      return nextTradeId(next, highest);
    },
  };
}

/** The number the next trade takes: the one kept, unless a trade has it or a later one already. */
function nextTradeId(next, highest) {
  return Number.isSafeInteger(next) && next > highest ? next : highest + 1;
}

/** The first problems of a document that cannot be used, as one message. */
function problemsMessage(messages) {
  const first = messages.slice(0, 3).join(' ');
  const more = messages.length > 3 ? ` (and ${messages.length - 3} more problems)` : '';
  return `${first}${more}`;
}

/** A workspace as a JSON document in the format workspace.json had. */
function workspaceJson(ws, transactions) {
  const { nextTransactionId, ...rest } = ws;
  return `${JSON.stringify({ version: 1, ...rest, transactions: [...transactions], nextTransactionId, savedAt: new Date().toISOString() }, null, 1)}\n`;
}

/**
 * A whole workspace from outside (workspace.json, a restore) as normaliseWorkspace reads it, with
 * its figures checked too: every Crafts and Craft plan amount within MAX_AMOUNT, as a change made
 * on the page must keep them. Throws an Error saying what is wrong.
 */
function checkedWorkspace(raw) {
  const ws = normaliseWorkspace(raw);
  const problems = amountProblems(ws);
  if (problems.length) throw new Error(problems.slice(0, 3).join(' '));
  return ws;
}

module.exports = { normaliseWorkspace, checkedWorkspace, logReader, nextTradeId, problemsMessage, workspaceJson };
