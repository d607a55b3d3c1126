'use strict';
// Hosts of the three reference sites, read from site-hosts.json beside
// desktop.cjs (the build writes it), and the links built from them.
// The shell opens only these link forms in the system browser:
//   https://<database>/forever/...     English item pages
//   https://<database>/fr/forever/...  French item pages
//   https://<auction>/<anything>
//   https://<market>/forever?<query>   the bare /forever path only

const fs = require('node:fs');
const path = require('node:path');

const DEFAULT_HOSTS = Object.freeze({
  game_database_host: 'gamedb.example',
  auction_host: 'auctions.example',
  market_host: 'market.example',
});
const HOST_KEYS = Object.keys(DEFAULT_HOSTS);
const HOST_NAME = /^(?=.{1,253}$)[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*$/;
const MAX_FILE_BYTES = 64 * 1024;

/**
 * Reads <dir>/site-hosts.json. A missing file means the defaults. A file
 * that cannot be read, is not JSON, or lacks a valid host name for any of
 * the three keys is ignored as a whole (mixing its hosts with defaults
 * would give links to unrelated sites); the reason goes to `log`.
 */
function loadSiteHosts(dir, log = () => {}) {
  const file = path.join(dir, 'site-hosts.json');
  let text;
  try {
    const stat = fs.statSync(file);
    if (!stat.isFile()) throw new Error('it is not a regular file');
    if (stat.size > MAX_FILE_BYTES) throw new Error('it is too large');
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return { ...DEFAULT_HOSTS };
    log(`site-hosts.json could not be read (${err.message}); using the default reference hosts.`);
    return { ...DEFAULT_HOSTS };
  }
  let data;
  try {
    data = JSON.parse(text);
  } catch (err) {
    log(`site-hosts.json is not valid JSON (${err.message}); using the default reference hosts.`);
    return { ...DEFAULT_HOSTS };
  }
  if (data === null || typeof data !== 'object' || Array.isArray(data)) {
    log('site-hosts.json does not hold a JSON object; using the default reference hosts.');
    return { ...DEFAULT_HOSTS };
  }
  const hosts = {};
  for (const key of HOST_KEYS) {
    const value = data[key];
    if (typeof value !== 'string' || !HOST_NAME.test(value.toLowerCase())) {
      log(`site-hosts.json has no valid "${key}"; using the default reference hosts.`);
      return { ...DEFAULT_HOSTS };
    }
    hosts[key] = value.toLowerCase();
  }
  return hosts;
}

function itemLinks(hosts, item) {
  const id = encodeURIComponent(item.id);
  const name = encodeURIComponent(item.name);
  return {
    database: `https://${hosts.game_database_host}/forever/item/${id}`,
    databaseFr: `https://${hosts.game_database_host}/fr/forever/item/${id}`,
    auction: `https://${hosts.auction_host}/search?q=${name}`,
    market: `https://${hosts.market_host}/forever?item=${name}`,
  };
}

function siteLinks(hosts) {
  return {
    database: `https://${hosts.game_database_host}/forever/`,
    auction: `https://${hosts.auction_host}/`,
    market: `https://${hosts.market_host}/forever`,
  };
}

module.exports = { DEFAULT_HOSTS, loadSiteHosts, itemLinks, siteLinks };
