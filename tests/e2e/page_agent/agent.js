// Test-only page agent: loaded by the copied index.html of a test's app
// folder (never by the app), it answers the test's commands through the
// engine wrapper: what has focus, what the live region said, axe-core's
// findings, the layout, what the page showed over time. It reads the page; it changes nothing but the
// preferences and zoom a command asks for.

const announcements = [];
// Faults of the page's own scripts, for the test to see.
const faults = [];
addEventListener('error', (e) => {
  // The browser's note that a resize observer's notifications waited for the next frame, which a
  // zoom or a new window size can cause in one frame: no script failed and nothing was lost.
  if (/^ResizeObserver loop/.test(e.message)) return;
  faults.push(`${e.message} at ${e.filename}:${e.lineno}`);
});
addEventListener('unhandledrejection', (e) => faults.push(`unhandled: ${(e.reason && e.reason.stack) || e.reason}`));
function watchAnnouncer() {
  const el = document.getElementById('announcer');
  if (!el) return;
  new MutationObserver(() => {
    const text = el.textContent.trim();
    if (text) announcements.push(text);
  }).observe(el, { childList: true, characterData: true, subtree: true });
}
watchAnnouncer();

function accessibleName(el) {
  const labelled = el.getAttribute('aria-labelledby');
  if (labelled) return labelled.split(/\s+/).map((id) => document.getElementById(id)?.textContent.trim() || '').join(' ');
  if (el.getAttribute('aria-label')) return el.getAttribute('aria-label');
  if (el.labels && el.labels.length) {
    const label = el.labels[0];
    const own = [...label.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(' ');
    return own.trim();
  }
  return (el.textContent || '').trim().replace(/\s+/g, ' ');
}

function focused() {
  const el = document.activeElement;
  if (!el || el === document.body) return { tag: 'body' };
  const style = getComputedStyle(el);
  return {
    tag: el.tagName.toLowerCase(),
    role: el.getAttribute('role'),
    type: el.getAttribute('type'),
    key: el.dataset.key || null,
    id: el.id || null,
    name: accessibleName(el),
    text: (el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 120),
    value: 'value' in el ? el.value : null,
    selection: typeof el.selectionStart === 'number' ? [el.selectionStart, el.selectionEnd] : null,
    panel: el.closest('[role=tabpanel]')?.id || null,
    row: el.closest('[data-row]')?.dataset.row || null,
    tabindex: el.getAttribute('tabindex'),
    outline: { style: style.outlineStyle, width: parseFloat(style.outlineWidth) || 0, color: style.outlineColor },
  };
}

let axeLoaded = null;
function loadAxe() {
  if (!axeLoaded) {
    axeLoaded = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = '/__agent/axe.min.js';
      script.onload = () => resolve(globalThis.axe);
      script.onerror = () => reject(new Error('axe-core did not load'));
      document.head.append(script);
    });
  }
  return axeLoaded;
}

async function runAxe() {
  const axe = await loadAxe();
  const result = await axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    resultTypes: ['violations'],
  });
  return {
    version: axe.version,
    passes: result.passes.length,
    violations: result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.slice(0, 5).map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
    })),
  };
}

// Whether the text of el is laid out on more than one line.
function wraps(el) {
  const range = document.createRange();
  range.selectNodeContents(el);
  const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
  return tops.size > 1;
}

function layout() {
  const header = document.querySelector('.topbar');
  const box = header.getBoundingClientRect();
  const wrapped = [...document.querySelectorAll('td.date, td.num, .stat-value, #saved-status')]
    .filter((el) => !el.closest('[hidden]') && el.textContent.trim() && wraps(el))
    .map((el) => el.textContent.trim());
  const wraps2 = [...document.querySelectorAll('.table-wrap')].filter((el) => !el.closest('[hidden]'));
  return {
    innerWidth,
    innerHeight,
    zoom: parseFloat(document.documentElement.style.zoom || '1'),
    header: { height: box.height, position: getComputedStyle(header).position },
    // How far the page itself scrolls sideways: measured by trying (scrollWidth counts zoom its own way).
    sideways: (() => {
      const [x, y] = [scrollX, scrollY];
      scrollTo(1e6, y);
      const reach = scrollX;
      scrollTo(x, y);
      return reach;
    })(),
    wrapped,
    tables: wraps2.map((el) => ({ scrollWidth: el.scrollWidth, clientWidth: el.clientWidth, cardWidth: el.parentElement.getBoundingClientRect().width })),
  };
}

