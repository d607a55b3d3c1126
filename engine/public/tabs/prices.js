// Prices: the current price of every item, a page at a time, searchable and sortable, edited in
// bulk; and the item form.
import { html, nothing, repeat, live } from '../page/lit.js';
import { ui, render, KIND_LABEL } from '../page/state.js';
import { change } from '../page/requests.js';
import { count, plain, editable } from '../page/format.js';
import { dataTable } from '../page/tables.js';
import { list, loadList, putRows, sortableHead, pager, searchBox, filterSelect, listErrors } from '../page/lists.js';
import { errorBox, confirmButton, itemLinks } from '../page/controls.js';
import { focusAfterRender } from '../page/focus.js';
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

// The item keeps its id, so recipes, holdings and the log follow the new name.
function renameForm(item) {
  const draft = ui.renaming;
  const done = () => {
    ui.renaming = null;
    focusAfterRender(`rename:${item.id}`);
    render();
  };
  const submit = async (e) => {
    e.preventDefault();
    if (await change('prices', '/api/items/rename', { id: item.id, name: draft.name })) done();
  };
  return html`<form class="form-row inline" novalidate @submit=${submit} @keydown=${(e) => e.key === 'Escape' && done()}>
    <input .value=${live(draft.name)} maxlength="80" dir="auto" data-key=${`rename-field:${item.id}`} aria-label=${`New name for ${item.name}`} @input=${(e) => { draft.name = e.target.value; }}>
    <button type="submit" class="button small primary">Save</button>
    <button type="button" class="button small ghost" @click=${done}>Cancel</button>
  </form>`;
}

function priceRow(item) {
  const draft = ui.priceDrafts.get(item.id);
  const typed = (e) => {
    const was = ui.priceDrafts.size;
    if (e.target.value === editable(item.price, 2)) ui.priceDrafts.delete(item.id);
    else ui.priceDrafts.set(item.id, e.target.value);
    e.target.classList.toggle('dirty', ui.priceDrafts.has(item.id));
    // Only the save and discard buttons change with a draft's first or last character.
    if ((was === 0) !== (ui.priceDrafts.size === 0)) render();
  };
  const rename = () => {
    ui.renaming = { id: item.id, name: item.name };
    focusAfterRender(`rename-field:${item.id}`);
    render();
  };
  const renaming = ui.renaming && ui.renaming.id === item.id;
  return html`<tr data-row=${`item:${item.id}`}>
    <td>${renaming ? renameForm(item) : html`<span class="item-name" dir="auto">${item.name}</span>`}</td>
    <td><span class=${`badge ${item.kind}`}>${KIND_LABEL[item.kind]}</span></td>
    <td class="num"><input class=${live(`num${draft !== undefined ? ' dirty' : ''}`)} inputmode="decimal" aria-label=${`Price of ${item.name}`} .value=${live(draft !== undefined ? draft : editable(item.price, 2))} @input=${typed}></td>
    <td>${itemLinks(item, true)}</td>
    <td class="actions">
      <button type="button" class="button small ghost" data-rove title=${`Price history of ${item.name}`} aria-label=${`Price history of ${item.name}`} @click=${() => openHistory(item.id, item.name)}>History</button>
      <button type="button" class="button small ghost" data-rove data-key=${`rename:${item.id}`} aria-label=${`Rename ${item.name}`} @click=${rename}>Rename</button>
      ${confirmButton({ key: `remove-item:${item.id}`, label: 'Remove', title: `Remove ${item.name}`, onConfirm: () => change('prices', '/api/items/remove', { id: item.id }) })}
    </td>
  </tr>`;
}

function pricesCard() {
  const data = items.data;
  const rows = data ? data.rows : [];
  const save = () => {
    const prices = Object.fromEntries([...ui.priceDrafts].map(([id, typed]) => [id, plain(typed)]));
    // The answer holds the saved rows: they are redrawn in place, the page fetched again only
    // where a new price can move rows (the list sorted by price) or another tab is open now.
    const saved = (answer) => {
      ui.priceDrafts.clear();
      return ui.tab === 'prices' && items.query.sort !== 'price' && putRows('items', answer.items, 'id');
    };
    return change('prices', '/api/prices', { prices }, { shown: saved });
  };
  const discard = () => {
    ui.priceDrafts.clear();
    ui.errors.prices = [];
    render();
  };
  const errors = errorBox('prices');
  return html`<div class="card flush">
    <div class="toolbar">
      ${searchBox('items', 'Filter items')}
      ${filterSelect('items', 'kind', 'Kind shown', [['', 'All kinds'], ['raw', 'Materials'], ['intermediate', 'Intermediates'], ['product', 'Products']])}
      ${data ? html`<span class="muted">${count(data.total)} item${data.total === 1 ? '' : 's'}</span>` : nothing}
      <div class="form-row">${ui.priceDrafts.size ? html`<button type="button" class="button ghost" @click=${discard}>Discard changes</button>` : nothing}<button type="button" class="button primary" ?disabled=${ui.priceDrafts.size === 0} @click=${save}>Save prices</button></div>
    </div>
    ${errors === nothing ? nothing : html`<div class="toolbar">${errors}</div>`}
    ${listErrors(items)}
    ${dataTable({ name: 'Item prices', head: sortableHead('items', PRICE_COLUMNS), rows: repeat(rows, (item) => item.id, priceRow), count: rows.length, columns: 5, empty: !data ? 'Loading the prices…' : ui.overview.counts.items ? 'No item matches the filter.' : 'No items yet. Add your first one below.' })}
    ${pager('items')}
  </div>`;
}

function itemForm() {
  const draft = ui.itemDraft || (ui.itemDraft = { name: '', price: '' });
  const submit = async (e) => {
    e.preventDefault();
    if (await change('items', '/api/items/add', { ...draft, price: plain(draft.price) })) {
      ui.itemDraft = null;
      render();
    }
  };
  return html`<form class="card" novalidate @submit=${submit}>
    <h2>Add an item</h2>
    <div class="form-row">
      <label class="field grow">Name<input .value=${live(draft.name)} maxlength="80" dir="auto" @input=${(e) => { draft.name = e.target.value; }}></label>
      <label class="field">Price<input class="num" inputmode="decimal" .value=${live(draft.price)} @input=${(e) => { draft.price = e.target.value; }}></label>
      <button type="submit" class="button">Add item</button>
    </div>
    ${errorBox('items')}
  </form>`;
}

export function renderPrices() {
  return html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Prices</h1><p>Current market price per unit. Edit any number of prices, then save them together; nothing is saved if one of them is wrong.</p></div></div>
    ${pricesCard()}
    ${itemForm()}`;
}
