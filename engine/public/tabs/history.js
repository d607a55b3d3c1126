// Price history: one item's buy and sell prices over time as a chart, with
// when its price last changed and the latest changes as a list.
import { ui, render, h, api, dataTable, money, itemOptions } from '../shared.js';
import { priceChart } from '../chart.js';

const LISTED = 20;

function when(at) {
  return at ? `${at.slice(0, 10)} ${at.slice(11, 16)} UTC` : '—';
}

// Fetches an item's history; it is fetched again when the workspace changed
// since (a price saved or imported elsewhere).
async function load(id) {
  ui.historyItem = id;
  ui.history = null;
  ui.historyView = ui.view;
  ui.errors.history = [];
  ui.historyLoading = Boolean(id);
  render();
  if (!id) return;
  try {
    const data = await api(`/api/history?item=${encodeURIComponent(id)}`);
    if (ui.historyItem === id) ui.history = data;
  } catch (err) {
    ui.errors.history = err.messages;
  } finally {
    ui.historyLoading = false;
  }
  render();
}

/** Shows the History tab for one item (the Prices tab links here). */
export function openHistory(id) {
  ui.tab = 'history';
  window.history.replaceState(null, '', `${location.pathname}${location.search}#history`);
  load(id);
}

function changes(side, label) {
  const recent = side.points.slice(-LISTED).reverse();
  const rows = recent.map(([at, price]) => h('tr', null, h('td', null, when(at)), h('td', { class: 'num' }, money(price))));
  const note = side.total > recent.length ? `The latest ${recent.length} of ${side.total}.` : null;
  return h('div', { class: 'card flush history-list' }, h('div', { class: 'toolbar' }, h('h3', null, label), note ? h('span', { class: 'muted' }, note) : null), dataTable(h('tr', null, h('th', null, 'Set'), h('th', { class: 'num' }, 'Price')), rows, 2, 'None recorded.'));
}

export function renderHistory(panel) {
  const view = ui.view;
  if (ui.historyItem && !view.items.some((item) => item.id === ui.historyItem)) ui.historyItem = '';
  if (ui.historyItem && ui.historyView !== view && !ui.historyLoading) queueMicrotask(() => load(ui.historyItem));
  panel.append(
    h('div', { class: 'panel-head' }, h('div', null, h('h2', null, 'Price history'), h('p', null, 'Every price an item had, with when it was set. Buy is the market price you pay (the Prices tab and imports set it); sell is what you are paid, from imports that carry a sell price.'))),
    h(
      'div',
      { class: 'card' },
      h('label', { class: 'field grow' }, 'Item', h('select', { 'aria-label': 'Item to chart', onchange: (e) => load(e.target.value) }, itemOptions(ui.historyItem, 'Choose an item…'))),
      ui.errors.history && ui.errors.history.length ? h('div', { class: 'errors', role: 'alert' }, ui.errors.history.join(' ')) : null,
    ),
  );
  const data = ui.history;
  if (!data || data.item !== ui.historyItem) return;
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
        h('h3', null, data.name),
        h('span', null, 'Current price ', h('strong', null, money(data.price))),
        h('span', { class: 'muted', 'aria-label': 'Last updated' }, `Last updated ${when(data.updated)}`),
        h('span', { class: 'legend' }, h('span', { class: 'key buy' }, 'Buy'), h('span', { class: 'key sell' }, 'Sell')),
      ),
      any ? priceChart(series, money) : h('p', { class: 'muted' }, 'No prices recorded yet.'),
    ),
    h('div', { class: 'history-lists' }, changes(data.buy, 'Buy prices'), changes(data.sell, 'Sell prices')),
  );
}
