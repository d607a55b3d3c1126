'use strict';
// Imports: trades or prices from a CSV file or pasted spreadsheet rows,
// previewed row by row and kept all or none.

const { previewImport, importRows } = require('./checks.cjs');

// An import carries a whole file; its text is counted as it is read, like any body.
const MAX_IMPORT_BYTES = 8 * 1024 * 1024;
const tooLarge = `The import is too large: at most ${MAX_IMPORT_BYTES / 1024 / 1024} MB can be imported at once; split the file.`;

module.exports = {
  operations: { previewImport, importRows },
  changes: {},
  routes(router, service) {
    const limits = { limit: MAX_IMPORT_BYTES, tooLarge };
    router.post('/api/import/preview', ({ body }) => service.previewImport(body), limits);
    router.post('/api/import', ({ body, origin }) => service.importRows(body, origin), limits);
  },
};
