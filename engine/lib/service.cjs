'use strict';
// Owns the live workspace: loads it at start, applies changes (a change is
// saved before it becomes current, so a failed save changes nothing), and
// builds what the page shows.

const fs = require('node:fs');
const path = require('node:path');
const workspace = require('./workspace.cjs');
const { sampleWorkspace } = require('./sample.cjs');
const { itemKinds, profitability, shoppingList, returns } = require('./calc.cjs');
const { itemLinks, siteLinks } = require('./hosts.cjs');
const { exportCsv } = require('./exports.cjs');
const { ValidationError } = require('./validate.cjs');

const STATUS_FILE = 'desktop-status.json';

class SaveError extends Error {
  constructor(cause) {
    super(`The workspace could not be saved (${cause.message}). Nothing was changed.`);
    this.status = 500;
  }
}

const CHANGES = {
  prices: workspace.setPrices,
  'items/add': workspace.addItem,
  'items/remove': workspace.removeItem,
  'recipes/add': workspace.addRecipe,
  'recipes/remove': workspace.removeRecipe,
  plan: workspace.setPlan,
  holdings: workspace.setHoldings,
  'transactions/add': workspace.addTransaction,
  'transactions/remove': workspace.removeTransaction,
};

class WorkspaceService {
  constructor({ store, hosts, log = () => {} }) {
    this.store = store;
    this.hosts = hosts;
    this.log = log;
    this.ws = null;
    this.notices = [];
  }

  start() {
    const loaded = this.store.load();
    if (loaded.firstRun) this.log('no saved workspace yet; starting from the sample catalogue');
    this.ws = loaded.workspace || sampleWorkspace();
    if (loaded.setAside) {
      this.notices.push({
        id: 'workspace-set-aside',
        level: 'warning',
        title: 'Your saved workspace could not be read.',
        text:
          `Reason: ${loaded.setAside.reason}. It has been kept unchanged as state/${loaded.setAside.name} ` +
          'and the sample catalogue was loaded instead. Nothing was deleted.',
      });
    }
  }

  has(changeName) {
    return Object.hasOwn(CHANGES, changeName);
  }

  commit(next) {
    try {
      this.store.save(next);
    } catch (err) {
      this.log(`save failed: ${err.message}`);
      throw new SaveError(err);
    }
    this.ws = next;
  }

  /** Runs a named change; returns { message, ...extra } or throws. */
  apply(changeName, input) {
    const result = CHANGES[changeName](this.ws, input);
    this.commit(result.workspace);
    const { workspace: _ignored, ...rest } = result;
    return rest;
  }

  /** True when the workspace holds anything besides the untouched sample. */
  hasOwnData() {
    return !workspace.isEmptyWorkspace(this.ws) && JSON.stringify(this.ws) !== JSON.stringify(sampleWorkspace());
  }

  /** First-run choice: "sample" or "empty". A workspace with the user's own
   *  data in it is copied to a backup file before it is replaced. */
  setup(input) {
    const choice = input && input.start;
    if (choice !== 'sample' && choice !== 'empty') {
      throw new ValidationError('Choose "sample" or "empty" to start with.');
    }
    const next = choice === 'sample' ? sampleWorkspace() : workspace.emptyWorkspace();
    let backup = null;
    if (this.hasOwnData()) {
      try {
        backup = this.store.backup(this.ws);
      } catch (err) {
        this.log(`backup failed: ${err.message}`);
        throw new SaveError(err);
      }
    }
    this.commit(next);
    const start = choice === 'sample' ? 'Started with the sample catalogue.' : 'Started with an empty workspace.';
    return { message: backup ? `${start} Your previous workspace was kept as state/${backup}.` : start, backup };
  }

  saveNow() {
    this.store.save(this.ws);
  }

  exportCsv(kind) {
    return exportCsv(this.ws, kind);
  }

  // What the shell last wrote about the window. Shown as information only.
  windowStatus(origin) {
    try {
      const file = path.join(this.store.dir, STATUS_FILE);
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

  view(origin) {
    const ws = this.ws;
    const kinds = itemKinds(ws);
    const items = ws.items
      .map((item) => ({ ...item, kind: kinds.get(item.id), links: itemLinks(this.hosts, item) }))
      .sort((a, b) => a.name.localeCompare(b.name, 'en'));
    const names = new Map(ws.items.map((item) => [item.id, item.name]));
    const transactions = [...ws.transactions]
      .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : b.id - a.id))
      .map((t) => ({ ...t, name: names.get(t.item) }));
    return {
      items,
      recipes: ws.recipes,
      plan: ws.plan,
      holdings: ws.holdings,
      transactions,
      crafts: profitability(ws),
      shopping: shoppingList(ws),
      returns: returns(ws),
      notices: this.notices,
      references: siteLinks(this.hosts),
      window: this.windowStatus(origin),
      savedAt: this.store.savedAt,
      empty: workspace.isEmptyWorkspace(ws),
    };
  }
}

module.exports = { WorkspaceService, SaveError };
