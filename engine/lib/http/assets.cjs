'use strict';
// The page's files: public/index.html and public/unavailable.html (the
// templates pages are made from) and the scripts and styles they load.

const fs = require('node:fs');
const path = require('node:path');

// Static files are a fixed list read once at start; request paths are never
// turned into file paths.
// The page's scripts are ES modules that import each other by these paths.
const JS = 'text/javascript; charset=utf-8';
const MODULES = [
  'app.js', 'undo.js', 'changes-list.js', 'work.js', 'chart.js', 'unavailable.js',
  'page/lit.js', 'page/state.js', 'page/live.js', 'page/requests.js', 'page/prefs.js', 'page/format.js',
  'page/dom.js', 'page/tables.js', 'page/lists.js', 'page/picker.js', 'page/controls.js', 'page/focus.js', 'page/keys.js',
  'tabs/crafts.js', 'tabs/recipe-form.js', 'tabs/pricing.js', 'tabs/plan.js', 'tabs/plan-cards.js', 'tabs/plan-crafted.js',
  'tabs/transactions.js', 'tabs/log-rows.js', 'tabs/log-removal.js', 'tabs/returns.js', 'tabs/returns-periods.js', 'tabs/prices.js', 'tabs/history.js', 'tabs/import.js',
  'tabs/import-preview.js', 'tabs/import-dates.js', 'tabs/settings.js', 'export-form.js',
];
const STATIC_FILES = {
  ...Object.fromEntries(MODULES.map((file) => [`/${file}`, [file, JS]])),
  '/style.css': ['style.css', 'text/css; charset=utf-8'],
};
// lit-html, the page's template renderer: the pinned package's modules and licence, which the
// build puts in the app folder's public/vendor/lit-html (cmake/lit-html.json). An engine run
// from the source tree on the app folder's runtime (the engine's tests, the benchmarks) finds
// them in the app folder beside that runtime.
const VENDOR = ['lit-html.js', 'directive.js', 'directive-helpers.js', 'directives/repeat.js', 'directives/live.js', 'LICENSE'];

function vendorDir(publicDir) {
  const candidates = [
    path.join(publicDir, 'vendor', 'lit-html'),
    path.join(path.dirname(process.execPath), '..', 'public', 'vendor', 'lit-html'),
  ];
  return candidates.find((dir) => fs.existsSync(path.join(dir, 'lit-html.js'))) || null;
}

function loadAssets(publicDir) {
  const assets = new Map();
  for (const [route, [file, type]] of Object.entries(STATIC_FILES)) {
    assets.set(route, { body: fs.readFileSync(path.join(publicDir, file)), type });
  }
  // Without them the page cannot draw; the engine still starts, and its page says it could not load.
  const vendor = vendorDir(publicDir);
  for (const file of vendor ? VENDOR : []) {
    const type = file.endsWith('.js') ? JS : 'text/plain; charset=utf-8';
    assets.set(`/vendor/lit-html/${file}`, { body: fs.readFileSync(path.join(vendor, file)), type });
  }
  // The page, and the one shown while the workspace cannot be opened; each is filled in per request.
  const templates = {
    index: fs.readFileSync(path.join(publicDir, 'index.html'), 'utf8'),
    unavailable: fs.readFileSync(path.join(publicDir, 'unavailable.html'), 'utf8'),
  };
  return { assets, templates };
}

module.exports = { loadAssets };
