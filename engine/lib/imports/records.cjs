'use strict';
// The cells of CSV or pasted spreadsheet rows: records split as RFC 4180
// quotes them (any line end) while the text arrives, the separator the first
// line uses, and a cell as it was before our own export kept it from being
// read as a formula.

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

// What the splitter is in the middle of: a cell as written, a quoted cell,
// a quote inside a quoted cell (its end, or the first of two), or what
// follows a quoted cell's closing quote.
const PLAIN = 0;
const QUOTED = 1;
const QUOTE_IN_QUOTED = 2;
const CLOSED = 3;
const QUOTE = 0x22;
const CR = 0x0d;
const LF = 0x0a;
const BOM = 0xfeff;
const TAB = 0x09;
const SEMICOLON = 0x3b;
const COMMA = 0x2c;

/**
 * Splits text into records of cells as it arrives, in pieces cut anywhere
 * (RFC 4180 quoting, CRLF, LF or CR line ends; a CR ending one piece and a LF
 * starting the next are one line end). A byte-order mark at the start is
 * dropped. Each record is handed to onRecord({ line, cells, stray }) once
 * it ends: line is the 1-based line it starts on, and stray says text
 * followed a closing quote. A line with nothing on it is no record at all,
 * so a file of empty lines costs no more than reading it.
 */
class RecordSplitter {
  constructor(separator, onRecord) {
    this.separator = separator.charCodeAt(0);
    this.onRecord = onRecord;
    this.state = PLAIN;
    this.cells = [];
    this.cell = '';
    this.line = 1;
    this.start = 1; // the line the record began on
    this.quoteLine = 1; // the line the open quoted cell began on
    this.stray = false;
    this.begun = false; // the record has a character, even if only a quote
    this.afterCR = false; // the last character read was a CR: a LF now ends no other line
    this.read = false; // anything at all was read: a byte-order mark can only come first
  }

  /** Takes the next piece of the text. */
  write(text) {
    const sep = this.separator;
    const n = text.length;
    let i = 0;
    if (!this.read && n > 0) {
      this.read = true;
      if (text.charCodeAt(0) === BOM) i = 1;
    }
    while (i < n) {
      const c = text.charCodeAt(i);
      if (this.state === PLAIN) {
        if (c === CR || c === LF) {
          if (!(c === LF && this.afterCR)) this.endLine();
          this.afterCR = c === CR;
          i += 1;
          continue;
        }
        this.begun = true;
        this.afterCR = false;
        if (c === sep) {
          this.endCell();
          i += 1;
        } else if (c === QUOTE && this.cell === '') {
          this.state = QUOTED;
          this.quoteLine = this.line;
          i += 1;
        } else {
          let j = i + 1;
          while (j < n && !endsCell(text.charCodeAt(j), sep)) j += 1;
          this.cell += text.slice(i, j);
          i = j;
        }
      } else if (this.state === QUOTED) {
        if (c === QUOTE) {
          this.state = QUOTE_IN_QUOTED;
          this.afterCR = false;
          i += 1;
          continue;
        }
        // A quoted cell runs to the next lone quote, line ends and all.
        let j = i;
        for (; j < n; j += 1) {
          const d = text.charCodeAt(j);
          if (d === QUOTE) break;
          if (d === CR || (d === LF && !this.afterCR)) this.line += 1;
          this.afterCR = d === CR;
        }
        this.cell += text.slice(i, j);
        i = j;
      } else if (this.state === QUOTE_IN_QUOTED) {
        if (c === QUOTE) {
          this.cell += '"';
          this.state = QUOTED;
          i += 1;
        } else {
          this.state = CLOSED;
        }
      } else {
        // Anything but a separator or line end after the closing quote is a mistake.
        let j = i;
        while (j < n && !endsCell(text.charCodeAt(j), sep)) j += 1;
        if (j > i) {
          this.stray = true;
          this.cell += text.slice(i, j);
        }
        i = j;
        if (i < n) this.state = PLAIN;
      }
    }
  }

  /** The text has ended: the last record, if it has anything. */
  end() {
    if (this.state === QUOTED) throw new ImportError(`Line ${this.quoteLine}: a quoted cell is never closed.`);
    this.state = PLAIN;
    if (this.begun) this.endLine();
  }

  endCell() {
    this.cells.push(this.cell);
    this.cell = '';
  }

