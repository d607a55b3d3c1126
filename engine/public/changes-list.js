// The recent changes, as the engine's journal holds them (newest first, with when each was made),
// how far back Undo reaches, and a way back to a point: every change made after it undone in one
// step, once confirmed.
import { html, nothing } from './page/lit.js';
import { ui, render } from './page/state.js';
import { api } from './page/requests.js';
import { announce } from './page/live.js';
import { count, timeText } from './page/format.js';
import { focusAfterRender } from './page/focus.js';
import { step } from './undo.js';

async function load() {
  try {
    ui.changes = await api('/api/changes');
    ui.errors.changes = null;
  } catch (err) {
    ui.changes = null;
    ui.errors.changes = err.messages;
  }
  render();
}

function toggle() {
  ui.changesOpen = !ui.changesOpen;
  ui.changesBack = null;
  if (ui.changesOpen) load();
  render();
}

/** The button that shows or hides the list (a disclosure, with its state). */
export function changesButton() {
  return html`<button type="button" class="button small ghost" data-key="changes" aria-expanded=${ui.changesOpen ? 'true' : 'false'} aria-controls="changes-list" @click=${toggle}>Recent changes</button>`;
}

// How many changes going back to `entry` would undo: those done after it.
function undoneBy(list, entry) {
  return list.filter((c) => !c.undone && c.id > entry.id).length;
}

function ask(entry, n) {
  ui.changesBack = { id: entry.id, label: entry.label, n };
  focusAfterRender('changes:confirm');
  render();
  announce(`Undo the ${count(n)} change${n === 1 ? '' : 's'} made after ${entry.label}? Redo can do them again.`);
}

async function goBack() {
  const back = ui.changesBack;
  ui.changesBack = null;
  await step('undo', { to: back.id });
  if (ui.changesOpen) await load();
}

function cancel() {
  ui.changesBack = null;
  focusAfterRender('changes');
  render();
  announce('Nothing was undone.');
}

function entryRow(entry, list, newest) {
  const n = undoneBy(list, entry);
  const state = entry.refusal ? `cannot be undone: ${entry.refusal}` : entry.undone ? 'undone' : entry.id === newest ? 'the latest' : '';
  return html`<li class=${entry.undone ? 'undone' : nothing}>
    <span class="when">${timeText(entry.at)}</span> <span dir="auto">${entry.label}</span>${state ? html` <span class="muted">(${state})</span>` : nothing}
    ${!entry.undone && !entry.refusal && n > 0
      ? html`<button type="button" class="button small ghost" data-key=${`changes:back:${entry.id}`} @click=${() => ask(entry, n)}>Go back to here</button>`
      : nothing}
  </li>`;
}

/** The list under the bar, with the confirmation of a way back when one was asked for. */
export function changesList() {
  const data = ui.changes;
  if (!data) {
    const failed = ui.errors.changes;
    return html`<div class="changes-list" id="changes-list"><p class=${failed ? 'errors' : 'muted'}>${failed ? failed.join(' ') : 'Reading the recent changes…'}</p></div>`;
  }
  const newest = data.changes.find((c) => !c.undone)?.id;
  const back = ui.changesBack;
  const reach = `Undo reaches back ${count(data.reach.undo)} change${data.reach.undo === 1 ? '' : 's'}${data.reach.oldest ? `, to ${data.reach.oldest.label}` : ''}; the last ${count(data.reach.limit.changes)} are kept${data.dropped ? ` (${count(data.dropped)} older ones have left the list)` : ''}.`;
  return html`<div class="changes-list" id="changes-list" role="group" aria-label="Recent changes" @keydown=${(e) => e.key === 'Escape' && (back ? cancel() : toggle())}>
    <p class="muted">${reach}</p>
    ${back
      ? html`<div class="form-row"><span>Undo the ${count(back.n)} change${back.n === 1 ? '' : 's'} made after ${back.label}?</span>
          <button type="button" class="button small danger" data-key="changes:confirm" @click=${goBack}>Undo ${count(back.n)} change${back.n === 1 ? '' : 's'}</button>
          <button type="button" class="button small ghost" @click=${cancel}>Keep them</button></div>`
      : nothing}
    ${data.changes.length ? html`<ul>${data.changes.map((entry) => entryRow(entry, data.changes, newest))}</ul>` : html`<p class="muted">No change yet.</p>`}
  </div>`;
}
