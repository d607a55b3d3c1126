// The form CSV exports are written in: plain (comma, decimal point, ISO
// dates: what every program reads) or the form of the page's locale (for
// German: semicolons, decimal commas, 14.03.2025), which a spreadsheet set
// to that locale reads as numbers and dates. The engine keeps the choice in
// its settings; it is made in Settings and beside the export buttons. Every
// export link carries the page's locale, which the locale's form is written for.
import { html, render as draw } from './page/lit.js';
import { api, withKey } from './page/requests.js';
import { pageLocale } from './page/format.js';
import { announce } from './page/live.js';

let chosen = 'plain';

/** The address of an export of a kind, with the page's locale; more: the export's own options. */
export function exportHref(kind, more = {}) {
  return withKey(`/api/export.csv?${new URLSearchParams({ kind, ...more, locale: pageLocale() })}`);
}

// How the locale's form writes 1234.50 and 14 March 2025.
function localeSample() {
  const number = new Intl.NumberFormat(pageLocale(), { useGrouping: false, minimumFractionDigits: 2 }).format(1234.5);
  const day = new Intl.DateTimeFormat(pageLocale(), { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: 'UTC' }).format(Date.UTC(2025, 2, 14));
  return `${number}, ${day}`;
}

function options(short) {
  return [
    ['plain', short ? 'Plain' : 'Plain: comma, 1234.50, 2025-03-14 (every program)'],
    ['locale', short ? `For ${pageLocale()}` : `For ${pageLocale()} spreadsheets: ${localeSample()}`],
  ];
}

// Every choice on the page shows what is kept.
function showChosen() {
  for (const select of document.querySelectorAll('select[data-export-form]')) select.value = chosen;
}

async function choose(form) {
  try {
    const answer = await api('/api/export-form', { form });
    chosen = answer.form;
    announce(answer.message);
  } catch (err) {
    announce(err.message);
  }
  showChosen();
}

/** Reads the choice the engine keeps. */
export async function loadExportForm() {
  try {
    chosen = (await api('/api/export-form')).form;
  } catch {
    // The plain form stays shown; the next load asks again.
  }
  showChosen();
}

/** The choice as a select (a template); short: the few words beside the export buttons. */
export function exportFormSelect(key, short = false) {
  return html`<select data-key=${key} data-export-form aria-label="Form of the CSV exports" @change=${(e) => choose(e.target.value)}>
    ${options(short).map(([value, text]) => html`<option value=${value} .selected=${value === chosen}>${text}</option>`)}
  </select>`;
}

/** Sets up the export buttons of the header: their links, and the choice beside them. */
export function setUpExports(group) {
  for (const link of group.querySelectorAll('[data-export]')) {
    link.href = exportHref(link.dataset.export);
    // The locale may have changed in Settings since: the link is made again as it is followed.
    link.addEventListener('click', () => {
      link.href = exportHref(link.dataset.export);
    });
  }
  const holder = document.createElement('span');
  group.append(holder);
  const drawSelect = () => draw(exportFormSelect('exports:form', true), holder);
  drawSelect();
  // The locale's name in the option follows Settings.
  holder.addEventListener('focusin', drawSelect);
  loadExportForm();
}
