'use strict';
// The cells of a spreadsheet a program converted a CSV file to, with the
// type the program gave each: LibreOffice's flat ODF (.fods) and Gnumeric's
// own XML (.gnumeric, gzipped). Each cell is { type, text, value } with type
// 'number', 'date', 'string', 'formula' or 'empty'; rows are arrays of them.
// Both formats are small and regular enough to read with a few patterns:
// the test reads only the first sheet's cells, no styles or other parts.

const zlib = require('node:zlib');

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
function unescape(text) {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === '#') return String.fromCodePoint(name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : Number(name.slice(1)));
    return ENTITIES[name] ?? whole;
  });
}

function attributes(tag) {
  const out = {};
  for (const m of tag.matchAll(/([\w:-]+)="([^"]*)"/g)) out[m[1]] = unescape(m[2]);
  return out;
}

// The text of an ODF cell: its paragraphs, with the spaces, tabs and line breaks ODF writes as elements.
function odfText(inner) {
  const paragraphs = [...inner.matchAll(/<text:p(?:\s[^>]*)?>([\s\S]*?)<\/text:p>|<text:p(?:\s[^>]*)?\/>/g)].map((m) =>
    unescape(
      (m[1] ?? '')
        .replace(/<text:s(?:\s+text:c="(\d+)")?\s*\/>/g, (_, n) => ' '.repeat(Number(n || 1)))
        .replace(/<text:tab\s*\/>/g, '\t')
        .replace(/<text:line-break\s*\/>/g, '\n')
        .replace(/<[^>]+>/g, ''),
    ),
  );
  return paragraphs.join('\n');
}

/** The rows of the first sheet of a .fods file. */
function fodsRows(xml) {
  const table = /<table:table [\s\S]*?<\/table:table>/.exec(xml);
  if (!table) throw new Error('no sheet in the converted file');
  const rows = [];
  for (const row of table[0].matchAll(/<table:table-row(?:\s[^>]*)?>([\s\S]*?)<\/table:table-row>/g)) {
    const cells = [];
    for (const cell of row[1].matchAll(/<table:(?:covered-)?table-cell(\s[^>]*?)?(?:\/>|>([\s\S]*?)<\/table:(?:covered-)?table-cell>)/g)) {
      const attrs = attributes(cell[1] || '');
      const repeat = Number(attrs['table:number-columns-repeated'] || 1);
      const valueType = attrs['office:value-type'];
      const type = attrs['table:formula'] ? 'formula' : valueType === 'float' ? 'number' : valueType === 'date' ? 'date' : valueType ? 'string' : 'empty';
      const text = cell[2] ? odfText(cell[2]) : '';
      const value = type === 'number' ? Number(attrs['office:value']) : type === 'date' ? attrs['office:date-value'] : text;
      // A repeated empty cell fills the rest of the row: it holds nothing.
      for (let i = 0; i < (type === 'empty' ? Math.min(repeat, 1) : repeat); i += 1) cells.push({ type, text, value });
    }
    while (cells.length && cells[cells.length - 1].type === 'empty') cells.pop();
    if (cells.length) rows.push(cells);
  }
  return rows;
}

// Gnumeric's value types: 10 empty, 20 boolean, 30 error, 40 number, 60 string. A cell without
// one holds an expression. A number shown with a date format is a date.
function gnumericType(attrs, text) {
  if (!('ValueType' in attrs)) return text.startsWith('=') || 'ExprID' in attrs ? 'formula' : 'string';
  switch (attrs.ValueType) {
    case '40':
      return attrs.ValueFormat && /[dy]/i.test(attrs.ValueFormat.replace(/"[^"]*"/g, '')) ? 'date' : 'number';
    case '60':
      return 'string';
    case '10':
      return 'empty';
    default:
      return 'other';
  }
}

/** The rows of the first sheet of a .gnumeric file (gzipped or not). */
function gnumericRows(bytes) {
  const xml = (bytes[0] === 0x1f && bytes[1] === 0x8b ? zlib.gunzipSync(bytes) : bytes).toString('utf8');
  const sheet = /<gnm:Sheet[\s>][\s\S]*?<\/gnm:Sheet>/.exec(xml);
  if (!sheet) throw new Error('no sheet in the converted file');
  const rows = [];
  for (const cell of sheet[0].matchAll(/<gnm:Cell(\s[^>]*?)(?:\/>|>([\s\S]*?)<\/gnm:Cell>)/g)) {
    const attrs = attributes(cell[1]);
    const text = unescape(cell[2] ?? '');
    const type = gnumericType(attrs, text);
    const [row, col] = [Number(attrs.Row), Number(attrs.Col)];
    rows[row] ??= [];
    rows[row][col] = { type, text, value: type === 'number' || type === 'date' ? Number(text) : text };
  }
  return Array.from(rows, (row) => Array.from(row ?? [], (cell) => cell ?? { type: 'empty', text: '', value: '' }));
}

module.exports = { fodsRows, gnumericRows };
