// The page-wide "Undo" offer: the engine keeps the last change's way back and says what it was;
// one click takes it back, once. What the undo did stays in the bar (and takes the keyboard
// focus, the button being gone) until the next change.
import { html, nothing, render as draw } from './page/lit.js';
import { ui, render } from './page/state.js';
import { change } from './page/requests.js';
import { toast } from './page/live.js';
import { focusAfterRender } from './page/focus.js';

let busy = false;

async function undo() {
  if (busy) return;
  busy = true;
  render();
  focusAfterRender('undo-outcome');
  const result = await change('undo', '/api/undo', {}, { quiet: true, announced: false });
  busy = false;
  if (result) {
    ui.undoOutcome = result.message;
    toast(result.message, { quiet: true });
  } else {
    // change() has announced the reason; the toast shows it too.
    toast(ui.errors.undo.join(' '), { quiet: true });
  }
  render();
}

export function renderUndo(bar) {
  const offer = ui.overview && ui.overview.undo;
  const outcome = !offer && ui.undoOutcome;
  bar.hidden = !offer && !outcome;
  let content = nothing;
  if (outcome) content = html`<span class="undo-outcome" tabindex="-1" data-key="undo-outcome">${outcome}</span>`;
  else if (offer) {
    content = html`<span class="muted">Last change:</span><button type="button" class="button small" data-key="undo" title=${offer.refusal ? offer.refusal : 'Put back what this change replaced'} aria-disabled=${busy ? 'true' : nothing} @click=${undo}>Undo ${offer.label}</button>`;
  }
  draw(content, bar);
}
