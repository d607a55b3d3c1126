// Craft plan: what to craft, the shopping list it needs and what is held.
import { ui, render, api, h, announce, dataTable, money, count, duration, errorBox, change, itemPicker, list, loadList, setQuery, sortableHead, pager, searchBox, actionsHead, roving } from '../shared.js';
import { exportHref } from '../export-form.js';

// The shopping list, the crafting steps and what is held are lists of their
// own, a page at a time: a plan over thousands of recipes needs a thousand
// items and hundreds of steps, and a trader may hold thousands of items.
const shopping = list('planShopping', '/api/plan/shopping', { sort: 'name', dir: 'asc', q: '', show: '' }, { noun: ['item', 'items'] });
const steps = list('planSteps', '/api/plan/steps', { sort: 'order', dir: 'asc', q: '' }, { noun: ['step', 'steps'] });
const held = list('planHeld', '/api/plan/held', { sort: 'name', dir: 'asc', q: '' }, { noun: ['held item', 'held items'] });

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

function planEntriesFromInputs(panel) {
  return [...panel.querySelectorAll('[data-plan-qty]')].map((input) => ({ recipe: input.dataset.planQty, qty: input.value }));
}

function stat(label, value) {
  return h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, label), h('div', { class: 'stat-value' }, value));
}

export function renderPlan(panel) {
  const view = ui.planTab;
  panel.append(
    h(
      'div',
      { class: 'panel-head' },
      h('div', null, h('h1', null, 'Craft plan'), h('p', null, 'Pick what to craft and how many times. The shopping list uses what you already hold first and prices the rest at current market prices.')),
    ),
  );
  if (!view) {
    const failed = ui.errors.planTab;
    panel.append(h('p', { class: failed ? 'errors' : 'muted' }, failed ? failed.join(' ') : 'Working out the shopping list…'));
    return;
  }
  const totals = view.totals;

  const savePlan = (entries, craftIntermediates) =>
    change('plan', '/api/plan', { entries: entries.map((e) => ({ recipe: e.recipe, qty: e.qty })), craftIntermediates: craftIntermediates ?? view.plan.craftIntermediates }, { quiet: true });

  const planRows = view.plan.entries.map((entry) =>
    roving(h(
      'tr',
      null,
      h('td', null, h('span', { class: 'item-name' }, entry.name)),
      h(
        'td',
        { class: 'num' },
        h('input', {
          class: 'num',
          inputmode: 'numeric',
          'aria-label': `Crafts of ${entry.name}`,
          'data-plan-qty': entry.recipe,
          value: String(entry.qty),
          onchange: () => savePlan(planEntriesFromInputs(panel)),
        }),
      ),
      h('td', { class: 'actions' }, h('button', { type: 'button', class: 'button small ghost danger', 'data-rove': true, 'aria-label': `Remove ${entry.name} from the plan`, onclick: () => savePlan(view.plan.entries.filter((e) => e.recipe !== entry.recipe)) }, 'Remove')),
    ), `plan:${entry.recipe}`),
  );

  const recipe = ui.planPick || (ui.planPick = { id: '', name: '' });
  const addSelect = itemPicker({ label: 'Recipe to add', pick: recipe, crafted: true, placeholder: 'Type a recipe…' });
  const addQty = h('input', { class: 'num', inputmode: 'numeric', value: '1', 'aria-label': 'Number of crafts' });
  const addForm = h(
    'form',
    {
      class: 'form-row',
      novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        if (!recipe.id) {
          ui.errors.plan = [recipe.name.trim() ? `No recipe makes "${recipe.name.trim()}".` : 'Choose a recipe to add.'];
          render();
          return;
        }
        savePlan([...planEntriesFromInputs(panel), { recipe: recipe.id, qty: addQty.value }]).then((ok) => {
          if (ok) ui.planPick = null;
        });
      },
    },
    h('label', { class: 'field grow' }, 'Recipe', addSelect),
    h('label', { class: 'field' }, 'Crafts', addQty),
    h('button', { type: 'submit', class: 'button' }, 'Add to plan'),
  );

  const planCard = h(
    'div',
    { class: 'card' },
    h('div', { class: 'card-head' }, h('h2', null, 'What to craft'), planRows.length ? h('button', { type: 'button', class: 'button small ghost', onclick: () => savePlan([]) }, 'Clear plan') : null),
    planRows.length
      ? h('table', null, h('thead', null, h('tr', null, h('th', null, 'Recipe'), h('th', { class: 'num' }, 'Crafts'), actionsHead())), h('tbody', null, planRows))
      : h('p', { class: 'empty' }, 'The plan is empty. Add recipes below or use “+ Plan” on the Crafts tab.'),
    h('div', { class: 'form-row' }, h('label', { class: 'check' }, h('input', { type: 'checkbox', checked: view.plan.craftIntermediates, onchange: (e) => savePlan(view.plan.entries, e.target.checked) }), 'Craft intermediates myself (buy only what has no recipe)')),
    addForm,
    errorBox('plan'),
  );

  if (totals.toBuy + totals.nothingToBuy + totals.steps > 0) {
    // The whole plan's figures, whatever the lists below show of it.
    panel.append(
      h(
        'div',
        { class: 'stats' },
        stat('To spend', money(totals.cost)),
        stat('Items to buy', count(totals.toBuy)),
        stat('Crafting steps', count(totals.steps)),
        stat('Crafting time', duration(totals.minutes)),
      ),
    );
  }
  panel.append(h('div', { class: 'grid-2' }, h('div', null, planCard, holdingsCard()), h('div', null, shoppingCard(totals), stepsCard(totals))));
}

