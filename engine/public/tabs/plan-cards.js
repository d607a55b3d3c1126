// The Craft plan tab's own cards: what to craft (the plan's lines and the form adding one) and
// what is held (with the form setting a quantity by hand).
import { html, nothing, repeat, live } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { change } from '../page/requests.js';
import { count, plain } from '../page/format.js';
import { actionsHead } from '../page/tables.js';
import { list, pager, searchBox, listErrors } from '../page/lists.js';
import { itemPicker, chosen } from '../page/picker.js';
import { errorBox } from '../page/controls.js';
import { focusAfterRender } from '../page/focus.js';

const held = list('planHeld', '/api/plan/held', { sort: 'name', dir: 'asc', q: '' }, { noun: ['held item', 'held items'] });

// The quantities as typed in the plan's lines (a line's change is saved with the others as they stand).
function typedEntries() {
  return [...document.querySelectorAll('#panel-plan [data-plan-qty]')].map((input) => ({ recipe: input.dataset.planQty, qty: input.value }));
}

export function planCard(view) {
  const savePlan = (entries, craftIntermediates) =>
    change('plan', '/api/plan', { entries: entries.map((e) => ({ recipe: e.recipe, qty: plain(String(e.qty)) })), craftIntermediates: craftIntermediates ?? view.plan.craftIntermediates }, { quiet: true });
  const line = (entry) => html`<tr data-row=${`plan:${entry.recipe}`}>
    <td><span class="item-name" dir="auto">${entry.name}</span></td>
    <td class="num"><input class="num" inputmode="numeric" aria-label=${`Crafts of ${entry.name}`} data-plan-qty=${entry.recipe} .value=${live(String(entry.qty))} @change=${() => savePlan(typedEntries())}></td>
    <td class="actions"><button type="button" class="button small ghost danger" data-rove aria-label=${`Remove ${entry.name} from the plan`} @click=${() => savePlan(view.plan.entries.filter((e) => e.recipe !== entry.recipe))}>Remove</button></td>
  </tr>`;
  const recipe = ui.planPick || (ui.planPick = { id: '', name: '', qty: '1' });
  const add = async (e) => {
    e.preventDefault();
    const wanted = chosen(recipe);
    if (!wanted) {
      ui.errors.plan = ['Choose a recipe to add.'];
      render();
      return;
    }
    // A recipe already in the plan gets the crafts added to its line.
    const entries = typedEntries();
    const typed = recipe.name.trim().toLowerCase();
    const same = recipe.id || view.plan.entries.find((entry) => entry.name.toLowerCase() === typed)?.recipe;
    const line = same && entries.find((entry) => entry.recipe === same);
    if (line) line.qty = String(Number(plain(line.qty)) + Number(plain(recipe.qty)));
    else entries.push({ recipe: wanted, qty: recipe.qty });
    if (await savePlan(entries)) {
      ui.planPick = null;
      focusAfterRender('plan:recipe');
      render();
    }
  };
  const entries = view.plan.entries;
  return html`<div class="card">
    <div class="card-head"><h2>What to craft</h2>${entries.length ? html`<button type="button" class="button small ghost" @click=${() => savePlan([])}>Clear plan</button>` : nothing}</div>
    ${entries.length
      ? html`<table><caption class="visually-hidden">What to craft</caption><thead><tr><th>Recipe</th><th class="num">Crafts</th>${actionsHead()}</tr></thead><tbody>${repeat(entries, (e) => e.recipe, line)}</tbody></table>`
      : html`<p class="empty">The plan is empty. Add recipes below or use “+ Plan” on the Crafts tab.</p>`}
    <div class="form-row"><label class="check"><input type="checkbox" .checked=${live(view.plan.craftIntermediates)} @change=${(e) => savePlan(view.plan.entries, e.target.checked)}>Craft intermediates myself (buy only what has no recipe)</label></div>
    <form class="form-row" novalidate @submit=${add}>
      <label class="field grow">Recipe${itemPicker({ key: 'plan:recipe', label: 'Recipe to add', pick: recipe, crafted: true, placeholder: 'Type a recipe…' })}</label>
      <label class="field">Crafts<input class="num" inputmode="numeric" .value=${live(recipe.qty)} aria-label="Number of crafts" @input=${(e) => { recipe.qty = e.target.value; }}></label>
      <button type="submit" class="button">Add to plan</button>
    </form>
    ${errorBox('plan')}
  </div>`;
}

// Where a held quantity comes from: the log's trades and the hand-set correction.
function heldNote(hd) {
  const sign = (n) => (n > 0 ? `+${count(n)}` : count(n));
  return `From trades ${sign(hd.traded)}, set by hand ${sign(hd.correction)}`;
}

export function holdingsCard() {
  const pick = ui.heldPick || (ui.heldPick = { id: '', name: '', qty: '' });
  const page = held.data;
  const searched = held.query.q;
  const set = async (e) => {
    e.preventDefault();
    const item = chosen(pick);
    if (!item) {
      ui.errors.holdings = ['Choose an item.'];
      render();
      return;
    }
    if (await change('holdings', '/api/holdings', { holdings: { [item]: plain(pick.qty) } })) {
      ui.heldPick = null;
      focusAfterRender('held:item');
      render();
    }
  };
  const chip = (hd) => html`<span class=${`chip${hd.oversold ? ' warn' : ''}`} title=${heldNote(hd)}><bdi>${hd.name}</bdi> × ${count(hd.qty)}${hd.oversold ? html`<span class="muted"> · ${count(hd.oversold)} more sold than held</span>` : nothing}<button type="button" aria-label=${`Clear ${hd.name}`} @click=${() => change('holdings', '/api/holdings', { holdings: { [hd.item]: 0 } }, { quiet: true })}>×</button></span>`;
  return html`<div class="card">
    <h2>What you hold</h2>
    ${page && (page.total > page.pageSize || searched) ? html`<div class="form-row">${searchBox('planHeld', 'Search what you hold')}<span class="muted">${count(page.total)} item${page.total === 1 ? '' : 's'}</span></div>` : nothing}
    ${listErrors(held)}
    ${page && page.rows.length
      ? html`<div class="chips">${repeat(page.rows, (hd) => hd.item, chip)}</div>`
      : html`<p class="muted">${searched ? 'No held item matches the search.' : page ? 'Nothing recorded. Items you hold are used before the list tells you to buy.' : 'Reading what you hold…'}</p>`}
    ${pager('planHeld')}
    <p class="muted">Buys add to what you hold and sells take away. A quantity you set here is kept as a correction on top of your trades; selling more than you hold leaves none, and the item says by how many.</p>
    <form class="form-row" novalidate @submit=${set}>
      <label class="field grow">Item${itemPicker({ key: 'held:item', label: 'Item held', pick })}</label>
      <label class="field">Quantity<input class="num" inputmode="numeric" aria-label="Quantity held" .value=${live(pick.qty)} @input=${(e) => { pick.qty = e.target.value; }}></label>
      <button type="submit" class="button">Set</button>
    </form>
    ${errorBox('holdings')}
  </div>`;
}
