// Crafts: every recipe at current prices, sortable, with the form that adds a recipe.
import { toast, ui, render, h, dataTable, money, count, percent, signClass, duration, itemsById, externalLink, itemOptions, errorBox, confirmButton, change } from '../shared.js';

const CRAFT_COLUMNS = [
  { key: 'name', label: 'Item', num: false },
  { key: 'yield', label: 'Yield', num: true },
  { key: 'minutes', label: 'Time', num: true },
  { key: 'ingredientCost', label: 'Cost', num: true, title: 'Ingredient cost at market prices' },
  { key: 'saleValue', label: 'Sale', num: true, title: 'Market price × yield' },
  { key: 'margin', label: 'Margin', num: true },
  { key: 'marginPercent', label: 'Margin %', num: true, title: 'Margin as a share of the sale value' },
  { key: 'profitPerHour', label: 'Profit / h', num: true, title: 'Margin per hour of crafting time' },
];

function sortedCrafts() {
  const { key, dir } = ui.craftSort;
  return [...ui.view.crafts].sort((a, b) => {
    const x = a[key];
    const y = b[key];
    if (typeof x === 'string') return dir * x.localeCompare(y);
    if (x === null) return 1;
    if (y === null) return -1;
    return dir * (x - y);
  });
}

function addToPlan(recipe) {
  const entries = ui.view.plan.entries.map((e) => ({ ...e }));
  const existing = entries.find((e) => e.recipe === recipe);
  if (existing) existing.qty += 1;
  else entries.push({ recipe, qty: 1 });
  change('plan', '/api/plan', { entries }, { quiet: true }).then((ok) => {
    if (ok) toast(`Added to the craft plan: ${itemsById().get(recipe).name}.`);
  });
}

export function renderCrafts(panel) {
  const view = ui.view;
  const items = itemsById();
  const rows = sortedCrafts();
  const profitable = view.crafts.filter((r) => r.margin > 0);
  const best = view.crafts[0];
  const losing = view.crafts.filter((r) => r.margin < 0);

  panel.append(
    h(
      'div',
      { class: 'panel-head' },
      h(
        'div',
        null,
        h('h2', null, 'Crafts'),
        h('p', null, 'Every recipe at current market prices: ingredients are valued at what they cost to buy, and the output at its price times the recipe yield.'),
      ),
    ),
  );

  if (view.crafts.length) {
    panel.append(
      h(
        'div',
        { class: 'stats' },
        h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Best profit per hour'), h('div', { class: `stat-value ${signClass(best.profitPerHour)}` }, money(best.profitPerHour)), h('div', { class: 'stat-note' }, best.name)),
        h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Profitable recipes'), h('div', { class: 'stat-value' }, `${profitable.length} of ${view.crafts.length}`), h('div', { class: 'stat-note' }, 'margin above zero at current prices')),
        h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Losing money'), h('div', { class: `stat-value ${losing.length ? 'neg' : ''}` }, String(losing.length)), h('div', { class: 'stat-note' }, losing.length ? losing.map((r) => r.name).join(', ') : 'none right now')),
      ),
    );
  }

  const head = h(
    'tr',
    null,
    CRAFT_COLUMNS.map((col) => {
      const sorted = ui.craftSort.key === col.key;
      return h(
        'th',
        { class: col.num ? 'num' : 'wide', title: col.title, 'aria-sort': sorted ? (ui.craftSort.dir < 0 ? 'descending' : 'ascending') : null },
        h(
          'button',
          {
            type: 'button',
            class: 'sort',
            onclick: () => {
              ui.craftSort = sorted ? { key: col.key, dir: -ui.craftSort.dir } : { key: col.key, dir: col.num ? -1 : 1 };
              render();
            },
          },
          col.label,
        ),
      );
    }),
    h('th', null, ''),
  );

  const body = rows.map((r) => {
    const item = items.get(r.recipe);
    return h(
      'tr',
      null,
      h(
        'td',
        null,
        externalLink(item.links.database, r.name, `${r.name} in the game database`),
        h('span', { class: 'sub' }, r.ingredients.map((ing) => `${ing.qty} × ${ing.name}`).join(' · ')),
      ),
      h('td', { class: 'num' }, count(r.yield)),
      h('td', { class: 'num' }, duration(r.minutes)),
      h('td', { class: 'num' }, money(r.ingredientCost)),
      h('td', { class: 'num' }, money(r.saleValue)),
      h('td', { class: `num ${signClass(r.margin)}` }, money(r.margin)),
      h('td', { class: `num ${signClass(r.marginPercent)}` }, percent(r.marginPercent)),
      h('td', { class: `num ${signClass(r.profitPerHour)}` }, h('strong', null, money(r.profitPerHour))),
      h(
        'td',
        { class: 'actions' },
        h('button', { type: 'button', class: 'button small', onclick: () => addToPlan(r.recipe), title: 'Add one craft to the craft plan' }, '+ Plan'),
        h('button', { type: 'button', class: 'button small ghost', 'aria-label': `Edit the recipe for ${r.name}`, onclick: () => editRecipe(r) }, 'Edit'),
        confirmButton('×', () => change('recipes', '/api/recipes/remove', { recipe: r.recipe }), `Remove the recipe for ${r.name}`),
      ),
    );
  });

  panel.append(
    h(
      'div',
      { class: 'card flush' },
      dataTable(head, body, 9, view.items.length ? 'No recipes yet. Add one below.' : 'No items yet. Add items and their prices on the Prices tab, then add recipes here.'),
    ),
  );
  panel.append(recipeForm());
}

