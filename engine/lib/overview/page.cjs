'use strict';
// The page itself (GET /): public/index.html with the notices filled in,
// and the first-run view when it is asked for. The data comes from the API.

const { hasOwnData } = require('../backups/setup.cjs');

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function renderNotices(notices) {
  return notices
    .map(
      (n) =>
        `<div class="notice notice-${escapeHtml(n.level)}" role="alert" data-notice="${escapeHtml(n.id)}">` +
        `<div><strong>${escapeHtml(n.title)}</strong> ${escapeHtml(n.text)}` +
        (n.action ? ` <a class="button small" href="${escapeHtml(n.action.href)}">${escapeHtml(n.action.label)}</a>` : '') +
        '</div>' +
        '<button type="button" class="notice-close" data-dismiss aria-label="Dismiss">Dismiss</button></div>',
    )
    .join('\n');
}

function renderSetup(summary, key, ownData) {
  const keep =
    !ownData
      ? ''
      : `<p class="setup-note">Your current workspace has ${summary.itemCount} items and ${summary.transactionCount} ` +
        'transactions. Choosing a new start keeps a backup copy of it in the state folder.</p>';
  return `<section id="setup" class="setup" aria-labelledby="setup-title">
  <div class="setup-card">
    <p class="eyebrow">First run</p>
    <h1 id="setup-title">Welcome to Tessarine</h1>
    <p class="lead">A workspace for crafters who trade: see which crafts pay, plan what to buy, and keep an honest record of how your trades went.</p>
    <ul class="setup-points">
      <li><strong>Crafts</strong> ranks every recipe by profit per hour, from ingredient cost, sale value and crafting time at your current prices.</li>
      <li><strong>Craft plan</strong> turns the crafts you pick into a shopping list, using what you already hold first.</li>
      <li><strong>Transactions</strong> and <strong>Returns</strong> log your buys and sells and show the realised profit and ROI per item.</li>
      <li><strong>Prices</strong> keeps market prices current, with links to the game database, auctions and market.</li>
    </ul>
    <p>Everything stays on this computer. CSV exports are saved to the Exports folder.</p>
    <div class="setup-choices">
      <div class="choice">
        <button type="button" class="button primary" data-setup="sample">Start with the sample catalogue</button>
        <p>23 invented items, 12 recipes and a few example trades from the Veiled Archipelago.</p>
      </div>
      <div class="choice">
        <button type="button" class="button" data-setup="empty">Start with an empty workspace</button>
        <p>Add your own items, prices and recipes from scratch.</p>
      </div>
    </div>
    ${keep}
    <p class="setup-skip"><a href="/?key=${escapeHtml(key)}" data-skip-setup>Go to the workspace as it is &rarr;</a></p>
    <p class="setup-error" id="setup-error" role="alert" hidden></p>
  </div>
</section>`;
}

// What the page of a workspace that cannot be opened says of the file, unless its reason says otherwise.
const UNTOUCHED = 'Nothing has been changed: the file is kept exactly as it is, and Tessarine writes nothing until it can open it.';

/** The page for this request: templates are public/*.html, key the engine's access key. */
function renderIndex(live, { url, key, templates }) {
  if (live.unavailable) {
    const { title = 'Your workspace cannot be opened right now', message, note = UNTOUCHED } = live.unavailable;
    return templates.unavailable
      .replace('{{title}}', () => escapeHtml(title))
      .replace('{{reason}}', () => escapeHtml(message))
      .replace('{{note}}', () => (note ? `<p>${escapeHtml(note)}</p>` : ''));
  }
  const template = templates.index;
  const setupWanted = url.searchParams.get('setup') === '1';
  const summary = live.summary();
  return template
    .replace('{{notices}}', () => renderNotices(summary.notices))
    .replace('{{setup}}', () => (setupWanted ? renderSetup(summary, key, hasOwnData(live)) : ''))
    .replace('{{bodyClass}}', () => (setupWanted ? 'setup-mode' : ''));
}

module.exports = { renderIndex, escapeHtml };
