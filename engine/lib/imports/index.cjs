'use strict';
// Imports: trades or prices from a CSV file or pasted spreadsheet rows,
// previewed row by row and kept all or none.

const { previewImport, importRows } = require('./checks.cjs');

// An import carries a whole file; its text is counted as it is read, like any body.
const MAX_IMPORT_BYTES = 8 * 1024 * 1024;
const tooLarge = `The import is too large: at most ${MAX_IMPORT_BYTES / 1024 / 1024} MB can be imported at once; split the file.`;

// An import of more lines than this is checked and kept as long work, in a
// worker: reads go on meanwhile and the page shows how far it is.
const LARGE_IMPORT_LINES = 5000;

function isLarge(input) {
  const text = input && typeof input.text === 'string' ? input.text : '';
  if (text.length < LARGE_IMPORT_LINES * 4) return false;
  let lines = 0;
  for (let at = text.indexOf('\n'); at !== -1 && lines <= LARGE_IMPORT_LINES; at = text.indexOf('\n', at + 1)) lines += 1;
  for (let at = text.indexOf('\r'); at !== -1 && lines <= LARGE_IMPORT_LINES; at = text.indexOf('\r', at + 1)) if (text[at + 1] !== '\n') lines += 1;
  return lines > LARGE_IMPORT_LINES;
}

module.exports = {
  operations: { previewImport, importRows },
  changes: {},
  routes(router, service) {
    const limits = { limit: MAX_IMPORT_BYTES, tooLarge };
    router.post(
      '/api/import/preview',
      ({ body }) => (isLarge(body) ? service.inBackground('preview', 'previewImport', body) : service.previewImport(body)),
      { ...limits, read: true },
    );
    router.post(
      '/api/import',
      ({ body, origin }) => (isLarge(body) ? service.inBackground('import', 'importRows', body, origin) : service.importRows(body, origin)),
      limits,
    );
  },
};
