// A type-ahead item picker: a text field whose suggestions come from the engine as the user
// types (names holding the text, those starting with it first).
import { html, live, repeat } from './lit.js';
import { render } from './state.js';
import { api } from './requests.js';
import { afterTyping } from './lists.js';

const pickers = new Map(); // key -> { known: lower-case name -> id, rows: the latest suggestions }

/**
 * key: names the picker (its suggestions' list and its focus key), the same on every redraw.
 * pick: { id, name }, kept by the caller and updated in place; onPick(pick) runs when the text
 * names an item exactly, or no longer does. What was typed goes to the engine as the name when
 * no suggestion has named it yet (pick.id empty): the engine takes an exact name.
 */
export function itemPicker({ key, label, pick, onPick = () => {}, crafted = false, placeholder = 'Type an item name…' }) {
  if (!pickers.has(key)) pickers.set(key, { known: new Map(), rows: [] });
  const state = pickers.get(key);
  const listId = `picker-${key.replace(/[^A-Za-z0-9_-]/g, '-')}`;
  const resolve = (text) => {
    const id = state.known.get(text.trim().toLowerCase()) || '';
    if (id !== pick.id) {
      pick.id = id;
      onPick(pick);
    }
  };
  const suggest = async (input) => {
    const text = input.value.trim();
    const params = new URLSearchParams({ q: text });
    if (crafted) params.set('crafted', '1');
    try {
      const found = await api(`/api/items/find?${params}`);
      state.known = new Map(found.rows.map((row) => [row.name.toLowerCase(), row.id]));
      state.rows = found.rows;
      render();
      if (input.value.trim() === text) resolve(input.value);
    } catch {
      // no suggestions this time; the field still takes typing
    }
  };
  const typed = (e) => {
    const input = e.target;
    pick.name = input.value;
    resolve(input.value);
    afterTyping(listId, () => suggest(input));
  };
  return html`<span class="picker"><input list=${listId} data-key=${key} autocomplete="off" placeholder=${placeholder} aria-label=${label} .value=${live(pick.name || '')} @focus=${(e) => suggest(e.target)} @input=${typed}><datalist id=${listId}>${repeat(state.rows, (row) => row.id, (row) => html`<option value=${row.name}></option>`)}</datalist></span>`;
}

/** What a picker sends: the item's id once a suggestion named it, else the name as typed. */
export function chosen(pick) {
  return pick.id || pick.name.trim();
}
