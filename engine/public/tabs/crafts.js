// Crafts: every recipe at current prices, a page at a time, searchable and
// sortable by every column, with the form that adds a recipe.
import { toast, ui, render, h, plain, editable, dataTable, roving, actionsHead, focusAfterRender, money, count, percent, signClass, duration, externalLink, errorBox, confirmButton, change, list, loadList, setQuery, sortableHead, pager, searchBox, filterSelect, itemPicker } from '../shared.js';
import { pricingCard, VALUATION_TEXT } from './pricing.js';

const CRAFT_COLUMNS = [
  { key: 'name', label: 'Item', wide: true },
  { key: 'yield', label: 'Yield', num: true },
  { key: 'minutes', label: 'Time', num: true },
  { key: 'ingredientCost', label: 'Cost', num: true, title: 'Ingredient cost at market prices' },
  { key: 'saleValue', label: 'Sale', num: true, title: 'Market price × yield' },
  { key: 'marketFee', label: 'Fee', num: true, title: 'Market fee on the sale' },
  { key: 'margin', label: 'Margin', num: true },
  { key: 'marginPercent', label: 'Margin %', num: true, title: 'Margin as a share of the sale value' },
  { key: 'profitPerHour', label: 'Profit / h', num: true, title: 'Margin per hour of crafting time' },
];

const crafts = list('crafts', '/api/crafts', { sort: 'profitPerHour', dir: 'desc', q: '', only: '', item: '' }, { noun: ['recipe', 'recipes'] });
const usedItem = { id: '', name: '' }; // the "uses or makes" filter's picker

export function loadCrafts() {
  return loadList('crafts');
}

/** Shows the Crafts table filtered, e.g. from a summary's link. */
export function showCrafts(filters) {
  return setQuery('crafts', { q: '', only: '', item: '', ...filters });
}

function addToPlan(recipe, name) {
  const entries = ui.overview.plan.entries.map((e) => ({ recipe: e.recipe, qty: e.qty }));
  const existing = entries.find((e) => e.recipe === recipe);
  if (existing) existing.qty += 1;
  else entries.push({ recipe, qty: 1 });
  change('plan', '/api/plan', { entries }, { quiet: true }).then((ok) => {
    if (ok) toast(`Added to the craft plan: ${name}.`);
  });
}

// One line per summary, with a link to the rows behind it.
function stat(label, value, valueClass, note) {
  return h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, label), h('div', { class: `stat-value ${valueClass}` }, value), h('div', { class: 'stat-note' }, note));
}

function filterLink(text, filters) {
  return h('button', { type: 'button', class: 'link', onclick: () => showCrafts(filters) }, text);
}

export function renderCrafts(panel) {
  const summary = ui.overview.crafts;
  const pricing = ui.overview.pricing;
  panel.append(
    h(
      'div',
      { class: 'panel-head' },
      h(
        'div',
        null,
        h('h1', null, 'Crafts'),
        h('p', null, `Every recipe at current market prices: ${VALUATION_TEXT[pricing.ingredientValuation]}, and the output at its price times the recipe yield, less a market fee of ${pricing.marketFeePercent} %.`),
      ),
    ),
  );

  if (summary.total) {
    const best = summary.best;
    panel.append(
      h(
        'div',
        { class: 'stats' },
        stat('Best profit per hour', money(best.profitPerHour), signClass(best.profitPerHour), best.name),
        stat('Profitable recipes', `${count(summary.profitable)} of ${count(summary.total)}`, '', summary.profitable ? filterLink('Show them', { only: 'profitable' }) : 'margin above zero at current prices'),
        stat('Losing money', count(summary.losing), summary.losing ? 'neg' : '', summary.losing ? filterLink(summary.losing === 1 ? 'Show it' : 'Show them', { only: 'losing' }) : 'none right now'),
      ),
    );
  }

  const data = crafts.data;
  const body = data
    ? data.rows.map((r) => {
        const remove = confirmButton('×', () => change('recipes', '/api/recipes/remove', { recipe: r.recipe }), `Remove the recipe for ${r.name}`);
        remove.dataset.rove = '';
        const name = externalLink(r.links.database, r.name, `${r.name} in the game database`);
        name.dataset.rove = '';
        return roving(h(
          'tr',
          null,
          h(
            'td',
            null,
            name,
            h('span', { class: 'sub' }, r.ingredients.map((ing) => `${ing.qty} × ${ing.name}${ing.source === 'craft' ? ' (crafted)' : ''}`).join(' · ')),
          ),
          h('td', { class: 'num' }, count(r.yield)),
          h('td', { class: 'num' }, duration(r.minutes)),
          h('td', { class: 'num' }, money(r.ingredientCost)),
          h('td', { class: 'num' }, money(r.saleValue)),
          h('td', { class: 'num' }, money(r.marketFee)),
          h('td', { class: `num ${signClass(r.margin)}` }, money(r.margin)),
          h('td', { class: `num ${signClass(r.marginPercent)}` }, percent(r.marginPercent)),
          h('td', { class: `num ${signClass(r.profitPerHour)}` }, h('strong', null, money(r.profitPerHour))),
          h(
            'td',
            { class: 'actions' },
            h('button', { type: 'button', class: 'button small', 'data-rove': true, 'aria-label': `Add one craft of ${r.name} to the craft plan`, onclick: () => addToPlan(r.recipe, r.name), title: 'Add one craft to the craft plan' }, '+ Plan'),
            h('button', { type: 'button', class: 'button small ghost', 'data-rove': true, 'data-key': `edit-recipe:${r.recipe}`, 'aria-label': `Edit the recipe for ${r.name}`, onclick: () => editRecipe(r) }, 'Edit'),
            remove,
          ),
        ), `recipe:${r.recipe}`);
      })
    : [];
  const filtered = crafts.query.q || crafts.query.only || crafts.query.item;
  let empty = 'Loading the recipes…';
  if (data) empty = filtered ? 'No recipe matches the filters.' : ui.overview.counts.items ? 'No recipes yet. Add one below.' : 'No items yet. Add items and their prices on the Prices tab, then add recipes here.';
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      h(
        'div',
        { class: 'toolbar' },
        searchBox('crafts', 'Search recipes'),
        filterSelect('crafts', 'only', 'Show', [['', 'All recipes'], ['profitable', 'Profitable only'], ['losing', 'Losing money only']]),
        itemPicker({ label: 'Uses or makes', pick: usedItem, placeholder: 'Uses or makes item…', onPick: (pick) => {
          if (pick.id || crafts.query.item) setQuery('crafts', { item: pick.id });
        } }),
        data ? h('span', { class: 'muted' }, `${count(data.total)} recipe${data.total === 1 ? '' : 's'}`) : null,
      ),
      crafts.errors ? h('div', { class: 'toolbar' }, h('div', { class: 'errors' }, crafts.errors.join(' '))) : null,
      dataTable(sortableHead('crafts', CRAFT_COLUMNS, actionsHead()), body, 10, empty),
      pager('crafts'),
    ),
  );
  panel.append(pricingCard(), recipeForm());
}

