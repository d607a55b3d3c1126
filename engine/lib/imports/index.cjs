'use strict';
// Imports: trades or prices from a CSV file or pasted spreadsheet rows,
// previewed row by row and kept all or none. The text comes either as the
// body itself (text/csv or text/plain, the options in the query), split into
// records as it arrives, or as JSON { text, kind, separator, decimal, known }.

const { previewImport, importRows, SplitImport, splitText, readable } = require('./checks.cjs');
const { importReader } = require('./parse.cjs');

// An import carries a whole file; its text is counted as it is read, like any body.
const MAX_IMPORT_BYTES = 8 * 1024 * 1024;
const tooLarge = `The import is too large: at most ${MAX_IMPORT_BYTES / 1024 / 1024} MB can be imported at once; split the file.`;

// An import of more records than this (the first line and the rows under it)
// is checked and kept as long work, in a worker: reads go on meanwhile and
// the page shows how far it is.
const LARGE_IMPORT_RECORDS = 5000;

// A text body: its pieces are split as they arrive, and a file of more rows
// than one import holds is refused at once, nothing after that row split or
// kept. The text is kept as well, for the worker.
function textBody(url) {
  const option = (name) => url.searchParams.get(name) ?? undefined;
  const options = {
    kind: option('kind'),
    separator: option('separator'),
    decimal: option('decimal'),
    dateOrder: option('dateOrder'),
    known: option('known'),
  };
  const reader = readable(() => importReader(options.separator, LARGE_IMPORT_RECORDS + 1));
  const pieces = [];
  return {
    write: (text) => {
      readable(() => reader.write(text));
      pieces.push(text);
    },
    end: () => new SplitImport({ ...options, ...readable(() => reader.end()), text: pieces.join('') }),
  };
}

// Whether a JSON import's text has more lines than a small import, counted
// by its line ends alone: splitting a large text into records here would
// hold up every other request while it runs (150 ms for 100,000 rows).
function manyLines(body) {
  const text = body !== null && typeof body === 'object' && typeof body.text === 'string' ? body.text : '';
  if (text.length < LARGE_IMPORT_RECORDS * 4) return false;
  let lines = 0;
  for (let at = text.indexOf('\n'); at !== -1 && lines <= LARGE_IMPORT_RECORDS; at = text.indexOf('\n', at + 1)) lines += 1;
  for (let at = text.indexOf('\r'); at !== -1 && lines <= LARGE_IMPORT_RECORDS; at = text.indexOf('\r', at + 1)) if (text[at + 1] !== '\n') lines += 1;
  return lines > LARGE_IMPORT_RECORDS;
}

// Runs task here, or in the worker when the import is large. The worker is
// sent the text and splits it again: posting 100,000 rows as text and
// splitting them there takes less time than posting their records, and
// holds up the requests here for a few milliseconds instead of about 90.
function importing(service, work, task, body, origin) {
  const split = body instanceof SplitImport || manyLines(body) ? body : splitText(body);
  if (split instanceof SplitImport && split.count <= LARGE_IMPORT_RECORDS) return service[task](split, origin);
  const { text, kind, separator, decimal, dateOrder, known } = split;
  return service.inBackground(work, task, { text, kind, separator, decimal, dateOrder, known }, origin);
}

module.exports = {
  operations: { previewImport, importRows },
  changes: {},
  routes(router, service) {
    const options = { limit: MAX_IMPORT_BYTES, tooLarge, text: textBody };
    router.post('/api/import/preview', ({ body }) => importing(service, 'preview', 'previewImport', body), { ...options, read: true });
    router.post('/api/import', ({ body, origin }) => importing(service, 'import', 'importRows', body, origin), options);
  },
};
