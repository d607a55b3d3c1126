// The one way the page talks to the engine that served it (same-origin fetch), and the way a
// change is sent: its answer carries the new overview and the open tab fetches its rows again,
// unless the answer carries the rows that changed.
import { ui, render, reloadTab } from './state.js';
import { announce, toast } from './live.js';

export const KEY = new URLSearchParams(location.search).get('key');

// Carries the key along when the page has it, so requests still work if the session cookie
// was not stored.
export function withKey(url) {
  if (!KEY) return url;
  const u = new URL(url, location.origin);
  u.searchParams.set('key', KEY);
  return u.pathname + u.search;
}

// What watches a change while the engine works on it (work.js): called as a change is sent, it
// returns what to call once it is answered (with the answer, when there is one).
let watchChange = () => () => {};
export function setChangeWatcher(watch) {
  watchChange = watch;
}

// body: what a POST sends, as JSON, or a Blob (an import's text) sent as it is, with its type.
// signal: an AbortSignal that cancels the request (a list's fetch that a newer one replaces).
export async function api(path, body, signal) {
  const init = { credentials: 'same-origin', cache: 'no-store', signal };
  if (body !== undefined) {
    const raw = body instanceof Blob;
    init.method = 'POST';
    init.headers = { 'Content-Type': raw ? body.type : 'application/json' };
    init.body = raw ? body : JSON.stringify(body);
  }
  let res;
  const watched = body !== undefined && !path.startsWith('/api/work') ? watchChange() : null;
  try {
    res = await fetch(withKey(path), init);
  } catch {
    if (watched) watched();
    const err = new Error('The engine did not answer. Is Tessarine still running?');
    err.messages = [err.message];
    throw err;
  }
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  } finally {
    if (watched) watched(data);
  }
  if (!res.ok) {
    const message = (data && data.error) || `The engine answered with status ${res.status}.`;
    const err = new Error(message);
    err.messages = (data && data.errors) || [message];
    throw err;
  }
  return data;
}

/**
 * Sends a change. Resolves to the answer, or false when the change was refused (the reasons are
 * kept under `form`, shown with it and announced).
 * quiet: no toast for a change seen in place (a plan line); it is still said, unless the caller
 * says it itself (announced: false).
 * shown(answer): puts what the answer carries into the page's state and says whether the open tab
 * then shows all it needs (its changed rows taken from the answer); if not, or without it, the
 * tab fetches its rows again.
 */
export async function change(form, path, body, { quiet = false, announced = true, shown = null } = {}) {
  try {
    const result = await api(path, body);
    ui.errors[form] = [];
    ui.overview = result.overview;
    ui.undoOutcome = null;
    if (result.message && !quiet) toast(result.message, { quiet: !announced });
    else if (result.message && announced) announce(result.message);
    if (shown && shown(result)) render();
    else await reloadTab();
    return result;
  } catch (err) {
    ui.errors[form] = err.messages;
    render();
    announce(err.messages.join(' '));
    return false;
  }
}
