'use strict';
// What the page shows whichever tab is open: counts, one line about the
// crafts, the planned recipes, notices, the reference links, the window's
// status and the change that can be undone. Its size does not grow with the
// catalogue or the log; the tabs fetch their rows.

const fs = require('node:fs');
const path = require('node:path');
const undo = require('../store/undo.cjs');
const { itemMap, isEmptyWorkspace } = require('../rules/document.cjs');
const { craftsLine } = require('../crafts/tables.cjs');
const { siteLinks } = require('../catalogue/hosts.cjs');

// Rewritten by the shell after every page load.
const STATUS_FILE = 'desktop-status.json';

// What the shell last wrote about the window. Shown as information only.
function windowStatus(live, origin) {
  try {
    const file = path.join(live.store.dir, STATUS_FILE);
    if (fs.statSync(file).size > 4096) return null;
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (data && data.event === 'window-loaded' && data.origin === origin && Number.isSafeInteger(data.pid)) {
      return { connected: true, pid: data.pid };
    }
  } catch {
    // missing or being rewritten: nothing to show
  }
  return null;
}

/** The overview of a workspace (the live one, or one a change is about to make live) with a log of `total` trades. */
function overviewOf(live, ws, origin, { total }) {
  const items = itemMap(ws);
  return {
    counts: { items: ws.items.length, recipes: ws.recipes.length, transactions: total },
    crafts: craftsLine(ws),
    plan: { entries: ws.plan.entries.map((e) => ({ ...e, name: items.get(e.recipe).name })) },
    notices: live.noticesAt(total),
    references: siteLinks(live.hosts),
    window: windowStatus(live, origin),
    savedAt: live.savedAt,
    pricing: ws.pricing,
    undo: undo.pending(live.db),
    redo: undo.redoPending(live.db),
    empty: isEmptyWorkspace(ws, total),
  };
}

function overview(live, origin) {
  return live.overviewOf(live.ws, origin, { total: live.txnTotal });
}

/** What the first-run page needs: notices and counts. */
function summary(live) {
  return { notices: live.noticesAt(live.txnTotal), itemCount: live.ws.items.length, transactionCount: live.txnTotal };
}

module.exports = { overviewOf, overview, summary };
