'use strict';
// Long work in a worker: a large import, its preview and its undo run on a
// second connection while the live workspace answers reads from what was
// last committed and refuses changes; cancelling leaves nothing behind.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { startedService, returnsFromLog, byItem } = require('../started-service.cjs');
const { routesOf } = require('../../lib/engine.cjs');
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { LongWork } = require('../../lib/workspace/long-work.cjs');
const { transactionChunks } = require('../../lib/log/pages.cjs');
const { once } = require('node:events');
const path = require('node:path');

// n trades of the workspace's own items, as a CSV file would bring them.
function tradesText(service, n, { bad = [] } = {}) {
  const items = service.ws.items;
  const lines = ['Date,Type,Item,Quantity,Unit price,Fee'];
  for (let i = 0; i < n; i += 1) {
    const day = `2025-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`;
    const qty = bad.includes(i) ? 'lots' : String(1 + (i % 9));
    lines.push(`${day},${i % 4 === 3 ? 'sell' : 'buy'},${items[(i * 7) % items.length].name},${qty},${(1 + (i % 300) / 100).toFixed(2)},0.10`);
  }
  return `${lines.join('\n')}\n`;
}

// Every table a change of the log touches, as stored.
function stored(service) {
  const all = (sql) => service.db.db.prepare(sql).all();
  return {
    transactions: all('SELECT * FROM transactions ORDER BY id'),
    // A row of zeros holds what no row does: the first trade of an item makes one.
    holdings: all('SELECT * FROM holdings WHERE correction <> 0 OR traded <> 0 ORDER BY item'),
    counts: all('SELECT * FROM log_counts WHERE trades > 0 ORDER BY item'),
    ledger: all('SELECT * FROM ledger_items ORDER BY item'),
    items: all('SELECT * FROM items ORDER BY id'),
    next: service.ws.nextTransactionId,
  };
}

function route(service, method, path) {
  const found = routesOf(service).find(method, path);
  return (body = {}) => found.handler({ body, origin: 'http://127.0.0.1', url: new URL(`http://127.0.0.1${path}`) });
}

// Resolves with the work's status the first time it reports this stage.
function reaching(service, stage) {
  return new Promise((resolve) => {
    const seen = (status) => {
      if (status.stage !== stage || status.done === 0) return;
      service.longWork.off('progress', seen);
      resolve(status);
    };
    service.longWork.on('progress', seen);
  });
}

describe('a large import as long work', () => {
  test('reads see the last committed state, changes are refused, and the result equals an import in place', async (t) => {
    const background = startedService(t, 'long-import');
    const inPlace = startedService(t, 'long-import-here');
    const text = tradesText(background, 12000);
    const before = background.transactionsPage(new URLSearchParams()).total;

    const running = route(background, 'POST', '/api/import')({ text, kind: 'transactions' });
    const status = await reaching(background, 'writing');
    assert.equal(status.running, 'An import is running');
    assert.equal(status.total, 12000);
    // Reads are answered from what was committed before the import began.
    assert.equal(background.transactionsPage(new URLSearchParams()).total, before);
    assert.equal(background.db.transactionCount(), before);
    assert.deepEqual(route(background, 'GET', '/api/work')().work.kind, 'import');
    // Every change waits its turn; a preview (a read) does not.
    for (const [path, body] of [['/api/undo', {}], ['/api/import', { text: 'Date,Type,Item,Quantity,Unit price\n', kind: 'transactions' }]]) {
      assert.throws(() => route(background, 'POST', path)(body), (err) => err.status === 409 && /^An import is running; wait until it ends or cancel it/.test(err.message), path);
    }
    assert.equal(route(background, 'POST', '/api/import/preview')({ text: tradesText(background, 3), kind: 'transactions' }).adds, 3);

    const answer = await running;
    assert.equal(answer.message, '12,000 transactions imported.');
    assert.equal(answer.overview.counts.transactions, before + 12000);
    assert.equal(background.longWork.running, false);
    assert.equal(route(background, 'GET', '/api/work')().work, null);

    inPlace.importRows({ text, kind: 'transactions' }, 'http://127.0.0.1');
    assert.deepEqual(stored(background), stored(inPlace));
    assert.deepEqual(background.ws.holdings, inPlace.ws.holdings);
    assert.equal(background.txnTotal, inPlace.txnTotal);
    assert.deepEqual(byItem(background.returns()), returnsFromLog(background));
  });

  test('a refused import in the worker says why, as one in place does', async (t) => {
    const service = startedService(t, 'long-refused');
    const text = tradesText(service, 6000, { bad: [17, 4000] });
    await assert.rejects(route(service, 'POST', '/api/import')({ text, kind: 'transactions' }), (err) => {
      assert.ok(err instanceof ValidationError);
      assert.match(err.messages[0], /^Nothing was imported: 2 problems\./);
      assert.match(err.messages.join(' '), /Line 19: /);
      return true;
    });
    assert.equal(service.longWork.running, false);
    assert.equal(service.db.transactionCount(), service.txnTotal);
  });

  test('a large preview is checked in the worker and sends the first rows and the rows with problems', async (t) => {
    const service = startedService(t, 'long-preview');
    const text = tradesText(service, 6000, { bad: [5, 4500] });
    const preview = await route(service, 'POST', '/api/import/preview')({ text, kind: 'transactions' });
    assert.equal(preview.rowCount, 6000);
    assert.equal(preview.badRows, 2);
    assert.equal(preview.ok, false);
    assert.equal(preview.rows.length, 1001, 'the first 1,000 rows and the bad one after them');
    assert.deepEqual(preview.rows.filter((r) => r.problems.length).map((r) => r.line), [7, 4502]);
  });
});

