// What every tab of the workspace page shares: the page state, the one way
// to talk to the engine, and the helpers that build elements and format
// numbers. Every piece of text goes in through textContent, never by
// pasting data into HTML.

// The desktop shell calls toast("CSV saved to ...") after it has saved an
// export; the entry module makes it global for that.
export function toast(message) {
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

export const KEY = new URLSearchParams(location.search).get('key');
export const TABS = ['crafts', 'plan', 'transactions', 'returns', 'prices', 'settings'];
export const KIND_LABEL = { raw: 'Material', intermediate: 'Intermediate', product: 'Product' };

export const ui = {
  view: null,
  tab: TABS.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'crafts',
  craftSort: { key: 'profitPerHour', dir: -1 },
  priceFilter: '',
  priceDrafts: new Map(), // item id -> text typed but not saved yet
  errors: {}, // form name -> list of messages
};

// The entry module draws the page; tabs ask for a redraw through render().
let renderPage = () => {};
export function setRenderer(fn) {
  renderPage = fn;
}
export function render() {
  renderPage();
}

// Carries the key along when the page has it, so requests still work if
// the session cookie was not stored.
export function withKey(url) {
  if (!KEY) return url;
  const u = new URL(url, location.origin);
  u.searchParams.set('key', KEY);
  return u.pathname + u.search;
}

export async function api(path, body) {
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

export function h(tag, props, ...children) {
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

export function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// A scrolling table: its header row, its rows (or one row saying why there are none) and a footer.
export function dataTable(headRow, rows, columns, emptyText, foot = null) {
  const body = rows.length ? rows : h('tr', null, h('td', { class: 'empty', colspan: columns }, emptyText));
  return h('div', { class: 'table-wrap' }, h('table', null, h('thead', null, headRow), h('tbody', null, body), foot));
}

const moneyFormat = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const countFormat = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

export function money(n) {
  return n === null || n === undefined ? '—' : moneyFormat.format(n);
}
export function count(n) {
  return countFormat.format(n);
}
export function percent(n) {
  return n === null || n === undefined ? '—' : `${moneyFormat.format(n)} %`;
}
export function signClass(n) {
  if (n === null || n === undefined || n === 0) return '';
  return n > 0 ? 'pos' : 'neg';
}
export function duration(minutes) {
  if (minutes < 60) return `${moneyFormat.format(minutes).replace(/\.00$/, '')} min`;
  const h0 = Math.floor(minutes / 60);
  const m = Math.round(minutes - h0 * 60);
  return m ? `${h0} h ${String(m).padStart(2, '0')} min` : `${h0} h`;
}
export function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function itemsById() {
  return new Map(ui.view.items.map((item) => [item.id, item]));
}

export function externalLink(href, text, title) {
  return h('a', { href, target: '_blank', rel: 'noopener noreferrer', title }, text);
}

export function itemLinks(item) {
  return h(
    'span',
    { class: 'links' },
    externalLink(item.links.database, 'Database', `${item.name} in the game database`),
    externalLink(item.links.databaseFr, 'FR', `${item.name} in the game database (French)`),
    externalLink(item.links.auction, 'Auctions', `${item.name} at the auction house`),
    externalLink(item.links.market, 'Market', `${item.name} on the market`),
  );
}

export function itemOptions(selected, placeholder) {
  const options = [h('option', { value: '' }, placeholder || 'Choose an item…')];
  for (const item of ui.view.items) {
    options.push(h('option', { value: item.id, selected: item.id === selected }, item.name));
  }
  return options;
}

export function errorBox(form) {
  const list = ui.errors[form];
  if (!list || list.length === 0) return null;
  return h('div', { class: 'errors', role: 'alert' }, h('ul', null, list.map((m) => h('li', null, m))));
}

// A delete button that asks for a second click instead of a dialog.
export function confirmButton(label, onConfirm, title) {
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
export async function change(form, path, body, { quiet = false } = {}) {
  try {
    const result = await api(path, body);
    ui.errors[form] = [];
    ui.view = result.view;
    ui.txnLog = null;
    // Held stock is valued at today's prices, so any change can move returns.
    ui.returns = result.view.returns || null;
    render();
    if (!quiet && result.message) toast(result.message);
    return true;
  } catch (err) {
    ui.errors[form] = err.messages;
    render();
    return false;
  }
}
