// Price history: one item's buy and sell prices over time as a chart, with
// when its price last changed and the latest changes as a list.
import { ui, render, h, api, announce, dataTable, money, amount, dayText, timeText, itemPicker } from '../shared.js';
import { priceChart } from '../chart.js';

const LISTED = 20;
const picked = { id: '', name: '' }; // the item picker's choice
let asked = 0;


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
  const rows = recent.map(([at, price]) => h('tr', null, h('td', { class: 'date' }, timeText(at)), h('td', { class: 'num' }, money(price))));
  const note = side.total > recent.length ? `The latest ${recent.length} of ${side.total}.` : null;
  return h('div', { class: 'card flush history-list' }, h('div', { class: 'toolbar' }, h('h3', null, label), note ? h('span', { class: 'muted' }, note) : null), dataTable(h('tr', null, h('th', null, 'Set'), h('th', { class: 'num' }, 'Price')), rows, 2, 'None recorded.'));
}

export function renderHistory(panel) {
  panel.append(
    h('div', { class: 'panel-head' }, h('div', null, h('h1', null, 'Price history'), h('p', null, 'Every price an item had, with when it was set. Buy is the market price you pay (the Prices tab and imports set it); sell is what you are paid, from imports that carry a sell price.'))),
    h(
      'div',
      { class: 'card' },
      h('label', { class: 'field grow' }, 'Item', itemPicker({ label: 'Item to chart', pick: picked, onPick: () => loadHistory() })),
      ui.errors.history && ui.errors.history.length ? h('div', { class: 'errors' }, ui.errors.history.join(' ')) : null,
    ),
  );
  const data = ui.history;
  if (!data || data.item !== picked.id) return;
  const series = [
    { label: 'Buy', cls: 'buy', points: data.buy.points },
    { label: 'Sell', cls: 'sell', points: data.sell.points },
  ];
  const any = series.some((s) => s.points.length);
  panel.append(
    h(
      'div',
      { class: 'card' },
      h(
        'div',
        { class: 'history-head' },
        h('h2', null, data.name),
        h('span', null, 'Current price ', h('strong', null, money(data.price))),
        h('span', { class: 'muted' }, 'Last updated ', h('span', { class: 'date' }, timeText(data.updated))),
        h('span', { class: 'legend' }, h('span', { class: 'key buy' }, 'Buy'), h('span', { class: 'key sell' }, 'Sell')),
      ),
      any ? priceChart(series, { axis: amount, point: money, day: dayText, time: timeText }) : h('p', { class: 'muted' }, 'No prices recorded yet.'),
    ),
    h('div', { class: 'history-lists' }, changes(data.buy, 'Buy prices'), changes(data.sell, 'Sell prices')),
  );
}
