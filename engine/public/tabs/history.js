// Price history: one item's buy and sell prices over time as a chart, with when its price last
// changed and the latest changes as a list.
import { html, nothing } from '../page/lit.js';
import { ui, render } from '../page/state.js';
import { api } from '../page/requests.js';
import { announce } from '../page/live.js';
import { money, amount, dayText, timeText } from '../page/format.js';
import { dataTable, plainHead } from '../page/tables.js';
import { itemPicker } from '../page/picker.js';
import { priceChart } from '../chart.js';

const LISTED = 20;
const picked = { id: '', name: '' }; // the item picker's choice
let asked = 0;
let chart = null; // the chart drawn, and the history it was drawn from

/** Fetches the chosen item's history (on a visit to the tab and after every change). */
export async function loadHistory() {
  const id = picked.id;
  const mine = ++asked;
  ui.errors.history = [];
  if (!id) {
    ui.history = null;
    render();
    return;
  }
  let data = null;
  try {
    data = await api(`/api/history?item=${encodeURIComponent(id)}`);
  } catch (err) {
    ui.errors.history = err.messages;
  }
  if (mine !== asked) return; // a later choice answers instead
  ui.history = data;
  if (data) picked.name = data.name;
  render();
  if (!data) announce(ui.errors.history.join(' '));
}

/** Shows the History tab for one item (the Prices tab links here). */
export function openHistory(id, name) {
  picked.id = id;
  picked.name = name;
  ui.history = null;
  ui.tab = 'history';
  window.history.replaceState(null, '', `${location.pathname}${location.search}#history`);
  render();
  loadHistory();
}

function changes(side, label) {
  const recent = side.points.slice(-LISTED).reverse();
  const rows = recent.map(([at, price]) => html`<tr><td class="date">${timeText(at)}</td><td class="num">${money(price)}</td></tr>`);
  const note = side.total > recent.length ? `The latest ${recent.length} of ${side.total}.` : null;
  return html`<div class="card flush history-list">
    <div class="toolbar"><h3>${label}</h3>${note ? html`<span class="muted">${note}</span>` : nothing}</div>
    ${dataTable({ name: label, head: plainHead(['Set', 'Price']), rows, count: rows.length, columns: 2, empty: 'None recorded.' })}
  </div>`;
}

// The chart is drawn once per history fetched, not on every redraw of the tab.
function chartOf(data) {
  if (!chart || chart.data !== data) {
    const series = [
      { label: 'Buy', cls: 'buy', points: data.buy.points },
      { label: 'Sell', cls: 'sell', points: data.sell.points },
    ];
    chart = { data, svg: series.some((s) => s.points.length) ? priceChart(series, { axis: amount, point: money, day: dayText, time: timeText }) : null };
  }
  return chart.svg || html`<p class="muted">No prices recorded yet.</p>`;
}

export function renderHistory() {
  const data = ui.history;
  const errors = ui.errors.history && ui.errors.history.length ? html`<div class="errors">${ui.errors.history.join(' ')}</div>` : nothing;
  const shown = data && data.item === picked.id
    ? html`<div class="card">
        <div class="history-head">
          <h2 dir="auto">${data.name}</h2>
          <span>Current price <strong>${money(data.price)}</strong></span>
          <span class="muted">Last updated <span class="date">${timeText(data.updated)}</span></span>
          <span class="legend"><span class="key buy">Buy</span><span class="key sell">Sell</span></span>
        </div>
        ${chartOf(data)}
      </div>
      <div class="history-lists">${changes(data.buy, 'Buy prices')}${changes(data.sell, 'Sell prices')}</div>`
    : nothing;
  return html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Price history</h1><p>Every price an item had, with when it was set. Buy is the market price you pay (the Prices tab and imports set it); sell is what you are paid, from imports that carry a sell price.</p></div></div>
    <div class="card"><label class="field grow">Item${itemPicker({ key: 'history:item', label: 'Item to chart', pick: picked, onPick: () => loadHistory() })}</label>${errors}</div>
    ${shown}`;
}