describe('long work that fails', () => {
  test('a worker that cannot start its work is answered as a fault, and the next work runs', async (t) => {
    const service = startedService(t, 'long-fault');
    const nowhere = { file: `${service.state}/no-such-folder/workspace.db`, txnTotal: 0 };
    await assert.rejects(service.longWork.run('import', 'importRows', nowhere, { text: '', kind: 'transactions' }, ''), (err) => {
      assert.match(err.message, /^the work stopped: /);
      assert.equal(err.expose, undefined, 'the page is told only that something went wrong');
      return true;
    });
    assert.equal(service.longWork.running, false);
    const answer = await service.inBackground('import', 'importRows', { text: tradesText(service, 6000), kind: 'transactions' }, 'http://127.0.0.1');
    assert.equal(answer.message, '6,000 transactions imported.');
  });
});

describe('a worker kept ready', () => {
  test('takes the next work, is replaced after it, is not waited on once it has ended, and ends with the workspace', async (t) => {
    const service = startedService(t, 'long-spare');
    const work = service.longWork;
    const preview = () => service.inBackground('preview', 'previewImport', { text: tradesText(service, 6000), kind: 'transactions' }, '');
    work.warm();
    const ready = work.spare;
    const ended = new Promise((resolve) => ready.once('exit', resolve));
    assert.equal((await preview()).adds, 6000);
    await ended; // the one kept ready did the work, and ended with it
    assert.ok(work.spare && work.spare !== ready, 'another is kept ready');

    await work.spare.terminate(); // one that fails while it waits
    assert.equal(work.spare, null);
    assert.equal((await preview()).adds, 6000, 'the work gets a worker of its own');

    const last = work.spare;
    const closed = new Promise((resolve) => last.once('exit', resolve));
    service.close();
    await closed;
    work.warm();
    assert.equal(work.spare, null, 'none after the workspace is closed');
  });
});

