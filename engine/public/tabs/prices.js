// Prices: the current price of every item, a page at a time, searchable and
// sortable, edited in bulk; and the item form.
import { KIND_LABEL, ui, render, h, count, plain, editable, roving, focusAfterRender, dataTable, itemLinks, errorBox, confirmButton, change, list, loadList, sortableHead, pager, searchBox, filterSelect } from '../shared.js';
import { openHistory } from './history.js';

const PRICE_COLUMNS = [
  { key: 'name', label: 'Item' },
  { key: 'kind', label: 'Kind' },
  { key: 'price', label: 'Price', num: true },
  { label: 'Reference' },
  { label: '' },
];

const items = list('items', '/api/items', { sort: 'name', dir: 'asc', q: '', kind: '' }, { noun: ['item', 'items'] });

export function loadPrices() {
  return loadList('items');
}

export function renderPrices(panel) {
  panel.append(
    h('div', { class: 'panel-head' }, h('div', null, h('h1', null, 'Prices'), h('p', null, 'Current market price per unit. Edit any number of prices, then save them together; nothing is saved if one of them is wrong.'))),
  );
  const data = items.data;
  const rows = (data ? data.rows : []).map((item) => {
    const draft = ui.priceDrafts.get(item.id);
    const input = h('input', {
      class: `num${draft !== undefined ? ' dirty' : ''}`,
      inputmode: 'decimal',
      'aria-label': `Price of ${item.name}`,
      value: draft !== undefined ? draft : editable(item.price, 2),
      oninput: (e) => {
        if (e.target.value === editable(item.price, 2)) ui.priceDrafts.delete(item.id);
        else ui.priceDrafts.set(item.id, e.target.value);
        e.target.classList.toggle('dirty', ui.priceDrafts.has(item.id));
        saveButton.disabled = ui.priceDrafts.size === 0;
      },
    });
    const remove = confirmButton('Remove', () => change('prices', '/api/items/remove', { id: item.id }), `Remove ${item.name}`);
    const links = itemLinks(item);
    for (const el of [...links.children, remove]) el.dataset.rove = '';
    return roving(h(
      'tr',
      null,
      h('td', null, ui.renaming && ui.renaming.id === item.id ? renameForm(item) : h('span', { class: 'item-name' }, item.name)),
      h('td', null, h('span', { class: `badge ${item.kind}` }, KIND_LABEL[item.kind])),
      h('td', { class: 'num' }, input),
      h('td', null, links),
      h(
        'td',
        { class: 'actions' },
        h('button', { type: 'button', class: 'button small ghost', 'data-rove': true, title: `Price history of ${item.name}`, 'aria-label': `Price history of ${item.name}`, onclick: () => openHistory(item.id, item.name) }, 'History'),
        h('button', { type: 'button', class: 'button small ghost', 'data-rove': true, 'data-key': `rename:${item.id}`, 'aria-label': `Rename ${item.name}`, onclick: () => { ui.renaming = { id: item.id, name: item.name }; focusAfterRender(`rename-field:${item.id}`); render(); } }, 'Rename'),
        remove,
      ),
    ), `item:${item.id}`);
  });
  const saveButton = h(
    'button',
    {
      type: 'button',
      class: 'button primary',
      disabled: ui.priceDrafts.size === 0,
      onclick: () => {
        const prices = Object.fromEntries([...ui.priceDrafts].map(([id, typed]) => [id, plain(typed)]));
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
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      h(
        'div',
        { class: 'toolbar' },
        searchBox('items', 'Filter items'),
        filterSelect('items', 'kind', 'Kind shown', [['', 'All kinds'], ['raw', 'Materials'], ['intermediate', 'Intermediates'], ['product', 'Products']]),
        data ? h('span', { class: 'muted' }, `${count(data.total)} item${data.total === 1 ? '' : 's'}`) : null,
        h('div', { class: 'form-row' }, ui.priceDrafts.size ? h('button', { type: 'button', class: 'button ghost', onclick: () => { ui.priceDrafts.clear(); ui.errors.prices = []; render(); } }, 'Discard changes') : null, saveButton),
      ),
      errorBox('prices') ? h('div', { class: 'toolbar' }, errorBox('prices')) : null,
      items.errors ? h('div', { class: 'toolbar' }, h('div', { class: 'errors' }, items.errors.join(' '))) : null,
      dataTable(sortableHead('items', PRICE_COLUMNS), rows, 5, !data ? 'Loading the prices…' : ui.overview.counts.items ? 'No item matches the filter.' : 'No items yet. Add your first one below.'),
      pager('items'),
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
          change('items', '/api/items/add', { ...draft, price: plain(draft.price) }).then((ok) => {
            if (ok) {
              ui.itemDraft = null;
              render();
            }
          });
        },
      },
      h('h2', null, 'Add an item'),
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
    focusAfterRender(`rename:${item.id}`);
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
    h('input', { value: draft.name, maxlength: 80, 'data-key': `rename-field:${item.id}`, 'aria-label': `New name for ${item.name}`, oninput: (e) => { draft.name = e.target.value; } }),
    h('button', { type: 'submit', class: 'button small primary' }, 'Save'),
    h('button', { type: 'button', class: 'button small ghost', onclick: done }, 'Cancel'),
  );
}
