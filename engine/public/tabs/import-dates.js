// The Import tab's dates: the forms it reads, the order of day and month
// chosen by hand, and the choice the preview asks for when the dates read
// two ways ("01/02/2026": 1 February or 2 January) and no row tells.
import { html, nothing } from '../page/lit.js';
import { ui } from '../page/state.js';
import { count, pageLocale } from '../page/format.js';

export const DATE_FORMS =
  'Dates may be written as spreadsheets write them: 2025-03-14 or 2025/03/14 (year first), 14.03.2025, 14/03/2025 or ' +
  '14-03-25 (day first) and 03/14/2025 (month first), with a four- or two-digit year (25 is 2025), optionally with a ' +
  'time (14:30, 14:30:15 or 2:30 PM, in UTC). Where the dates could have the day or the month first, a day over 12 in ' +
  'the file tells which; otherwise the preview asks.';

export const DATE_ORDERS = [
  ['auto', 'Detect'],
  ['dmy', 'Day first (14.03.2025)'],
  ['mdy', 'Month first (03/14/2025)'],
];

const ORDER_TEXT = { dmy: 'day first', mdy: 'month first' };

/** The preview's words on the date order, after the decimal mark's. */
export function dateOrderText(p) {
  if (p.dateOrder === null) return p.dateAmbiguous.length ? ', date order not chosen yet' : '';
  const from = p.dateOrderFrom ? ` (as in "${p.dateOrderFrom.text}" on line ${p.dateOrderFrom.line})` : '';
  return `, dates ${ORDER_TEXT[p.dateOrder]}${from}`;
}

const long = (day) => new Date(`${day}T00:00:00Z`).toLocaleDateString(pageLocale(), { year: 'numeric', month: 'long', day: 'numeric', timeZone: 'UTC' });

/** Both readings of the dates that read two ways, and a button for each order; again() previews anew. */
export function dateChoice(p, again) {
  const choose = (order) => {
    ui.importDraft.dateOrder = order;
    again();
  };
  const cells = p.dateAmbiguous.flatMap((a) =>
    a.cells.map((c) => html`<tr><td>${a.column}</td><td class="num">${String(c.line)}</td><td class="cell">${c.text}</td><td>${long(c.dmy)}</td><td>${long(c.mdy)}</td></tr>`),
  );
  const more = p.dateAmbiguous.filter((a) => a.count > a.cells.length).map((a) => `${count(a.count - a.cells.length)} more in ${a.column}`);
  return html`<div class="decimal-choice">
    <p><strong>Which comes first, the day or the month? </strong>These dates mean different days either way and no row tells, so nothing is imported until you choose.</p>
    <div class="table-wrap"><table class="import-preview" aria-label="Dates that read two ways">
      <thead><tr><th>Column</th><th class="num">Line</th><th>As written</th><th>Day first</th><th>Month first</th></tr></thead>
      <tbody>${cells}</tbody>
    </table></div>
    ${more.length ? html`<p class="muted">And ${more.join(', ')}.</p>` : nothing}
    <div class="form-row">
      <button type="button" class="button" @click=${() => ui.importBusy || choose('dmy')}>Day first (14.03.2025)</button>
      <button type="button" class="button" @click=${() => ui.importBusy || choose('mdy')}>Month first (03/14/2025)</button>
    </div>
  </div>`;
}
