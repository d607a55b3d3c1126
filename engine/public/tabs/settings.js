// Settings: the backups and set-aside files in the state folder, each of
// which can be restored. The engine lists them; the page only ever sends a
// name from that list back.
import { ui, render, reloadTab, api, h, dataTable, count, errorBox, confirmButton, toast, announce, actionsHead, timeText, dayText, money, prefs, savePrefs, effectiveTheme, pageLocale, supportedLocale, UNIT_MAX } from '../shared.js';
import { exportFormSelect } from '../export-form.js';

// Locales offered besides the browser's own; any the browser cannot format with are left out.
const LOCALES = [
  ['en-US', 'English (United States)'],
  ['en-GB', 'English (United Kingdom)'],
  ['de-DE', 'Deutsch (Deutschland)'],
  ['fr-FR', 'Français (France)'],
  ['es-ES', 'Español (España)'],
  ['it-IT', 'Italiano (Italia)'],
  ['nl-NL', 'Nederlands (Nederland)'],
  ['pl-PL', 'Polski (Polska)'],
  ['pt-BR', 'Português (Brasil)'],
  ['sv-SE', 'Svenska (Sverige)'],
  ['ru-RU', 'Русский (Россия)'],
  ['ja-JP', '日本語 (日本)'],
];
const THEME_TEXT = { light: 'Light', dark: 'Dark' };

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
        h('h1', null, 'Settings'),
        h('p', null, 'Backups and files set aside in the state folder. Restoring one replaces the whole workspace; the workspace as it is now is backed up first, so a restore can itself be restored.'),
      ),
    ),
  );
  panel.append(preferencesCard());
  if (!ui.kept) {
    const failed = ui.errors.settings && ui.errors.settings.length;
    panel.append(failed ? errorBox('settings') : h('p', { class: 'muted' }, 'Reading the state folder…'));
    return;
  }
  const rows = ui.kept.map((file) =>
    h(
      'tr',
      null,
      h('td', null, h('span', { class: 'item-name' }, file.name)),
      h('td', null, KIND_TEXT[file.kind] || file.kind),
      h('td', { class: 'date' }, timeText(file.modified)),
      h('td', { class: 'num' }, size(file.bytes)),
      h('td', { class: 'actions' }, confirmButton('Restore', () => restore(file.name), `Restore ${file.name}`)),
    ),
  );
  panel.append(
    h(
      'div',
      { class: 'card flush' },
      h('div', { class: 'card-head' }, h('h2', null, 'Backups and set-aside files'), h('button', { type: 'button', class: 'button small', onclick: () => loadSettings() }, 'Refresh')),
      errorBox('settings') ? h('div', { class: 'toolbar' }, errorBox('settings')) : null,
      dataTable(h('tr', null, h('th', null, 'File'), h('th', null, 'What'), h('th', null, 'Written'), h('th', { class: 'num' }, 'Size'), actionsHead()), rows, 5, 'No backups yet. One is written before a first-run choice or a restore replaces the workspace.'),
    ),
  );
}

// How the page looks and writes numbers and dates: kept in this window's
// profile, applied at once. The form of the CSV exports is kept by the
// engine (export-form.js).
function choose(changes, said) {
  savePrefs(changes);
  render();
  announce(said);
}

function select(label, key, value, options, onchange) {
  return h(
    'label',
    { class: 'field' },
    label,
    h('select', { 'data-key': key, onchange: (e) => onchange(e.target.value) }, options.map(([v, text]) => h('option', { value: v, selected: v === value }, text))),
  );
}

function preferencesCard() {
  const browser = supportedLocale(navigator.language) || 'en-US';
  const systemTheme = prefs.theme === 'system' ? THEME_TEXT[effectiveTheme()].toLowerCase() : null;
  const locales = LOCALES.filter(([tag]) => supportedLocale(tag));
  const sampleDay = '2025-03-14';
  return h(
    'div',
    { class: 'card' },
    h('h2', null, 'Appearance and region'),
    h(
      'div',
      { class: 'form-row' },
      select('Theme', 'prefs:theme', prefs.theme, [['system', systemTheme ? `Follow the system (now ${systemTheme})` : 'Follow the system'], ['light', 'Light'], ['dark', 'Dark']], (theme) =>
        choose({ theme }, `Theme: ${THEME_TEXT[theme] || `following the system, now ${THEME_TEXT[effectiveTheme()] || ''}`}.`)),
      select('Numbers and dates', 'prefs:locale', prefs.locale, [['', `Browser language (${browser})`], ...locales], (locale) =>
        choose({ locale }, `Numbers and dates now written for ${locale || browser}: ${money(1234.5)}.`)),
      select('Date style', 'prefs:dates', prefs.dates, [['locale', `As the locale writes them (${dayText(sampleDay)})`], ['iso', `Year-month-day (${sampleDay})`]], (dates) =>
        choose({ dates }, `Dates now written like ${dates === 'iso' ? sampleDay : 'the locale writes them'}.`)),
      h(
        'label',
        { class: 'field' },
        'Money unit',
        h('input', {
          class: 'unit',
          'data-key': 'prefs:unit',
          maxlength: UNIT_MAX,
          placeholder: 'none',
          value: prefs.unit,
          onchange: (e) => {
            const unit = e.target.value.trim().slice(0, UNIT_MAX);
            choose({ unit }, unit ? `Amounts now end in ${unit}: ${money(1234.5)}.` : 'Amounts now shown without a unit.');
          },
        }),
      ),
    ),
    h('p', { class: 'muted note' }, `Now: ${money(1234.5)} · ${dayText(sampleDay)} · ${pageLocale()}.`),
    h('div', { class: 'form-row' }, h('label', { class: 'field' }, 'CSV exports', exportFormSelect('prefs:export-form'))),
    h('p', { class: 'muted note' }, 'The plain form is read by every program; the locale\'s form is read as numbers and dates by a spreadsheet set to this locale. The Import tab reads both back.'),
  );
}
