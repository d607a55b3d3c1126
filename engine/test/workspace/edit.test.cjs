'use strict';
// Changing things in place: renaming items, editing recipes and trades, and
// undoing the last change, over a real database in a temporary folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { MAX_UNDO_BYTES } = require('../../lib/store/undo.cjs');
const { startedService, returnsFromLog, byItem } = require('../started-service.cjs');

const started = (t) => startedService(t, 'edit');

// Every stored row of the workspace, as another program would read it. The
// save time and the journal itself are left out: they change with every change.
function stored(service) {
  const all = (sql) => service.db.db.prepare(sql).all().map((row) => ({ ...row }));
  return {
    items: all('SELECT * FROM items ORDER BY id'),
    recipes: all('SELECT * FROM recipes ORDER BY output'),
    ingredients: all('SELECT * FROM ingredients ORDER BY recipe, position'),
    plan: all('SELECT * FROM plan_entries ORDER BY position'),
    holdings: all('SELECT * FROM holdings WHERE correction != 0 OR traded != 0 ORDER BY item'),
    transactions: all('SELECT * FROM transactions ORDER BY id'),
    history: all('SELECT * FROM price_history ORDER BY id'),
    settings: all("SELECT * FROM settings WHERE key NOT IN ('saved_at', 'next_transaction_id') ORDER BY key"),
  };
}

function refusal(fn) {
  try {
    fn();
  } catch (err) {
    assert.ok(err instanceof ValidationError, `a refusal, not ${err && err.stack}`);
    return err.messages.join(' ');
  }
  assert.fail('the change was accepted');
  return '';
}

const trade = (fields = {}) => ({ date: '2025-04-01', side: 'buy', item: 'glimmer-quartz', qty: '2', unitPrice: '10', fee: '', ...fields });
const recipeOf = (service, output) => service.ws.recipes.find((r) => r.output === output);

test('renaming an item keeps its id, so everything that refers to it follows', async (t) => {
  await t.test('accepted', (tt) => {
    const service = started(tt);
    const answer = service.apply('items/rename', { id: 'cinder-coal', name: '  Ember Coal ' }, '');
    assert.equal(answer.message, 'Cinder Coal renamed to Ember Coal.');
    assert.equal(service.ws.items.find((i) => i.id === 'cinder-coal').name, 'Ember Coal');
    const crafts = service.craftsPage(new URLSearchParams('q=saltiron ingot')).rows[0];
    assert.ok(crafts.ingredients.some((ing) => ing.item === 'cinder-coal' && ing.name === 'Ember Coal'));
    const held = service.holdingsPage(new URLSearchParams()).rows.find((h) => h.item === 'cinder-coal');
    assert.deepEqual([held.name, held.qty], ['Ember Coal', 3], 'holdings follow');
    service.apply('items/rename', { id: 'glimmer-quartz', name: 'GLIMMER QUARTZ' }, '');
    assert.ok(
      service.transactionsPage(new URLSearchParams()).rows.filter((r) => r.item === 'glimmer-quartz').every((r) => r.name === 'GLIMMER QUARTZ'),
      'the log shows the new name, and a change of case alone is a rename',
    );
    assert.equal(service.db.db.prepare("SELECT name_key FROM items WHERE id = 'glimmer-quartz'").get().name_key, 'glimmer quartz');
  });
  await t.test('refused', (tt) => {
    const service = started(tt);
    const before = stored(service);
    for (const [input, expected] of [
      [{ id: 'cinder-coal', name: 'driftsand' }, /already an item called driftsand/],
      [{ id: 'cinder-coal', name: '\u200b ' }, /New name is required/],
      [{ id: 'cinder-coal', name: 'x'.repeat(81) }, /too long/],
      [{ id: 'cinder-coal', name: 'Cinder Coal' }, /already has that name/],
      [{ id: 'no-such', name: 'Anything' }, /Unknown item "no-such"/],
      [{ id: 'cinder-coal' }, /New name is required/],
      ['cinder-coal', /Send the new name/],
    ]) {
      assert.match(refusal(() => service.apply('items/rename', input, '')), expected, JSON.stringify(input));
    }
    assert.deepEqual(stored(service), before, 'nothing was written');
  });
});

