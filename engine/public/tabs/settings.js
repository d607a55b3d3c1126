// Settings: the backups and set-aside files in the state folder, each of
// which can be restored. The engine lists them; the page only ever sends a
// name from that list back.
import { ui, render, reloadTab, api, h, dataTable, count, errorBox, confirmButton, toast } from '../shared.js';

const KIND_TEXT = {
  backup: 'Backup',
  imported: 'Imported from an earlier version',
  corrupt: 'Set aside: could not be read',
};

export async function loadSettings() {
  try {
    ui.kept = (await api('/api/kept')).files;
    ui.errors.settings = [];
  } catch (err) {
    ui.errors.settings = err.messages;
  }
  if (ui.tab === 'settings') render();
}

async function restore(name) {
  try {
    const result = await api('/api/restore', { name });
    ui.overview = result.overview;
    ui.errors.settings = [];
    toast(result.message);
  } catch (err) {
    ui.errors.settings = err.messages;
  }
  await reloadTab();
}

function size(bytes) {
  return bytes < 1024 * 1024 ? `${count(Math.max(1, Math.round(bytes / 1024)))} KB` : `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export function renderSettings(panel) {
  panel.append(
    h(
      'div',
      { class: 'panel-head' },
      h(
        'div',
        null,
        h('h2', null, 'Settings'),
        h('p', null, 'Backups and files set aside in the state folder. Restoring one replaces the whole workspace; the workspace as it is now is backed up first, so a restore can itself be restored.'),
      ),
    ),
  );
  if (!ui.kept) {
    const failed = ui.errors.settings && ui.errors.settings.length;
    panel.append(failed ? errorBox('settings') : h('p', { class: 'muted', role: 'status' }, 'Reading the state folder…'));
    return;
  }
  const rows = ui.kept.map((file) =>
    h(
      'tr',
      null,
      h('td', null, h('span', { class: 'item-name' }, file.name)),
      h('td', null, KIND_TEXT[file.kind] || file.kind),
      h('td', null, new Date(file.modified).toLocaleString()),
      h('td', { class: 'num' }, size(file.bytes)),
      h('td', { class: 'actions' }, confirmButton('Restore', () => restore(file.name), `Restore ${file.name}`)),
    ),
  );
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      h('div', { class: 'card-head' }, h('h3', null, 'Backups and set-aside files'), h('button', { type: 'button', class: 'button small', onclick: () => loadSettings() }, 'Refresh')),
      errorBox('settings') ? h('div', { class: 'toolbar' }, errorBox('settings')) : null,
      dataTable(h('tr', null, h('th', null, 'File'), h('th', null, 'What'), h('th', null, 'Written'), h('th', { class: 'num' }, 'Size'), h('th', null, '')), rows, 5, 'No backups yet. One is written before a first-run choice or a restore replaces the workspace.'),
    ),
  );
}