function shoppingCard(totals) {
  const data = shopping.data;
  const saveHeld = (id, value) => change('held', '/api/holdings', { holdings: { [id]: value } }, { quiet: true });
  const rows = (data ? data.rows : []).map((r) => {
    const tr = h(
      'tr',
      null,
      h('td', null, h('span', { class: 'item-name' }, r.name)),
      h('td', { class: 'num' }, count(r.needed)),
      h(
        'td',
        { class: 'num' },
        // Its row's one stop: when holding enough takes the row off the list, the row now in its place takes the focus.
        h('input', { class: 'num', inputmode: 'numeric', 'data-key': `held:${r.item}`, 'data-rove': true, tabindex: 0, 'aria-label': `Held: ${r.name}`, value: String(r.heldQty), onchange: (e) => saveHeld(r.item, e.target.value) }),
      ),
      h('td', { class: 'num' }, h('strong', null, count(r.toBuy))),
      h('td', { class: 'num' }, money(r.unitPrice)),
      h('td', { class: 'num' }, money(r.cost)),
    );
    tr.dataset.row = `shop:${r.item}`;
    return tr;
  });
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
  const foot = data && data.total ? h('tfoot', null, h('tr', null, h('td', { colspan: 5 }, 'Total to spend, whole plan'), h('td', { class: 'num' }, money(totals.cost)))) : null;
  return h(
    'div',
    { class: 'card flush' },
    h('div', { class: 'card-head' }, h('h2', null, 'Shopping list'), h('a', { class: 'button small', href: exportHref('shopping'), download: true }, 'Export CSV')),
    totals.toBuy + totals.nothingToBuy > 0 || q || show
      ? h(
          'div',
          { class: 'toolbar' },
          searchBox('planShopping', 'Search the shopping list'),
          h(
            'label',
            { class: 'check' },
            h('input', { type: 'checkbox', 'data-key': 'filter:planShopping:show', checked: show === 'all', onchange: (e) => setQuery('planShopping', { show: e.target.checked ? 'all' : '' }) }),
            'Show items with nothing to buy',
          ),
          h('span', { class: 'muted' }, counted),
        )
      : null,
    shopping.errors ? h('div', { class: 'toolbar' }, h('div', { class: 'errors' }, shopping.errors.join(' '))) : null,
    dataTable(sortableHead('planShopping', SHOPPING_COLUMNS), rows, 6, empty, foot),
    pager('planShopping'),
    errorBox('held') ? h('div', { class: 'toolbar' }, errorBox('held')) : null,
  );
}

