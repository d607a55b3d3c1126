// The page's state, shared by every tab: which tab is open, what the engine last said of the
// workspace, what was typed but not saved, and the hooks by which a tab asks for a redraw or
// for the open tab's rows again (the entry module sets them).

export const TABS = ['crafts', 'plan', 'transactions', 'returns', 'prices', 'history', 'import', 'settings'];
export const KIND_LABEL = { raw: 'Material', intermediate: 'Intermediate', product: 'Product' };

export const ui = {
  overview: null, // counts, plan, shopping list, holdings: GET /api/workspace or a change's answer
  tab: TABS.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'crafts',
  priceDrafts: new Map(), // item id -> text typed but not saved yet
  errors: {}, // form name -> list of messages
};

let renderPage = () => {};
let reloadOpenTab = async () => {};

export function setRenderer(fn) {
  renderPage = fn;
}
/** Draws the page again from the state; only what changed is touched. */
export function render() {
  renderPage();
}

/** The entry module says how the open tab fetches its rows again. */
export function setReloader(fn) {
  reloadOpenTab = fn;
}
export function reloadTab() {
  return reloadOpenTab();
}
