// Settings: the backups and set-aside files in the state folder, each of
// which can be restored. The engine lists them; the page only ever sends a
// name from that list back.
import { html, nothing, repeat, live } from '../page/lit.js';
import { ui, render, reloadTab } from '../page/state.js';
import { api } from '../page/requests.js';
import { toast, announce } from '../page/live.js';
import { count, timeText, dayText, money, pageLocale } from '../page/format.js';
import { prefs, savePrefs, effectiveTheme, supportedLocale, UNIT_MAX } from '../page/prefs.js';
import { dataTable, actionsHead } from '../page/tables.js';
import { errorBox, confirmButton } from '../page/controls.js';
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

function keptRow(file) {
  return html`<tr data-row=${`kept:${file.name}`}>
    <td><span class="item-name" dir="auto">${file.name}</span></td>
    <td>${KIND_TEXT[file.kind] || file.kind}</td>
    <td class="date">${timeText(file.modified)}</td>
    <td class="num">${size(file.bytes)}</td>
    <td class="actions">${confirmButton({ key: `restore:${file.name}`, label: 'Restore', title: `Restore ${file.name}`, onConfirm: () => restore(file.name) })}</td>
  </tr>`;
}

function keptCard() {
  if (!ui.kept) {
    const failed = ui.errors.settings && ui.errors.settings.length;
    return failed ? errorBox('settings') : html`<p class="muted">Reading the state folder…</p>`;
  }
  const errors = errorBox('settings');
  return html`<div class="card flush">
    <div class="card-head"><h2>Backups and set-aside files</h2><button type="button" class="button small" @click=${() => loadSettings()}>Refresh</button></div>
    ${errors === nothing ? nothing : html`<div class="toolbar">${errors}</div>`}
    ${dataTable({ name: 'Backups and set-aside files', head: html`<tr><th>File</th><th>What</th><th>Written</th><th class="num">Size</th>${actionsHead()}</tr>`, rows: repeat(ui.kept, (file) => file.name, keptRow), count: ui.kept.length, columns: 5, empty: 'No backups yet. One is written before a first-run choice or a restore replaces the workspace.' })}
  </div>`;
}

export function renderSettings() {
  return html`<div class="panel-head"><div><h1 tabindex="-1" data-key="heading">Settings</h1><p>Backups and files set aside in the state folder. Restoring one replaces the whole workspace; the workspace as it is now is backed up first, so a restore can itself be restored.</p></div></div>
    ${preferencesCard()}
    ${keptCard()}`;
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
  return html`<label class="field">${label}<select data-key=${key} @change=${(e) => onchange(e.target.value)}>${options.map(([v, text]) => html`<option value=${v} .selected=${v === value}>${text}</option>`)}</select></label>`;
}

function preferencesCard() {
  const browser = supportedLocale(navigator.language) || 'en-US';
  const systemTheme = prefs.theme === 'system' ? THEME_TEXT[effectiveTheme()].toLowerCase() : null;
  const locales = LOCALES.filter(([tag]) => supportedLocale(tag));
  const sampleDay = '2025-03-14';
  const unitChanged = (e) => {
    const unit = e.target.value.trim().slice(0, UNIT_MAX);
    choose({ unit }, unit ? `Amounts now end in ${unit}: ${money(1234.5)}.` : 'Amounts now shown without a unit.');
  };
  return html`<div class="card">
    <h2>Appearance and region</h2>
    <div class="form-row">
      ${select('Theme', 'prefs:theme', prefs.theme, [['system', systemTheme ? `Follow the system (now ${systemTheme})` : 'Follow the system'], ['light', 'Light'], ['dark', 'Dark']], (theme) =>
        choose({ theme }, `Theme: ${THEME_TEXT[theme] || `following the system, now ${THEME_TEXT[effectiveTheme()] || ''}`}.`))}
      ${select('Numbers and dates', 'prefs:locale', prefs.locale, [['', `Browser language (${browser})`], ...locales], (locale) =>
        choose({ locale }, `Numbers and dates now written for ${locale || browser}: ${money(1234.5)}.`))}
      ${select('Date style', 'prefs:dates', prefs.dates, [['locale', `As the locale writes them (${dayText(sampleDay)})`], ['iso', `Year-month-day (${sampleDay})`]], (dates) =>
        choose({ dates }, `Dates now written like ${dates === 'iso' ? sampleDay : 'the locale writes them'}.`))}
      <label class="field">Money unit<input class="unit" data-key="prefs:unit" maxlength=${UNIT_MAX} placeholder="none" .value=${live(prefs.unit)} @change=${unitChanged}></label>
    </div>
    <p class="muted note">${`Now: ${money(1234.5)} · ${dayText(sampleDay)} · ${pageLocale()}.`}</p>
    <div class="form-row"><label class="field">CSV exports${exportFormSelect('prefs:export-form')}</label></div>
    <p class="muted note">The plain form is read by every program; the locale's form is read as numbers and dates by a spreadsheet set to this locale. The Import tab reads both back.</p>
  </div>`;
}