function stepsCard(totals) {
  const data = steps.data;
  const rows = (data ? data.rows : []).map((c) => {
    const notes = [c.planned ? null : 'intermediate', c.fromStock ? `${count(c.fromStock)} from stock` : null].filter(Boolean).join(' · ');
    return h(
      'tr',
      null,
      h('td', { class: 'num' }, count(c.step)),
      h('td', null, h('span', { class: 'item-name' }, c.name), notes ? h('span', { class: 'sub' }, notes) : null),
      h('td', { class: 'num' }, count(c.crafts)),
      h('td', { class: 'num' }, count(c.units)),
      h('td', { class: 'num' }, duration(c.minutes)),
    );
  });
  let empty = 'Working out the crafting steps…';
  if (data) empty = steps.query.q ? 'No crafting step matches the search.' : 'Nothing to craft yet.';
  const foot = data && data.total ? h('tfoot', null, h('tr', null, h('td', { colspan: 4 }, 'Total time, whole plan'), h('td', { class: 'num' }, duration(totals.minutes)))) : null;
  return h(
    'div',
    { class: 'card flush' },
    h('div', { class: 'card-head' }, h('h2', null, 'Crafting steps')),
    totals.steps || steps.query.q
      ? h('div', { class: 'toolbar' }, searchBox('planSteps', 'Search the crafting steps'), data ? h('span', { class: 'muted' }, `${count(data.total)} step${data.total === 1 ? '' : 's'}`) : null)
      : null,
    steps.errors ? h('div', { class: 'toolbar' }, h('div', { class: 'errors' }, steps.errors.join(' '))) : null,
    // In the order they must be made: what a step needs is made in an earlier one, on this page or an earlier page.
    dataTable(sortableHead('planSteps', STEP_COLUMNS), rows, 5, empty, foot),
    pager('planSteps'),
  );
}

function holdingsCard() {
  const pick = ui.heldPick || (ui.heldPick = { id: '', name: '' });
  const select = itemPicker({ label: 'Item held', pick });
  const page = held.data;
  const searched = held.query.q;
  const qty = h('input', { class: 'num', inputmode: 'numeric', 'aria-label': 'Quantity held' });
  return h(
    'div',
    { class: 'card' },
    h('h2', null, 'What you hold'),
    page && (page.total > page.pageSize || searched)
      ? h('div', { class: 'form-row' }, searchBox('planHeld', 'Search what you hold'), h('span', { class: 'muted' }, `${count(page.total)} item${page.total === 1 ? '' : 's'}`))
      : null,
    held.errors ? h('div', { class: 'errors' }, held.errors.join(' ')) : null,
    page && page.rows.length
      ? h(
          'div',
          { class: 'chips' },
          page.rows.map((hd) =>
            h('span', { class: `chip${hd.oversold ? ' warn' : ''}`, title: heldNote(hd) }, `${hd.name} × ${count(hd.qty)}`, hd.oversold ? h('span', { class: 'muted' }, ` · ${count(hd.oversold)} more sold than held`) : null, h('button', { type: 'button', 'aria-label': `Clear ${hd.name}`, onclick: () => change('holdings', '/api/holdings', { holdings: { [hd.item]: 0 } }, { quiet: true }) }, '×')),
          ),
        )
      : h('p', { class: 'muted' }, searched ? 'No held item matches the search.' : page ? 'Nothing recorded. Items you hold are used before the list tells you to buy.' : 'Reading what you hold…'),
    pager('planHeld'),
    h('p', { class: 'muted' }, 'Buys add to what you hold and sells take away. A quantity you set here is kept as a correction on top of your trades; selling more than you hold leaves none, and the item says by how many.'),
    h(
      'form',
      {
        class: 'form-row',
        novalidate: true,
        onsubmit: (e) => {
          e.preventDefault();
          if (!pick.id) {
            ui.errors.holdings = [pick.name.trim() ? `There is no item "${pick.name.trim()}".` : 'Choose an item.'];
            render();
            return;
          }
          change('holdings', '/api/holdings', { holdings: { [pick.id]: qty.value } }).then((ok) => {
            if (ok) ui.heldPick = null;
          });
        },
      },
      h('label', { class: 'field grow' }, 'Item', select),
      h('label', { class: 'field' }, 'Quantity', qty),
      h('button', { type: 'submit', class: 'button' }, 'Set'),
    ),
    errorBox('holdings'),
  );
}

// Where a held quantity comes from: the log's trades and the hand-set correction.
function heldNote(hd) {
  const sign = (n) => (n > 0 ? `+${count(n)}` : count(n));
  return `From trades ${sign(hd.traded)}, set by hand ${sign(hd.correction)}`;
}
