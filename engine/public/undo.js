// The page-wide Undo and Redo: the engine keeps a journal of the last changes. Undo takes back the
// newest change not yet undone, then the one before; Redo does the undone ones again, until a new
// change is made. What an undo or redo did stays in the bar, beside what Undo and Redo would do
// next, and takes the keyboard focus (it is what a screen reader then reads), until the next change.
// The recent changes (changes-list.js) let the user go back to a point in one step.
import { html, nothing, render as draw } from './page/lit.js';
import { ui, render } from './page/state.js';
import { change } from './page/requests.js';
import { toast } from './page/live.js';
import { focusAfterRender } from './page/focus.js';
import { changesButton, changesList } from './changes-list.js';

let busy = false;

/** Undoes (way 'undo') or redoes ('redo') the newest change, or goes back to a change ({ to }). */
export async function step(way, body = {}) {
  if (busy) return;
  busy = true;
  render();
  focusAfterRender('undo-outcome');
  const result = await change('undo', `/api/${way}`, body, { quiet: true, announced: false });
  busy = false;
  if (result) {
    ui.undoOutcome = result.message;
    toast(result.message, { quiet: true });
  } else {
    // change() has announced the reason; the toast shows it too, and the bar keeps it.
    ui.undoOutcome = ui.errors.undo.join(' ');
    toast(ui.undoOutcome, { quiet: true });
  }
  render();
}

/** Whether Undo (or Redo) can be asked for now: what the keys do. */
export function canStep(way) {
  const overview = ui.overview || {};
  return Boolean(way === 'undo' ? overview.undo : overview.redo) && !busy;
}

export function renderUndo(bar) {
  const offer = ui.overview && ui.overview.undo;
  const redo = ui.overview && ui.overview.redo;
  const outcome = ui.undoOutcome;
  const open = Boolean(ui.changesOpen);
  bar.hidden = !offer && !redo && !outcome && !open;
  const undoButton = offer
    ? html`<button type="button" class="button small" data-key="undo" title=${offer.refusal ? offer.refusal : 'Put back what this change replaced (Ctrl+Z)'} aria-disabled=${busy ? 'true' : nothing} @click=${() => step('undo')}>Undo ${offer.label}</button>`
    : nothing;
  const redoButton = redo
    ? html`<button type="button" class="button small ghost" data-key="redo" title="Do the undone change again (Ctrl+Shift+Z)" aria-disabled=${busy ? 'true' : nothing} @click=${() => step('redo')}>Redo ${redo.label}</button>`
    : nothing;
  draw(
    html`${outcome ? html`<span class="undo-outcome" tabindex="-1" data-key="undo-outcome">${outcome}</span>` : nothing}
      ${offer || redo ? html`<span class="muted">${offer ? 'Last change:' : 'Undone:'}</span>` : nothing}
      ${undoButton}${redoButton}${offer || redo || open ? changesButton() : nothing}
      ${open ? changesList() : nothing}`,
    bar,
  );
}
