// Long work in the engine (a large import or its check, undoing one): the
// engine goes on answering while it runs, so the page does too. A request
// still waiting after a moment makes the bar show how far the work is, with
// a Cancel button that makes the engine roll it back.
import { api } from './page/requests.js';
import { announce } from './page/live.js';
import { count } from './page/format.js';
import { h } from './page/dom.js';

const SHOW_AFTER_MS = 700;
const POLL_MS = 300;

const STAGE = {
  starting: () => 'Starting…',
  checking: () => 'Checking every row…',
  writing: (w) => `Writing ${count(w.done)} of ${count(w.total)} rows`,
  saving: () => 'Saving…',
  undoing: (w) => `Taking out ${count(w.done)} of ${count(w.total)} trades`,
  removing: (w) => `Deleting ${count(w.done)} of ${count(w.total)} trades from the file`,
  redoing: (w) => `Putting back ${count(w.done)} of ${count(w.total)} trades`,
  copying: (w) => `Copying ${count(w.done)} of ${count(w.total)} trades`,
  'backing-up': () => 'Keeping a copy of the workspace as it is…',
  // A JSON restore writes its trades here, and can still be cancelled; a database is put in place whole.
  replacing: (w) => (w.total > 1 ? `Writing ${count(w.done)} of ${count(w.total)} trades into the workspace` : 'Putting the new workspace in place…'),
};
const MEASURED = new Set(['writing', 'undoing', 'removing', 'redoing', 'copying']);
// Stages that are told how far they are only in some work (the bytes of a backup, a JSON restore's trades).
const measured = (work) => MEASURED.has(work.stage) || (['backing-up', 'replacing'].includes(work.stage) && work.total > 1);

let watchers = 0;
let polling = null;
let cancelling = false;

function bar() {
  return document.getElementById('work-bar');
}

async function cancelWork() {
  if (cancelling) return;
  cancelling = true;
  const button = document.getElementById('work-cancel');
  if (button) showCancelling(button);
  try {
    const answer = await api('/api/work/cancel', {});
    // The engine says whether the work will roll back or has gone past the point where it could.
    if (answer.cancelled) announce('Cancelling; nothing of it will be kept.');
    else {
      announce(answer.message || 'It can no longer be cancelled.');
      if (button) button.hidden = true;
    }
  } catch (err) {
    announce(err.message);
  }
}

function showCancelling(button) {
  button.setAttribute('aria-disabled', 'true');
  button.textContent = 'Cancelling…';
}

// The bar's parts: made when work first shows and then updated in place, so the Cancel button
// under the pointer or the keyboard stays the same element while the figures move.
function parts(el) {
  if (!el.firstChild) {
    el.append(
      h('span', { id: 'work-text' }),
      h('progress', { id: 'work-progress', 'aria-labelledby': 'work-text' }),
      h('button', { type: 'button', class: 'button small', id: 'work-cancel', onclick: cancelWork }, 'Cancel'),
    );
  }
  return { text: el.querySelector('#work-text'), progress: el.querySelector('#work-progress'), cancel: el.querySelector('#work-cancel') };
}

function show(work) {
  const el = bar();
  if (!el) return;
  if (!work) {
    el.hidden = true;
    el.replaceChildren();
    cancelling = false;
    return;
  }
  const { text, progress, cancel } = parts(el);
  text.textContent = `${work.running}: ${(STAGE[work.stage] || STAGE.starting)(work)}`;
  if (measured(work)) {
    progress.max = Math.max(1, work.total);
    progress.value = work.done;
  } else {
    // Without a value the bar shows work going on, not how far.
    progress.removeAttribute('value');
    progress.removeAttribute('max');
  }
  // Work that has been answered (an undo deleting what it took out) runs to its end.
  cancel.hidden = work.cancellable === false;
  if (cancelling || work.cancelling) showCancelling(cancel);
  if (el.hidden) {
    el.hidden = false;
    announce(`${work.running}. The other tabs can be read meanwhile.`);
  }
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
  return (answer) => {
    clearTimeout(timer);
    watchers -= 1;
    // An answer given while work goes on (an undo deleting what it took out): polled, and
    // shown if it is still running at the next poll, until it ends.
    if (answer && answer.work) {
      startPolling();
    } else if (watchers === 0 && polling) {
      stopPolling();
    }
  };
}

/** At start: long work that runs already (the page was opened again meanwhile) is shown until it ends. */
export async function followWork() {
  if (await poll()) startPolling();
}
