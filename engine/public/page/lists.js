// Paged lists: each tab's table is a page the engine filters and sorts. A list keeps what the
// page asked for (query: page, sort, dir and filters) and what came back (data); a newer request
// makes the answer of an older one moot. With the controls that change a list's query: sortable
// headers, the pager, a search box and drop-down filters.
import { html, nothing, live } from './lit.js';
import { render } from './state.js';
import { api } from './requests.js';
import { announce } from './live.js';
import { count } from './format.js';
import { actionsHead } from './tables.js';

const lists = new Map();

/**
 * A list by name, made on first use. rowKey: the field naming each row, for a list whose
 * engine reads the page beside a row it shows (after the last, before the first) faster
 * than by its number; other lists step by page number alone.
 */
export function list(name, path, defaults, { rowKey = null, noun = ['row', 'rows'] } = {}) {
  if (!lists.has(name)) lists.set(name, { path, rowKey, noun, query: { page: 1, ...defaults }, data: null, errors: null, asked: 0 });
  return lists.get(name);
}

/** "12 recipes": a list's count in its own words. more: the engine stopped counting at n. */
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

/**
 * Puts rows a change was answered with in place of the shown rows with the same key (field), the
 * page and its order as they were. False, changing nothing, when they cannot stand for a fetch:
 * nothing shown yet, or a fetch on its way, whose answer may hold the rows as they were before.
 */
export function putRows(name, rows, field) {
  const entry = lists.get(name);
  if (!entry.data || entry.pending || !Array.isArray(rows)) return false;
  const byKey = new Map(rows.map((row) => [row[field], row]));
  entry.data = { ...entry.data, rows: entry.data.rows.map((row) => byKey.get(row[field]) || row) };
  return true;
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
// Short enough that a search is drawn within a frame or two of the last key; a fetch a later key
// replaces is cancelled, so a fast typist costs the engine little.
export const TYPING_PAUSE_MS = 80;
export function afterTyping(key, fn, ms = TYPING_PAUSE_MS) {
  clearTimeout(typingTimers.get(key));
  typingTimers.set(key, setTimeout(fn, ms));
}

/**
 * The header row of a list's table: every column with a key sorts by it. A header is named by
 * its visible label; its longer description is the button's title, and the order is its
 * aria-sort (the arrow is drawn by the style sheet, outside the name).
 */
export function sortableHead(name, columns, extra = nothing) {
  const { query } = lists.get(name);
  const cell = (col) => {
    if (!col.key) return col.label ? html`<th class=${col.num ? 'num' : nothing}>${col.label}</th>` : actionsHead();
    const sorted = query.sort === col.key;
    const dir = sorted ? query.dir : null;
    const sortBy = () => {
      const next = sorted ? (dir === 'desc' ? 'asc' : 'desc') : col.num ? 'desc' : 'asc';
      setQuery(name, { sort: col.key, dir: next }, {}, () => `Sorted by ${col.label}, ${next === 'desc' ? 'descending' : 'ascending'}`);
    };
    return html`<th class=${col.num ? 'num' : col.wide ? 'wide' : nothing} aria-sort=${dir ? (dir === 'desc' ? 'descending' : 'ascending') : nothing}><button type="button" class="sort" data-key=${`sort:${name}:${col.key}`} title=${col.title || nothing} @click=${sortBy}>${col.label}</button></th>`;
  };
  return html`<tr>${columns.map(cell)}${extra}</tr>`;
}

/**
 * "Page 3 of 40" with buttons to the neighbouring pages; nothing for a single page. A button
 * with nowhere to go is marked unavailable rather than disabled, so the keyboard stays on it.
 */
export function pager(name, { newer = 'Previous', older = 'Next' } = {}) {
  const { data } = lists.get(name);
  if (!data) return nothing;
  const last = pages(data);
  if (last <= 1) return nothing;
  const step = (label, dir, blocked) =>
    html`<button type="button" class="button small" data-key=${`page:${name}:${dir}`} aria-disabled=${blocked ? 'true' : nothing} @click=${() => blocked || turnPage(name, dir)}>${label}</button>`;
  return html`<div class="form-row pager">${step(newer, -1, data.page <= 1)}<span class="muted">${pageText(data)}</span>${step(older, 1, data.page >= last && !data.more)}</div>`;
}

/** A search box over a list's names. */
export function searchBox(name, label) {
  const { query } = lists.get(name);
  const typed = (e) => {
    query.q = e.target.value;
    afterTyping(name, () => setQuery(name, { q: query.q }));
  };
  return html`<input class="filter" type="search" data-key=${`search:${name}`} placeholder=${`${label}…`} aria-label=${label} .value=${live(query.q || '')} @input=${typed}>`;
}

/** A drop-down filter of a list: options are [value, label]; '' shows everything. */
export function filterSelect(name, field, label, options) {
  const { query } = lists.get(name);
  const chosen = query[field] || '';
  return html`<select aria-label=${label} data-key=${`filter:${name}:${field}`} @change=${(e) => setQuery(name, { [field]: e.target.value })}>
    ${options.map(([value, text]) => html`<option value=${value} .selected=${chosen === value}>${text}</option>`)}
  </select>`;
}

/** The errors of a list's last fetch, in a toolbar line, or nothing. */
export function listErrors(entry) {
  return entry.errors ? html`<div class="toolbar"><div class="errors">${entry.errors.join(' ')}</div></div>` : nothing;
}
