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
export const TABS = ['crafts', 'plan', 'transactions', 'returns', 'prices', 'history', 'import', 'settings'];
export const KIND_LABEL = { raw: 'Material', intermediate: 'Intermediate', product: 'Product' };

export const ui = {
  overview: null, // counts, plan, shopping list, holdings: GET /api/workspace or a change's answer
  tab: TABS.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'crafts',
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

// Sends a change. Its answer carries the new overview; the open tab then
// fetches its page again, so it shows the change.
export async function change(form, path, body, { quiet = false } = {}) {
  try {
    const result = await api(path, body);
    ui.errors[form] = [];
    ui.overview = result.overview;
    if (!quiet && result.message) toast(result.message);
    await reloadTab();
    return true;
  } catch (err) {
    ui.errors[form] = err.messages;
    render();
    return false;
  }
}

// ---- paged lists -------------------------------------------------------
//
// Each tab's table is a page the engine filters and sorts. A list keeps
// what the page asked for (query: page, sort, dir and filters) and what came
// back (data); a newer request makes the answer of an older one moot.

const lists = new Map();
let reloadOpenTab = async () => {};

/** The entry module says how the open tab fetches its rows again. */
export function setReloader(fn) {
  reloadOpenTab = fn;
}
export function reloadTab() {
  return reloadOpenTab();
}

/**
 * A list by name, made on first use. rowKey: the field naming each row, for a list whose
 * engine reads the page beside a row it shows (after the last, before the first) faster
 * than by its number; other lists step by page number alone.
 */
export function list(name, path, defaults, { rowKey = null } = {}) {
  if (!lists.has(name)) lists.set(name, { path, rowKey, query: { page: 1, ...defaults }, data: null, errors: null, asked: 0 });
  return lists.get(name);
}

/** Fetches a list's page; beside: { after } or { before }, a row named for this request only. */
export async function loadList(name, beside = {}) {
  const entry = lists.get(name);
  const asked = ++entry.asked;
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries({ ...entry.query, ...beside })) {
    if (value !== '' && value !== null && value !== undefined) params.set(key, value);
  }
  let data = null;
  let errors = null;
  try {
    data = await api(`${entry.path}?${params}`);
  } catch (err) {
    errors = err.messages;
  }
  if (asked !== entry.asked) return;
  if (data) entry.data = data;
  entry.errors = errors;
  render();
}

/** Changes a list's query (back to its first page unless a page is given) and fetches it. */
export function setQuery(name, changes, beside = {}) {
  const entry = lists.get(name);
  Object.assign(entry.query, { page: 1 }, changes);
  return loadList(name, beside);
}

// The neighbouring page (step -1 or 1). The row it is beside goes with that request only: a
// later fetch of the same page (after a change) asks for it by number, so it shows the log
// as it is then.
function turnPage(name, step) {
  const { data, rowKey } = lists.get(name);
  let beside = {};
  if (rowKey && data.rows.length) beside = step > 0 ? { after: data.rows.at(-1)[rowKey] } : { before: data.rows[0][rowKey] };
  return setQuery(name, { page: data.page + step }, beside);
}

// Typing in a search box asks the engine once the typing pauses.
const typingTimers = new Map();
function afterTyping(key, fn) {
  clearTimeout(typingTimers.get(key));
  typingTimers.set(key, setTimeout(fn, 200));
}

/** The header row of a list's table: every column with a key sorts by it. */
export function sortableHead(name, columns, extra = []) {
  const { query } = lists.get(name);
  return h(
    'tr',
    null,
    columns.map((col) => {
      if (!col.key) return h('th', { class: col.num ? 'num' : null }, col.label);
      const sorted = query.sort === col.key;
      const dir = sorted ? query.dir : null;
      return h(
        'th',
        { class: col.num ? 'num' : col.wide ? 'wide' : null, title: col.title, 'aria-sort': dir ? (dir === 'desc' ? 'descending' : 'ascending') : null },
        h(
          'button',
          {
            type: 'button',
            class: 'sort',
            onclick: () => setQuery(name, { sort: col.key, dir: sorted ? (dir === 'desc' ? 'asc' : 'desc') : col.num ? 'desc' : 'asc' }),
          },
          col.label,
        ),
      );
    }),
    extra,
  );
}

/** "Page 3 of 40" with buttons to the neighbouring pages; nothing for a single page. */
export function pager(name, { newer = 'Previous', older = 'Next' } = {}) {
  const { data } = lists.get(name);
  if (!data) return null;
  const pages = Math.max(1, Math.ceil(data.total / data.pageSize));
  if (pages <= 1) return null;
  return h(
    'div',
    { class: 'form-row pager' },
    h('button', { type: 'button', class: 'button small', disabled: data.page <= 1, onclick: () => turnPage(name, -1) }, newer),
    h('span', { class: 'muted' }, `Page ${count(data.page)} of ${count(pages)}`),
    h('button', { type: 'button', class: 'button small', disabled: data.page >= pages, onclick: () => turnPage(name, 1) }, older),
  );
}

/** A search box over a list's names. */
export function searchBox(name, label) {
  const { query } = lists.get(name);
  return h('input', {
    class: 'filter',
    type: 'search',
    placeholder: `${label}…`,
    'aria-label': label,
    value: query.q || '',
    oninput: (e) => {
      query.q = e.target.value;
      afterTyping(name, () => setQuery(name, { q: query.q }));
    },
  });
}

/** A drop-down filter of a list: options are [value, label]; '' shows everything. */
export function filterSelect(name, field, label, options) {
  const { query } = lists.get(name);
  return h(
    'select',
    { 'aria-label': label, onchange: (e) => setQuery(name, { [field]: e.target.value }) },
    options.map(([value, text]) => h('option', { value, selected: (query[field] || '') === value }, text)),
  );
}

let pickerCount = 0;

/**
 * A type-ahead item picker: a text field whose suggestions come from the
 * engine as the user types (names holding the text, those starting with it
 * first). pick: { id, name }, kept by the caller and updated in place;
 * onPick(pick) runs when the text names an item exactly, or no longer does.
 */
export function itemPicker({ label, pick, onPick = () => {}, crafted = false, placeholder = 'Type an item name…' }) {
  const listId = `picker-${(pickerCount += 1)}`;
  const options = h('datalist', { id: listId });
  const known = new Map(); // lower-case name -> id, from the latest suggestions
  const resolve = (text) => {
    const id = known.get(text.trim().toLowerCase()) || '';
    if (id !== pick.id) {
      pick.id = id;
      onPick(pick);
    }
  };
  const suggest = async (text) => {
    const params = new URLSearchParams({ q: text });
    if (crafted) params.set('crafted', '1');
    try {
      const found = await api(`/api/items/find?${params}`);
      known.clear();
      for (const row of found.rows) known.set(row.name.toLowerCase(), row.id);
      options.replaceChildren(...found.rows.map((row) => h('option', { value: row.name })));
      if (input.value === text) resolve(text);
    } catch {
      // no suggestions this time; the field still takes typing
    }
  };
  const input = h('input', {
    list: listId,
    autocomplete: 'off',
    placeholder,
    'aria-label': label,
    value: pick.name || '',
    onfocus: () => suggest(input.value.trim()),
    oninput: (e) => {
      pick.name = e.target.value;
      resolve(e.target.value);
      afterTyping(listId, () => suggest(e.target.value.trim()));
    },
  });
  return h('span', { class: 'picker' }, input, options);
}
