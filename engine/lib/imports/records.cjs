'use strict';
// The cells of CSV or pasted spreadsheet rows: records split as RFC 4180
// quotes them (any line end), the separator the first line uses, and a cell
// as it was before our own export kept it from being read as a formula.

/** The import cannot be read at all; the message says why. */
class ImportError extends Error {}

// What our CSV writer puts before a cell that a spreadsheet would read as a
// formula: one quote before a formula character or before quotes that lead
// to one ('=x for =x, ''=x for '=x). Exactly one is taken off again.
const NEUTRALISED = /^'(?='*[=+\-@\t\r])/;

/** A cell as it was before our export neutralised it. */
function cellText(raw) {
  return raw.replace(NEUTRALISED, '');
}

/**
 * Splits text into records of cells (RFC 4180 quoting, CRLF, LF or CR
 * line ends). Returns [{ line, cells, stray }] where line is the 1-based
 * line a record starts on and stray says text followed a closing quote.
 */
function splitRecords(text, separator) {
  const records = [];
  let cells = [];
  let cell = '';
  let line = 1;
  let start = 1;
  let stray = false;
  let begun = false; // the record has a character, even if only a quote
  let i = 0;
  const endCell = () => {
    cells.push(cell);
    cell = '';
  };
  // A line with nothing on it is no record at all: not even kept to be dropped later, so a file of
  // empty lines costs no more than reading it.
  const endRecord = () => {
    endCell();
    if (begun) records.push({ line: start, cells, stray });
    cells = [];
    stray = false;
    begun = false;
  };
  while (i < text.length) {
    const ch = text[i];
    if (ch !== '\r' && ch !== '\n') begun = true;
    if (ch === '"' && cell === '') {
      // A quoted cell: runs to the next lone quote.
      const quoteLine = line;
      i += 1;
      for (;;) {
        if (i >= text.length) throw new ImportError(`Line ${quoteLine}: a quoted cell is never closed.`);
        const c = text[i];
        if (c === '"') {
          if (text[i + 1] === '"') {
            cell += '"';
            i += 2;
            continue;
          }
          i += 1;
          break;
        }
        if (c === '\n' || (c === '\r' && text[i + 1] !== '\n')) line += 1;
        cell += c;
        i += 1;
      }
      // Anything but a separator or line end after the closing quote is a mistake.
      while (i < text.length && text[i] !== separator && text[i] !== '\n' && text[i] !== '\r') {
        stray = true;
        cell += text[i];
        i += 1;
      }
      continue;
    }
    if (ch === separator) {
      endCell();
      i += 1;
    } else if (ch === '\r' || ch === '\n') {
      endRecord();
      i += ch === '\r' && text[i + 1] === '\n' ? 2 : 1;
      line += 1;
      start = line;
    } else {
      cell += ch;
      i += 1;
    }
  }
  if (begun) endRecord();
  return records;
}

// The separator the first line uses most (outside quotes); a comma when it has none.
function detectSeparator(text) {
  const counts = { '\t': 0, ';': 0, ',': 0 };
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && (ch === '\n' || ch === '\r')) break;
    else if (!quoted && ch in counts) counts[ch] += 1;
  }
  let best = ',';
  for (const sep of ['\t', ';', ',']) if (counts[sep] > counts[best]) best = sep;
  return best;
}

module.exports = { ImportError, cellText, splitRecords, detectSeparator };
