// Many entries of the log taken out at once: those the filters shown keep, or those an import
// added. The engine says how many first; the user confirms that number; one Undo puts them back.
import { html, nothing } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { api, change } from '../page/requests.js';
import { announce } from '../page/live.js';
import { count, timeText } from '../page/format.js';
import { focusAfterRender } from '../page/focus.js';

// The filters of the log that a removal can name.
const FILTERS = ['q', 'item', 'side', 'from', 'to'];

/** The imports whose entries are still in the log (asked for when the list is opened). */
export async function loadImports() {
  try {
    ui.imports = (await api('/api/imports')).imports;
  } catch {
    ui.imports = [];
  }
  render();
}

// Asks the engine how many entries would go, and holds them for the confirmation.
async function ask(what, params, body) {
  try {
    const preview = await api(`/api/transactions/removal?${new URLSearchParams(params)}`);
    ui.removal = { what, count: preview.count, words: preview.words, body };
    ui.errors.removal = [];
    focusAfterRender('removal:confirm');
  } catch (err) {
    ui.removal = null;
    ui.errors.removal = err.messages;
    announce(err.messages.join(' '));
  }
  render();
  if (ui.removal) announce(confirmText(ui.removal));
}

function confirmText(r) {
  return r.count === 0 ? `No entry is ${r.words.replace(/^the entries /, '')}.` : `Remove ${count(r.count)} entr${r.count === 1 ? 'y' : 'ies'}: ${r.words}? One Undo puts them back.`;
}

/** Asks to remove what the log's filters (query) keep. */
export function askFilters(query) {
  const filters = Object.fromEntries(FILTERS.filter((f) => query[f]).map((f) => [f, query[f]]));
  return ask('filters', filters, { filters });
}

async function confirm() {
  const r = ui.removal;
  ui.removal = null;
  const done = await change('removal', '/api/transactions/remove-many', { ...r.body, count: r.count });
  if (done && r.what === 'import') await loadImports();
  focusAfterRender(done ? 'heading' : 'removal:ask');
  render();
}

function cancel() {
  ui.removal = null;
  focusAfterRender('removal:ask');
  render();
  announce('Nothing was removed.');
}

/** The confirmation of a removal asked for, or the refusal, or nothing. */
export function removalBar() {
  const r = ui.removal;
  const errors = ui.errors.removal || [];
  if (!r) return errors.length ? html`<div class="errors" tabindex="-1" data-key="errors:removal">${errors.join(' ')}</div>` : nothing;
  return html`<div class="card removal" role="group" aria-label="Remove entries" @keydown=${(e) => e.key === 'Escape' && cancel()}>
    <p>${confirmText(r)}</p>
    <div class="form-row">
      ${r.count ? html`<button type="button" class="button danger" data-key="removal:confirm" @click=${confirm}>Remove ${count(r.count)} entr${r.count === 1 ? 'y' : 'ies'}</button>` : nothing}
      <button type="button" class="button ghost" data-key=${r.count ? 'removal:cancel' : 'removal:confirm'} @click=${cancel}>${r.count ? 'Keep them' : 'Close'}</button>
    </div>
  </div>`;
}

// A disclosure as a button with its state (a summary element reads as nothing to some screen readers).
function toggleImports() {
  ui.importsOpen = !ui.importsOpen;
  if (ui.importsOpen) loadImports();
  render();
}

/** The imports whose entries can be taken out again, each with its button, behind a disclosure. */
export function importsCard() {
  const open = Boolean(ui.importsOpen);
  const button = html`<button type="button" class="button small ghost" aria-expanded=${open ? 'true' : 'false'} data-key="removal:imports" @click=${toggleImports}>Remove an import…</button>`;
  if (!open) return button;
  const rows = (ui.imports || []).map(
    (m) => html`<li>${timeText(m.at)}: ${m.label} (${count(m.left)} still in the log)
      <button type="button" class="button small ghost danger" data-key=${`removal:import:${m.id}`} @click=${() => ask('import', { import: m.id }, { import: m.id })}>Remove it</button></li>`,
  );
  const body = !ui.imports ? html`<p class="muted">Loading…</p>` : rows.length ? html`<ul class="imports">${rows}</ul>` : html`<p class="muted">No import's entries are in the log.</p>`;
  return html`${button}${body}`;
}
