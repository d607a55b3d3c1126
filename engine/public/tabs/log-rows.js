// The log's rows: a trade, or a craft with what it made and consumed at what cost; and the
// totals of everything the filters keep, as the table's footer.
import { html, nothing } from '../page/lit.js';
import { dayText, money, count, signClass } from '../page/format.js';
import { confirmButton } from '../page/controls.js';

const SIDE_TEXT = { buy: 'Buy', sell: 'Sell', craft: 'Craft' };

// What a craft consumed, in a trader's words: "9 Ore (18.00), 3 Coal (1.50)".
function inputsText(t) {
  return t.inputs.map((i) => `${count(i.qty)} ${i.name}${i.cost === null ? '' : ` (${money(i.cost)})`}`).join(', ');
}

function craftDetail(t) {
  const made = `Made ${count(t.made)}${t.cost === null ? '' : ` at ${money(t.cost)}`} from ${inputsText(t)}.`;
  const short = t.short
    ? html` <span class="warn">${count(t.short)} of those ${t.short === 1 ? 'was' : 'were'} not held, so ${t.short === 1 ? 'it counts' : 'they count'} at no cost: record the buy they came from to correct it.</span>`
    : nothing;
  return html`<span class="sub">${made}${short}</span>`;
}

/** One row of the log. edit(t): fills the form with it; remove(t): deletes it. */
export function logRow(t, { edit, remove }) {
  const flow = t.side === 'buy' ? -(t.qty * t.unitPrice + t.fee) : t.side === 'sell' ? t.qty * t.unitPrice - t.fee : -t.fee;
  const what = t.side === 'craft' ? 'craft' : 'trade';
  return html`<tr data-row=${`trade:${t.id}`}>
    <td class="date">${dayText(t.date)}</td>
    <td><span class=${`badge ${t.side}`}>${SIDE_TEXT[t.side]}</span></td>
    <td><span class="item-name" dir="auto">${t.name}</span>${t.side === 'craft' ? craftDetail(t) : nothing}</td>
    <td class="num">${t.side === 'craft' ? html`<span title="Times crafted">${count(t.qty)}×</span>` : count(t.qty)}</td>
    <td class="num">${t.side === 'craft' ? '—' : money(t.unitPrice)}</td>
    <td class="num">${t.fee ? money(t.fee) : '—'}</td>
    <td class=${`num ${signClass(flow)}`}>${money(Math.round(flow * 100) / 100)}</td>
    <td class="actions"><button type="button" class="button small ghost" data-rove data-key=${`edit-trade:${t.id}`} aria-label=${`Edit ${what} #${t.id}`} @click=${() => edit(t)}>Edit</button>${confirmButton({ key: `delete-trade:${t.id}`, label: 'Delete', title: `Delete ${what} #${t.id}`, onConfirm: () => remove(t) })}</td>
  </tr>`;
}

/** The totals of what the filters keep, as the log's footer: entries, units, fees, cash flow. */
export function logTotals(totals, filtered) {
  if (!totals) return nothing;
  const label = filtered ? 'Totals of the entries shown by the filters' : 'Totals of the whole log';
  if (totals.unknown) {
    return html`<tfoot><tr><td colspan="8" class="muted">${label}: ${totals.unknown}</td></tr></tfoot>`;
  }
  return html`<tfoot><tr>
    <td colspan="3">${label}: ${count(totals.count)} entr${totals.count === 1 ? 'y' : 'ies'}</td>
    <td class="num qty" title="Units bought · units sold">${count(totals.bought)} in · ${count(totals.sold)} out</td>
    <td></td>
    <td class="num">${money(totals.fees)}</td>
    <td class=${`num ${signClass(totals.flow)}`}>${money(totals.flow)}</td>
    <td></td>
  </tr></tfoot>`;
}