describe('cancelling long work', () => {
  test('an import cancelled while it writes leaves the workspace as it was, and the next one runs', async (t) => {
    const service = startedService(t, 'long-cancel');
    service.apply('transactions/add', { date: '2025-01-02', side: 'buy', item: service.ws.items[0].id, qty: 2, unitPrice: 3, fee: 0 }, 'http://127.0.0.1');
    const before = stored(service);
    const undoBefore = service.db.db.prepare('SELECT label FROM undo_journal').get();
    const savedAt = service.savedAt;

    const running = service.inBackground('import', 'importRows', { text: tradesText(service, 30000), kind: 'transactions' }, 'http://127.0.0.1');
    await reaching(service, 'writing');
    assert.deepEqual(route(service, 'POST', '/api/work/cancel')(), { cancelled: true });
    await assert.rejects(running, (err) => err.status === 409 && err.message === 'The import was cancelled; nothing was changed.');

    assert.deepEqual(stored(service), before);
    assert.deepEqual(service.db.db.prepare('SELECT label FROM undo_journal').get(), undoBefore, 'the last change can still be undone');
    assert.equal(service.savedAt, savedAt);
    assert.equal(route(service, 'POST', '/api/work/cancel')().cancelled, false, 'nothing runs any more');

    const again = await service.inBackground('import', 'importRows', { text: tradesText(service, 6000), kind: 'transactions' }, 'http://127.0.0.1');
    assert.equal(again.message, '6,000 transactions imported.');
  });

  test('stopping the engine cancels the work and rolls it back', async (t) => {
    const service = startedService(t, 'long-stop');
    service.returns(); // the returns' sums, kept once first needed, are there before the import
    const before = stored(service);
    const running = service.inBackground('import', 'importRows', { text: tradesText(service, 30000), kind: 'transactions' }, 'http://127.0.0.1');
    running.catch(() => {});
    await reaching(service, 'writing');
    await service.stopLongWork();
    await assert.rejects(running, /cancelled/);
    assert.deepEqual(stored(service), before);
  });
});

// Resolves with the work's status once it reports this stage (done or not), at once when no work runs.
function atStage(service, stage) {
  return new Promise((resolve) => {
    const seen = (status) => {
      if (status.stage !== stage) return;
      service.longWork.off('progress', seen);
      resolve(status);
    };
    service.longWork.on('progress', seen);
  });
}

describe('Cancel tells the truth', () => {
  const STAMP = '2025-03-01T10-00-00-000Z';
  const folder = (service) => require('node:fs').readdirSync(service.state).filter((n) => !/^workspace\.db(-wal|-shm)$/.test(n)).sort();
  // A workspace of the user's own, 12,000 trades imported last, with a database and a JSON backup of it.
  async function workspace(t) {
    const service = startedService(t, 'long-cancel-stage');
    await service.inBackground('import', 'importRows', { text: tradesText(service, 12000), kind: 'transactions' }, 'http://127.0.0.1');
    service.store.snapshot(`workspace.backup-${STAMP}.db`);
    require('node:fs').writeFileSync(
      path.join(service.state, `workspace.backup-${STAMP}.json`),
      require('../../lib/backups/json.cjs').workspaceJson(service.ws, [...service.db.transactionsByDate()]),
    );
    return service;
  }
  const cases = [
    ['an import, while it writes', 'writing', (s) => route(s, 'POST', '/api/import')({ text: tradesText(s, 30000), kind: 'transactions' })],
    ['an import, as it saves', 'saving', (s) => route(s, 'POST', '/api/import')({ text: tradesText(s, 6000), kind: 'transactions' })],
    ['a check of an import', 'checking', (s) => route(s, 'POST', '/api/import/preview')({ text: tradesText(s, 30000), kind: 'transactions' })],
    ['an undo of the large import', 'undoing', (s) => route(s, 'POST', '/api/undo')({})],
    ['start empty', 'replacing', (s) => route(s, 'POST', '/api/setup')({ start: 'empty' })],
    ['start with the sample', 'replacing', (s) => route(s, 'POST', '/api/setup')({ start: 'sample' })],
    ['a restore of a database, while it copies', 'copying', (s) => route(s, 'POST', '/api/restore')({ name: `workspace.backup-${STAMP}.db` })],
    ['a restore of a database, while it backs up', 'backing-up', (s) => route(s, 'POST', '/api/restore')({ name: `workspace.backup-${STAMP}.db` })],
    ['a restore of a database, as it is put in place', 'replacing', (s) => route(s, 'POST', '/api/restore')({ name: `workspace.backup-${STAMP}.db` })],
    ...['checking', 'backing-up', 'replacing'].map((stage) => [
      `a restore of a JSON backup, at ${stage}`,
      stage,
      (s) => route(s, 'POST', '/api/restore')({ name: `workspace.backup-${STAMP}.json` }),
    ]),
  ];
  for (const [name, stage, start] of cases) {
    test(`${name}: either nothing of it is kept, or Cancel says it is too late`, async (t) => {
      const service = await workspace(t);
      const before = stored(service);
      const files = folder(service);
      const reached = atStage(service, stage);
      const running = start(service);
      running.catch(() => {});
      await reached;
      const answer = route(service, 'POST', '/api/work/cancel')();
      const outcome = await running.then((result) => ({ result }), (error) => ({ error }));
      if (answer.cancelled) {
        assert.equal(outcome.error && outcome.error.status, 409, `cancelled, so refused: ${outcome.error && outcome.error.message}`);
        assert.match(outcome.error.message, /cancelled/);
        assert.deepEqual(stored(service), before, 'nothing of it kept');
        assert.deepEqual(folder(service), files, 'no file left behind');
      } else {
        assert.match(answer.message, /can no longer be cancelled: .*(kept|ended)\./);
        assert.ok(outcome.result, `too late to cancel, so done: ${outcome.error && outcome.error.message}`);
      }
      assert.equal(service.longWork.status(), null);
    });
  }

  test('a cancel racing the commit is answered by what happened, every time', async (t) => {
    const service = startedService(t, 'long-cancel-race');
    for (let i = 0; i < 12; i += 1) {
      const before = service.db.transactionCount();
      // (The same trades each time: they are imported again, as the user may choose, so each import adds them.)
      const running = service.inBackground('import', 'importRows', { text: tradesText(service, 5001), kind: 'transactions', known: 'keep' }, 'http://127.0.0.1');
      running.catch(() => {});
      await atStage(service, 'saving');
      // Now and then a few milliseconds later, so that some cancels come after the commit.
      await new Promise((resolve) => setTimeout(resolve, i % 4));
      const answer = service.longWork.cancelAnswer();
      const outcome = await running.then(() => 'kept', () => 'rolled back');
      assert.equal(outcome, answer.cancelled ? 'rolled back' : 'kept', JSON.stringify(answer));
      assert.equal(service.db.transactionCount(), before + (answer.cancelled ? 0 : 5001));
    }
  });
});

