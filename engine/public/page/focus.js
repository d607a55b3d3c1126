// The keyboard's place. Templates keep every node that stays, with its focus and caret, so the
// page moves the focus only on purpose: to what a form made or an outcome (focusAfterRender),
// or when the control used is gone (a row deleted: the row now in its place; else the heading).
// And rows of actions: one stop of the Tab key each, the arrow keys along and across them.

let focusWanted = null;
let moving = false;

/** After the next redraw that draws it, the focus goes to the control with this data-key. */
export function focusAfterRender(key) {
  focusWanted = key;
}
// Wherever the user takes the keyboard themselves, a focus still wanted is forgotten.
document.addEventListener('focusin', () => {
  if (!moving) focusWanted = null;
});

function focusOn(el) {
  moving = true;
  el.focus();
  moving = false;
}

function byKey(container, key) {
  for (const el of container.querySelectorAll('[data-key]')) {
    if (el.dataset.key === key && !el.disabled && !el.closest('[hidden]')) return el;
  }
  return null;
}

/**
 * Called before a redraw of the open panel; returns what to call after it, which puts the
 * keyboard where it belongs if it has to move.
 */
export function keepFocus(panel) {
  const active = document.activeElement;
  const inPanel = Boolean(active && active !== document.body && active.closest('#workspace, #undo-bar'));
  // Where in its table a row's control was: if the row goes (deleted), the row now there takes the focus.
  const row = inPanel ? active.closest('tbody tr[data-row]') : null;
  const place = row ? { table: [...panel.querySelectorAll('tbody')].indexOf(row.parentElement), index: [...row.parentElement.rows].filter((tr) => tr.dataset.row).indexOf(row) } : null;
  return () => {
    if (focusWanted) {
      const target = byKey(document, focusWanted);
      if (target) {
        focusWanted = null;
        focusOn(target);
      }
      return; // the control named is not drawn yet: the next redraw tries again
    }
    const now = document.activeElement;
    if (!inPanel || (now && now !== document.body && now.isConnected)) return;
    const target = (place && rowAt(panel, place)) || panel.querySelector('h1');
    if (target) focusOn(target);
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
const stops = (row) => [...row.querySelectorAll('[data-rove]')];

/**
 * After a redraw: in every row marked data-row, the controls marked data-rove are one stop in
 * the tab order, the one used last (or the first).
 */
export function markRows(container) {
  for (const tr of container.querySelectorAll('tr[data-row]')) {
    const mine = stops(tr);
    const at = Math.min(roveAt.get(tr.dataset.row) || 0, mine.length - 1);
    mine.forEach((el, i) => {
      const want = i === at ? '0' : '-1';
      if (el.getAttribute('tabindex') !== want) el.setAttribute('tabindex', want);
    });
  }
}

document.addEventListener('focusin', (e) => {
  const tr = e.target.closest && e.target.closest('tr[data-row]');
  if (!tr) return;
  const list = stops(tr);
  const i = list.indexOf(e.target);
  if (i < 0) return;
  list.forEach((el, j) => el.setAttribute('tabindex', j === i ? '0' : '-1'));
  roveAt.set(tr.dataset.row, i);
});

// The arrow keys move along a row (and up and down to the same place in the neighbouring
// rows), Home and End to its ends.
document.addEventListener('keydown', (e) => {
  const tr = e.target.closest && e.target.closest('tr[data-row]');
  if (!tr || e.altKey || e.ctrlKey || e.metaKey) return;
  const list = stops(tr);
  const i = list.indexOf(e.target);
  if (i < 0) return;
  // A text field keeps its own keys along the line.
  const field = e.target.tagName === 'INPUT' && ['ArrowRight', 'ArrowLeft', 'Home', 'End'].includes(e.key);
  if (field) return;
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
