// What every tab of the workspace page shares: the page state, the one way
// to talk to the engine, and the helpers that build elements and format
// numbers. Every piece of text goes in through textContent, never by
// pasting data into HTML.

// The desktop shell calls toast("CSV saved to ...") after it has saved an
// export; the entry module makes it global for that. The toast is for the
// eye; what it says is announced through the live region as well, unless
// the caller moves focus to a message saying the same (quiet).
export function toast(message, { quiet = false } = {}) {
  if (!quiet) announce(message);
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

// The page's one polite live region: results ("12 recipes"), outcomes and
// the reasons a change was refused. Emptied first, so the same words said
// twice are announced twice.
export function announce(message) {
  const el = document.getElementById('announcer');
  if (!el || !message) return;
  clearTimeout(announce.timer);
  el.textContent = '';
  announce.timer = setTimeout(() => {
    el.textContent = String(message);
  }, 60);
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

// What watches a change while the engine works on it (work.js): called as a
// change is sent, it returns what to call once it is answered (with the
// answer, when there is one).
let watchChange = () => () => {};
export function setChangeWatcher(watch) {
  watchChange = watch;
}

// body: what a POST sends, as JSON, or a Blob (an import's text) sent as it is, with its type.
// signal: an AbortSignal that cancels the request (a list's fetch that a newer one replaces).
export async function api(path, body, signal) {
  const init = { credentials: 'same-origin', cache: 'no-store', signal };
  if (body !== undefined) {
    const raw = body instanceof Blob;
    init.method = 'POST';
    init.headers = { 'Content-Type': raw ? body.type : 'application/json' };
    init.body = raw ? body : JSON.stringify(body);
  }
  let res;
  const watched = body !== undefined && !path.startsWith('/api/work') ? watchChange() : null;
  try {
    res = await fetch(withKey(path), init);
  } catch {
    if (watched) watched();
    const err = new Error('The engine did not answer. Is Tessarine still running?');
    err.messages = [err.message];
    throw err;
  }
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  } finally {
    if (watched) watched(data);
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
  return scroller(h('div', { class: 'table-wrap' }, h('table', null, h('thead', null, headRow), h('tbody', null, body), foot)));
}

// A table wider than its card scrolls inside it; while it does, the keyboard
// can reach it (to scroll with the arrow keys) and it is named for that.
const scrollWatch = typeof ResizeObserver === 'function' ? new ResizeObserver((entries) => {
  const wraps = new Set(entries.map((entry) => entry.target.closest('.table-wrap')));
  // Marked in the next frame: changing them while the observer reports can resize what it watches,
  // which the browser reports as an error ("ResizeObserver loop completed with undelivered notifications").
  requestAnimationFrame(() => {
    for (const wrap of wraps) markScroller(wrap);
  });
}) : null;
function markScroller(wrap) {
  if (!wrap || !wrap.isConnected) return;
  const scrolls = wrap.scrollWidth > wrap.clientWidth + 1;
  if (scrolls === (wrap.getAttribute('role') === 'region')) return;
  if (scrolls) {
    const card = wrap.closest('.card');
    const title = (card && card.querySelector('h2, h3')) || wrap.closest('[role=tabpanel]')?.querySelector('h1');
    wrap.tabIndex = 0;
    wrap.setAttribute('role', 'region');
    wrap.setAttribute('aria-label', `${title ? title.textContent : 'Table'}, scrolls sideways`);
  } else {
    wrap.removeAttribute('tabindex');
    wrap.removeAttribute('role');
    wrap.removeAttribute('aria-label');
  }
}
export function scroller(wrap) {
  if (scrollWatch) {
    scrollWatch.observe(wrap);
    if (wrap.firstElementChild) scrollWatch.observe(wrap.firstElementChild);
  }
  return wrap;
}

// ---- preferences and formats --------------------------------------------
//
// The page's own preferences (theme, locale, money unit, date style) live in
// a cookie rather than site storage: the engine listens on a new port each
// start, so the page's origin changes, and cookies do not depend on the port.

const PREFS_COOKIE = 'tessarine_page_prefs';
const PREF_CHOICES = {
  theme: ['system', 'light', 'dark'],
  dates: ['locale', 'iso'],
};
export const UNIT_MAX = 8;

function readPrefs() {
  const prefs = { theme: 'system', locale: '', unit: '', dates: 'locale' };
  for (const part of document.cookie.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0 || part.slice(0, eq).trim() !== PREFS_COOKIE) continue;
    let saved = null;
    try {
      saved = JSON.parse(decodeURIComponent(part.slice(eq + 1)));
    } catch {
      saved = null; // an unreadable cookie counts as no choice made
    }
    if (!saved || typeof saved !== 'object') continue;
    for (const [name, allowed] of Object.entries(PREF_CHOICES)) if (allowed.includes(saved[name])) prefs[name] = saved[name];
    if (typeof saved.locale === 'string' && supportedLocale(saved.locale)) prefs.locale = saved.locale;
    if (typeof saved.unit === 'string') prefs.unit = saved.unit.trim().slice(0, UNIT_MAX);
  }
  return prefs;
}

/** The canonical form of a locale tag the browser can format with, or ''. */
export function supportedLocale(tag) {
  if (!tag) return '';
  try {
    const [canonical] = Intl.getCanonicalLocales(tag);
    return Intl.NumberFormat.supportedLocalesOf([canonical]).length ? canonical : '';
  } catch {
    return '';
  }
}

export const prefs = readPrefs();

export function savePrefs(changes) {
  Object.assign(prefs, changes);
  const tenYears = 10 * 365 * 24 * 3600;
  document.cookie = `${PREFS_COOKIE}=${encodeURIComponent(JSON.stringify(prefs))}; Path=/; Max-Age=${tenYears}; SameSite=Strict`;
  applyPrefs();
}

const lightQuery = globalThis.matchMedia ? globalThis.matchMedia('(prefers-color-scheme: light)') : null;
/** The theme drawn now: the one kept in Settings, else the system's. */
export function effectiveTheme() {
  if (prefs.theme !== 'system') return prefs.theme;
  return lightQuery && lightQuery.matches ? 'light' : 'dark';
}

let formats = null;
/** The locale numbers and dates are written in: the one chosen, else the browser's. */
export function pageLocale() {
  return formats.locale;
}

export function applyPrefs() {
  document.documentElement.dataset.theme = effectiveTheme();
  const locale = supportedLocale(prefs.locale) || supportedLocale(navigator.language) || 'en-US';
  formats = {
    locale,
    money: new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }),
    count: new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }),
    // A log date is a calendar day, not an instant: read and written in UTC so no zone moves it.
    date: new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeZone: 'UTC' }),
    time: new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }),
  };
  formats.decimal = formats.money.formatToParts(1.5).find((part) => part.type === 'decimal')?.value || '.';
  document.documentElement.lang = locale;
}
applyPrefs();
if (lightQuery) {
  lightQuery.addEventListener('change', () => {
    if (prefs.theme === 'system') {
      applyPrefs();
      render();
    }
  });
}

