// The page shown while the workspace cannot be opened: Retry asks the engine
// to open it again, and the workspace itself loads once it has. While a
// damaged workspace file is repaired, the page shows how far the repair is,
// offers Cancel, and loads the workspace once the repair has ended; while a
// workspace of an earlier version is updated, which step it is at (it cannot
// be cancelled), and loads it once the update has ended.

const button = document.getElementById('retry');
const reason = document.getElementById('unavailable-reason');
const status = document.getElementById('retry-status');
const work = document.getElementById('repair-work');
const workText = document.getElementById('repair-text');
const workProgress = document.getElementById('repair-progress');
const cancel = document.getElementById('repair-cancel');

const POLL_MS = 500;
const STAGE = {
  'copying-file': (w) => `Copying the damaged file: ${percent(w)}`,
  copying: (w) => `Copying trades: ${percent(w)}`,
  crafts: () => 'Copying what the crafts made and consumed',
  indexing: (w) => `Building the new file’s indexes (${w.done + 1} of ${w.total})`,
  history: () => 'Copying the price history',
  saving: () => 'Saving the repaired file',
  upgrading: (w) => `step ${w.done + 1} of ${w.total}`,
};
// An upgrade's steps differ too much in length (a few ms to most of it) for a bar of steps done.
const MEASURED = new Set(['copying-file', 'copying', 'indexing']);
// The work this page follows: what opens the workspace once it ends.
const OPENING = new Set(['repair', 'upgrade']);
const WAITED = new Set(['repairing', 'upgrading']);
const percent = (w) => `${Math.round((100 * w.done) / Math.max(1, w.total))}%`;

async function retry() {
  const res = await fetch('/api/retry', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  const answer = await res.json();
  return { ok: res.ok, answer };
}

button.addEventListener('click', async () => {
  button.disabled = true;
  status.textContent = 'Trying again…';
  try {
    const { ok, answer } = await retry();
    if (ok) {
      status.textContent = answer.message;
      location.reload();
      return;
    }
    reason.textContent = answer.error;
    status.textContent = WAITED.has(answer.unavailable) ? '' : 'It still cannot be opened.';
    if (WAITED.has(answer.unavailable)) watch();
  } catch {
    status.textContent = 'The engine did not answer. Close Tessarine and start it again.';
  } finally {
    button.disabled = false;
    button.focus();
  }
});

cancel.addEventListener('click', async () => {
  cancel.disabled = true;
  try {
    const res = await fetch('/api/work/cancel', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    const answer = await res.json();
    // The engine says whether the repair stops or has gone past the point where it could.
    status.textContent = answer.cancelled ? 'Cancelling the repair…' : answer.message || 'It can no longer be cancelled.';
  } catch {
    status.textContent = 'The engine did not answer. Close Tessarine and start it again.';
  }
});

function show(running) {
  work.hidden = false;
  button.hidden = true;
  workText.textContent = `${running.running}: ${(STAGE[running.stage] || (() => 'Starting'))(running)}…`;
  if (MEASURED.has(running.stage)) {
    workProgress.max = Math.max(1, running.total);
    workProgress.value = running.done;
  } else {
    workProgress.removeAttribute('value');
    workProgress.removeAttribute('max');
  }
  cancel.hidden = running.cancellable === false;
}

// Follows the repair while it runs; once it has ended the workspace is opened (or the page says why not).
let watching = false;
async function watch() {
  if (watching) return;
  watching = true;
  let seen = false;
  for (;;) {
    let running = null;
    try {
      const res = await fetch('/api/work');
      running = (await res.json()).work;
    } catch {
      status.textContent = 'The engine did not answer. Close Tessarine and start it again.';
      break;
    }
    if (running && OPENING.has(running.kind)) {
      seen = true;
      show(running);
    } else if (seen || !running) {
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
  watching = false;
  work.hidden = true;
  button.hidden = false;
  cancel.disabled = false;
  if (!seen) return;
  try {
    const { ok, answer } = await retry();
    if (ok) {
      location.reload();
      return;
    }
    reason.textContent = answer.error;
    status.textContent = '';
  } catch {
    status.textContent = 'The engine did not answer. Close Tessarine and start it again.';
  }
}

watch();
