// How recipe profit is worked out: the market fee taken from each sale and
// what an ingredient is worth. Shown on the Crafts tab.
import { ui, render, h, errorBox, change, plain, editable } from '../shared.js';

export const VALUATION_TEXT = {
  buy: 'ingredients are valued at what they cost to buy',
  craft: 'each ingredient is valued at the cheaper of buying it and crafting it yourself (crafting time not counted)',
};

export function pricingCard() {
  const saved = ui.overview.pricing;
  const draft = ui.pricingDraft || (ui.pricingDraft = { fee: editable(saved.marketFeePercent), valuation: saved.ingredientValuation });
  return h(
    'form',
    {
      class: 'card pricing',
      'aria-label': 'How profit is worked out',
      novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        change('pricing', '/api/pricing', { marketFeePercent: plain(draft.fee), ingredientValuation: draft.valuation }).then((ok) => {
          if (ok) ui.pricingDraft = null;
          render();
        });
      },
    },
    h('h2', null, 'How profit is worked out'),
    h(
      'div',
      { class: 'form-row' },
      h('label', { class: 'field' }, 'Market fee (%)', h('input', { class: 'num', inputmode: 'decimal', 'aria-label': 'Market fee (%)', value: draft.fee, oninput: (e) => { draft.fee = e.target.value; } })),
      h(
        'label',
        { class: 'field grow' },
        'Value ingredients at',
        h(
          'select',
          { 'aria-label': 'Value ingredients at', onchange: (e) => { draft.valuation = e.target.value; } },
          h('option', { value: 'buy', selected: draft.valuation === 'buy' }, 'Their market price'),
          h('option', { value: 'craft', selected: draft.valuation === 'craft' }, 'Market price, or crafting them if cheaper'),
        ),
      ),
      h('button', { type: 'submit', class: 'button' }, 'Apply'),
    ),
    errorBox('pricing'),
  );
}