test('editing a recipe replaces its ingredients, yield and time in place', async (t) => {
  await t.test('accepted, and the plan keeps its line', (tt) => {
    const service = started(tt);
    const planned = service.ws.plan.entries.find((e) => e.recipe === 'emberglass-lens');
    const answer = service.apply(
      'recipes/edit',
      { output: 'emberglass-lens', yield: '2', minutes: '7.5', ingredients: [{ item: 'driftsand', qty: '4' }, { item: 'kelp-oil', qty: 1 }] },
      '',
    );
    assert.equal(answer.message, 'Recipe for Emberglass Lens saved.');
    assert.deepEqual(recipeOf(service, 'emberglass-lens'), {
      output: 'emberglass-lens',
      yield: 2,
      minutes: 7.5,
      ingredients: [{ item: 'driftsand', qty: 4 }, { item: 'kelp-oil', qty: 1 }],
    });
    assert.deepEqual(service.ws.plan.entries.find((e) => e.recipe === 'emberglass-lens'), planned);
    assert.deepEqual(service.db.loadWorkspace(), service.ws, 'what is stored is what is live');
  });
  await t.test('refused', (tt) => {
    const service = started(tt);
    const before = stored(service);
    const lens = recipeOf(service, 'emberglass-lens');
    for (const [input, expected] of [
      [{ ...lens, ingredients: [{ item: 'pearl-compass', qty: 1 }] }, /cannot be crafted from these ingredients/],
      [{ ...lens, output: 'driftsand' }, /no recipe for Driftsand to edit/],
      [{ ...lens, yield: '0' }, /yield must be greater than zero/],
      [{ ...lens, minutes: '10001' }, /crafting time \(minutes\) is too large/],
      [{ ...lens, ingredients: [] }, /needs at least one ingredient/],
      [{ ...lens, ingredients: [{ item: 'emberglass-lens', qty: 1 }] }, /as its own ingredient/],
      [{ ...lens, ingredients: [{ item: 'nothing', qty: 1 }] }, /unknown item "nothing"/],
      [{ ...lens, output: 'nothing' }, /unknown item "nothing"/],
    ]) {
      assert.match(refusal(() => service.apply('recipes/edit', input, '')), expected, JSON.stringify(input).slice(0, 80));
    }
    assert.deepEqual(stored(service), before, 'nothing was written');
  });
});

test('editing a trade checks it as a new one and keeps returns and holdings right', async (t) => {
  // The sample log: glimmer-quartz bought 12 then 6, sold 5 then 8.
  const cases = [
    ['the quantity', { id: 1, ...trade({ date: '2025-03-01', qty: '20', unitPrice: '16.5' }) }],
    ['back-dated after the others', { id: 8, ...trade({ date: '2025-01-01', side: 'sell', qty: '8', unitPrice: '18.9', fee: '1.5' }) }],
    ['buy turned into a sell', { id: 4, ...trade({ date: '2025-03-05', side: 'sell', qty: '1', unitPrice: '17.1' }) }],
    ['moved to another item', { id: 4, ...trade({ date: '2025-03-05', item: 'skyfeather', qty: '6', unitPrice: '17.1' }) }],
  ];
  for (const [name, input] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.returns(); // kept sums that the edit must not leave stale
      const answer = service.apply('transactions/edit', input, '');
      assert.equal(answer.message, 'Transaction saved.');
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
      const row = service.db.transactionRow(input.id);
      assert.deepEqual(
        [row.date, row.side, row.item, row.qty, row.unit_price_cents],
        [input.date, input.side, input.item, Number(input.qty), Math.round(Number(input.unitPrice) * 100)],
      );
      const traded = service.db.db.prepare(
        "SELECT item, sum(CASE side WHEN 'buy' THEN qty ELSE -qty END) AS net FROM transactions GROUP BY item ORDER BY item",
      );
      const kept2 = service.db.db.prepare('SELECT item, traded AS net FROM holdings WHERE traded != 0 ORDER BY item');
      assert.deepEqual(kept2.all().map((r) => ({ ...r })), traded.all().map((r) => ({ ...r })).filter((r) => r.net !== 0));
    });
  }
  await t.test('refused', (tt) => {
    const service = started(tt);
    service.returns(); // the running sums are kept in the database the first time they are read
    const before = stored(service);
    for (const [input, expected] of [
      [{ ...trade(), id: 999 }, /Unknown transaction "999"/],
      [{ ...trade(), id: '1' }, /Unknown transaction "1"/],
      [{ ...trade({ date: '2025-02-30' }), id: 1 }, /not a real calendar date/],
      [{ ...trade({ side: 'gift' }), id: 1 }, /Type must be one of buy, sell/],
      [{ ...trade({ item: 'nothing' }), id: 1 }, /Unknown item "nothing"/],
      [{ ...trade({ qty: '0' }), id: 1 }, /Quantity must be greater than zero/],
      [{ ...trade({ unitPrice: '1.234' }), id: 1 }, /at most 2 decimal places/],
      [{ ...trade({ qty: '1000000', unitPrice: '1000000' }), id: 1 }, /total spending to 1,000,000,000,\d+(\.\d+)?, above the limit/],
    ]) {
      assert.match(refusal(() => service.apply('transactions/edit', input, '')), expected, JSON.stringify(input));
    }
    assert.deepEqual(stored(service), before, 'nothing was written');
  });
  await t.test('the total limit counts the trade being replaced only once', (tt) => {
    const service = started(tt);
    // 999,999 x 1,000,000 plus the rest of the log's spending stays below the limit
    // only when the edited trade's old value is taken out.
    const big = { id: 1, ...trade({ date: '2025-03-01', qty: '999999', unitPrice: '1000000' }) };
    service.apply('transactions/edit', big, '');
    service.apply('transactions/edit', { ...big, unitPrice: '999999.99' }, '');
    assert.equal(service.db.transactionRow(1).unit_price_cents, 99999999);
  });
});

