// The page's own preferences (theme, locale, money unit, date style). They live in a cookie
// rather than site storage: the engine listens on a new port each start, so the page's origin
// changes, and cookies do not depend on the port.
import { useFormats } from './format.js';
import { render } from './state.js';

const PREFS_COOKIE = 'tessarine_page_prefs';
const PREF_CHOICES = {
  theme: ['system', 'light', 'dark'],
  dates: ['locale', 'iso'],
};
export const UNIT_MAX = 8;

/** The canonical form of a locale tag the browser can format with, or ''. */
export function supportedLocale(tag) {
  if (!tag) return '';
  try {
    const [canonical] = Intl.getCanonicalLocales(tag);
    return Intl.NumberFormat.supportedLocalesOf([canonical]).length ? canonical : '';
  } catch {
    return '';
  }
}

function readPrefs() {
  const prefs = { theme: 'system', locale: '', unit: '', dates: 'locale' };
  for (const part of document.cookie.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0 || part.slice(0, eq).trim() !== PREFS_COOKIE) continue;
    let saved = null;
    try {
      saved = JSON.parse(decodeURIComponent(part.slice(eq + 1)));
    } catch {
      saved = null; // an unreadable cookie counts as no choice made
    }
    if (!saved || typeof saved !== 'object') continue;
    for (const [name, allowed] of Object.entries(PREF_CHOICES)) if (allowed.includes(saved[name])) prefs[name] = saved[name];
    if (typeof saved.locale === 'string' && supportedLocale(saved.locale)) prefs.locale = saved.locale;
    if (typeof saved.unit === 'string') prefs.unit = saved.unit.trim().slice(0, UNIT_MAX);
  }
  return prefs;
}

export const prefs = readPrefs();

export function savePrefs(changes) {
  Object.assign(prefs, changes);
  const tenYears = 10 * 365 * 24 * 3600;
  document.cookie = `${PREFS_COOKIE}=${encodeURIComponent(JSON.stringify(prefs))}; Path=/; Max-Age=${tenYears}; SameSite=Strict`;
  applyPrefs();
}

const lightQuery = globalThis.matchMedia ? globalThis.matchMedia('(prefers-color-scheme: light)') : null;
/** The theme drawn now: the one kept in Settings, else the system's. */
export function effectiveTheme() {
  if (prefs.theme !== 'system') return prefs.theme;
  return lightQuery && lightQuery.matches ? 'light' : 'dark';
}

export function applyPrefs() {
  document.documentElement.dataset.theme = effectiveTheme();
  const locale = supportedLocale(prefs.locale) || supportedLocale(navigator.language) || 'en-US';
  useFormats(locale, { unit: prefs.unit, dates: prefs.dates });
  document.documentElement.lang = locale;
}
applyPrefs();
if (lightQuery) {
  lightQuery.addEventListener('change', () => {
    if (prefs.theme === 'system') {
      applyPrefs();
      render();
    }
  });
}
