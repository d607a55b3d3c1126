// Realised profit over time: per day, week or month, for every item or one, as bars and as a
// table beside them, with its export. The engine adds it up from the sums it keeps per day.
import { html, svg, nothing, repeat } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { api } from '../page/requests.js';
import { money, count, dayText, signClass } from '../page/format.js';
import { dataTable, plainHead } from '../page/tables.js';
import { itemPicker } from '../page/picker.js';
import { exportHref } from '../export-form.js';

const BY = [['day', 'Per day'], ['week', 'Per week'], ['month', 'Per month']];
const query = { by: 'month', item: { id: '', name: '' } };
// The periods drawn as bars at most: the latest ones (the table holds them all).
const BARS = 36;

/** Asks the engine for the profit over time the choices name. */
export async function loadPeriods() {
  const params = new URLSearchParams({ by: query.by });
  if (query.item.id) params.set('item', query.item.id);
  try {
    ui.periods = await api(`/api/returns/periods?${params}`);
    ui.errors.periods = null;
  } catch (err) {
    ui.periods = null;
    ui.errors.periods = err.messages;
  }
  render();
}

const periodText = (p, by) => (by === 'day' ? dayText(p.start) : by === 'week' ? `${p.period} (${dayText(p.start)})` : p.period);

// Round steps from the lowest figure to the highest, through 0 (a loss is drawn below it).
function ticksOf(low, high, wanted = 4) {
  const span = high - low || Math.abs(high) || 1;
  const raw = span / wanted;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((m) => m >= raw);
  const ticks = [];
  for (let i = Math.floor(low / step); i * step < high + step / 2; i += 1) ticks.push(Number((i * step).toPrecision(12)));
  return ticks.length > 1 ? ticks : [ticks[0], ticks[0] + step];
}

// Bars above the line for a profit, below it for a loss; the axis fits what is shown.
function bars(periods, by) {
  const shown = periods.slice(-BARS);
  const width = 760;
  const height = 200;
  const left = 64;
  const plotH = height - 40;
  const values = shown.map((p) => p.realised);
  const ticks = ticksOf(Math.min(0, ...values), Math.max(0, ...values));
  const low = Math.min(ticks[0], 0);
  const high = ticks[ticks.length - 1];
  const y = (v) => 10 + plotH - ((v - low) / (high - low || 1)) * plotH;
  const step = (width - left - 10) / Math.max(1, shown.length);
  const label = `Realised profit ${BY.find(([b]) => b === by)[1].toLowerCase()}, the latest ${shown.length}: from ${money(Math.min(...values))} to ${money(Math.max(...values))}`;
  return html`<svg class="chart" viewBox=${`0 0 ${width} ${height}`} role="img" aria-label=${label}>
    ${ticks.map((t) => svg`<line class="chart-grid" x1=${left} x2=${width - 10} y1=${y(t)} y2=${y(t)}></line><text class="chart-label" x=${left - 6} y=${y(t) + 4} text-anchor="end">${money(t)}</text>`)}
    ${shown.map((p, i) => {
      const top = Math.min(y(p.realised), y(0));
      const h = Math.max(1, Math.abs(y(p.realised) - y(0)));
      return svg`<rect class=${`chart-bar ${p.realised < 0 ? 'neg' : 'pos'}`} x=${left + i * step + step * 0.15} y=${top} width=${step * 0.7} height=${h}><title>${periodText(p, by)}: ${money(p.realised)}</title></rect>`;
    })}
    ${shown.length ? svg`<text class="chart-label" x=${left} y=${height - 8}>${periodText(shown[0], by)}</text><text class="chart-label" x=${width - 10} y=${height - 8} text-anchor="end">${periodText(shown.at(-1), by)}</text>` : nothing}
  </svg>`;
}

function periodRow(p, by) {
  return html`<tr>
    <td>${periodText(p, by)}</td>
    <td class="num">${count(p.sold)}</td>
    <td class="num">${money(p.proceeds)}</td>
    <td class="num">${money(p.costOfSold)}</td>
    <td class=${`num ${signClass(p.realised)}`}><strong>${money(p.realised)}</strong></td>
  </tr>`;
}

/** The card: the choices, the bars and the table, newest period first in the table. */
export function periodsCard() {
  const data = ui.periods;
  const choose = (e) => {
    query.by = e.target.value;
    loadPeriods();
  };
  const onPick = (pick) => {
    if (pick.id || !pick.name.trim()) loadPeriods();
  };
  const more = { by: query.by, ...(query.item.id ? { item: query.item.id } : {}) };
  const rows = data ? [...data.periods].reverse() : [];
  const foot = data && data.periods.length
    ? html`<tfoot><tr><td>All ${data.periods.length} ${query.by}s${data.name ? `, ${data.name}` : ''}</td><td class="num qty">${count(data.totals.sold)}</td><td class="num">${money(data.totals.proceeds)}</td><td class="num">${money(data.totals.costOfSold)}</td><td class=${`num ${signClass(data.totals.realised)}`}>${money(data.totals.realised)}</td></tr></tfoot>`
    : nothing;
  return html`<div class="card flush">
    <div class="card-head"><h2>Realised profit over time</h2><a class="button small" href=${exportHref('returns', more)} download>Export CSV</a></div>
    <div class="toolbar">
      <select aria-label="Profit per" data-key="periods:by" @change=${choose}>${BY.map(([value, text]) => html`<option value=${value} .selected=${query.by === value}>${text}</option>`)}</select>
      ${itemPicker({ key: 'periods:item', label: 'Only item', pick: query.item, placeholder: 'All items (or type one)…', onPick })}
      ${data && data.totals.uncoveredSold ? html`<span class="muted">${count(data.totals.uncoveredSold)} unit(s) sold with no recorded cost are left out.</span>` : nothing}
    </div>
    ${ui.errors.periods ? html`<div class="toolbar"><div class="errors">${ui.errors.periods.join(' ')}</div></div>` : nothing}
    ${data && data.periods.length ? bars(data.periods, query.by) : nothing}
    ${dataTable({ name: 'Realised profit per period, newest first', head: plainHead(['Period', 'Sold', 'Proceeds', 'Cost of sold', 'Realised']), rows: repeat(rows, (p) => p.period, (p) => periodRow(p, query.by)), count: rows.length, columns: 5, empty: data ? 'No sale yet in the log.' : 'Adding up the profit over time…', foot })}
  </div>`;
}