// Each change is made on the sample, undone, and every stored row must be
// as it was.
// A price import dated tomorrow is newer than every price the sample holds (and not refused as ahead of today).
const TOMORROW = new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
const CHANGES = [
  ['prices', { prices: { driftsand: '9.99', 'kelp-oil': '0' } }, 'Undo 2 price changes'],
  ['items/add', { name: 'Sea Glass', price: '1.25' }, 'Undo adding Sea Glass'],
  // An item with a price history and a holding, which its removal takes along.
  ['items/remove', { id: 'sea-glass' }, 'Undo removing Sea Glass', (s) => {
    s.apply('items/add', { name: 'Sea Glass', price: '1.25' }, '');
    s.apply('prices', { prices: { 'sea-glass': '2' } }, '');
    s.apply('holdings', { holdings: { 'sea-glass': 4 } }, '');
  }],
  ['items/rename', { id: 'driftsand', name: 'Dune Sand' }, 'Undo renaming Driftsand to Dune Sand'],
  ['recipes/add', { output: 'driftsand', yield: 1, minutes: 1, ingredients: [{ item: 'kelp-oil', qty: 1 }] }, null],
  ['recipes/edit', { output: 'emberglass-lens', yield: 3, minutes: 2, ingredients: [{ item: 'kelp-oil', qty: 9 }] }, null],
  ['recipes/remove', { recipe: 'emberglass-lens' }, 'Undo removing the recipe for Emberglass Lens'],
  ['plan', { entries: [{ recipe: 'deep-lantern', qty: 7 }], craftIntermediates: false }, 'Undo the craft plan change'],
  ['holdings', { holdings: { driftsand: 0, 'glimmer-quartz': 40 } }, 'Undo the holdings change'],
  ['transactions/add', trade({ date: '2024-01-01', side: 'sell', qty: '9' }), 'Undo recording the sale of 9 Glimmer Quartz'],
  ['transactions/edit', { id: 3, ...trade({ item: 'skyfeather', side: 'sell' }) }, 'Undo editing the sale of 5 Glimmer Quartz'],
  ['transactions/remove', { id: 2 }, 'Undo deleting the purchase of 4 Brine Pearl'],
  ['pricing', { marketFeePercent: '5', ingredientValuation: 'craft' }, 'Undo the profit settings change'],
  // Imports: trades move holdings; prices add history, some older than the current price.
  ['import', { text: 'Date,Type,Item,Quantity,Unit price\n2024-01-01,sell,Driftsand,4,2\n2026-01-01,buy,Skyfeather,1,9\n' }, 'Undo the import of 2 transactions'],
  ['import', { text: `Item,Price,Sell price,Date\nDriftsand,3,2.5,2020-01-01\nKelp Oil,9,,${TOMORROW} 10:00\n` }, null],
];

