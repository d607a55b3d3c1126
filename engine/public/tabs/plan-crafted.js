// The craft plan recorded as crafted: every step, in the order they must be made, or one step,
// on a date. Each becomes a craft in the log (its ingredients out of what is held at their
// average cost, what it made in at that cost); one Undo takes the whole recording back.
import { html, live } from '../page/lit.js';
import { ui } from '../page/state.js';
import { change } from '../page/requests.js';
import { plainDate, editableDay, dayPattern, today } from '../page/format.js';
import { focusAfterRender } from '../page/focus.js';

function day() {
  if (ui.craftedDay === undefined) ui.craftedDay = editableDay(today());
  return ui.craftedDay;
}

/** Records what step names ({ item } of one step, or none for every step) as crafted on the day chosen. */
async function record(step) {
  const body = { date: plainDate(day()), ...(step ? { item: step.item } : {}) };
  const done = await change('crafted', '/api/plan/crafted', body);
  // The focus stays on the button used, or goes to the reasons it was refused.
  focusAfterRender(done ? (step ? `crafted:${step.item}` : 'crafted:all') : 'errors:crafted');
}

/** The day field and the button that records every step. */
export function craftedBar(steps) {
  return html`<div class="toolbar">
    <label class="inline">Crafted on <input class="date" type="text" size="11" placeholder=${dayPattern()} aria-label="Day crafted" data-key="crafted:day" .value=${live(day())} @input=${(e) => { ui.craftedDay = e.target.value; }}></label>
    <button type="button" class="button small" data-key="crafted:all" title="Adds a craft to the log for every step: its ingredients leave what you hold, what it makes comes in at what they cost" @click=${() => record(null)}>Record ${steps === 1 ? 'the step' : `all ${steps} steps`} as crafted</button>
  </div>`;
}

/** A step's own button. */
export function craftedButton(step) {
  return html`<button type="button" class="button small ghost" data-rove data-key=${`crafted:${step.item}`} aria-label=${`Record step ${step.step}, ${step.name}, as crafted`} @click=${() => record(step)}>Crafted</button>`;
}