/**
 * What was typed in a number field, as the plain decimal the engine reads: a locale that writes
 * a decimal comma may type one ("12,5" becomes "12.5"); anything else goes as typed, and the
 * engine says what is wrong with it.
 */
export function plain(text) {
  const typed = String(text ?? '');
  return formats.decimal === ',' && /^\s*[-+]?\d*,\d+\s*$/.test(typed) ? typed.replace(',', '.') : typed;
}
/** A number put in a field to be edited: plain digits, with the locale's decimal mark. */
export function editable(n, digits = null) {
  const text = digits === null ? String(n) : n.toFixed(digits);
  return formats.decimal === ',' ? text.replace('.', ',') : text;
}

function unit(text) {
  return prefs.unit ? `${text}\u00a0${prefs.unit}` : text;
}
export function money(n) {
  return n === null || n === undefined ? '—' : unit(formats.money.format(n));
}
/** An amount without the unit, for places that name it once (an axis). */
export function amount(n) {
  return n === null || n === undefined ? '—' : formats.money.format(n);
}
export function count(n) {
  return formats.count.format(n);
}
export function percent(n) {
  return n === null || n === undefined ? '—' : `${formats.money.format(n)} %`;
}
export function signClass(n) {
  if (n === null || n === undefined || n === 0) return '';
  return n > 0 ? 'pos' : 'neg';
}
export function duration(minutes) {
  if (minutes < 60) return `${Number.isInteger(minutes) ? count(minutes) : formats.money.format(minutes)} min`;
  const h0 = Math.floor(minutes / 60);
  const m = Math.round(minutes - h0 * 60);
  return m ? `${count(h0)} h ${String(m).padStart(2, '0')} min` : `${count(h0)} h`;
}