test('every change can be undone, redone and undone again, each putting back exactly what it touched', async (t) => {
  for (const [change, input, label, arrange] of CHANGES) {
    await t.test(change, (tt) => {
      const service = started(tt);
      if (arrange) arrange(service);
      service.returns();
      const before = stored(service);
      const ws = service.ws;
      const returns = service.returns();
      const earlier = service.overview('').undo;
      const answer = change === 'import' ? service.importRows(input, '') : service.apply(change, input, '');
      const after = stored(service);
      assert.ok(answer.overview.undo && !answer.overview.undo.refusal, 'the page is offered the undo');
      if (label) assert.equal(`Undo ${answer.overview.undo.label}`, label);
      assert.notDeepEqual(stored(service), before, 'the change wrote something');
      const undone = service.apply('undo', {}, '');
      assert.equal(undone.message, `Undid ${answer.overview.undo.label}.`);
      assert.deepEqual(stored(service), before);
      assert.deepEqual(service.ws, { ...ws, nextTransactionId: service.ws.nextTransactionId }, 'the live workspace too');
      assert.deepEqual(service.returns(), returns);
      assert.deepEqual(byItem(returns), returnsFromLog(service));
      assert.equal(undone.overview.undo && undone.overview.undo.label, earlier && earlier.label, 'the change before it is next');
      assert.deepEqual(undone.overview.redo, { label: answer.overview.undo.label }, 'Redo offers it again');
      assert.equal(undone.overview.counts.transactions, service.db.transactionCount(), 'the log is counted right');
      if (!earlier) assert.match(refusal(() => service.apply('undo', {}, '')), /There is nothing to undo/);
      const redone = service.apply('redo', {}, '');
      assert.equal(redone.message, `Redid ${answer.overview.undo.label}.`);
      assert.deepEqual(stored(service), after, 'redo writes the change again exactly');
      assert.equal(redone.overview.redo, null);
      assert.equal(redone.overview.undo.label, answer.overview.undo.label, 'and it can be undone again');
      service.apply('undo', {}, '');
      assert.deepEqual(stored(service), before, 'undone a second time');
    });
  }
});

test('undo takes the newest change, and ids are never given out twice', (t) => {
  const service = started(t);
  service.apply('prices', { prices: { driftsand: '5' } }, '');
  service.returns(); // the running sums are kept in the database the first time they are read
  const before = stored(service);
  const { id } = service.apply('transactions/add', trade(), '');
  service.apply('undo', {}, '');
  assert.deepEqual(stored(service), before);
  assert.equal(service.ws.items.find((i) => i.id === 'driftsand').price, 5, 'the earlier change stays');
  assert.equal(service.apply('transactions/add', trade(), '').id, id + 1);
});

test('a refused change leaves the last undo in place', (t) => {
  const service = started(t);
  service.apply('items/rename', { id: 'driftsand', name: 'Dune Sand' }, '');
  refusal(() => service.apply('items/add', { name: 'dune sand', price: '1' }, ''));
  assert.equal(service.overview('').undo.label, 'renaming Driftsand to Dune Sand');
});

test('a whole-workspace change is refused by undo with a reason', async (t) => {
  await t.test('the first-run choice', (tt) => {
    const service = started(tt);
    service.apply('prices', { prices: { driftsand: '5' } }, '');
    const { backup } = service.setup({ start: 'empty' }, '');
    const before = stored(service);
    assert.match(refusal(() => service.apply('undo', {}, '')), new RegExp(`restore state/${backup.replace(/\./g, '\\.')} from Settings`));
    assert.deepEqual(stored(service), before);
  });
  await t.test('a change too large to keep', (tt) => {
    const service = started(tt);
    const undo = require('../../lib/store/undo.cjs');
    service.db.transaction(() => undo.record(service.db, 'a huge change', { items: [['driftsand', ['y'.repeat(MAX_UNDO_BYTES), 1]]] }));
    assert.match(refusal(() => service.apply('undo', {}, '')), /Undo a huge change: This change was too large to undo/);
    assert.ok(service.db.db.prepare('SELECT length(ops) AS n FROM undo_journal').get().n < 10, 'the journal stays small');
  });
});

test('a change that keeps no way back empties the journal, so nothing older is written over it', (t) => {
  const service = started(t);
  service.apply('prices', { prices: { driftsand: '5' } }, '');
  const prev = service.ws;
  const next = { ...prev, items: prev.items.map((i) => (i.id === 'driftsand' ? { ...i, price: 6 } : i)) };
  service.commit(next, () => service.db.writeChanges(prev, next), () => ({}));
  assert.equal(service.overview('').undo, null);
  assert.match(refusal(() => service.apply('undo', {}, '')), /There is nothing to undo/);
  assert.equal(service.ws.items.find((i) => i.id === 'driftsand').price, 6);
});
