// Long work in the engine (a large import or its check, undoing one): the
// engine goes on answering while it runs, so the page does too. A request
// still waiting after a moment makes the bar show how far the work is, with
// a Cancel button that makes the engine roll it back.
import { api, announce, count, h } from './shared.js';

const SHOW_AFTER_MS = 700;
const POLL_MS = 300;

const STAGE = {
  starting: () => 'Starting…',
  checking: () => 'Checking every row…',
  writing: (w) => `Writing ${count(w.done)} of ${count(w.total)} rows`,
  saving: () => 'Saving…',
  undoing: (w) => `Taking out ${count(w.done)} of ${count(w.total)} trades`,
  copying: (w) => `Copying ${count(w.done)} of ${count(w.total)} trades`,
  'backing-up': () => 'Keeping a copy of the workspace as it is…',
  replacing: () => 'Putting the new workspace in place…',
};
const MEASURED = new Set(['writing', 'undoing', 'copying']);

let watchers = 0;
let polling = null;

function bar() {
  return document.getElementById('work-bar');
}

function show(work) {
  const el = bar();
  if (!el) return;
  if (!work) {
    el.hidden = true;
    el.replaceChildren();
    return;
  }
  const text = `${work.running}: ${(STAGE[work.stage] || STAGE.starting)(work)}`;
  const progress = h('progress', { id: 'work-progress', 'aria-labelledby': 'work-text', max: MEASURED.has(work.stage) ? Math.max(1, work.total) : null });
  if (MEASURED.has(work.stage)) progress.value = work.done;
  const wasFocused = el.contains(document.activeElement);
  const cancel = h(
    'button',
    {
      type: 'button',
      class: 'button small',
      id: 'work-cancel',
      'aria-disabled': work.cancelling ? 'true' : null,
      onclick: async () => {
        if (work.cancelling) return;
        work.cancelling = true;
        cancel.setAttribute('aria-disabled', 'true');
        cancel.textContent = 'Cancelling…';
        try {
          await api('/api/work/cancel', {});
          announce('Cancelling; nothing of it will be kept.');
        } catch (err) {
          announce(err.message);
        }
      },
    },
    work.cancelling ? 'Cancelling…' : 'Cancel',
  );
  el.replaceChildren(h('span', { id: 'work-text' }, text), progress, cancel);
  if (el.hidden) {
    el.hidden = false;
    announce(`${work.running}. The other tabs can be read meanwhile.`);
  }
  if (wasFocused) cancel.focus();
}

async function poll() {
  try {
    const { work } = await api('/api/work');
    show(work);
    return work;
  } catch {
    return null;
  }
}

// Polls while any watched request waits, and once more after the last has ended.
function startPolling() {
  if (polling) return;
  polling = setInterval(async () => {
    if (!(await poll()) && watchers === 0) stopPolling();
  }, POLL_MS);
}

function stopPolling() {
  clearInterval(polling);
  polling = null;
  show(null);
}

/** Watches one request (api() calls it for every change it sends); returns what ends the watch. */
export function watchRequest() {
  watchers += 1;
  const timer = setTimeout(() => {
    poll();
    startPolling();
  }, SHOW_AFTER_MS);
  return () => {
    clearTimeout(timer);
    watchers -= 1;
    if (watchers === 0 && polling) stopPolling();
  };
}

/** At start: long work that runs already (the page was opened again meanwhile) is shown until it ends. */
export async function followWork() {
  if (await poll()) startPolling();
}