  endLine() {
    if (this.begun) {
      this.endCell();
      this.onRecord({ line: this.start, cells: this.cells, stray: this.stray });
      this.cells = [];
      this.stray = false;
      this.begun = false;
    }
    this.line += 1;
    this.start = this.line;
  }
}

// Where a cell as written, or the text after a closing quote, ends.
function endsCell(c, sep) {
  return c === sep || c === CR || c === LF;
}

/** All records of a whole text at once: [{ line, cells, stray }] (see RecordSplitter). */
function splitRecords(text, separator) {
  const records = [];
  const splitter = new RecordSplitter(separator, (record) => records.push(record));
  splitter.write(text);
  splitter.end();
  return records;
}

// The separators a file may use.
const SEPARATORS = { ',': 'comma', ';': 'semicolon', '\t': 'tab' };

// Counts the separators of the first line, outside quotes, as its text arrives.
class SeparatorCount {
  constructor() {
    this.counts = { '\t': 0, ';': 0, ',': 0 };
    this.quoted = false;
  }

  /** Counts the part of text that belongs to the first line; returns whether that line has ended. */
  add(text) {
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (c === QUOTE) this.quoted = !this.quoted;
      else if (this.quoted) continue;
      else if (c === CR || c === LF) return true;
      else if (c === TAB || c === SEMICOLON || c === COMMA) this.counts[text[i]] += 1;
    }
    return false;
  }

  /** The separator the first line uses most; a comma when it has none. */
  best() {
    let best = ',';
    for (const sep of ['\t', ';', ',']) if (this.counts[sep] > this.counts[best]) best = sep;
    return best;
  }
}

function detectSeparator(text) {
  const count = new SeparatorCount();
  count.add(text);
  return count.best();
}

/**
 * An import's text read as it arrives: write() each piece, then end() gives
 * { separator, records }. The separator is the one given, or with 'auto'
 * the one the first line uses most (its pieces are held until that line has
 * ended). Only records with a cell that is not blank are kept, and more
 * than maxRows under the first line are refused at once, before the rest of
 * the text is read. Throws ImportError when the text cannot be read.
 */
class RecordReader {
  // keep: how many records are kept; past it they are only counted (a large import is split
  // again where it is checked, and a hundred thousand records kept here for nothing would cost
  // the thread that reads them a long pause to collect).
  constructor(separator, maxRows, keep = Infinity) {
    if (separator !== 'auto' && !Object.hasOwn(SEPARATORS, separator)) {
      throw new ImportError('The separator must be a comma, a semicolon or a tab.');
    }
    this.maxRows = maxRows;
    this.keep = keep;
    this.count = 0;
    this.records = [];
    this.separator = separator === 'auto' ? null : separator;
    this.firstLine = separator === 'auto' ? { count: new SeparatorCount(), held: [] } : null;
    this.splitter = this.separator === null ? null : this.splitterFor(this.separator);
  }

  splitterFor(separator) {
    return new RecordSplitter(separator, (record) => {
      if (!record.cells.some((cell) => cell.trim() !== '')) return;
      if (this.count > this.maxRows) {
        const most = this.maxRows.toLocaleString('en-US');
        throw new ImportError(`There are more than ${most} rows; one import can hold at most ${most}.`);
      }
      this.count += 1;
      if (this.records.length < this.keep) this.records.push(record);
    });
  }

  write(text) {
    if (text.includes('\uFFFD')) {
      throw new ImportError('The text holds characters that could not be read (the file is probably not UTF-8); save it as UTF-8 and try again.');
    }
    if (this.splitter) {
      this.splitter.write(text);
      return;
    }
    this.firstLine.held.push(text);
    if (this.firstLine.count.add(text)) this.decide();
  }

  // The first line has ended (or the text has): split what was held on the separator it uses most.
  decide() {
    const { count, held } = this.firstLine;
    this.firstLine = null;
    this.separator = count.best();
    this.splitter = this.splitterFor(this.separator);
    this.splitter.write(held.join(''));
  }

  end() {
    if (!this.splitter) this.decide();
    this.splitter.end();
    return { separator: this.separator, records: this.records, count: this.count };
  }
}

module.exports = { ImportError, cellText, RecordSplitter, RecordReader, splitRecords, detectSeparator, SEPARATORS };
