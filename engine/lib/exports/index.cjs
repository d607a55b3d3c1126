'use strict';
// Exports: the Crafts table, the shopping list, the log, the returns and the
// prices as CSV files, which the shell saves into the Exports folder, in the
// plain form or in the form of the page's locale (forms.cjs), as kept in the
// settings.

const files = require('./tables.cjs');
const { FORMS, exportForm } = require('./forms.cjs');
const { tablesOf } = require('../crafts/tables.cjs');
const { transactionChunks } = require('../log/pages.cjs');
const { returnsRows } = require('../returns/pages.cjs');
const { latestPrice } = require('../catalogue/history.cjs');
const { profitOverTime } = require('../returns/periods.cjs');
const { Problems, readChoice, isPlainObject, ValidationError } = require('../rules/validate.cjs');

// The settings key of the form exports are written in: 'plain' (also when unset) or 'locale'.
const FORM_SETTING = 'export_form';

/** The form chosen for exports: 'plain' or 'locale'. */
function exportFormChosen(live) {
  return live.db.setting(FORM_SETTING) === 'locale' ? 'locale' : 'plain';
}

/**
 * The CSV file of a kind (see tables.cjs), from the live workspace. form:
 * 'plain' or 'locale' (else the one kept in the settings); locale: the
 * page's locale tag, for the locale's form. The returns with `by` in params (day, week or month;
 * optionally of one `item`, between `from` and `to`) are the profit over time: still a returns
 * export to the shell, which names the file by its kind.
 */
function exportCsv(live, kind, { form, locale, params = new URLSearchParams() } = {}) {
  const chosen = exportForm(FORMS.includes(form) ? form : exportFormChosen(live), locale);
  if (kind === 'returns' && params.has('by')) return files.profitCsv(profitOverTime(live, params), chosen);
  return files.exportCsv(
    {
      ws: live.ws,
      tables: tablesOf(live, live.ws),
      transactionChunks: () => transactionChunks(live.db),
      returnsRows: () => returnsRows(live),
      latestPrice: (item, side) => latestPrice(live.db, item, side),
    },
    kind,
    chosen,
  );
}

/** Keeps the form exports are written in: { "form": "plain" | "locale" }. Not a change of the workspace: undo passes it by. */
function setExportForm(live, input) {
  if (!isPlainObject(input)) throw new ValidationError('Send the export form as {"form": "plain" | "locale"}.');
  const problems = new Problems();
  const form = readChoice(problems, input.form, 'The export form', FORMS);
  problems.throwIfAny();
  live.refuseWhileBusy();
  live.db.setSetting(FORM_SETTING, form);
  return { form, message: form === 'plain' ? 'Exports are now written in the plain form.' : "Exports are now written in the form of the page's locale." };
}

module.exports = {
  operations: { exportCsv, exportFormChosen, setExportForm },
  changes: {},
  routes(router, service) {
    router.download('/api/export.csv', ({ url }) =>
      service.exportCsv(url.searchParams.get('kind'), { form: url.searchParams.get('form'), locale: url.searchParams.get('locale'), params: url.searchParams }),
    );
    router.get('/api/export-form', () => ({ form: service.exportFormChosen() }));
    router.post('/api/export-form', ({ body }) => service.setExportForm(body));
  },
};
