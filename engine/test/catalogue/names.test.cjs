'use strict';
// Item names are unique as they read: on the page, and for items kept from
// before names were compared this way (migration 8), which stay and are named.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DatabaseSync } = require('node:sqlite');
const { MIGRATIONS } = require('../../lib/store/schema.cjs');
const { startedService } = require('../started-service.cjs');

// Five items that all read "Saltiron Ore", as an earlier version could keep them (its key was lower case).
const ALIKE = ['Saltiron Ore', 'Saltiron\u200b Ore', 'Saltir\u043en Ore', 'Ｓａｌｔｉｒｏｎ Ore', 'Saltiron Ore\u2060'];

function oldWorkspace(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-names-'));
  fs.mkdirSync(path.join(folder, 'state'));
  const old = new DatabaseSync(path.join(folder, 'state', 'workspace.db'));
  for (const migration of MIGRATIONS.slice(0, 7)) old.exec(migration);
  old.exec("PRAGMA user_version = 7; INSERT INTO settings (key, value) VALUES ('created', '2025-01-01T00:00:00Z'), ('next_transaction_id', '2');");
  const insert = old.prepare('INSERT INTO items (id, name, name_key, price_cents) VALUES (?, ?, ?, ?)');
  ALIKE.forEach((name, i) => insert.run(`ore-${i}`, name, name.toLowerCase(), 100 + i));
  insert.run('gem', 'Gem', 'gem', 500);
  old.exec("INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents) VALUES (1, '2025-01-01', 'buy', 'ore-2', 3, 100, 0)");
  old.close();
  return startedService(t, 'names', folder);
}

test('items kept from before that read the same are all kept, named on the page, and can be renamed', (t) => {
  const service = oldWorkspace(t);
  assert.deepEqual(service.ws.items.map((i) => [i.id, i.name, i.price]), [...ALIKE.map((name, i) => [`ore-${i}`, name, 1 + i / 100]), ['gem', 'Gem', 5]]);
  assert.equal(service.db.transactionCount('ore-2'), 1);
  const notice = service.notices.find((n) => n.id === 'names-mistakable');
  assert.ok(notice, 'the page says which names read the same');
  assert.match(notice.text, /"Saltiron Ore" and "Saltiron⟨U\+200B⟩ Ore"/);
  assert.match(notice.text, /"Saltiron Ore" and "Saltiron Ore⟨U\+2060⟩"/);
  assert.match(notice.text, /invisible or direction-changing characters .*"Saltiron⟨U\+200B⟩ Ore"/);
  // A search finds every one of them, whatever is typed.
  for (const q of ['saltiron', 'SALTIRON ORE', 'Saltir\u043en']) {
    assert.equal(service.itemsPage(new URLSearchParams({ q })).total, 5, q);
  }
  // Every one can still be changed; a new name is checked as it is on the page.
  service.apply('prices', { prices: { 'ore-3': '7' } }, '');
  service.apply('items/rename', { id: 'ore-1', name: 'Saltiron Ore, fine' }, '');
  assert.throws(() => service.apply('items/rename', { id: 'gem', name: 'saltiron ore' }, ''), /already an item called saltiron ore/);
  service.apply('undo', {}, '');
  assert.equal(service.ws.items.find((i) => i.id === 'ore-1').name, ALIKE[1], 'undo gives a name back');
  assert.equal(service.itemsPage(new URLSearchParams({ q: 'ore' })).total, 5);
  // An import cannot tell them apart by name: it says so rather than choosing one.
  const preview = service.previewImport({ text: 'Item,Price\nsaltiron ore,5\nore-4,6\n' });
  assert.deepEqual(preview.rows.map((row) => row.problems), [['Line 2: two items read as "saltiron ore"; rename one on the Prices tab, or name the item by its id.'], []]);
});

test('a new name that reads as another item\'s is refused, naming that item', (t) => {
  const service = startedService(t, 'names'); // the sample has a Saltiron Ore
  for (const name of [ALIKE[2], ALIKE[3], 'SALTIRON ORE']) {
    assert.throws(() => service.apply('items/add', { name, price: '1' }, ''), /already an item called .*Saltiron Ore reads the same/, JSON.stringify(name));
  }
  assert.throws(() => service.apply('items/add', { name: ALIKE[1], price: '1' }, ''), /invisible character \(U\+200B/);
  assert.deepEqual(service.ws.items.filter((i) => /^saltiron ore$/i.test(i.name)).map((i) => i.name), ['Saltiron Ore']);
});
