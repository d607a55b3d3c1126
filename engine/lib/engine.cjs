'use strict';
// The engine put together: the live workspace with every domain's
// operations and named changes, and the routes they answer. Nothing else
// knows the whole list of domains.

const { LiveWorkspace, SaveError } = require('./workspace/live.cjs');
const { Router } = require('./http/router.cjs');
const undo = require('./store/undo.cjs');
const { ValidationError } = require('./rules/validate.cjs');

// Undoing more trades than this runs as long work, in a worker (workspace/long-work.cjs).
const LARGE_UNDO_TRADES = 5000;

const DOMAINS = [
  require('./overview/index.cjs'),
  require('./catalogue/index.cjs'),
  require('./crafts/index.cjs'),
  require('./plan/index.cjs'),
  require('./log/index.cjs'),
  require('./returns/index.cjs'),
  require('./imports/index.cjs'),
  require('./exports/index.cjs'),
  require('./backups/index.cjs'),
];

// The operations every domain adds, as methods: service.itemsPage(params)
// runs the catalogue's itemsPage(service, params).
const OPERATIONS = new Map();
for (const domain of DOMAINS) {
  for (const [name, operation] of Object.entries(domain.operations)) {
    if (OPERATIONS.has(name) || name in LiveWorkspace.prototype) throw new Error(`two domains name an operation ${name}`);
    OPERATIONS.set(name, operation);
  }
}

// The change an undo goes back to ({ "to": <change id> }), or undefined for the newest one.
function undoPoint(input) {
  if (input === null || input === undefined || typeof input !== 'object' || input.to === undefined) return undefined;
  if (!Number.isSafeInteger(input.to) || input.to < 0) {
    throw new ValidationError('"to" must be the id of a change in the journal (GET /api/changes lists them).');
  }
  return input.to;
}

class WorkspaceService extends LiveWorkspace {
  constructor(options) {
    super({ workerFile: require.resolve('./engine-worker.cjs'), ...options });
    for (const domain of DOMAINS) {
      for (const [name, change] of Object.entries(domain.changes)) this.namedChanges.set(name, change);
    }
    // { to: <change id> } undoes every change after that one, in one step.
    this.namedChanges.set('undo', (live, input, origin) => {
      const to = undoPoint(input);
      const large = undo.pendingTrades(live.db, false, to) > LARGE_UNDO_TRADES;
      if (to !== undefined) return large ? live.inBackground('undo', 'undoTo', { to }, origin) : live.undo(origin, {}, to);
      return large ? live.inBackground('undo', 'undo', input, origin) : live.undo(origin);
    });
    this.namedChanges.set('redo', (live, input, origin) =>
      undo.pendingTrades(live.db, true) > LARGE_UNDO_TRADES ? live.inBackground('redo', 'redo', input, origin) : live.redo(origin),
    );
  }
}
for (const [name, operation] of OPERATIONS) {
  Object.defineProperty(WorkspaceService.prototype, name, {
    value(...args) {
      return operation(this, ...args);
    },
    writable: true,
    configurable: true,
  });
}

/** Every route of the engine, answered by this service. */
function routesOf(service) {
  const router = new Router();
  for (const domain of DOMAINS) domain.routes(router, service);
  for (const change of service.changeNames()) {
    router.post(`/api/${change}`, ({ body, origin }) => service.apply(change, body, origin));
  }
  // How far long work is, and cancelling it; answered while it runs.
  router.get('/api/work', () => ({ work: service.longWork.status() }), { always: true });
  router.post('/api/work/cancel', () => service.longWork.cancelAnswer(), { always: true });
  // While long work runs, every change waits its turn: it is refused and says why.
  router.guardChanges(() => service.refuseWhileBusy());
  // While the workspace cannot be opened, only the page and Retry answer.
  router.guard(() => {
    if (service.unavailable) throw service.unavailableError();
  });
  return router;
}

module.exports = { WorkspaceService, SaveError, routesOf };