const pad2 = (n) => String(n).padStart(2, '0');
/** A calendar day of the log (YYYY-MM-DD) in the page's date style. */
export function dayText(iso) {
  if (!iso) return '—';
  const [y, mo, d] = iso.split('-').map(Number);
  if (prefs.dates === 'iso' || !y || !mo || !d) return iso;
  return formats.date.format(new Date(Date.UTC(y, mo - 1, d)));
}
/** An instant (a time stamp or milliseconds) in the page's date style, local time. */
export function timeText(at) {
  if (at === null || at === undefined || at === '') return '—';
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return String(at);
  if (prefs.dates === 'iso') return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return formats.time.format(d);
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
  return h('div', { class: 'errors', 'data-key': `errors:${form}`, tabindex: -1 }, h('ul', null, list.map((m) => h('li', null, m))));
}

// A delete button that asks for a second click instead of a dialog.
export function confirmButton(label, onConfirm, title) {
  const button = h('button', { type: 'button', class: 'button small ghost danger', title, 'aria-label': title }, label);
  let armed = null;
  let sent = false;
  button.addEventListener('click', () => {
    if (sent) return;
    if (armed) {
      clearTimeout(armed);
      armed = null;
      // Marked, not disabled: a disabled button would drop the keyboard focus before the redraw.
      sent = true;
      button.setAttribute('aria-disabled', 'true');
      onConfirm();
      return;
    }
    button.classList.add('confirming');
    button.textContent = 'Confirm';
    announce(`Press again to confirm: ${title || label}.`);
    armed = setTimeout(() => {
      armed = null;
      button.classList.remove('confirming');
      button.textContent = label;
    }, 3000);
  });
  return button;
}

// Sends a change. Its answer carries the new overview; the open tab then
// fetches its page again, so it shows the change. Resolves to the answer,
// or false when the change was refused (the reason is shown and announced).
export async function change(form, path, body, { quiet = false, announced = true } = {}) {
  try {
    const result = await api(path, body);
    ui.errors[form] = [];
    ui.overview = result.overview;
    ui.undoOutcome = null;
    // quiet: no toast for a change seen in place (a plan line); it is still said, unless the
    // caller says it itself (announced: false).
    if (result.message && !quiet) toast(result.message, { quiet: !announced });
    else if (result.message && announced) announce(result.message);
    await reloadTab();
    return result;
  } catch (err) {
    ui.errors[form] = err.messages;
    render();
    announce(err.messages.join(' '));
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
export function list(name, path, defaults, { rowKey = null, noun = ['row', 'rows'] } = {}) {
  if (!lists.has(name)) lists.set(name, { path, rowKey, noun, query: { page: 1, ...defaults }, data: null, errors: null, asked: 0 });
  return lists.get(name);
}

/** "12 recipes": a list's count in its own words. */
// more: there are more than n (the engine stopped counting; see the log's pages).
export function counted(name, n, more = false) {
  const { noun } = lists.get(name);
  return `${more ? 'more than ' : ''}${count(n)} ${n === 1 && !more ? noun[0] : noun[1]}`;
}

/**
 * Fetches a list's page; beside: { after } or { before }, a row named for this request only.
 * said(data): what to announce once the answer is shown (the user asked for it).
 */
export async function loadList(name, beside = {}, said = null) {
  const entry = lists.get(name);
  const asked = ++entry.asked;
  // A fetch this one replaces (typing on in a search box) is cancelled; its answer would be dropped.
  if (entry.pending) entry.pending.abort();
  const pending = new AbortController();
  entry.pending = pending;
  // A later page fetched again as it is (after a change) is read from the row it starts with.
  const shown = entry.data && entry.data.rows.length > 0 && entry.query.page > 1 && entry.rowKey && entry.shownQuery === JSON.stringify(entry.query);
  if (shown && Object.keys(beside).length === 0) beside = { at: entry.data.rows[0][entry.rowKey] };
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries({ ...entry.query, ...beside })) {
    if (value !== '' && value !== null && value !== undefined) params.set(key, value);
  }
  let data = null;
  let errors = null;
  try {
    data = await api(`${entry.path}?${params}`, undefined, pending.signal);
  } catch (err) {
    errors = err.messages;
  }
  if (asked !== entry.asked) return;
  entry.pending = null;
  if (data) {
    entry.data = data;
    entry.shownQuery = JSON.stringify(entry.query);
  }
  entry.errors = errors;
  render();
  if (errors) announce(errors.join(' '));
  else if (said) announce(said(data));
}

/** Changes a list's query (back to its first page unless a page is given) and fetches it. */
export function setQuery(name, changes, beside = {}, said = (data) => counted(name, data.total, data.more)) {
  const entry = lists.get(name);
  Object.assign(entry.query, { page: 1 }, changes);
  return loadList(name, beside, said);
}

// "Page 3 of 12", or "of more than 100" when the engine stopped counting.
function pageText(data) {
  return `Page ${count(data.page)} of ${data.more ? 'more than ' : ''}${count(pages(data))}`;
}

function pages(data) {
  return Math.max(1, Math.ceil(data.total / data.pageSize));
}

// The neighbouring page (step -1 or 1). The row it is beside goes with that request only: a
// later fetch of the same page (after a change) asks for it by number, so it shows the log
// as it is then.
function turnPage(name, step) {
  const { data, rowKey } = lists.get(name);
  let beside = {};
  if (rowKey && data.rows.length) beside = step > 0 ? { after: data.rows.at(-1)[rowKey] } : { before: data.rows[0][rowKey] };
  return setQuery(name, { page: data.page + step }, beside, pageText);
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
      if (!col.key) return col.label ? h('th', { class: col.num ? 'num' : null }, col.label) : actionsHead();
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
            'data-key': `sort:${name}:${col.key}`,
            onclick: () => {
              const next = sorted ? (dir === 'desc' ? 'asc' : 'desc') : col.num ? 'desc' : 'asc';
              setQuery(name, { sort: col.key, dir: next }, {}, () => `Sorted by ${col.label}, ${next === 'desc' ? 'descending' : 'ascending'}`);
            },
          },
          col.label,
        ),
      );
    }),
    extra,
  );
}

