// Tables: a scrolling table with its header row, its rows (or one row saying why there are none)
// and a footer; a table wider than its card is marked as a region the keyboard can scroll.
import { html, nothing } from './lit.js';

/** The header of a column holding only buttons: named for screen readers, blank to the eye. */
export function actionsHead(label = 'Actions') {
  return html`<th class="actions"><span class="visually-hidden">${label}</span></th>`;
}

/** A plain header row of labels; the first column is text, the rest numbers. */
export function plainHead(labels) {
  return html`<tr>${labels.map((label, i) => html`<th class=${i ? 'num' : nothing}>${label}</th>`)}</tr>`;
}

/**
 * name: what the table is called (its caption, read by screen readers; hidden to the eye).
 * rows: the rows' template (a repeat() by key); count: how many, to say why there are none.
 */
export function dataTable({ name, head, rows, count, columns, empty, foot = nothing }) {
  return html`<div class="table-wrap"><table>
    <caption class="visually-hidden">${name}</caption>
    <thead>${head}</thead>
    <tbody>${count ? rows : html`<tr><td class="empty" colspan=${columns}>${empty}</td></tr>`}</tbody>
    ${foot}
  </table></div>`;
}

// While a table scrolls inside its card, the keyboard can reach it (to scroll with the arrow
// keys) and it is named for that.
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

const watched = new WeakSet();
/** After a redraw: every table drawn in the container is watched for scrolling sideways. */
export function watchScrollers(container) {
  if (!scrollWatch) return;
  for (const wrap of container.querySelectorAll('.table-wrap')) {
    if (watched.has(wrap)) continue;
    watched.add(wrap);
    scrollWatch.observe(wrap);
    if (wrap.firstElementChild) scrollWatch.observe(wrap.firstElementChild);
  }
}
