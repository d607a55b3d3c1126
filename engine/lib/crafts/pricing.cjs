'use strict';
// The profit settings: the market fee taken from a sale, and whether an
// ingredient is valued at its market price or at the cheaper of that and
// crafting it.

const { Problems, ValidationError, readNumber, readChoice, isPlainObject } = require('../rules/validate.cjs');

const VALUATIONS = ['buy', 'craft'];

const MAX_FEE_PERCENT = 100;

// Reads { marketFeePercent, ingredientValuation }; a field left out keeps its value in `current`.
function readPricing(problems, raw, current) {
  const fee =
    raw.marketFeePercent === undefined
      ? current.marketFeePercent
      : readNumber(problems, raw.marketFeePercent, 'Market fee (%)', { max: MAX_FEE_PERCENT, decimals: 2 });
  const valuation =
    raw.ingredientValuation === undefined
      ? current.ingredientValuation
      : readChoice(problems, raw.ingredientValuation, 'Ingredient valuation', VALUATIONS);
  if (fee === undefined || valuation === undefined) return undefined;
  return { marketFeePercent: fee, ingredientValuation: valuation };
}

function setPricing(ws, input) {
  const problems = new Problems();
  if (!isPlainObject(input)) {
    throw new ValidationError('Send the settings as {"marketFeePercent": ..., "ingredientValuation": "buy" | "craft"}.');
  }
  const pricing = readPricing(problems, input, ws.pricing);
  problems.throwIfAny();
  const same = pricing.marketFeePercent === ws.pricing.marketFeePercent && pricing.ingredientValuation === ws.pricing.ingredientValuation;
  return { workspace: same ? ws : { ...ws, pricing }, message: 'Profit settings saved.', undo: 'the profit settings change' };
}

module.exports = { readPricing, setPricing };
