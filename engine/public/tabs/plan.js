// Craft plan: what to craft (plan-cards.js: the plan and what is held), the shopping list it
// needs and the crafting steps, each a list of its own, a page at a time: a plan over
// thousands of recipes needs a thousand items and hundreds of steps.
import { html, nothing, repeat, live } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { api, change } from '../page/requests.js';
import { exportHref } from '../export-form.js';
import { announce } from '../page/live.js';
import { money, count, duration, plain } from '../page/format.js';
import { list, loadList, setQuery, sortableHead, pager, searchBox, listErrors } from '../page/lists.js';
import { errorBox } from '../page/controls.js';
import { planCard, holdingsCard } from './plan-cards.js';
import { craftedBar, craftedButton } from './plan-crafted.js';
import { dataTable, actionsHead } from '../page/tables.js';

const shopping = list('planShopping', '/api/plan/shopping', { sort: 'name', dir: 'asc', q: '', show: '' }, { noun: ['item', 'items'] });
const steps = list('planSteps', '/api/plan/steps', { sort: 'order', dir: 'asc', q: '' }, { noun: ['step', 'steps'] });

const SHOPPING_COLUMNS = [
  { key: 'name', label: 'Item' },
  { key: 'needed', label: 'Needed', num: true },
  { label: 'Held', num: true },
  { key: 'toBuy', label: 'To buy', num: true },
  { key: 'unitPrice', label: 'Unit price', num: true },
  { key: 'cost', label: 'Cost', num: true },
];
// Sorted by their place in the order they must be made, first or last first.
const STEP_COLUMNS = [
  { key: 'order', label: 'Step', num: true, title: 'In the order they must be made: what a step needs is made in an earlier one' },
  { label: 'Item' },
  { label: 'Crafts', num: true },
  { label: 'Made', num: true },
  { label: 'Time', num: true },
];

// The plan and the figures of its whole list and steps.
async function loadPlanAndTotals() {
  try {
    ui.planTab = await api('/api/plan');
    ui.errors.planTab = null;
  } catch (err) {
    ui.errors.planTab = err.messages;
    announce(err.messages.join(' '));
  }
  render();
}

export function loadPlan() {
  return Promise.all([loadPlanAndTotals(), loadList('planShopping'), loadList('planSteps'), loadList('planHeld')]);
}

const stat = (label, value) => html`<div class="stat"><div class="stat-label">${label}</div><div class="stat-value">${value}</div></div>`;

function shoppingRow(r) {
  const saveHeld = (e) => change('held', '/api/holdings', { holdings: { [r.item]: plain(e.target.value) } }, { quiet: true });
  // Its row's one stop: when holding enough takes the row off the list, the row now in its place takes the focus.
  return html`<tr data-row=${`shop:${r.item}`}>
    <td><span class="item-name" dir="auto">${r.name}</span></td>
    <td class="num">${count(r.needed)}</td>
    <td class="num"><input class="num" inputmode="numeric" data-key=${`held:${r.item}`} data-rove aria-label=${`Held: ${r.name}`} .value=${live(String(r.heldQty))} @change=${saveHeld}></td>
    <td class="num"><strong>${count(r.toBuy)}</strong></td>
    <td class="num">${money(r.unitPrice)}</td>
    <td class="num">${money(r.cost)}</td>
  </tr>`;
}