/**
 * "Page 3 of 40" with buttons to the neighbouring pages; nothing for a single page. A button
 * with nowhere to go is marked unavailable rather than disabled, so the keyboard stays on it.
 */
export function pager(name, { newer = 'Previous', older = 'Next' } = {}) {
  const { data } = lists.get(name);
  if (!data) return null;
  const last = pages(data);
  if (last <= 1) return null;
  const step = (label, dir, blocked) =>
    h('button', { type: 'button', class: 'button small', 'data-key': `page:${name}:${dir}`, 'aria-disabled': blocked ? 'true' : null, onclick: () => blocked || turnPage(name, dir) }, label);
  return h(
    'div',
    { class: 'form-row pager' },
    step(newer, -1, data.page <= 1),
    h('span', { class: 'muted' }, pageText(data)),
    step(older, 1, data.page >= last && !data.more),
  );
}

/** A search box over a list's names. */
export function searchBox(name, label) {
  const { query } = lists.get(name);
  return h('input', {
    class: 'filter',
    type: 'search',
    'data-key': `search:${name}`,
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
    { 'aria-label': label, 'data-key': `filter:${name}:${field}`, onchange: (e) => setQuery(name, { [field]: e.target.value }) },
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
export function itemPicker({ label, pick, onPick = () => {}, crafted = false, placeholder = 'Type an item name…', key = null }) {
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
    'data-key': key,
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

// ---- keyboard: where focus goes after a redraw, and rows of actions --------

/** The header of a column holding only buttons: named for screen readers, blank to the eye. */
export function actionsHead(label = 'Actions') {
  return h('th', { class: 'actions' }, h('span', { class: 'visually-hidden' }, label));
}

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

// A name for a control that the same control keeps when the page is drawn
// again: its data-key, else its id, else its row, kind and label.
function focusKey(el) {
  if (!el || !(el instanceof Element) || el === document.body) return null;
  if (el.dataset.key) return el.dataset.key;
  if (el.id) return `#${el.id}`;
  const row = el.closest('[data-row]');
  const label = el.closest('label');
  const labelText = label && label.firstChild && label.firstChild.nodeType === Node.TEXT_NODE ? label.firstChild.textContent.trim() : '';
  const name = el.getAttribute('aria-label') || labelText || el.textContent.trim().slice(0, 60);
  return `${row ? `${row.dataset.row}|` : ''}${el.tagName}|${el.getAttribute('type') || ''}|${name}`;
}

function findByKey(key) {
  for (const el of document.querySelectorAll(FOCUSABLE)) {
    if (!el.disabled && !el.closest('[hidden]') && focusKey(el) === key) return el;
  }
  return null;
}

let focusWanted = null;
let restoring = false;
/** After the next redraw, focus goes to the control with this key (or the panel's heading). */
export function focusAfterRender(key) {
  focusWanted = key;
}
// Wherever the user takes the keyboard themselves, a focus still wanted is forgotten.
document.addEventListener('focusin', () => {
  if (!restoring) focusWanted = null;
});

/**
 * Called before the page is drawn again; returns what puts the keyboard back
 * afterwards: on the same control (with a text field's caret and selection),
 * else on what focusAfterRender named, else on the panel's heading when
 * focus was in the part that was redrawn. Focus elsewhere (the tab list) is left alone.
 */
export function keepFocus(panel) {
  const active = document.activeElement;
  const lost = !active || active === document.body || !active.isConnected;
  const inRedrawn = !lost && Boolean(active.closest('#workspace, #undo-bar'));
  if (!inRedrawn && !(lost && focusWanted)) return () => {};
  const key = inRedrawn ? focusKey(active) : null;
  // Where in its table a row's control was: if the row goes (deleted), the row now there takes the focus.
  const row = inRedrawn ? active.closest('tbody tr[data-row]') : null;
  const place = row
    ? { table: [...panel.querySelectorAll('tbody')].indexOf(row.parentElement), index: [...row.parentElement.rows].filter((tr) => tr.dataset.row).indexOf(row) }
    : null;
  let selection = null;
  if (inRedrawn && typeof active.selectionStart === 'number' && active.selectionStart !== null) {
    selection = [active.selectionStart, active.selectionEnd, active.selectionDirection];
  }
  return () => {
    const now = document.activeElement;
    if (now && now !== document.body && now.isConnected) return; // still where it was
    const wanted = focusWanted;
    let target = (wanted && findByKey(wanted)) || (key && findByKey(key)) || (!wanted && place && rowAt(panel, place));
    if (target) focusWanted = null;
    if (!target && !wanted) target = panel.querySelector('h1');
    if (!target) return; // the control named is not drawn yet: the next redraw tries again
    restoring = true;
    target.focus();
    restoring = false;
    if (selection && target.value !== undefined && typeof target.setSelectionRange === 'function') {
      try {
        target.setSelectionRange(Math.min(selection[0], target.value.length), Math.min(selection[1], target.value.length), selection[2] || 'none');
      } catch {
        // fields without a caret (number, select) keep none
      }
    }
  };
}

// The tab stop of the row at a place in a panel's tables (or the last row, when fewer are left).
function rowAt(panel, { table, index }) {
  const body = panel.querySelectorAll('tbody')[table];
  const rows = body ? [...body.rows].filter((tr) => tr.dataset.row) : [];
  const tr = rows[Math.min(index, rows.length - 1)];
  return tr ? tr.querySelector('[data-rove][tabindex="0"]') : null;
}

const roveAt = new Map(); // row key -> position of its stop in the tab order

/**
 * Makes the controls marked data-rove in a row one stop in the tab order:
 * Tab reaches the one used last, the arrow keys move along the row (and up
 * and down to the same place in the neighbouring rows), Home and End to its ends.
 */
export function roving(tr, key) {
  tr.dataset.row = key;
  const stops = (row) => [...row.querySelectorAll('[data-rove]')];
  const mine = stops(tr);
  const at = Math.min(roveAt.get(key) || 0, mine.length - 1);
  mine.forEach((el, i) => el.setAttribute('tabindex', i === at ? '0' : '-1'));
  tr.addEventListener('focusin', (e) => {
    const list = stops(tr);
    const i = list.indexOf(e.target);
    if (i < 0) return;
    list.forEach((el, j) => el.setAttribute('tabindex', j === i ? '0' : '-1'));
    roveAt.set(key, i);
  });
  tr.addEventListener('keydown', (e) => {
    const list = stops(tr);
    const i = list.indexOf(e.target);
    if (i < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    let target = null;
    if (e.key === 'ArrowRight') target = list[Math.min(i + 1, list.length - 1)];
    else if (e.key === 'ArrowLeft') target = list[Math.max(i - 1, 0)];
    else if (e.key === 'Home') target = list[0];
    else if (e.key === 'End') target = list.at(-1);
    else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      let row = e.key === 'ArrowDown' ? tr.nextElementSibling : tr.previousElementSibling;
      while (row && !stops(row).length) row = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
      if (row) {
        const theirs = stops(row);
        target = theirs[Math.min(i, theirs.length - 1)];
      }
    } else return;
    e.preventDefault();
    if (target) target.focus();
  });
  return tr;
}