describe('undoing a large import', () => {
  // What the page reads of the log: pages in several orders and filters, the page after a row,
  // and the whole log as the export reads it.
  function logAsRead(service) {
    const page = (query) => service.transactionsPage(new URLSearchParams(query));
    const first = page('');
    const name = service.ws.items[3].name;
    const queries = ['', 'sort=qty&dir=asc', 'sort=item', 'side=sell', `q=${encodeURIComponent(name.slice(1, 5))}`, 'from=2025-03-01&to=2025-06-30', 'page=3'];
    return {
      pages: Object.fromEntries(queries.map((query) => [query, page(query)])),
      older: page(`page=2&after=${first.rows.at(-1).id}`),
      // As text: a failing comparison of thousands of rows would take minutes to describe.
      exported: JSON.stringify([...transactionChunks(service.db)].flat()),
    };
  }

  const ended = (service) => (service.longWork.running ? once(service.longWork, 'ended') : Promise.resolve());

  test('runs as long work, is answered once its trades are set aside, and ends with the exact state the import found', async (t) => {
    const service = startedService(t, 'long-undo');
    const returnsBefore = byItem(service.returns());
    const before = stored(service);
    const readBefore = logAsRead(service);
    await service.inBackground('import', 'importRows', { text: tradesText(service, 8000), kind: 'transactions' }, 'http://127.0.0.1');
    assert.equal(service.db.transactionCount(), before.transactions.length + 8000);

    const stages = new Set();
    service.longWork.on('progress', (status) => stages.add(status.stage));
    const undone = route(service, 'POST', '/api/undo')({});
    assert.ok(undone instanceof Promise, 'an undo of 8,000 trades runs in the worker');
    const answer = await undone;
    assert.equal(answer.message, 'Undid the import of 8,000 transactions.');
    assert.deepEqual([answer.work.running, answer.work.cancellable], ['An undo is being finished', false], 'the page is told it goes on');
    // What is read is the state before the import, whether or not its trades are still in the file.
    assert.deepEqual(logAsRead(service), readBefore);
    assert.deepEqual(byItem(service.returns()), returnsBefore);
    assert.equal(service.txnTotal, before.transactions.length);

    await ended(service);
    assert.ok(stages.has('removing'), 'its trades were deleted after the answer');
    assert.equal(service.db.undone, null);
    assert.deepEqual({ ...stored(service), next: before.next }, before, 'every row as it was');
    assert.equal(service.ws.nextTransactionId, before.next + 8000, 'trade numbers are not given out again');
    assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
  });

  test('is done again and undone again in the worker, from the rows its undo kept', async (t) => {
    const service = startedService(t, 'long-redo');
    service.returns();
    service.apply('prices', { prices: { driftsand: '4.20' } }, '');
    const point = service.changeJournal().changes[0].id;
    const before = stored(service);
    await service.inBackground('import', 'importRows', { text: tradesText(service, 8000), kind: 'transactions' }, 'http://127.0.0.1');
    const imported = stored(service);
    const importsList = service.importsList();
    await route(service, 'POST', '/api/undo')({});
    await ended(service);
    // Stopped part-way (as a cancel stops it, at a report of its progress), it leaves the import
    // undone, and Redo can do it again.
    const { Cancelled } = require('../../lib/workspace/long-work.cjs');
    let reports = 0;
    service.progress = (stage) => {
      if (stage === 'redoing' && ++reports === 3) throw new Cancelled('redo');
    };
    assert.throws(() => service.redo('http://127.0.0.1'), /The redo was cancelled; nothing was changed/);
    delete service.progress;
    assert.deepEqual({ ...stored(service), next: before.next }, before);
    assert.deepEqual(service.overview('').redo, { label: 'the import of 8,000 transactions' });
    const stages = new Set();
    service.longWork.on('progress', (status) => stages.add(status.stage));
    const redone = route(service, 'POST', '/api/redo')({});
    assert.ok(redone instanceof Promise, 'a redo of 8,000 trades runs in the worker');
    assert.throws(() => route(service, 'POST', '/api/prices')({ prices: { driftsand: '1' } }), /A redo is running; wait until it ends/, 'other changes wait');
    const answer = await redone;
    assert.equal(answer.message, 'Redid the import of 8,000 transactions.');
    assert.deepEqual(answer.done, { label: 'the import of 8,000 transactions', removed: 0, restored: 8000 });
    assert.deepEqual({ ...stored(service), next: imported.next }, imported, 'every row as the import wrote it');
    assert.deepEqual(service.importsList(), importsList, 'and it can be taken out again by its import');
    assert.equal(service.txnTotal, imported.transactions.length);
    assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
    assert.deepEqual(answer.overview.undo, { label: 'the import of 8,000 transactions', refusal: null, redo: null });
    // Back to the price change: everything after it, in one step, in the worker.
    const again = route(service, 'POST', '/api/undo')({ to: point });
    assert.ok(again instanceof Promise, 'and undone again in the worker');
    assert.equal((await again).message, 'Undid the import of 8,000 transactions.');
    await ended(service);
    assert.deepEqual({ ...stored(service), next: before.next }, before);
    assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
  });

  // Trades set aside and not deleted by the worker: the engine stopped first, or the worker failed.
  const leftAside = [
    {
      when: 'when the workspace is next opened',
      deleted: (t, service) => {
        service.close();
        return startedService(t, 'long-undo-aside', service.folder);
      },
    },
    {
      when: 'once the work that set them aside has ended',
      deleted: (t, service) => {
        service.longWork.emit('ended', 'undo');
        return service;
      },
    },
  ];
  for (const { when, deleted } of leftAside) {
    test(`trades set aside are left out of every read, and deleted ${when}`, async (t) => {
      const service = startedService(t, 'long-undo-aside');
      service.returns();
      const before = stored(service);
      const readBefore = logAsRead(service);
      await service.inBackground('import', 'importRows', { text: tradesText(service, 8000), kind: 'transactions' }, 'http://127.0.0.1');

      service.undo('http://127.0.0.1', { later: true }); // set aside here, and not deleted
      const inFile = (db) => db.db.prepare('SELECT count(*) AS n FROM transactions').get().n;
      assert.equal(inFile(service.db), before.transactions.length + 8000, 'still in the file');
      assert.deepEqual(logAsRead(service), readBefore);

      const after = deleted(t, service);
      assert.deepEqual({ ...stored(after), next: before.next }, before, 'every row as it was');
      assert.deepEqual([after.db.undone, after.db.setting('log_undone')], [null, null]);
      assert.deepEqual(logAsRead(after), readBefore);
      assert.deepEqual(byItem(after.returns()), returnsFromLog(after));
    });
  }

  test('work that has settled runs to its end: changes wait, Cancel is refused, closing stops it', async () => {
    const lines = [];
    const work = new LongWork(path.join(__dirname, 'settling-worker.cjs'), ValidationError, (line) => lines.push(line));
    const endedOnce = once(work, 'ended');
    const answer = await work.run('undo', 'undo', { file: 'unused', txnTotal: 0 }, {}, '');
    assert.deepEqual(answer, { message: 'Answered.' });
    assert.equal(work.running, true);
    await once(work, 'progress');
    assert.deepEqual(
      { running: work.status().running, stage: work.status().stage, cancellable: work.status().cancellable },
      { running: 'An undo is being finished', stage: 'removing', cancellable: false },
    );
    assert.equal(work.busyError().message, 'An undo is being finished; wait a moment until it ends, then try again. Nothing was changed.');
    assert.equal(work.cancel(), false, 'nothing to cancel: the undo is done');
    await work.stop();
    await endedOnce;
    assert.equal(work.running, false);
    assert.match(lines.join('\n'), /^undo: the work left after it was answered did not end \(stopped with the engine\)$/m);
  });
});