function shoppingCard(totals) {
  const data = shopping.data;
  const rows = data ? data.rows : [];
  const { q, show } = shopping.query;
  let empty = 'Working out the shopping list…';
  if (data) {
    // Rows that need nothing bought are left out unless asked for: say so when that leaves nothing.
    const hidden = show === 'all' ? 0 : data.nothingToBuy;
    if (q) empty = hidden ? `Nothing to buy matches the search; what you hold covers ${count(hidden)} item${hidden === 1 ? '' : 's'} that do${hidden === 1 ? 'es' : ''}.` : 'No item on the list matches the search.';
    else empty = hidden ? 'Nothing to buy: what you hold covers the plan.' : 'Nothing to buy.';
  }
  let counted = '';
  if (data) counted = show === 'all' ? `${count(data.total)} item${data.total === 1 ? '' : 's'}` : `${count(data.total)} to buy${data.nothingToBuy ? `, ${count(data.nothingToBuy)} covered by what you hold` : ''}`;
  const foot = data && data.total ? html`<tfoot><tr><td colspan="5">Total to spend, whole plan</td><td class="num">${money(totals.cost)}</td></tr></tfoot>` : nothing;
  const toolbar = totals.toBuy + totals.nothingToBuy > 0 || q || show
    ? html`<div class="toolbar">
        ${searchBox('planShopping', 'Search the shopping list')}
        <label class="check"><input type="checkbox" data-key="filter:planShopping:show" .checked=${live(show === 'all')} @change=${(e) => setQuery('planShopping', { show: e.target.checked ? 'all' : '' })}>Show items with nothing to buy</label>
        <span class="muted">${counted}</span>
      </div>`
    : nothing;
  const errors = errorBox('held');
  return html`<div class="card flush shopping">
    <div class="card-head"><h2>Shopping list</h2><a class="button small" href=${exportHref('shopping')} download>Export CSV</a></div>
    ${toolbar}
    ${listErrors(shopping)}
    ${dataTable({ name: 'Shopping list', head: sortableHead('planShopping', SHOPPING_COLUMNS), rows: repeat(rows, (r) => r.item, shoppingRow), count: rows.length, columns: 6, empty, foot })}
    ${pager('planShopping')}
    ${errors === nothing ? nothing : html`<div class="toolbar">${errors}</div>`}
  </div>`;
}

function stepRow(c) {
  const notes = [c.planned ? null : 'intermediate', c.fromStock ? `${count(c.fromStock)} from stock` : null].filter(Boolean).join(' · ');
  return html`<tr>
    <td class="num">${count(c.step)}</td>
    <td><span class="item-name" dir="auto">${c.name}</span>${notes ? html`<span class="sub">${notes}</span>` : nothing}</td>
    <td class="num">${count(c.crafts)}</td>
    <td class="num">${count(c.units)}</td>
    <td class="num">${duration(c.minutes)}</td>
    <td class="actions">${craftedButton(c)}</td>
  </tr>`;
}

function stepsCard(totals) {
  const data = steps.data;
  const rows = data ? data.rows : [];
  let empty = 'Working out the crafting steps…';
  if (data) empty = steps.query.q ? 'No crafting step matches the search.' : 'Nothing to craft yet.';
  const foot = data && data.total ? html`<tfoot><tr><td colspan="4">Total time, whole plan</td><td class="num">${duration(totals.minutes)}</td><td></td></tr></tfoot>` : nothing;
  return html`<div class="card flush">
    <div class="card-head"><h2>Crafting steps</h2></div>
    ${totals.steps || steps.query.q ? html`<div class="toolbar">${searchBox('planSteps', 'Search the crafting steps')}${data ? html`<span class="muted">${count(data.total)} step${data.total === 1 ? '' : 's'}</span>` : nothing}</div>` : nothing}
    ${listErrors(steps)}
    ${dataTable({ name: 'Crafting steps, in the order they must be made', head: sortableHead('planSteps', STEP_COLUMNS, actionsHead()), rows: repeat(rows, (c) => c.step, stepRow), count: rows.length, columns: 6, empty, foot })}
    ${pager('planSteps')}
    ${totals.steps ? craftedBar(totals.steps) : nothing}
    ${errorBox('crafted')}
  </div>`;
}

export function renderPlan() {
  const view = ui.planTab;
  const head = html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Craft plan</h1><p>Pick what to craft and how many times. The shopping list uses what you already hold first and prices the rest at current market prices.</p></div></div>`;
  if (!view) {
    const failed = ui.errors.planTab;
    return html`${head}<p class=${failed ? 'errors' : 'muted'}>${failed ? failed.join(' ') : 'Working out the shopping list…'}</p>`;
  }
  const totals = view.totals;
  // The whole plan's figures, whatever the lists below show of it.
  const stats = totals.toBuy + totals.nothingToBuy + totals.steps > 0
    ? html`<div class="stats">${stat('To spend', money(totals.cost))}${stat('Items to buy', count(totals.toBuy))}${stat('Crafting steps', count(totals.steps))}${stat('Crafting time', duration(totals.minutes))}</div>`
    : nothing;
  return html`${head}${stats}
    <div class="grid-2"><div>${planCard(view)}${holdingsCard()}</div><div>${shoppingCard(totals)}${stepsCard(totals)}</div></div>`;
}
