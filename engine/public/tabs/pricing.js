// How recipe profit is worked out: the market fee taken from each sale and what an ingredient
// is worth. Shown on the Crafts tab.
import { html, live } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { change } from '../page/requests.js';
import { plain, editable } from '../page/format.js';
import { errorBox } from '../page/controls.js';

export const VALUATION_TEXT = {
  buy: 'ingredients are valued at what they cost to buy',
  craft: 'each ingredient is valued at the cheaper of buying it and crafting it yourself (crafting time not counted)',
};

export function pricingCard() {
  const saved = ui.overview.pricing;
  const draft = ui.pricingDraft || (ui.pricingDraft = { fee: editable(saved.marketFeePercent), valuation: saved.ingredientValuation });
  const submit = async (e) => {
    e.preventDefault();
    if (await change('pricing', '/api/pricing', { marketFeePercent: plain(draft.fee), ingredientValuation: draft.valuation })) ui.pricingDraft = null;
    render();
  };
  return html`<form class="card pricing" aria-label="How profit is worked out" novalidate @submit=${submit}>
    <h2>How profit is worked out</h2>
    <div class="form-row">
      <label class="field">Market fee (%)<input class="num" inputmode="decimal" aria-label="Market fee (%)" .value=${live(draft.fee)} @input=${(e) => { draft.fee = e.target.value; }}></label>
      <label class="field grow">Value ingredients at<select aria-label="Value ingredients at" @change=${(e) => { draft.valuation = e.target.value; }}>
        <option value="buy" .selected=${draft.valuation === 'buy'}>Their market price</option>
        <option value="craft" .selected=${draft.valuation === 'craft'}>Market price, or crafting them if cheaper</option>
      </select></label>
      <button type="submit" class="button">Apply</button>
    </div>
    ${errorBox('pricing')}
  </form>`;
}
