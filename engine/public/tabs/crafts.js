// Crafts: every recipe at current prices, a page at a time, searchable and sortable by every
// column, with the form that adds a recipe (recipe-form.js).
import { html, nothing, repeat } from '../page/lit.js';
import { ui } from '../page/state.js';
import { change } from '../page/requests.js';
import { toast } from '../page/live.js';
import { money, count, percent, signClass, duration } from '../page/format.js';
import { dataTable, actionsHead } from '../page/tables.js';
import { list, loadList, setQuery, sortableHead, pager, searchBox, filterSelect, listErrors } from '../page/lists.js';
import { itemPicker } from '../page/picker.js';
import { confirmButton, externalLink } from '../page/controls.js';
import { pricingCard, VALUATION_TEXT } from './pricing.js';
import { openHistory } from './history.js';
import { recipeForm, editRecipe } from './recipe-form.js';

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

async function addToPlan(recipe, name) {
  const entries = ui.overview.plan.entries.map((e) => ({ recipe: e.recipe, qty: e.qty }));
  const existing = entries.find((e) => e.recipe === recipe);
  if (existing) existing.qty += 1;
  else entries.push({ recipe, qty: 1 });
  if (await change('plan', '/api/plan', { entries }, { quiet: true })) toast(`Added to the craft plan: ${name}.`);
}

// One line per summary, with a link to the rows behind it.
function stat(label, value, valueClass, note) {
  return html`<div class="stat"><div class="stat-label">${label}</div><div class=${`stat-value ${valueClass}`}>${value}</div><div class="stat-note">${note}</div></div>`;
}

function filterLink(text, filters) {
  return html`<button type="button" class="link" @click=${() => showCrafts(filters)}>${text}</button>`;
}

function summaryStats() {
  const summary = ui.overview.crafts;
  if (!summary.total) return nothing;
  const best = summary.best;
  return html`<div class="stats">
    ${stat('Best profit per hour', money(best.profitPerHour), signClass(best.profitPerHour), html`<span dir="auto">${best.name}</span>`)}
    ${stat('Profitable recipes', `${count(summary.profitable)} of ${count(summary.total)}`, '', summary.profitable ? filterLink('Show them', { only: 'profitable' }) : 'margin above zero at current prices')}
    ${stat('Losing money', count(summary.losing), summary.losing ? 'neg' : '', summary.losing ? filterLink(summary.losing === 1 ? 'Show it' : 'Show them', { only: 'losing' }) : 'none right now')}
  </div>`;
}

function recipeRow(r) {
  const ingredients = r.ingredients.map((ing) => `${ing.qty} × ${ing.name}${ing.source === 'craft' ? ' (crafted)' : ''}`).join(' · ');
  return html`<tr data-row=${`recipe:${r.recipe}`}>
    <td><button type="button" class="link item-name" dir="auto" data-rove title=${`Price history of ${r.name}`} @click=${() => openHistory(r.recipe, r.name)}>${r.name}</button> ${externalLink(r.links.database, 'Database', `${r.name} in the game database`, true)}<span class="sub" dir="auto">${ingredients}</span></td>
    <td class="num">${count(r.yield)}</td>
    <td class="num">${duration(r.minutes)}</td>
    <td class="num">${money(r.ingredientCost)}</td>
    <td class="num">${money(r.saleValue)}</td>
    <td class="num">${money(r.marketFee)}</td>
    <td class=${`num ${signClass(r.margin)}`}>${money(r.margin)}</td>
    <td class=${`num ${signClass(r.marginPercent)}`}>${percent(r.marginPercent)}</td>
    <td class=${`num ${signClass(r.profitPerHour)}`}><strong>${money(r.profitPerHour)}</strong></td>
    <td class="actions">
      <button type="button" class="button small" data-rove aria-label=${`Add one craft of ${r.name} to the craft plan`} title="Add one craft to the craft plan" @click=${() => addToPlan(r.recipe, r.name)}>+ Plan</button>
      <button type="button" class="button small ghost" data-rove data-key=${`edit-recipe:${r.recipe}`} aria-label=${`Edit the recipe for ${r.name}`} @click=${() => editRecipe(r)}>Edit</button>
      ${confirmButton({ key: `remove-recipe:${r.recipe}`, label: '×', title: `Remove the recipe for ${r.name}`, onConfirm: () => change('recipes', '/api/recipes/remove', { recipe: r.recipe }) })}
    </td>
  </tr>`;
}

function recipesCard() {
  const data = crafts.data;
  const rows = data ? data.rows : [];
  const filtered = crafts.query.q || crafts.query.only || crafts.query.item;
  let empty = 'Loading the recipes…';
  if (data) empty = filtered ? 'No recipe matches the filters.' : ui.overview.counts.items ? 'No recipes yet. Add one below.' : 'No items yet. Add items and their prices on the Prices tab, then add recipes here.';
  const usesOrMakes = (pick) => {
    if (pick.id || crafts.query.item) setQuery('crafts', { item: pick.id });
  };
  return html`<div class="card flush">
    <div class="toolbar">
      ${searchBox('crafts', 'Search recipes')}
      ${filterSelect('crafts', 'only', 'Show', [['', 'All recipes'], ['profitable', 'Profitable only'], ['losing', 'Losing money only']])}
      ${itemPicker({ key: 'crafts:uses-or-makes', label: 'Uses or makes', pick: usedItem, placeholder: 'Uses or makes item…', onPick: usesOrMakes })}
      ${data ? html`<span class="muted">${count(data.total)} recipe${data.total === 1 ? '' : 's'}</span>` : nothing}
    </div>
    ${listErrors(crafts)}
    ${dataTable({ name: 'Recipes', head: sortableHead('crafts', CRAFT_COLUMNS, actionsHead()), rows: repeat(rows, (r) => r.recipe, recipeRow), count: rows.length, columns: 10, empty })}
    ${pager('crafts')}
  </div>`;
}

export function renderCrafts() {
  const pricing = ui.overview.pricing;
  return html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Crafts</h1><p>${`Every recipe at current market prices: ${VALUATION_TEXT[pricing.ingredientValuation]}, and the output at its price times the recipe yield, less a market fee of ${pricing.marketFeePercent} %.`}</p></div></div>
    ${summaryStats()}
    ${recipesCard()}
    ${pricingCard()}
    ${recipeForm()}`;
}