function recipeForm() {
  const draft = ui.recipeDraft || (ui.recipeDraft = { output: '', yield: '1', minutes: '', ingredients: [{ item: '', qty: '1' }], open: false });
  const rowsBox = h('div', { class: 'ingredient-rows' });
  draft.ingredients.forEach((ing, i) => {
    rowsBox.append(
      h(
        'div',
        { class: 'ingredient-row' },
        h('select', { 'aria-label': `Ingredient ${i + 1}`, onchange: (e) => { ing.item = e.target.value; } }, itemOptions(ing.item, 'Choose an ingredient…')),
        h('input', { class: 'num', 'aria-label': `Quantity of ingredient ${i + 1}`, inputmode: 'numeric', value: ing.qty, oninput: (e) => { ing.qty = e.target.value; } }),
        draft.ingredients.length > 1
          ? h('button', { type: 'button', class: 'button small ghost', onclick: () => { draft.ingredients.splice(i, 1); render(); } }, 'Remove')
          : null,
      ),
    );
  });
  const editing = draft.editing ? itemsById().get(draft.editing) : null;
  const submit = (e) => {
    e.preventDefault();
    change('recipes', editing ? '/api/recipes/edit' : '/api/recipes/add', {
      output: draft.output,
      yield: draft.yield,
      minutes: draft.minutes,
      ingredients: draft.ingredients.filter((ing) => ing.item !== '' || ing.qty.trim() !== ''),
    }).then((ok) => {
      if (ok) ui.recipeDraft = null;
      render();
    });
  };
  const details = h(
    'details',
    { class: 'card adder', open: draft.open, ontoggle: (e) => { draft.open = e.target.open; } },
    h('summary', null, editing ? `Edit the recipe for ${editing.name}` : 'Add a recipe'),
    h(
      'form',
      { onsubmit: submit, novalidate: true },
      h(
        'div',
        { class: 'form-row' },
        h('label', { class: 'field grow' }, 'Makes', h('select', { disabled: Boolean(editing), onchange: (e) => { draft.output = e.target.value; } }, itemOptions(draft.output))),
        h('label', { class: 'field' }, 'Yield per craft', h('input', { class: 'num', inputmode: 'numeric', value: draft.yield, oninput: (e) => { draft.yield = e.target.value; } })),
        h('label', { class: 'field' }, 'Time (minutes)', h('input', { class: 'num', inputmode: 'decimal', value: draft.minutes, oninput: (e) => { draft.minutes = e.target.value; } })),
      ),
      h('h3', { class: 'muted' }, 'Ingredients'),
      rowsBox,
      h(
        'div',
        { class: 'form-row' },
        h('button', { type: 'button', class: 'button small', onclick: () => { draft.ingredients.push({ item: '', qty: '1' }); render(); } }, '+ Ingredient'),
        h('button', { type: 'submit', class: 'button primary' }, editing ? 'Save recipe' : 'Add recipe'),
        editing ? h('button', { type: 'button', class: 'button ghost', onclick: () => { ui.recipeDraft = null; ui.errors.recipes = []; render(); } }, 'Cancel') : null,
      ),
      errorBox('recipes'),
    ),
  );
  return details;
}

// Fills the recipe form with a recipe as it is; saving replaces it in place.
function editRecipe(row) {
  const recipe = ui.view.recipes.find((r) => r.output === row.recipe);
  ui.recipeDraft = {
    editing: recipe.output,
    output: recipe.output,
    yield: String(recipe.yield),
    minutes: String(recipe.minutes),
    ingredients: recipe.ingredients.map((ing) => ({ item: ing.item, qty: String(ing.qty) })),
    open: true,
  };
  ui.errors.recipes = [];
  render();
  const form = document.querySelector('#panel-crafts details.adder');
  if (form) form.scrollIntoView({ block: 'nearest' });
}
