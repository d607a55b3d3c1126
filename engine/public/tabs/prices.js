// Prices: the current price of every item, edited in bulk, and the item form.
import { KIND_LABEL, ui, render, h, dataTable, itemLinks, errorBox, confirmButton, change } from '../shared.js';

export function renderPrices(panel) {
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
      h('td', null, ui.renaming && ui.renaming.id === item.id ? renameForm(item) : h('span', { class: 'item-name' }, item.name)),
      h('td', null, h('span', { class: `badge ${item.kind}` }, KIND_LABEL[item.kind])),
      h('td', { class: 'num' }, input),
      h('td', null, itemLinks(item)),
      h(
        'td',
        { class: 'actions' },
        h('button', { type: 'button', class: 'button small ghost', 'aria-label': `Rename ${item.name}`, onclick: () => { ui.renaming = { id: item.id, name: item.name }; render(); } }, 'Rename'),
        confirmButton('Remove', () => change('prices', '/api/items/remove', { id: item.id })),
      ),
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

// The item keeps its id, so recipes, holdings and the log follow the new name.
function renameForm(item) {
  const draft = ui.renaming;
  const done = () => {
    ui.renaming = null;
    render();
  };
  return h(
    'form',
    {
      class: 'form-row inline',
      novalidate: true,
      onsubmit: (e) => {
        e.preventDefault();
        change('prices', '/api/items/rename', { id: item.id, name: draft.name }).then((ok) => ok && done());
      },
    },
    h('input', { value: draft.name, maxlength: 80, 'aria-label': `New name for ${item.name}`, oninput: (e) => { draft.name = e.target.value; } }),
    h('button', { type: 'submit', class: 'button small primary' }, 'Save'),
    h('button', { type: 'button', class: 'button small ghost', onclick: done }, 'Cancel'),
  );
}
