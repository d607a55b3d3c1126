'use strict';
// How full the log is: a trade that would take it past its limit is refused,
// and from NEARLY_FULL of the limit on, every answer's overview carries a
// notice saying how many trades are left and what can be done about it.

const { ValidationError, plainNumber } = require('../rules/validate.cjs');

// The share of the limit from which the page warns.
const NEARLY_FULL = 0.95;

// What the user can do about a full log, in this app as it is.
const ADVICE =
  'To keep a copy of every trade, use Export CSV → Transactions. Then delete trades you no longer need on the ' +
  'Transactions tab, or start a new workspace (Start a new workspace, below, then choose an empty workspace: items, ' +
  'recipes and trades start again empty). The workspace as it is now is kept whole as a backup, listed under ' +
  'Settings, from which it can be restored with every trade and its returns.';
// The first-run choice, in the window (the page's session cookie lets the link in).
const ACTION = { label: 'Start a new workspace…', href: '?setup=1' };

const trades = (n) => `${plainNumber(n)} trade${n === 1 ? '' : 's'}`;

/** The notice for a log of `total` trades under `limit`, or null while it has room. */
function logRoomNotice(total, limit) {
  if (total < Math.ceil(limit * NEARLY_FULL)) return null;
  const left = Math.max(0, limit - total);
  if (left === 0) {
    return {
      id: 'log-full',
      level: 'warning',
      title: 'The transaction log is full.',
      text: `It holds ${trades(total)}, its limit: no trade can be added or imported. ${ADVICE}`,
      action: ACTION,
    };
  }
  return {
    id: 'log-nearly-full',
    level: 'warning',
    title: 'The transaction log is nearly full.',
    text: `It holds ${trades(total)} of its limit of ${plainNumber(limit)}: ${trades(left)} more can be added. ${ADVICE}`,
    action: ACTION,
  };
}

/** Why `adding` trades do not fit in a log of `total` under `limit`, or null when they do. */
function roomProblem(total, adding, limit) {
  if (total + adding <= limit) return null;
  if (adding === 1 || total >= limit) return `The log is full: it holds ${trades(total)}, its limit. ${ADVICE}`;
  return (
    `The log holds ${trades(total)}; these ${plainNumber(adding)} would take it past its limit of ${plainNumber(limit)} ` +
    `(${trades(limit - total)} can still be added).`
  );
}

/** Throws when a log of `total` trades has no room for `adding` more. */
function checkRoom(total, adding, limit) {
  const problem = roomProblem(total, adding, limit);
  if (problem) throw new ValidationError(problem);
}

module.exports = { NEARLY_FULL, logRoomNotice, checkRoom, roomProblem };
