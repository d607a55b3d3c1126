// The page's shortcuts and their help. Each is Alt with a letter or digit: keys a text field
// keeps for itself (letters, Ctrl+Z, the arrows) and the screen reader's own (its modifier, and
// single letters in its browse mode) stay theirs.
import { html, render as draw } from './lit.js';
import { ui, TABS } from './state.js';

const TAB_NAMES = ['Crafts', 'Craft plan', 'Transactions', 'Returns', 'Prices', 'History', 'Import', 'Settings'];

// A field whose own undo Ctrl+Z is: text typed into it.
function inTextField(el) {
  if (!el || !el.tagName) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && !['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'range', 'color'].includes(el.type);
}

/** [keys as shown, what they do] for the help. */
export const KEYS = [
  ['Alt+1 … Alt+8', `Go to a tab (${TAB_NAMES.map((name, i) => `${i + 1} ${name}`).join(', ')})`],
  ['Alt+S', "The open tab's search box"],
  ['Alt+N', 'A new trade: the trade form on the Transactions tab'],
  ['Ctrl+Z or Alt+Z', 'Undo the last change (outside a text field, which keeps Ctrl+Z for itself)'],
  ['Ctrl+Shift+Z or Ctrl+Y', 'Redo what was undone (outside a text field)'],
  ['Alt+K', 'This list of keys'],
  ['Escape', 'Close the form or list that is open (an edit, the recipe form, this list)'],
  ['Arrow keys', 'Along the tab list, and along and across a table row’s actions'],
];

/**
 * Wires the shortcuts. actions: { selectTab(tab), newTrade(), undo(), redo() } as the entry module does them.
 */
export function wireKeys(actions) {
  const help = document.getElementById('keys-help');
  const opener = document.getElementById('keys-open');
  const close = () => {
    help.hidden = true;
    opener.setAttribute('aria-expanded', 'false');
    opener.focus();
  };
  const open = () => {
    help.hidden = false;
    opener.setAttribute('aria-expanded', 'true');
    help.querySelector('h2').focus();
  };
  draw(html`<h2 tabindex="-1">Keys</h2>
    <table><caption class="visually-hidden">Keys</caption><thead><tr><th>Keys</th><th>What they do</th></tr></thead>
      <tbody>${KEYS.map(([keys, what]) => html`<tr><td><kbd>${keys}</kbd></td><td>${what}</td></tr>`)}</tbody></table>
    <button type="button" class="button small" @click=${close}>Close</button>`, help);
  opener.addEventListener('click', () => (help.hidden ? open() : close()));
  help.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  // Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) undo and redo the workspace's changes, but where the focus
  // is in a text field they are the field's own undo and redo, and left to it. By the key's label,
  // so that they follow the keyboard's layout.
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || inTextField(e.target)) return;
    const key = e.key.toLowerCase();
    let done = false;
    if (key === 'z' && !e.shiftKey) done = actions.undo();
    else if ((key === 'z' && e.shiftKey) || (key === 'y' && !e.shiftKey)) done = actions.redo();
    if (done) e.preventDefault();
  });
  document.addEventListener('keydown', (e) => {
    if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const digit = /^Digit([1-8])$/.exec(e.code);
    let done = true;
    if (digit) actions.selectTab(TABS[Number(digit[1]) - 1], { focus: true });
    else if (e.code === 'KeyS') {
      const box = document.querySelector(`#panel-${ui.tab} input[type=search]`);
      if (box) box.focus();
      else done = false;
    } else if (e.code === 'KeyN') actions.newTrade();
    else if (e.code === 'KeyZ') done = actions.undo();
    else if (e.code === 'KeyK') (help.hidden ? open : close)();
    else done = false;
    if (done) e.preventDefault();
  });
}