function recipeForm() {
  const blank = () => ({ item: { id: '', name: '' }, qty: '1' });
  const draft = ui.recipeDraft || (ui.recipeDraft = { output: { id: '', name: '' }, yield: '1', minutes: '', ingredients: [blank()], open: false });
  // What was typed in a picker: the item's id once the text names one, else the text itself (the engine says it is unknown).
  const chosen = (pick) => pick.id || pick.name.trim();
  const rowsBox = h('div', { class: 'ingredient-rows' });
  draft.ingredients.forEach((ing, i) => {
    rowsBox.append(
      h(
        'div',
        { class: 'ingredient-row' },
        itemPicker({ label: `Ingredient ${i + 1}`, pick: ing.item, placeholder: 'Type an ingredient…' }),
        h('input', { class: 'num', 'aria-label': `Quantity of ingredient ${i + 1}`, inputmode: 'numeric', value: ing.qty, oninput: (e) => { ing.qty = e.target.value; } }),
        draft.ingredients.length > 1
          ? h('button', { type: 'button', class: 'button small ghost', onclick: () => { draft.ingredients.splice(i, 1); render(); } }, 'Remove')
          : null,
      ),
    );
  });
  const editing = draft.editing;
  const submit = (e) => {
    e.preventDefault();
    change('recipes', editing ? '/api/recipes/edit' : '/api/recipes/add', {
      output: chosen(draft.output),
      yield: draft.yield,
      minutes: plain(draft.minutes),
      ingredients: draft.ingredients
        .map((ing) => ({ item: chosen(ing.item), qty: ing.qty }))
        .filter((ing) => ing.item !== '' || ing.qty.trim() !== ''),
    }).then((ok) => {
      if (ok) {
        ui.recipeDraft = null;
        // Back to the row the recipe was edited from, or on in the form for the next one.
        focusAfterRender(editing ? `edit-recipe:${editing}` : 'recipe:makes');
      }
      render();
    });
  };
  const details = h(
    'details',
    { class: 'card adder', open: draft.open, ontoggle: (e) => { draft.open = e.target.open; } },
    h('summary', null, editing ? `Edit the recipe for ${draft.output.name}` : 'Add a recipe'),
    h(
      'form',
      { onsubmit: submit, novalidate: true },
      h(
        'div',
        { class: 'form-row' },
        h('label', { class: 'field grow' }, 'Makes', editing ? h('input', { value: draft.output.name, 'aria-label': 'Makes', disabled: true }) : itemPicker({ label: 'Makes', pick: draft.output, key: 'recipe:makes' })),
        h('label', { class: 'field' }, 'Yield per craft', h('input', { class: 'num', inputmode: 'numeric', 'data-key': 'recipe:yield', value: draft.yield, oninput: (e) => { draft.yield = e.target.value; } })),
        h('label', { class: 'field' }, 'Time (minutes)', h('input', { class: 'num', inputmode: 'decimal', value: draft.minutes, oninput: (e) => { draft.minutes = e.target.value; } })),
      ),
      h('h3', { class: 'muted' }, 'Ingredients'),
      rowsBox,
      h(
        'div',
        { class: 'form-row' },
        h('button', { type: 'button', class: 'button small', onclick: () => { draft.ingredients.push(blank()); render(); } }, '+ Ingredient'),
        h('button', { type: 'submit', class: 'button primary' }, editing ? 'Save recipe' : 'Add recipe'),
        editing ? h('button', { type: 'button', class: 'button ghost', onclick: () => { ui.recipeDraft = null; ui.errors.recipes = []; focusAfterRender(`edit-recipe:${editing}`); render(); } }, 'Cancel') : null,
      ),
      errorBox('recipes'),
    ),
  );
  return details;
}

// Fills the recipe form with a recipe as it is; saving replaces it in place.
function editRecipe(row) {
  ui.recipeDraft = {
    editing: row.recipe,
    output: { id: row.recipe, name: row.name },
    yield: String(row.yield),
    minutes: editable(row.minutes),
    ingredients: row.ingredients.map((ing) => ({ item: { id: ing.item, name: ing.name }, qty: String(ing.qty) })),
    open: true,
  };
  ui.errors.recipes = [];
  focusAfterRender('recipe:yield');
  render();
  const form = document.querySelector('#panel-crafts details.adder');
  if (form) form.scrollIntoView({ block: 'nearest' });
}