describe('restore and the first-run choice as long work', () => {
  const files = (service) => require('node:fs').readdirSync(service.state).filter((name) => !/-(wal|shm)$/.test(name)).sort();

  test('a restore runs in the worker, backs up what it replaces and puts the backup back', async (t) => {
    const service = startedService(t, 'long-restore');
    service.importRows({ text: tradesText(service, 7000), kind: 'transactions' }, 'http://127.0.0.1');
    const kept = stored(service);
    const name = service.store.snapshot();
    service.importRows({ text: tradesText(service, 40), kind: 'transactions' }, 'http://127.0.0.1');
    const replaced = stored(service);

    const answer = await route(service, 'POST', '/api/restore')({ name });
    assert.match(answer.message, new RegExp(`^Restored state/${name}\\. The workspace as it was is kept as state/workspace\\.backup-`));
    assert.deepEqual({ ...stored(service), ledger: kept.ledger }, { ...kept }, 'the kept workspace, row for row');
    assert.deepEqual(service.ws, service.db.loadWorkspace(), 'and served as the file holds it');
    assert.equal(service.txnTotal, kept.transactions.length);
    assert.equal(answer.overview.counts.transactions, kept.transactions.length);

    await route(service, 'POST', '/api/restore')({ name: answer.backup });
    assert.deepEqual({ ...stored(service), ledger: replaced.ledger }, replaced, 'and the backup brings back what the restore replaced');
  });

  test('a restore cancelled while it copies leaves the workspace and the state folder as they were', async (t) => {
    const service = startedService(t, 'long-restore-cancel');
    service.importRows({ text: tradesText(service, 12000), kind: 'transactions' }, 'http://127.0.0.1');
    const name = service.store.snapshot();
    const before = stored(service);
    const folder = files(service);

    const running = route(service, 'POST', '/api/restore')({ name });
    await reaching(service, 'copying');
    service.longWork.cancel();
    await assert.rejects(running, (err) => err.message === 'The restore was cancelled; nothing was changed.');
    assert.deepEqual(stored(service), before);
    assert.deepEqual(files(service), folder, 'no half-built database and no backup are left');
  });

  test('the first-run choice runs in the worker and keeps what it replaces', async (t) => {
    const service = startedService(t, 'long-setup');
    service.importRows({ text: tradesText(service, 30), kind: 'transactions' }, 'http://127.0.0.1');
    const answer = await route(service, 'POST', '/api/setup')({ start: 'empty' });
    assert.match(answer.message, /^Started with an empty workspace\. Your previous workspace was kept as state\/workspace\.backup-.*\.db\.$/);
    assert.deepEqual([service.ws.items.length, service.txnTotal, service.db.transactionCount()], [0, 0, 0]);
    assert.ok(files(service).includes(answer.backup));
  });
});
