// Tessarine workspace page, the entry module: it draws the frame around the tabs, switches
// between them and wires the page-wide controls. Each tab's own code lives in tabs/; what they
// share is in page/, one module a concern. It talks only to the engine that served it
// (same-origin fetch). Each tab is a template drawn into its panel by lit-html, so a redraw
// touches only what changed; only the open tab's panel holds anything.
import { html, render as draw, nothing } from './page/lit.js';
import './page/prefs.js'; // applies the theme and the locale before anything is drawn
import { TABS, ui, setRenderer, setReloader } from './page/state.js';
import { setChangeWatcher, withKey, api } from './page/requests.js';
import { toast, announce } from './page/live.js';
import { timeText } from './page/format.js';
import { h } from './page/dom.js';
import { keepFocus, focusAfterRender, markRows } from './page/focus.js';
import { watchScrollers } from './page/tables.js';
import { wireKeys } from './page/keys.js';
import { renderCrafts, loadCrafts } from './tabs/crafts.js';
import { renderPlan, loadPlan } from './tabs/plan.js';
import { renderTransactions, loadTransactions } from './tabs/transactions.js';
import { renderReturns, loadReturns } from './tabs/returns.js';
import { renderPrices, loadPrices } from './tabs/prices.js';
import { renderHistory, loadHistory } from './tabs/history.js';
import { renderImport } from './tabs/import.js';
import { renderSettings, loadSettings } from './tabs/settings.js';
import { renderUndo, step, canStep } from './undo.js';
import { setUpExports } from './export-form.js';
import { watchRequest, followWork } from './work.js';

// The desktop shell calls toast("CSV saved to ...") as a global after it has
// saved an export.
globalThis.toast = toast;

const RENDERERS = {
  crafts: renderCrafts,
  plan: renderPlan,
  transactions: renderTransactions,
  returns: renderReturns,
  prices: renderPrices,
  history: renderHistory,
  import: renderImport,
  settings: renderSettings,
};
// How each tab fetches what it shows.
const LOADERS = {
  crafts: loadCrafts,
  plan: loadPlan,
  transactions: loadTransactions,
  returns: loadReturns,
  prices: loadPrices,
  history: loadHistory,
  import: async () => render(),
  settings: loadSettings,
};

// The open tab shows what the engine holds now: it fetches its page on
// every visit and after every change.
function reloadTab() {
  return LOADERS[ui.tab]();
}

// Notices dismissed on this page: not shown again while the engine still gives them.
const dismissed = new Set();

function noticeBody(notice) {
  const action = notice.action && h('a', { class: 'button small', href: notice.action.href }, notice.action.label);
  return h('div', null, h('strong', null, notice.title), ` ${notice.text}`, ...(action ? [' ', action] : []));
}

// A notice's text as its body reads.
const noticeText = (notice) => `${notice.title} ${notice.text}${notice.action ? ` ${notice.action.label}` : ''}`;

// The overview's notices, in its order. The page came with those of its load; a change can
// bring one (the log nearing its limit), change its text (the trades left) or take it away.
// A notice that appears is said at once (role alert); one whose text changes is updated
// without being said again on every change.
function renderNotices(notices) {
  const box = document.getElementById('notices');
  for (const id of dismissed) if (!notices.some((n) => n.id === id)) dismissed.delete(id);
  const wanted = notices.filter((n) => !dismissed.has(n.id));
  const shown = [...box.querySelectorAll('.notice')];
  const same = shown.length === wanted.length && shown.every((el, i) => el.dataset.notice === wanted[i].id);
  if (same) {
    wanted.forEach((notice, i) => {
      const body = shown[i].firstElementChild;
      if (body.textContent === noticeText(notice)) return;
      shown[i].removeAttribute('role');
      body.replaceWith(noticeBody(notice));
    });
    return;
  }
  const byId = new Map(shown.map((el) => [el.dataset.notice, el]));
  box.replaceChildren(
    ...wanted.map((notice) => {
      const el = byId.get(notice.id);
      if (el && el.firstElementChild.textContent === noticeText(notice)) return el;
      return h(
        'div',
        { class: `notice notice-${notice.level}`, role: el ? null : 'alert', 'data-notice': notice.id },
        noticeBody(notice),
        h('button', { type: 'button', class: 'notice-close', 'data-dismiss': true, 'aria-label': 'Dismiss' }, 'Dismiss'),
      );
    }),
  );
}

function renderFrame() {
  const view = ui.overview;
  renderNotices(view.notices);
  for (const tab of TABS) {
    const selected = tab === ui.tab;
    const button = document.getElementById(`tab-${tab}`);
    button.setAttribute('aria-selected', String(selected));
    // One stop in the tab order for the tab list: the open tab; the arrow keys reach the others.
    button.tabIndex = selected ? 0 : -1;
    document.getElementById(`panel-${tab}`).hidden = !selected;
  }
  const refs = { database: 'ref-database', auction: 'ref-auction', market: 'ref-market' };
  for (const [key, id] of Object.entries(refs)) document.getElementById(id).href = view.references[key];
  const windowStatus = document.getElementById('window-status');
  windowStatus.textContent = view.window ? 'Window connected' : '';
  windowStatus.className = view.window ? 'dot' : '';
  renderUndo(document.getElementById('undo-bar'));
  // A workspace never changed has nothing to say about saving.
  document.getElementById('saved-status').textContent = view.savedAt ? `Saved ${timeText(view.savedAt)}` : '';
  document.getElementById('skip-link').href = `#panel-${ui.tab}`;
}

