// Small controls every tab draws: a form's list of errors, a delete button that asks for a
// second click instead of a dialog, and the links to the reference sites.
import { html, nothing } from './lit.js';
import { ui, render } from './state.js';
import { announce } from './live.js';

/** The reasons a form's change was refused, where the focus can be put, or nothing. */
export function errorBox(form) {
  const list = ui.errors[form];
  if (!list || list.length === 0) return nothing;
  return html`<div class="errors" data-key=${`errors:${form}`} tabindex="-1"><ul>${list.map((m) => html`<li>${m}</li>`)}</ul></div>`;
}

const armed = new Map(); // key -> timer of a delete button waiting for its second click
const sent = new Set(); // keys of delete buttons whose change is on its way

/**
 * A delete button: the first click arms it ("Confirm" for three seconds), the second sends.
 * key: names the button across redraws. Marked, not disabled, while its change is on its way:
 * a disabled button would drop the keyboard focus.
 */
export function confirmButton({ key, label, title, onConfirm, rove = true }) {
  const click = async () => {
    if (sent.has(key)) return;
    if (armed.has(key)) {
      clearTimeout(armed.get(key));
      armed.delete(key);
      sent.add(key);
      render();
      try {
        await onConfirm();
      } finally {
        sent.delete(key);
        render();
      }
      return;
    }
    armed.set(key, setTimeout(() => {
      armed.delete(key);
      render();
    }, 3000));
    render();
    announce(`Press again to confirm: ${title || label}.`);
  };
  const confirming = armed.has(key);
  return html`<button type="button" class=${`button small ghost danger${confirming ? ' confirming' : ''}`} title=${title} aria-label=${title} data-key=${key} ?data-rove=${rove} aria-disabled=${sent.has(key) ? 'true' : nothing} @click=${click}>${confirming ? 'Confirm' : label}</button>`;
}

export function externalLink(href, text, title, rove = false) {
  return html`<a href=${href} target="_blank" rel="noopener noreferrer" title=${title} ?data-rove=${rove}>${text}</a>`;
}

export function itemLinks(item, rove = false) {
  return html`<span class="links">${externalLink(item.links.database, 'Database', `${item.name} in the game database`, rove)}${externalLink(item.links.databaseFr, 'FR', `${item.name} in the game database (French)`, rove)}${externalLink(item.links.auction, 'Auctions', `${item.name} at the auction house`, rove)}${externalLink(item.links.market, 'Market', `${item.name} on the market`, rove)}</span>`;
}
