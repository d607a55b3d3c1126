// The page-wide "Undo" offer: the engine keeps the last change's way back
// and says what it was; one click takes it back, once. What the undo did
// stays in the bar (and takes the keyboard focus, the button being gone)
// until the next change.
import { ui, toast, h, change, focusAfterRender } from './shared.js';

export function renderUndo(bar) {
  const offer = ui.overview && ui.overview.undo;
  const outcome = !offer && ui.undoOutcome;
  bar.hidden = !offer && !outcome;
  if (outcome) {
    bar.replaceChildren(h('span', { class: 'undo-outcome', tabindex: -1, 'data-key': 'undo-outcome' }, outcome));
    return;
  }
  if (!offer) {
    bar.replaceChildren();
    return;
  }
  let busy = false;
  const button = h(
    'button',
    {
      type: 'button',
      class: 'button small',
      title: offer.refusal ? offer.refusal : 'Put back what this change replaced',
      onclick: async () => {
        if (busy) return;
        busy = true;
        button.setAttribute('aria-disabled', 'true');
        focusAfterRender('undo-outcome');
        const result = await change('undo', '/api/undo', {}, { quiet: true, announced: false });
        if (result) {
          ui.undoOutcome = result.message;
          toast(result.message, { quiet: true });
          // The bar shows the outcome now; the redraw that fetched the tab came before it.
          renderUndo(bar);
          document.querySelector('#undo-bar .undo-outcome')?.focus();
        } else {
          // change() has announced the reason; the toast shows it too.
          toast(ui.errors.undo.join(' '), { quiet: true });
        }
      },
    },
    `Undo ${offer.label}`,
  );
  bar.replaceChildren(h('span', { class: 'muted' }, 'Last change:'), button);
}