// What the page showed over time, sampled every 50 ms from watch() until watched(): the work bar
// (its text, progress and whether it offers Cancel), the open tab and the rows the log's table holds.
const samples = [];
let sampling = null;
function sample(started) {
  const bar = document.getElementById('work-bar');
  const progress = bar && bar.querySelector('progress');
  samples.push({
    ms: Math.round(performance.now() - started),
    bar: bar && !bar.hidden ? bar.textContent.trim().replace(/\s+/g, ' ') : null,
    cancel: Boolean(bar && !bar.hidden && bar.querySelector('#work-cancel:not([hidden])')),
    done: progress && progress.hasAttribute('value') ? progress.value : null,
    max: progress && progress.hasAttribute('max') ? progress.max : null,
    tab: document.querySelector('[role=tab][aria-selected=true]')?.dataset.tab || null,
    logRows: document.querySelector('#panel-transactions:not([hidden]) h1') ? document.querySelectorAll('#panel-transactions tbody tr[data-row]').length : 0,
  });
}

const OPS = {
  watch: () => {
    clearInterval(sampling);
    samples.length = 0;
    const started = performance.now();
    sampling = setInterval(() => sample(started), 50);
    return true;
  },
  watched: () => {
    clearInterval(sampling);
    sampling = null;
    return samples.splice(0);
  },
  focused,
  announced: () => announcements.splice(0),
  faults: () => faults.slice(),
  axe: runAxe,
  layout,
  theme: () => ({ theme: document.documentElement.dataset.theme, lang: document.documentElement.lang, navigator: navigator.language, prefersLight: matchMedia('(prefers-color-scheme: light)').matches }),
  // The shell offers no zoom control on Linux: CSS zoom on the root lays the
  // page out as page zoom does (media queries aside, which the page avoids for this).
  zoom: (factor) => {
    document.documentElement.style.zoom = String(factor);
    return layout();
  },
  prefs: async (changes) => {
    const [preferences, state] = await Promise.all([import('/page/prefs.js'), import('/page/state.js')]);
    preferences.savePrefs(changes);
    state.render();
    return { ...preferences.prefs };
  },
  // For the axe case only, which sets states up quickly; the keyboard case uses keys.
  click: (selector) => {
    const el = document.querySelector(selector);
    if (!el) throw new Error(`nothing matches ${selector}`);
    el.click();
    return true;
  },
  fill: (selector, value) => {
    const el = document.querySelector(selector);
    if (!el) throw new Error(`nothing matches ${selector}`);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  },
  // A file chosen in a file input, as the file dialog would give it.
  chooseFile: (selector, name, text) => {
    const input = document.querySelector(selector);
    if (!input) throw new Error(`nothing matches ${selector}`);
    const chosen = new DataTransfer();
    chosen.items.add(new File([text], name, { type: 'text/csv' }));
    input.files = chosen.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
    return input.files.length;
  },
  // The open panel has drawn what it fetched: its heading, and no line saying it is still reading.
  settled: async () => {
    // Two frames: what is measured after layout (a table that scrolls) has been marked.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const panel = document.querySelector('[role=tabpanel]:not([hidden])');
    if (!panel || !panel.querySelector('h1')) return false;
    return !/Loading|Working out|Reading the|Valuing what/.test(panel.textContent);
  },
  // What spills sideways out of its box without scrolling there itself (outside the tables that
  // scroll in their cards), for a failure's message.
  overflowing: () =>
    [...document.querySelectorAll('html, body, body *')]
      .filter((el) => !el.closest('[hidden], .table-wrap, .visually-hidden') && getComputedStyle(el).overflowX === 'visible' && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0)
      .slice(-8)
      .map((el) => `${el.tagName.toLowerCase()}.${el.className} ${el.scrollWidth}>${el.clientWidth}`),
  values: (selector) => [...document.querySelectorAll(selector)].map((el) => el.value),
  text: (selector) => [...document.querySelectorAll(selector)].filter((el) => !el.closest('[hidden]')).map((el) => el.textContent.trim().replace(/\s+/g, ' ')),
  tabStops: (selector) => {
    const root = document.querySelector(selector);
    return [...root.querySelectorAll('a[href], button, input, select, textarea, summary, [tabindex]')].filter((el) => !el.disabled && el.tabIndex >= 0 && !el.closest('[hidden]')).length;
  },
};

async function serve() {
  for (;;) {
    let command = null;
    try {
      const res = await fetch('/__agent/next', { cache: 'no-store' });
      if (res.status === 200) command = await res.json();
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    if (!command) continue;
    let result;
    try {
      result = { ok: true, value: await OPS[command.op](...command.args) };
    } catch (err) {
      result = { ok: false, error: String((err && err.stack) || err) };
    }
    try {
      await fetch('/__agent/answer', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id: command.id, result }) });
    } catch {
      // the test gives up on its own timeout
    }
  }
}
serve();
