'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DEFAULT_HOSTS, loadSiteHosts, itemLinks, siteLinks } = require('../../lib/catalogue/hosts.cjs');

function folderWith(t, content) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-hosts-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  if (content !== undefined) fs.writeFileSync(path.join(dir, 'site-hosts.json'), content);
  return dir;
}

test('defaults are exactly the documented hosts', () => {
  assert.deepEqual(DEFAULT_HOSTS, {
    game_database_host: 'gamedb.example',
    auction_host: 'auctions.example',
    market_host: 'market.example',
  });
});

test('a missing file means the defaults, quietly', (t) => {
  const logged = [];
  assert.deepEqual(loadSiteHosts(folderWith(t), (m) => logged.push(m)), DEFAULT_HOSTS);
  assert.deepEqual(logged, []);
});

test('a valid file is used', (t) => {
  const dir = folderWith(t, JSON.stringify({ game_database_host: 'DB.Test', auction_host: 'ah.test', market_host: 'm.test', extra: 1 }));
  assert.deepEqual(loadSiteHosts(dir), { game_database_host: 'db.test', auction_host: 'ah.test', market_host: 'm.test' });
});

test('a malformed file falls back to the defaults and says so', async (t) => {
  const good = { game_database_host: 'db.test', auction_host: 'ah.test', market_host: 'm.test' };
  const cases = {
    'not JSON': '{"game_database_host": ',
    'an array': '[]',
    'a missing key': JSON.stringify({ game_database_host: 'db.test', auction_host: 'ah.test' }),
    'a host with a path': JSON.stringify({ ...good, market_host: 'm.test/forever' }),
    'a host with a scheme': JSON.stringify({ ...good, auction_host: 'https://ah.test' }),
    'a host with user info': JSON.stringify({ ...good, auction_host: 'me@ah.test' }),
    'an empty host': JSON.stringify({ ...good, game_database_host: '' }),
    'a number': JSON.stringify({ ...good, game_database_host: 42 }),
  };
  for (const [name, content] of Object.entries(cases)) {
    await t.test(name, (tt) => {
      const logged = [];
      assert.deepEqual(loadSiteHosts(folderWith(tt, content), (m) => logged.push(m)), DEFAULT_HOSTS);
      assert.equal(logged.length, 1);
      assert.match(logged[0], /site-hosts\.json .*using the default reference hosts/);
    });
  }
});

test('links take the forms the shell opens externally', () => {
  const item = { id: 'tidewoven-rope', name: 'Rope & Hook #2?x=1' };
  const links = itemLinks(DEFAULT_HOSTS, item);

  const db = new URL(links.database);
  assert.equal(db.origin, 'https://gamedb.example');
  assert.equal(db.pathname, '/forever/item/tidewoven-rope');

  const fr = new URL(links.databaseFr);
  assert.equal(fr.origin, 'https://gamedb.example');
  assert.ok(fr.pathname.startsWith('/fr/forever/'));

  assert.equal(new URL(links.auction).origin, 'https://auctions.example');

  // The market form is only the bare /forever path with a query: a name
  // with & # ? must stay inside the query value.
  const market = new URL(links.market);
  assert.equal(market.origin, 'https://market.example');
  assert.equal(market.pathname, '/forever');
  assert.equal(market.hash, '');
  assert.deepEqual([...market.searchParams], [['item', item.name]]);

  const sites = siteLinks(DEFAULT_HOSTS);
  assert.equal(new URL(sites.market).pathname, '/forever');
  assert.equal(new URL(sites.database).pathname, '/forever/');
});
