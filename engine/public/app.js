'use strict';
// Tessarine workspace page. Plain browser JavaScript: it talks only to the
// engine that served it (same-origin fetch), and builds every piece of text
// with textContent, never by pasting data into HTML.

// Global on purpose: the desktop shell calls toast("CSV saved to ...") after
// it has saved an export.
function toast(message) {
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = String(message);
  el.hidden = false;
  // Let the element lay out before the transition starts.
  requestAnimationFrame(() => el.classList.add('show'));
  clearTimeout(toast.hideTimer);
  toast.hideTimer = setTimeout(() => {
    el.classList.remove('show');
    toast.hideTimer = setTimeout(() => {
      el.hidden = true;
    }, 250);
  }, 4500);
}

(function workspacePage() {
  const KEY = new URLSearchParams(location.search).get('key');
  const TABS = ['crafts', 'plan', 'transactions', 'returns', 'prices'];
  const KIND_LABEL = { raw: 'Material', intermediate: 'Intermediate', product: 'Product' };

  const ui = {
    view: null,
    tab: TABS.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'crafts',
    craftSort: { key: 'profitPerHour', dir: -1 },
    priceFilter: '',
    priceDrafts: new Map(), // item id -> text typed but not saved yet
    errors: {}, // form name -> list of messages
  };

  // ---- helpers -----------------------------------------------------------

  // Carries the key along when the page has it, so requests still work if
  // the session cookie was not stored.
  function withKey(url) {
    if (!KEY) return url;
    const u = new URL(url, location.origin);
    u.searchParams.set('key', KEY);
    return u.pathname + u.search;
  }

  async function api(path, body) {
    const init = { credentials: 'same-origin', cache: 'no-store' };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(withKey(path), init);
    } catch {
      const err = new Error('The engine did not answer. Is Tessarine still running?');
      err.messages = [err.message];
      throw err;
    }
    let data = null;
    try {
      data = await res.json();
    } catch {
      data = null;
    }
    if (!res.ok) {
      const message = (data && data.error) || `The engine answered with status ${res.status}.`;
      const err = new Error(message);
      err.messages = (data && data.errors) || [message];
      throw err;
    }
    return data;
  }

  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [name, value] of Object.entries(props || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (name === 'class') el.className = value;
      else if (name.startsWith('on')) el.addEventListener(name.slice(2), value);
      else if (name === 'value') el.value = value;
      else if (name === 'checked') el.checked = Boolean(value);
      else el.setAttribute(name, value === true ? '' : String(value));
    }
    append(el, children);
    return el;
  }

  function append(el, children) {
    for (const child of children.flat(Infinity)) {
      if (child === null || child === undefined || child === false) continue;
      el.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
  }

  // A scrolling table: its header row, its rows (or one row saying why there are none) and a footer.
  function dataTable(headRow, rows, columns, emptyText, foot = null) {
    const body = rows.length ? rows : h('tr', null, h('td', { class: 'empty', colspan: columns }, emptyText));
    return h('div', { class: 'table-wrap' }, h('table', null, h('thead', null, headRow), h('tbody', null, body), foot));
  }

  const moneyFormat = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const countFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

  function money(n) {
    return n === null || n === undefined ? '—' : moneyFormat.format(n);
  }
  function count(n) {
    return countFormat.format(n);
  }
  function percent(n) {
    return n === null || n === undefined ? '—' : `${moneyFormat.format(n)} %`;
  }
  function signClass(n) {
    if (n === null || n === undefined || n === 0) return '';
    return n > 0 ? 'pos' : 'neg';
  }
  function duration(minutes) {
    if (minutes < 60) return `${moneyFormat.format(minutes).replace(/\.00$/, '')} min`;
    const h0 = Math.floor(minutes / 60);
    const m = Math.round(minutes - h0 * 60);
    return m ? `${h0} h ${String(m).padStart(2, '0')} min` : `${h0} h`;
  }
  function today() {
    const d = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  }

  function itemsById() {
    return new Map(ui.view.items.map((item) => [item.id, item]));
  }

  function externalLink(href, text, title) {
    return h('a', { href, target: '_blank', rel: 'noopener noreferrer', title }, text);
  }

  function itemLinks(item) {
    return h(
      'span',
      { class: 'links' },
      externalLink(item.links.database, 'Database', `${item.name} in the game database`),
      externalLink(item.links.databaseFr, 'FR', `${item.name} in the game database (French)`),
      externalLink(item.links.auction, 'Auctions', `${item.name} at the auction house`),
      externalLink(item.links.market, 'Market', `${item.name} on the market`),
    );
  }

  function itemOptions(selected, placeholder) {
    const options = [h('option', { value: '' }, placeholder || 'Choose an item…')];
    for (const item of ui.view.items) {
      options.push(h('option', { value: item.id, selected: item.id === selected }, item.name));
    }
    return options;
  }

  function errorBox(form) {
    const list = ui.errors[form];
    if (!list || list.length === 0) return null;
    return h('div', { class: 'errors', role: 'alert' }, h('ul', null, list.map((m) => h('li', null, m))));
  }

  // A delete button that asks for a second click instead of a dialog.
  function confirmButton(label, onConfirm, title) {
    const button = h('button', { type: 'button', class: 'button small ghost danger', title, 'aria-label': title }, label);
    let armed = null;
    button.addEventListener('click', () => {
      if (armed) {
        clearTimeout(armed);
        armed = null;
        button.disabled = true;
        onConfirm();
        return;
      }
      button.classList.add('confirming');
      button.textContent = 'Confirm';
      armed = setTimeout(() => {
        armed = null;
        button.classList.remove('confirming');
        button.textContent = label;
      }, 3000);
    });
    return button;
  }

  // Sends a change; on success re-renders with the engine's new view.
  async function change(form, path, body, { quiet = false } = {}) {
    try {
      const result = await api(path, body);
      ui.errors[form] = [];
      ui.view = result.view;
      ui.txnLog = null;
      if (result.view.returns) ui.returns = result.view.returns;
      render();
      if (!quiet && result.message) toast(result.message);
      return true;
    } catch (err) {
      ui.errors[form] = err.messages;
      render();
      return false;
    }
  }

  // ---- crafts ------------------------------------------------------------

  const CRAFT_COLUMNS = [
    { key: 'name', label: 'Item', num: false },
    { key: 'yield', label: 'Yield', num: true },
    { key: 'minutes', label: 'Time', num: true },
    { key: 'ingredientCost', label: 'Cost', num: true, title: 'Ingredient cost at market prices' },
    { key: 'saleValue', label: 'Sale', num: true, title: 'Market price × yield' },
    { key: 'margin', label: 'Margin', num: true },
    { key: 'marginPercent', label: 'Margin %', num: true, title: 'Margin as a share of the sale value' },
    { key: 'profitPerHour', label: 'Profit / h', num: true, title: 'Margin per hour of crafting time' },
  ];

  function sortedCrafts() {
    const { key, dir } = ui.craftSort;
    return [...ui.view.crafts].sort((a, b) => {
      const x = a[key];
      const y = b[key];
      if (typeof x === 'string') return dir * x.localeCompare(y);
      if (x === null) return 1;
      if (y === null) return -1;
      return dir * (x - y);
    });
  }

  function addToPlan(recipe) {
    const entries = ui.view.plan.entries.map((e) => ({ ...e }));
    const existing = entries.find((e) => e.recipe === recipe);
    if (existing) existing.qty += 1;
    else entries.push({ recipe, qty: 1 });
    change('plan', '/api/plan', { entries }, { quiet: true }).then((ok) => {
      if (ok) toast(`Added to the craft plan: ${itemsById().get(recipe).name}.`);
    });
  }

  function renderCrafts(panel) {
    const view = ui.view;
    const items = itemsById();
    const rows = sortedCrafts();
    const profitable = view.crafts.filter((r) => r.margin > 0);
    const best = view.crafts[0];
    const losing = view.crafts.filter((r) => r.margin < 0);

    panel.append(
      h(
        'div',
        { class: 'panel-head' },
        h(
          'div',
          null,
          h('h2', null, 'Crafts'),
          h('p', null, 'Every recipe at current market prices: ingredients are valued at what they cost to buy, and the output at its price times the recipe yield.'),
        ),
      ),
    );

    if (view.crafts.length) {
      panel.append(
        h(
          'div',
          { class: 'stats' },
          h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Best profit per hour'), h('div', { class: `stat-value ${signClass(best.profitPerHour)}` }, money(best.profitPerHour)), h('div', { class: 'stat-note' }, best.name)),
          h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Profitable recipes'), h('div', { class: 'stat-value' }, `${profitable.length} of ${view.crafts.length}`), h('div', { class: 'stat-note' }, 'margin above zero at current prices')),
          h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Losing money'), h('div', { class: `stat-value ${losing.length ? 'neg' : ''}` }, String(losing.length)), h('div', { class: 'stat-note' }, losing.length ? losing.map((r) => r.name).join(', ') : 'none right now')),
        ),
      );
    }

    const head = h(
      'tr',
      null,
      CRAFT_COLUMNS.map((col) => {
        const sorted = ui.craftSort.key === col.key;
        return h(
          'th',
          { class: col.num ? 'num' : 'wide', title: col.title, 'aria-sort': sorted ? (ui.craftSort.dir < 0 ? 'descending' : 'ascending') : null },
          h(
            'button',
            {
              type: 'button',
              class: 'sort',
              onclick: () => {
                ui.craftSort = sorted ? { key: col.key, dir: -ui.craftSort.dir } : { key: col.key, dir: col.num ? -1 : 1 };
                render();
              },
            },
            col.label,
          ),
        );
      }),
      h('th', null, ''),
    );

    const body = rows.map((r) => {
      const item = items.get(r.recipe);
      return h(
        'tr',
        null,
        h(
          'td',
          null,
          externalLink(item.links.database, r.name, `${r.name} in the game database`),
          h('span', { class: 'sub' }, r.ingredients.map((ing) => `${ing.qty} × ${ing.name}`).join(' · ')),
        ),
        h('td', { class: 'num' }, count(r.yield)),
        h('td', { class: 'num' }, duration(r.minutes)),
        h('td', { class: 'num' }, money(r.ingredientCost)),
        h('td', { class: 'num' }, money(r.saleValue)),
        h('td', { class: `num ${signClass(r.margin)}` }, money(r.margin)),
        h('td', { class: `num ${signClass(r.marginPercent)}` }, percent(r.marginPercent)),
        h('td', { class: `num ${signClass(r.profitPerHour)}` }, h('strong', null, money(r.profitPerHour))),
        h(
          'td',
          { class: 'actions' },
          h('button', { type: 'button', class: 'button small', onclick: () => addToPlan(r.recipe), title: 'Add one craft to the craft plan' }, '+ Plan'),
          confirmButton('×', () => change('recipes', '/api/recipes/remove', { recipe: r.recipe }), `Remove the recipe for ${r.name}`),
        ),
      );
    });

    panel.append(
      h(
        'div',
        { class: 'card flush' },
        dataTable(head, body, 9, view.items.length ? 'No recipes yet. Add one below.' : 'No items yet. Add items and their prices on the Prices tab, then add recipes here.'),
      ),
    );
    panel.append(recipeForm());
  }

  function recipeForm() {
    const draft = ui.recipeDraft || (ui.recipeDraft = { output: '', yield: '1', minutes: '', ingredients: [{ item: '', qty: '1' }], open: false });
    const rowsBox = h('div', { class: 'ingredient-rows' });
    draft.ingredients.forEach((ing, i) => {
      rowsBox.append(
        h(
          'div',
          { class: 'ingredient-row' },
          h('select', { 'aria-label': `Ingredient ${i + 1}`, onchange: (e) => { ing.item = e.target.value; } }, itemOptions(ing.item, 'Choose an ingredient…')),
          h('input', { class: 'num', 'aria-label': `Quantity of ingredient ${i + 1}`, inputmode: 'numeric', value: ing.qty, oninput: (e) => { ing.qty = e.target.value; } }),
          draft.ingredients.length > 1
            ? h('button', { type: 'button', class: 'button small ghost', onclick: () => { draft.ingredients.splice(i, 1); render(); } }, 'Remove')
            : null,
        ),
      );
    });
    const submit = (e) => {
      e.preventDefault();
      change('recipes', '/api/recipes/add', {
        output: draft.output,
        yield: draft.yield,
        minutes: draft.minutes,
        ingredients: draft.ingredients.filter((ing) => ing.item !== '' || ing.qty.trim() !== ''),
      }).then((ok) => {
        if (ok) ui.recipeDraft = null;
        render();
      });
    };
    const details = h(
      'details',
      { class: 'card adder', open: draft.open, ontoggle: (e) => { draft.open = e.target.open; } },
      h('summary', null, 'Add a recipe'),
      h(
        'form',
        { onsubmit: submit, novalidate: true },
        h(
          'div',
          { class: 'form-row' },
          h('label', { class: 'field grow' }, 'Makes', h('select', { onchange: (e) => { draft.output = e.target.value; } }, itemOptions(draft.output))),
          h('label', { class: 'field' }, 'Yield per craft', h('input', { class: 'num', inputmode: 'numeric', value: draft.yield, oninput: (e) => { draft.yield = e.target.value; } })),
          h('label', { class: 'field' }, 'Time (minutes)', h('input', { class: 'num', inputmode: 'decimal', value: draft.minutes, oninput: (e) => { draft.minutes = e.target.value; } })),
        ),
        h('h3', { class: 'muted' }, 'Ingredients'),
        rowsBox,
        h(
          'div',
          { class: 'form-row' },
          h('button', { type: 'button', class: 'button small', onclick: () => { draft.ingredients.push({ item: '', qty: '1' }); render(); } }, '+ Ingredient'),
          h('button', { type: 'submit', class: 'button primary' }, 'Add recipe'),
        ),
        errorBox('recipes'),
      ),
    );
    return details;
  }

  // ---- craft plan --------------------------------------------------------

  function planEntriesFromInputs(panel) {
    return [...panel.querySelectorAll('[data-plan-qty]')].map((input) => ({ recipe: input.dataset.planQty, qty: input.value }));
  }

  function renderPlan(panel) {
    const view = ui.view;
    const items = itemsById();
    const shopping = view.shopping;
    const heldById = new Map(view.holdings.map((h0) => [h0.item, h0.qty]));

    panel.append(
      h(
        'div',
        { class: 'panel-head' },
        h('div', null, h('h2', null, 'Craft plan'), h('p', null, 'Pick what to craft and how many times. The shopping list uses what you already hold first and prices the rest at current market prices.')),
      ),
    );

    const savePlan = (entries, craftIntermediates) =>
      change('plan', '/api/plan', { entries, craftIntermediates: craftIntermediates ?? view.plan.craftIntermediates }, { quiet: true });

    const planRows = view.plan.entries.map((entry) =>
      h(
        'tr',
        null,
        h('td', null, h('span', { class: 'item-name' }, items.get(entry.recipe).name)),
        h(
          'td',
          { class: 'num' },
          h('input', {
            class: 'num',
            inputmode: 'numeric',
            'aria-label': `Crafts of ${items.get(entry.recipe).name}`,
            'data-plan-qty': entry.recipe,
            value: String(entry.qty),
            onchange: () => savePlan(planEntriesFromInputs(panel)),
          }),
        ),
        h('td', { class: 'actions' }, h('button', { type: 'button', class: 'button small ghost danger', onclick: () => savePlan(view.plan.entries.filter((e) => e.recipe !== entry.recipe)) }, 'Remove')),
      ),
    );

    const addSelect = h(
      'select',
      { 'aria-label': 'Recipe to add' },
      h('option', { value: '' }, 'Choose a recipe…'),
      view.crafts
        .filter((r) => !view.plan.entries.some((e) => e.recipe === r.recipe))
        .sort((a, b) => a.name.localeCompare(b.name))
        .map((r) => h('option', { value: r.recipe }, r.name)),
    );
    const addQty = h('input', { class: 'num', inputmode: 'numeric', value: '1', 'aria-label': 'Number of crafts' });
    const addForm = h(
      'form',
      {
        class: 'form-row',
        novalidate: true,
        onsubmit: (e) => {
          e.preventDefault();
          if (!addSelect.value) {
            ui.errors.plan = ['Choose a recipe to add.'];
            render();
            return;
          }
          savePlan([...planEntriesFromInputs(panel), { recipe: addSelect.value, qty: addQty.value }]);
        },
      },
      h('label', { class: 'field grow' }, 'Recipe', addSelect),
      h('label', { class: 'field' }, 'Crafts', addQty),
      h('button', { type: 'submit', class: 'button' }, 'Add to plan'),
    );

    const planCard = h(
      'div',
      { class: 'card' },
      h('div', { class: 'card-head' }, h('h3', null, 'What to craft'), planRows.length ? h('button', { type: 'button', class: 'button small ghost', onclick: () => savePlan([]) }, 'Clear plan') : null),
      planRows.length
        ? h('table', null, h('thead', null, h('tr', null, h('th', null, 'Recipe'), h('th', { class: 'num' }, 'Crafts'), h('th', null, ''))), h('tbody', null, planRows))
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
      h('div', { class: 'card-head' }, h('h3', null, 'Crafting steps'), shopping.crafts.length ? h('span', { class: 'muted' }, `Total time ${duration(shopping.totalMinutes)}`) : null),
      stepItems.length ? h('ul', { class: 'steps' }, stepItems) : h('p', { class: 'muted' }, 'Nothing to craft yet.'),
    );

    const saveHeld = (id, value) => change('held', '/api/holdings', { holdings: { [id]: value } }, { quiet: true });
    const shopRows = shopping.rows.map((r) =>
      h(
        'tr',
        null,
        h('td', null, h('span', { class: 'item-name' }, r.name)),
        h('td', { class: 'num' }, count(r.needed)),
        h('td', { class: 'num' }, h('input', { class: 'num', inputmode: 'numeric', 'aria-label': `Held: ${r.name}`, value: String(heldById.get(r.item) || 0), onchange: (e) => saveHeld(r.item, e.target.value) })),
        h('td', { class: 'num' }, h('strong', null, count(r.toBuy))),
        h('td', { class: 'num' }, money(r.unitPrice)),
        h('td', { class: 'num' }, money(r.cost)),
      ),
    );
    const shoppingCard = h(
      'div',
      { class: 'card flush' },
      h('div', { class: 'card-head' }, h('h3', null, 'Shopping list'), h('a', { class: 'button small', href: withKey('/api/export.csv?kind=shopping'), download: true }, 'Export CSV')),
      dataTable(h('tr', null, h('th', null, 'Item'), h('th', { class: 'num' }, 'Needed'), h('th', { class: 'num' }, 'Held'), h('th', { class: 'num' }, 'To buy'), h('th', { class: 'num' }, 'Unit price'), h('th', { class: 'num' }, 'Cost')), shopRows, 6, 'Nothing to buy.', shopRows.length ? h('tfoot', null, h('tr', null, h('td', { colspan: 5 }, 'Total to spend'), h('td', { class: 'num' }, money(shopping.totalCost)))) : null),
      errorBox('held') ? h('div', { class: 'toolbar' }, errorBox('held')) : null,
    );

    panel.append(h('div', { class: 'grid-2' }, h('div', null, planCard, holdingsCard()), h('div', null, shoppingCard, stepsCard)));
  }

  function holdingsCard() {
    const view = ui.view;
    const items = itemsById();
    const select = h('select', { 'aria-label': 'Item held' }, itemOptions('', 'Choose an item…'));
    const qty = h('input', { class: 'num', inputmode: 'numeric', 'aria-label': 'Quantity held' });
    return h(
      'div',
      { class: 'card' },
      h('h3', null, 'What you hold'),
      view.holdings.length
        ? h(
            'div',
            { class: 'chips' },
            [...view.holdings]
              .sort((a, b) => items.get(a.item).name.localeCompare(items.get(b.item).name))
              .map((hd) =>
                h('span', { class: 'chip' }, `${items.get(hd.item).name} × ${count(hd.qty)}`, h('button', { type: 'button', 'aria-label': `Clear ${items.get(hd.item).name}`, onclick: () => change('holdings', '/api/holdings', { holdings: { [hd.item]: 0 } }, { quiet: true }) }, '×')),
              ),
          )
        : h('p', { class: 'muted' }, 'Nothing recorded. Items you hold are used before the list tells you to buy.'),
      h(
        'form',
        {
          class: 'form-row',
          novalidate: true,
          onsubmit: (e) => {
            e.preventDefault();
            if (!select.value) {
              ui.errors.holdings = ['Choose an item.'];
              render();
              return;
            }
            change('holdings', '/api/holdings', { holdings: { [select.value]: qty.value } });
          },
        },
        h('label', { class: 'field grow' }, 'Item', select),
        h('label', { class: 'field' }, 'Quantity', qty),
        h('button', { type: 'submit', class: 'button' }, 'Set'),
      ),
      errorBox('holdings'),
    );
  }

  // ---- transactions ------------------------------------------------------

  function renderTransactions(panel) {
    const view = ui.view;
    const draft = ui.txnDraft || (ui.txnDraft = { date: today(), side: 'buy', item: '', qty: '', unitPrice: '', fee: '' });
    const bind = (field) => (e) => {
      draft[field] = e.target.value;
    };
    panel.append(
      h('div', { class: 'panel-head' }, h('div', null, h('h2', null, 'Transactions'), h('p', null, 'Your buys and sells on the market. Fees are optional: a purchase fee adds to the cost, a sale fee comes off the proceeds.'))),
    );
    const form = h(
      'form',
      {
        class: 'card',
        novalidate: true,
        onsubmit: (e) => {
          e.preventDefault();
          change('transactions', '/api/transactions/add', { ...draft }).then((ok) => {
            if (ok) {
              ui.txnDraft = { ...draft, qty: '', unitPrice: '', fee: '' };
              render();
            }
          });
        },
      },
      h('h3', null, 'Record a trade'),
      h(
        'div',
        { class: 'form-row' },
        h('label', { class: 'field' }, 'Date', h('input', { value: draft.date, placeholder: 'YYYY-MM-DD', size: 11, oninput: bind('date') })),
        h('label', { class: 'field' }, 'Type', h('select', { onchange: bind('side') }, h('option', { value: 'buy', selected: draft.side === 'buy' }, 'Buy'), h('option', { value: 'sell', selected: draft.side === 'sell' }, 'Sell'))),
        h('label', { class: 'field grow' }, 'Item', h('select', { onchange: bind('item') }, itemOptions(draft.item))),
        h('label', { class: 'field' }, 'Quantity', h('input', { class: 'num', inputmode: 'numeric', value: draft.qty, oninput: bind('qty') })),
        h('label', { class: 'field' }, 'Unit price', h('input', { class: 'num', inputmode: 'decimal', value: draft.unitPrice, oninput: bind('unitPrice') })),
        h('label', { class: 'field' }, 'Fee', h('input', { class: 'num', inputmode: 'decimal', value: draft.fee, placeholder: '0.00', oninput: bind('fee') })),
        h('button', { type: 'submit', class: 'button primary' }, 'Add'),
      ),
      errorBox('transactions'),
    );
    panel.append(form);

    // The engine sends the newest page with the view; older pages on request.
    const log = ui.txnLog || { rows: view.transactions, ...view.transactionPage };
    const pages = Math.max(1, Math.ceil(log.total / log.pageSize));
    const rows = log.rows.map((t) => {
      const flow = t.side === 'buy' ? -(t.qty * t.unitPrice + t.fee) : t.qty * t.unitPrice - t.fee;
      return h(
        'tr',
        null,
        h('td', null, t.date),
        h('td', null, h('span', { class: `badge ${t.side}` }, t.side === 'buy' ? 'Buy' : 'Sell')),
        h('td', null, h('span', { class: 'item-name' }, t.name)),
        h('td', { class: 'num' }, count(t.qty)),
        h('td', { class: 'num' }, money(t.unitPrice)),
        h('td', { class: 'num' }, t.fee ? money(t.fee) : '—'),
        h('td', { class: `num ${signClass(flow)}` }, money(Math.round(flow * 100) / 100)),
        h('td', { class: 'actions' }, confirmButton('Delete', () => change('transactions', '/api/transactions/remove', { id: t.id }))),
      );
    });
    panel.append(
      h(
        'div',
        { class: 'card flush' },
        h('div', { class: 'card-head' }, h('h3', null, `Log (${count(log.total)})`), h('span', { class: 'muted' }, pages > 1 ? `Newest first · page ${count(log.page)} of ${count(pages)}` : 'Newest first')),
        dataTable(h('tr', null, h('th', null, 'Date'), h('th', null, 'Type'), h('th', null, 'Item'), h('th', { class: 'num' }, 'Quantity'), h('th', { class: 'num' }, 'Unit price'), h('th', { class: 'num' }, 'Fee'), h('th', { class: 'num' }, 'Cash flow'), h('th', null, '')), rows, 8, 'No trades recorded yet.'),
        pages > 1
          ? h(
              'div',
              { class: 'form-row' },
              h('button', { type: 'button', class: 'button small', disabled: log.page <= 1, onclick: () => showLogPage(log.page - 1) }, 'Newer'),
              h('button', { type: 'button', class: 'button small', disabled: log.page >= pages, onclick: () => showLogPage(log.page + 1) }, 'Older'),
            )
          : null,
      ),
    );
  }

  async function showLogPage(page) {
    try {
      ui.txnLog = page === 1 ? null : await api(`/api/transactions?page=${page}`);
      ui.errors.transactions = [];
    } catch (err) {
      ui.errors.transactions = err.messages;
    }
    render();
  }

  // ---- returns -----------------------------------------------------------

  // The engine works returns out from the whole log, so the page asks for
  // them when this tab is first shown, not with every view.
  async function loadReturns() {
    if (ui.returnsLoading) return;
    ui.returnsLoading = true;
    try {
      ui.returns = await api('/api/returns');
      ui.errors.returns = [];
    } catch (err) {
      ui.errors.returns = err.messages;
    } finally {
      ui.returnsLoading = false;
    }
    if (ui.tab === 'returns') render();
  }

  function renderReturns(panel) {
    const r = ui.returns;
    if (!r) {
      const failed = ui.errors.returns && ui.errors.returns.length;
      panel.append(h('p', { class: 'muted', role: failed ? 'alert' : 'status' }, failed ? ui.errors.returns.join(' ') : 'Working out returns…'));
      if (!failed) loadReturns();
      return;
    }
    panel.append(
      h('div', { class: 'panel-head' }, h('div', null, h('h2', null, 'Returns'), h('p', null, 'Realised profit per item from your transaction log.'))),
      h(
        'div',
        { class: 'method' },
        h('strong', null, 'Method: average cost. '),
        'Each purchase (quantity × price, plus its fee) adds to the item’s stock cost. Each sale takes out the average cost per unit of the units sold. ',
        'Realised profit = sale proceeds after fees − cost of the units sold. ROI = realised profit ÷ cost of the units sold. Trades are applied in date order.',
      ),
      h(
        'div',
        { class: 'stats' },
        h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Realised profit'), h('div', { class: `stat-value ${signClass(r.totals.realised)}` }, money(r.totals.realised))),
        h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Return on cost'), h('div', { class: `stat-value ${signClass(r.totals.roiPercent)}` }, percent(r.totals.roiPercent))),
        h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Proceeds'), h('div', { class: 'stat-value' }, money(r.totals.proceeds))),
        h('div', { class: 'stat' }, h('div', { class: 'stat-label' }, 'Cost of stock held'), h('div', { class: 'stat-value' }, money(r.totals.heldCost))),
      ),
    );
    const body = [];
    for (const row of r.rows) {
      body.push(
        h(
          'tr',
          null,
          h('td', null, h('span', { class: 'item-name' }, row.name)),
          h('td', { class: 'num' }, count(row.bought)),
          h('td', { class: 'num' }, money(row.spent)),
          h('td', { class: 'num' }, count(row.sold)),
          h('td', { class: 'num' }, money(row.proceeds)),
          h('td', { class: 'num' }, money(row.costOfSold)),
          h('td', { class: `num ${signClass(row.realised)}` }, h('strong', null, money(row.realised))),
          h('td', { class: `num ${signClass(row.roiPercent)}` }, percent(row.roiPercent)),
          h('td', { class: 'num' }, count(row.held)),
          h('td', { class: 'num' }, money(row.averageCost)),
        ),
      );
      if (row.uncoveredSold > 0) {
        body.push(
          h('tr', { class: 'warn-row' }, h('td', { colspan: 10 }, `${count(row.uncoveredSold)} sold unit(s) of ${row.name} have no recorded purchase before the sale, so they count at zero cost. Record the purchase (or the crafting cost as a buy) to correct this.`)),
        );
      }
    }
    panel.append(
      h(
        'div',
        { class: 'card flush' },
        dataTable(h('tr', null, ['Item', 'Bought', 'Spent', 'Sold', 'Proceeds', 'Cost of sold', 'Realised', 'ROI', 'Held', 'Avg cost held'].map((label, i) => h('th', { class: i ? 'num' : null }, label))), body, 10, 'No trades yet. Record buys and sells on the Transactions tab.', r.rows.length ? h('tfoot', null, h('tr', null, h('td', null, 'All items'), h('td', null, ''), h('td', { class: 'num' }, money(r.totals.spent)), h('td', null, ''), h('td', { class: 'num' }, money(r.totals.proceeds)), h('td', { class: 'num' }, money(r.totals.costOfSold)), h('td', { class: `num ${signClass(r.totals.realised)}` }, money(r.totals.realised)), h('td', { class: `num ${signClass(r.totals.roiPercent)}` }, percent(r.totals.roiPercent)), h('td', null, ''), h('td', null, ''))) : null),
      ),
    );
  }

  // ---- prices ------------------------------------------------------------

  function renderPrices(panel) {
    const view = ui.view;
    panel.append(
      h('div', { class: 'panel-head' }, h('div', null, h('h2', null, 'Prices'), h('p', null, 'Current market price per unit. Edit any number of prices, then save them together; nothing is saved if one of them is wrong.'))),
    );
    const filter = ui.priceFilter.trim().toLowerCase();
    const shown = view.items.filter((item) => !filter || item.name.toLowerCase().includes(filter));
    const rows = shown.map((item) => {
      const draft = ui.priceDrafts.get(item.id);
      const input = h('input', {
        class: `num${draft !== undefined ? ' dirty' : ''}`,
        inputmode: 'decimal',
        'aria-label': `Price of ${item.name}`,
        value: draft !== undefined ? draft : item.price.toFixed(2),
        oninput: (e) => {
          if (e.target.value === item.price.toFixed(2)) ui.priceDrafts.delete(item.id);
          else ui.priceDrafts.set(item.id, e.target.value);
          e.target.classList.toggle('dirty', ui.priceDrafts.has(item.id));
          saveButton.disabled = ui.priceDrafts.size === 0;
        },
      });
      return h(
        'tr',
        null,
        h('td', null, h('span', { class: 'item-name' }, item.name)),
        h('td', null, h('span', { class: `badge ${item.kind}` }, KIND_LABEL[item.kind])),
        h('td', { class: 'num' }, input),
        h('td', null, itemLinks(item)),
        h('td', { class: 'actions' }, confirmButton('Remove', () => change('prices', '/api/items/remove', { id: item.id }))),
      );
    });
    const saveButton = h(
      'button',
      {
        type: 'button',
        class: 'button primary',
        disabled: ui.priceDrafts.size === 0,
        onclick: () => {
          const prices = Object.fromEntries(ui.priceDrafts);
          change('prices', '/api/prices', { prices }).then((ok) => {
            if (ok) {
              ui.priceDrafts.clear();
              render();
            }
          });
        },
      },
      'Save prices',
    );
    const filterInput = h('input', {
      class: 'filter',
      type: 'search',
      placeholder: 'Filter items…',
      'aria-label': 'Filter items',
      value: ui.priceFilter,
      oninput: (e) => {
        ui.priceFilter = e.target.value;
        render();
        const again = document.querySelector('#panel-prices input.filter');
        if (again) {
          again.focus();
          again.setSelectionRange(again.value.length, again.value.length);
        }
      },
    });
    panel.append(
      h(
        'div',
        { class: 'card flush' },
        h(
          'div',
          { class: 'toolbar' },
          filterInput,
          h('div', { class: 'form-row' }, ui.priceDrafts.size ? h('button', { type: 'button', class: 'button ghost', onclick: () => { ui.priceDrafts.clear(); ui.errors.prices = []; render(); } }, 'Discard changes') : null, saveButton),
        ),
        errorBox('prices') ? h('div', { class: 'toolbar' }, errorBox('prices')) : null,
        dataTable(h('tr', null, h('th', null, 'Item'), h('th', null, 'Kind'), h('th', { class: 'num' }, 'Price'), h('th', null, 'Reference'), h('th', null, '')), rows, 5, view.items.length ? 'No item matches the filter.' : 'No items yet. Add your first one below.'),
      ),
    );

    const draft = ui.itemDraft || (ui.itemDraft = { name: '', price: '' });
    panel.append(
      h(
        'form',
        {
          class: 'card',
          novalidate: true,
          onsubmit: (e) => {
            e.preventDefault();
            change('items', '/api/items/add', { ...draft }).then((ok) => {
              if (ok) {
                ui.itemDraft = null;
                render();
              }
            });
          },
        },
        h('h3', null, 'Add an item'),
        h(
          'div',
          { class: 'form-row' },
          h('label', { class: 'field grow' }, 'Name', h('input', { value: draft.name, maxlength: 80, oninput: (e) => { draft.name = e.target.value; } })),
          h('label', { class: 'field' }, 'Price', h('input', { class: 'num', inputmode: 'decimal', value: draft.price, oninput: (e) => { draft.price = e.target.value; } })),
          h('button', { type: 'submit', class: 'button' }, 'Add item'),
        ),
        errorBox('items'),
      ),
    );
  }

  // ---- frame -------------------------------------------------------------

  const RENDERERS = { crafts: renderCrafts, plan: renderPlan, transactions: renderTransactions, returns: renderReturns, prices: renderPrices };

  function renderFrame() {
    const view = ui.view;
    for (const tab of TABS) {
      const selected = tab === ui.tab;
      document.getElementById(`tab-${tab}`).setAttribute('aria-selected', String(selected));
      document.getElementById(`panel-${tab}`).hidden = !selected;
    }
    const refs = { database: 'ref-database', auction: 'ref-auction', market: 'ref-market' };
    for (const [key, id] of Object.entries(refs)) document.getElementById(id).href = view.references[key];
    const windowStatus = document.getElementById('window-status');
    windowStatus.textContent = view.window ? 'Window connected' : '';
    windowStatus.className = view.window ? 'dot' : '';
    document.getElementById('saved-status').textContent = view.savedAt ? `Saved ${new Date(view.savedAt).toLocaleString()}` : 'Not saved yet';
  }

  function render() {
    if (!ui.view) return;
    renderFrame();
    const panel = document.getElementById(`panel-${ui.tab}`);
    const focusedLabel = document.activeElement && document.activeElement.getAttribute('aria-label');
    panel.replaceChildren();
    RENDERERS[ui.tab](panel);
    // Keep the keyboard where it was after a re-render caused by that field.
    if (focusedLabel) {
      const again = [...panel.querySelectorAll('[aria-label]')].find((el) => el.getAttribute('aria-label') === focusedLabel);
      if (again && again !== document.activeElement) again.focus();
    }
  }

  async function refresh() {
    try {
      ui.view = await api('/api/workspace');
      ui.txnLog = null;
      ui.returns = null;
      ui.errors.returns = [];
      render();
    } catch (err) {
      const panel = document.getElementById(`panel-${ui.tab}`);
      panel.replaceChildren(h('div', { class: 'errors', role: 'alert' }, err.message));
    }
  }

  function selectTab(tab) {
    ui.tab = tab;
    history.replaceState(null, '', `${location.pathname}${location.search}#${tab}`);
    render();
  }

  function leaveSetup() {
    const setup = document.getElementById('setup');
    if (setup) setup.remove();
    document.body.classList.remove('setup-mode');
    const params = new URLSearchParams(location.search);
    params.delete('setup');
    const query = params.toString();
    history.replaceState(null, '', `${location.pathname}${query ? `?${query}` : ''}#${ui.tab}`);
    render();
  }

  function wire() {
    for (const tab of TABS) document.getElementById(`tab-${tab}`).addEventListener('click', () => selectTab(tab));
    document.querySelector('.tabs').addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      const i = TABS.indexOf(ui.tab);
      const next = TABS[(i + (e.key === 'ArrowRight' ? 1 : TABS.length - 1)) % TABS.length];
      selectTab(next);
      document.getElementById(`tab-${next}`).focus();
    });
    for (const link of document.querySelectorAll('[data-export]')) link.href = withKey(link.getAttribute('href'));
    document.getElementById('notices').addEventListener('click', (e) => {
      const button = e.target.closest('[data-dismiss]');
      if (button) button.closest('.notice').remove();
    });
    const setup = document.getElementById('setup');
    if (setup) {
      setup.addEventListener('click', async (e) => {
        const skip = e.target.closest('[data-skip-setup]');
        if (skip) {
          e.preventDefault();
          leaveSetup();
          return;
        }
        const button = e.target.closest('[data-setup]');
        if (!button) return;
        const errorLine = document.getElementById('setup-error');
        try {
          const result = await api('/api/setup', { start: button.dataset.setup });
          ui.view = result.view;
          ui.returns = result.view.returns;
          ui.tab = button.dataset.setup === 'empty' ? 'prices' : 'crafts';
          leaveSetup();
          toast(result.message);
        } catch (err) {
          errorLine.textContent = err.message;
          errorLine.hidden = false;
        }
      });
    }
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') refresh();
    });
  }

  wire();
  refresh();
})();