let drawnTab = null;
const drawnPanels = new WeakSet();

// Before a panel is first drawn by a template: out goes the "Loading" line the page came with.
function firstDraw(panel) {
  if (drawnPanels.has(panel)) return;
  panel.replaceChildren();
  drawnPanels.add(panel);
}

function render() {
  if (!ui.overview) return;
  const panel = document.getElementById(`panel-${ui.tab}`);
  const putBack = keepFocus(panel);
  if (drawnTab !== ui.tab) {
    // The tab left is taken out of the document; the one opened is drawn afresh.
    if (drawnTab) draw(nothing, document.getElementById(`panel-${drawnTab}`));
    firstDraw(panel);
    drawnTab = ui.tab;
  }
  renderFrame();
  draw(RENDERERS[ui.tab](), panel);
  markRows(panel);
  watchScrollers(panel);
  putBack();
}

async function refresh() {
  try {
    ui.overview = await api('/api/workspace');
    render();
    await reloadTab();
  } catch (err) {
    const panel = document.getElementById(`panel-${ui.tab}`);
    firstDraw(panel);
    draw(html`<div class="errors">${err.message}</div>`, panel);
    drawnTab = null;
    announce(err.message);
  }
}

function selectTab(tab) {
  ui.tab = tab;
  history.replaceState(null, '', `${location.pathname}${location.search}#${tab}`);
  render();
  reloadTab();
}

function leaveSetup() {
  const setup = document.getElementById('setup');
  if (setup) setup.remove();
  document.body.classList.remove('setup-mode');
  const params = new URLSearchParams(location.search);
  params.delete('setup');
  const query = params.toString();
  history.replaceState(null, '', `${location.pathname}${query ? `?${query}` : ''}#${ui.tab}`);
  render();
}

function wire() {
  for (const tab of TABS) document.getElementById(`tab-${tab}`).addEventListener('click', () => selectTab(tab));
  document.querySelector('.tabs').addEventListener('keydown', (e) => {
    const i = TABS.indexOf(ui.tab);
    const moves = { ArrowRight: i + 1, ArrowLeft: i + TABS.length - 1, Home: 0, End: TABS.length - 1 };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const next = TABS[moves[e.key] % TABS.length];
    selectTab(next);
    document.getElementById(`tab-${next}`).focus();
  });
  setUpExports(document.querySelector('.exports'));
  // The skip link goes past the header to the open tab's heading.
  document.getElementById('skip-link').addEventListener('click', (e) => {
    e.preventDefault();
    const heading = document.querySelector('#setup h1') || document.querySelector(`#panel-${ui.tab} h1`);
    if (!heading) return;
    heading.tabIndex = -1;
    heading.focus();
  });
  document.getElementById('notices').addEventListener('click', (e) => {
    const button = e.target.closest('[data-dismiss]');
    if (!button) return;
    const notice = button.closest('.notice');
    dismissed.add(notice.dataset.notice);
    notice.remove();
    // The focus goes on to the next notice, else to the open tab's heading.
    const next = document.querySelector('#notices [data-dismiss]') || document.querySelector(`#panel-${ui.tab} h1`);
    if (next) next.focus();
  });
  const setup = document.getElementById('setup');
  if (setup) {
    // The first-run view stands in for the workspace, which is hidden meanwhile.
    setup.setAttribute('role', 'main');
    setup.addEventListener('click', async (e) => {
      const skip = e.target.closest('[data-skip-setup]');
      if (skip) {
        e.preventDefault();
        focusAfterRender('heading');
        leaveSetup();
        return;
      }
      const button = e.target.closest('[data-setup]');
      if (!button) return;
      const errorLine = document.getElementById('setup-error');
      focusAfterRender('heading');
      try {
        const result = await api('/api/setup', { start: button.dataset.setup });
        ui.overview = result.overview;
        ui.tab = button.dataset.setup === 'empty' ? 'prices' : 'crafts';
        leaveSetup();
        reloadTab();
        toast(result.message);
      } catch (err) {
        errorLine.textContent = err.message;
        errorLine.hidden = false;
        announce(err.message);
      }
    });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refresh();
  });
}

wireKeys({
  selectTab: (tab) => {
    selectTab(tab);
    document.getElementById(`tab-${tab}`).focus();
  },
  newTrade: () => {
    focusAfterRender('trade:date');
    if (ui.tab === 'transactions') render();
    else selectTab('transactions');
  },
  undo: () => {
    if (!canStep('undo')) return false;
    step('undo');
    return true;
  },
  redo: () => {
    if (!canStep('redo')) return false;
    step('redo');
    return true;
  },
});
setRenderer(render);
setReloader(reloadTab);
setChangeWatcher(watchRequest);
wire();
refresh();
followWork();
