// The recipe form of the Crafts tab: adds a recipe, or edits one in place. It opens from its
// disclosure button, or from a row's Edit.
import { html, nothing, repeat, live } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { change } from '../page/requests.js';
import { plain, editable } from '../page/format.js';
import { itemPicker, chosen } from '../page/picker.js';
import { errorBox } from '../page/controls.js';
import { focusAfterRender } from '../page/focus.js';

let ingredientKeys = 0; // each ingredient line keeps its key (and its picker) while lines are added and removed
const blank = () => ({ key: (ingredientKeys += 1), item: { id: '', name: '' }, qty: '1' });
const blankRecipe = () => ({ output: { id: '', name: '' }, yield: '1', minutes: '', ingredients: [blank()], open: false });

function close(editing) {
  ui.recipeDraft = null;
  ui.errors.recipes = [];
  focusAfterRender(editing ? `edit-recipe:${editing}` : 'recipe:toggle');
  render();
}

function ingredientLine(draft, ing, i) {
  const remove = () => {
    draft.ingredients.splice(draft.ingredients.indexOf(ing), 1);
    focusAfterRender('recipe:add-ingredient');
    render();
  };
  return html`<div class="ingredient-row">
    ${itemPicker({ key: `recipe:ingredient:${ing.key}`, label: `Ingredient ${i + 1}`, pick: ing.item, placeholder: 'Type an ingredient…' })}
    <input class="num" aria-label=${`Quantity of ingredient ${i + 1}`} inputmode="numeric" .value=${live(ing.qty)} @input=${(e) => { ing.qty = e.target.value; }}>
    ${draft.ingredients.length > 1 ? html`<button type="button" class="button small ghost" @click=${remove}>Remove</button>` : nothing}
  </div>`;
}

export function recipeForm() {
  const draft = ui.recipeDraft || (ui.recipeDraft = blankRecipe());
  const editing = draft.editing;
  const submit = async (e) => {
    e.preventDefault();
    const ok = await change('recipes', editing ? '/api/recipes/edit' : '/api/recipes/add', {
      output: chosen(draft.output),
      yield: plain(draft.yield),
      minutes: plain(draft.minutes),
      ingredients: draft.ingredients
        .map((ing) => ({ item: chosen(ing.item), qty: plain(ing.qty) }))
        .filter((ing) => ing.item !== '' || ing.qty.trim() !== ''),
    });
    if (ok) {
      // Back to the row the recipe was edited from, or on in an open form for the next one.
      ui.recipeDraft = editing ? null : { ...blankRecipe(), open: true };
      focusAfterRender(editing ? `edit-recipe:${editing}` : 'recipe:makes');
    }
    render();
  };
  const toggle = () => {
    if (draft.open && editing) return close(editing);
    draft.open = !draft.open;
    render();
  };
  const escape = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    if (editing) close(editing);
    else {
      draft.open = false;
      focusAfterRender('recipe:toggle');
      render();
    }
  };
  const title = editing ? `Edit the recipe for ${draft.output.name}` : 'Add a recipe';
  return html`<section class="card adder">
    <h2 class="adder-head"><button type="button" class="disclosure" data-key="recipe:toggle" aria-expanded=${draft.open ? 'true' : 'false'} aria-controls="recipe-form" @click=${toggle}>${title}</button></h2>
    <form id="recipe-form" novalidate ?hidden=${!draft.open} @submit=${submit} @keydown=${escape}>
      <div class="form-row">
        <label class="field grow">Makes${editing ? html`<input .value=${draft.output.name} aria-label="Makes" disabled>` : itemPicker({ key: 'recipe:makes', label: 'Makes', pick: draft.output })}</label>
        <label class="field">Yield per craft<input class="num" inputmode="numeric" data-key="recipe:yield" .value=${live(draft.yield)} @input=${(e) => { draft.yield = e.target.value; }}></label>
        <label class="field">Time (minutes)<input class="num" inputmode="decimal" .value=${live(draft.minutes)} @input=${(e) => { draft.minutes = e.target.value; }}></label>
      </div>
      <h3 class="muted">Ingredients</h3>
      <div class="ingredient-rows">${repeat(draft.ingredients, (ing) => ing.key, (ing, i) => ingredientLine(draft, ing, i))}</div>
      <div class="form-row">
        <button type="button" class="button small" data-key="recipe:add-ingredient" @click=${() => { draft.ingredients.push(blank()); render(); }}>+ Ingredient</button>
        <button type="submit" class="button primary">${editing ? 'Save recipe' : 'Add recipe'}</button>
        ${editing ? html`<button type="button" class="button ghost" @click=${() => close(editing)}>Cancel</button>` : nothing}
      </div>
      ${errorBox('recipes')}
    </form>
  </section>`;
}

// Fills the recipe form with a recipe as it is; saving replaces it in place.
export function editRecipe(row) {
  ui.recipeDraft = {
    editing: row.recipe,
    output: { id: row.recipe, name: row.name },
    yield: String(row.yield),
    minutes: editable(row.minutes),
    ingredients: row.ingredients.map((ing) => ({ ...blank(), item: { id: ing.item, name: ing.name }, qty: String(ing.qty) })),
    open: true,
  };
  ui.errors.recipes = [];
  focusAfterRender('recipe:yield');
  render();
  document.querySelector('#panel-crafts .adder')?.scrollIntoView({ block: 'nearest' });
}
