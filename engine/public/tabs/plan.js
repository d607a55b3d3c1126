// Craft plan: what to craft, the shopping list it needs and what is held.
import { ui, render, withKey, api, h, announce, dataTable, money, count, duration, errorBox, change, itemPicker, list, loadList, pager, searchBox, actionsHead, roving } from '../shared.js';

// What is held is a list of its own, a page at a time: a trader may hold
// thousands of items.
const held = list('planHeld', '/api/plan/held', { sort: 'name', dir: 'asc', q: '' }, { noun: ['held item', 'held items'] });

// The plan and its shopping list come whole: the plan is short, and the list
// is what it needs.
async function loadPlanAndList() {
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
  return Promise.all([loadPlanAndList(), loadList('planHeld')]);
}

function planEntriesFromInputs(panel) {
  return [...panel.querySelectorAll('[data-plan-qty]')].map((input) => ({ recipe: input.dataset.planQty, qty: input.value }));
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
  const shopping = view.shopping;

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

  const stepItems = shopping.crafts.map((c) =>
    h(
      'li',
      null,
      h('span', null, `${count(c.crafts)} × ${c.name}`, c.units !== c.crafts ? h('span', { class: 'muted' }, ` (${count(c.units)} made)`) : null, !c.planned ? h('span', { class: 'muted' }, ' · intermediate') : null, c.fromStock ? h('span', { class: 'muted' }, ` · ${count(c.fromStock)} from stock`) : null),
      h('span', { class: 'muted' }, duration(c.minutes)),
    ),
  );
  const stepsCard = h(
    'div',
    { class: 'card' },
    h('div', { class: 'card-head' }, h('h2', null, 'Crafting steps'), shopping.crafts.length ? h('span', { class: 'muted' }, `Total time ${duration(shopping.totalMinutes)}`) : null),
    // In the order they must be made: what a step needs is made in an earlier one.
    stepItems.length ? h('ol', { class: 'steps' }, stepItems) : h('p', { class: 'muted' }, 'Nothing to craft yet.'),
  );

  const saveHeld = (id, value) => change('held', '/api/holdings', { holdings: { [id]: value } }, { quiet: true });
  const shopRows = shopping.rows.map((r) =>
    h(
      'tr',
      null,
      h('td', null, h('span', { class: 'item-name' }, r.name)),
      h('td', { class: 'num' }, count(r.needed)),
      h('td', { class: 'num' }, h('input', { class: 'num', inputmode: 'numeric', 'aria-label': `Held: ${r.name}`, value: String(r.heldQty), onchange: (e) => saveHeld(r.item, e.target.value) })),
      h('td', { class: 'num' }, h('strong', null, count(r.toBuy))),
      h('td', { class: 'num' }, money(r.unitPrice)),
      h('td', { class: 'num' }, money(r.cost)),
    ),
  );
  const shoppingCard = h(
    'div',
    { class: 'card flush' },
    h('div', { class: 'card-head' }, h('h2', null, 'Shopping list'), h('a', { class: 'button small', href: withKey('/api/export.csv?kind=shopping'), download: true }, 'Export CSV')),
    dataTable(h('tr', null, h('th', null, 'Item'), h('th', { class: 'num' }, 'Needed'), h('th', { class: 'num' }, 'Held'), h('th', { class: 'num' }, 'To buy'), h('th', { class: 'num' }, 'Unit price'), h('th', { class: 'num' }, 'Cost')), shopRows, 6, 'Nothing to buy.', shopRows.length ? h('tfoot', null, h('tr', null, h('td', { colspan: 5 }, 'Total to spend'), h('td', { class: 'num' }, money(shopping.totalCost)))) : null),
    errorBox('held') ? h('div', { class: 'toolbar' }, errorBox('held')) : null,
  );

  panel.append(h('div', { class: 'grid-2' }, h('div', null, planCard, holdingsCard()), h('div', null, shoppingCard, stepsCard)));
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
