'use strict';
// The page's files: public/index.html and public/unavailable.html (the
// templates pages are made from) and the scripts and styles they load.

const fs = require('node:fs');
const path = require('node:path');

// Static files are a fixed list read once at start; request paths are never
// turned into file paths.
// The page's scripts are ES modules that import each other by these paths.
const JS = 'text/javascript; charset=utf-8';
const STATIC_FILES = {
  '/app.js': ['app.js', JS],
  '/shared.js': ['shared.js', JS],
  '/tabs/crafts.js': ['tabs/crafts.js', JS],
  '/tabs/plan.js': ['tabs/plan.js', JS],
  '/tabs/transactions.js': ['tabs/transactions.js', JS],
  '/tabs/returns.js': ['tabs/returns.js', JS],
  '/tabs/prices.js': ['tabs/prices.js', JS],
  '/tabs/settings.js': ['tabs/settings.js', JS],
  '/undo.js': ['undo.js', JS],
  '/work.js': ['work.js', JS],
  '/tabs/history.js': ['tabs/history.js', JS],
  '/tabs/import.js': ['tabs/import.js', JS],
  '/tabs/import-dates.js': ['tabs/import-dates.js', JS],
  '/export-form.js': ['export-form.js', JS],
  '/tabs/pricing.js': ['tabs/pricing.js', JS],
  '/chart.js': ['chart.js', JS],
  '/unavailable.js': ['unavailable.js', JS],
  '/style.css': ['style.css', 'text/css; charset=utf-8'],
};

function loadAssets(publicDir) {
  const assets = new Map();
  for (const [route, [file, type]] of Object.entries(STATIC_FILES)) {
    assets.set(route, { body: fs.readFileSync(path.join(publicDir, file)), type });
  }
  // The page, and the one shown while the workspace cannot be opened; each is filled in per request.
  const templates = {
    index: fs.readFileSync(path.join(publicDir, 'index.html'), 'utf8'),
    unavailable: fs.readFileSync(path.join(publicDir, 'unavailable.html'), 'utf8'),
  };
  return { assets, templates };
}

module.exports = { loadAssets };
