// The page-wide "Undo" offer: the engine keeps the last change's way back
// and says what it was; one click takes it back, once.
import { ui, toast, h, change } from './shared.js';

export function renderUndo(bar) {
  const offer = ui.overview && ui.overview.undo;
  bar.hidden = !offer;
  if (!offer) {
    bar.replaceChildren();
    return;
  }
  const button = h(
    'button',
    {
      type: 'button',
      class: 'button small',
      title: offer.refusal ? offer.refusal : 'Put back what this change replaced',
      onclick: async () => {
        button.disabled = true;
        const ok = await change('undo', '/api/undo', {});
        if (!ok) toast(ui.errors.undo.join(' '));
      },
    },
    `Undo ${offer.label}`,
  );
  bar.replaceChildren(h('span', { class: 'muted' }, 'Last change:'), button);
}
