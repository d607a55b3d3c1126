'use strict';
// An import sent as the file's own text: decoded and split into records as
// it arrives, in pieces cut anywhere, with the same records as the whole
// text gives; refused as soon as it cannot be read or holds too many rows.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { Readable } = require('node:stream');
const { RecordReader, splitRecords } = require('../../lib/imports/records.cjs');
const { readTextBody } = require('../../lib/http/body.cjs');
const { routesOf } = require('../../lib/engine.cjs');
const { startedService } = require('../started-service.cjs');

// Quotes, a doubled quote, a quoted line break, text after a closing quote,
// CRLF, CR and LF line ends, empty and blank lines, two- to four-byte
// characters and a byte-order mark.
const TRICKY = '\uFEFFItem;Price;Note\r\n"Caf\u00e9 ""Noir""";1,5;"two\r\nlines"\r\n\r\n;;\n"Kelp" Oil;2;\u20ac\r\u{1F41F};3;"\r"\n';
const TRICKY_RECORDS = [
  { line: 1, cells: ['Item', 'Price', 'Note'], stray: false },
  { line: 2, cells: ['Café "Noir"', '1,5', 'two\r\nlines'], stray: false },
  { line: 6, cells: ['Kelp Oil', '2', '€'], stray: true },
  { line: 7, cells: ['\u{1F41F}', '3', '\r'], stray: false },
];

// The body as a request would bring it: these pieces of bytes, one after another.
function arriving(pieces) {
  return Readable.from(pieces.map((piece) => Buffer.from(piece)));
}

function read(pieces, { separator = 'auto', maxRows = 100, limit = 1 << 20 } = {}) {
  return readTextBody(arriving(pieces), limit, 'too large', new RecordReader(separator, maxRows));
}

// Reads pieces as read() does, counting the pieces of text the reader is given: given() says how many so far.
function counted(pieces, { separator = 'auto', maxRows, keep }) {
  const reader = new RecordReader(separator, maxRows, keep);
  const write = reader.write.bind(reader);
  let given = 0;
  reader.write = (text) => {
    if (text !== '') given += 1;
    return write(text);
  };
  return { reading: readTextBody(arriving(pieces), 1 << 20, 'too large', reader), given: () => given };
}

// The bytes of text cut at these offsets.
function cut(bytes, at) {
  return [0, ...at, bytes.length].slice(1).map((end, i, ends) => bytes.subarray(i === 0 ? 0 : ends[i - 1], end));
}

describe('a text body read as it arrives', () => {
  test('gives the records the whole text gives, wherever its pieces are cut', async () => {
    const keptWhole = splitRecords(TRICKY, ';').filter((r) => r.cells.some((c) => c.trim() !== ''));
    assert.deepEqual(keptWhole, TRICKY_RECORDS, 'the whole text, split at once');
    const bytes = Buffer.from(TRICKY);
    const cases = [['in one piece', [bytes]], ['a byte at a time', [...bytes].map((b) => Buffer.from([b]))]];
    for (let at = 1; at < bytes.length; at += 1) cases.push([`cut after byte ${at}`, cut(bytes, [at])]);
    for (const [name, pieces] of cases) {
      // With the separator detected, the first line is held until it ends; chosen, it is split as it comes.
      for (const separator of ['auto', ';']) {
        const expected = { separator: ';', records: TRICKY_RECORDS, count: TRICKY_RECORDS.length };
        assert.deepEqual(await read(pieces, { separator }), expected, `${name}, separator ${separator}`);
      }
    }
  });

  test('the separator comes from the first line, however it arrives, unless it is chosen', async () => {
    const text = 'Item\tPrice;"a,b,c"\nDriftsand\t1;x\n';
    const bytes = Buffer.from(text);
    for (let at = 1; at < bytes.length; at += 1) {
      assert.equal((await read(cut(bytes, [at]))).separator, '\t', `cut after byte ${at}`);
    }
    assert.equal((await read([bytes], { separator: ';' })).records[0].cells.length, 2, 'chosen');
    assert.equal((await read(['\n\nItem;Price\n'])).separator, ',', 'an empty first line has no separator: a comma');
  });

  test('text that cannot be read is refused with the reason, as soon as it is seen', async () => {
    const cases = [
      // name, pieces, reason, pieces of text the reader was given (none after the refusal)
      ['a two-byte character broken across pieces', ['Item,Price\nCaf', [0xc3], [0x28], ',1\n'], /not UTF-8/, 1],
      ['Latin-1, not UTF-8', [Buffer.from('Item,Price\nCaf\xe9,1\n', 'latin1'), 'more'], /not UTF-8/, 0],
      ['a character cut off at the end', ['Item,Price\nCaf', [0xe2, 0x82]], /not UTF-8/, 1],
      ['a replacement character, left by an earlier bad conversion', ['Item,Price\n', 'Caf\uFFFD,1\n', 'more'], /could not be read/, 2],
      ['a quote left open', ['Item,Price\n"Drift', 'sand,1\n'], /: Line 2: a quoted cell is never closed\.$/, 2],
    ];
    for (const [name, pieces, reason, given] of cases) {
      const reading = counted(pieces, { maxRows: 100 });
      await assert.rejects(reading.reading, reason, name);
      assert.equal(reading.given(), given, name);
    }
  });

  test('more rows than one import holds are refused at once, the rest left unread; blank lines do not count', async () => {
    const header = 'Item,Price\n';
    const row = 'Driftsand,1\n';
    const cases = [
      // name, pieces, pieces the reader was given when it refused them (null: accepted)
      ['as many rows as it holds', [header, row.repeat(3)], null],
      ['blank and empty lines between them', [header, `${row}\n\n , \r\n\n${row}`, `,,,\n${row}`], null],
      ['one row more', [header, row.repeat(4)], 2],
      ['one row more, then the rest of the file', [header, row.repeat(2), row.repeat(2), row.repeat(1000)], 3],
    ];
    // Every record kept, or only the first two (a large import's are split again in the worker): all are counted.
    for (const keep of [Infinity, 2]) {
      for (const [name, pieces, given] of cases) {
        const reading = counted(pieces, { separator: ',', maxRows: 3, keep });
        if (given === null) {
          const { records, count } = await reading.reading;
          assert.deepEqual([records.length, count], [Math.min(4, keep), 4], name);
          continue;
        }
        await assert.rejects(reading.reading, /: There are more than 3 rows; one import can hold at most 3\.$/, name);
        assert.equal(reading.given(), given, name);
      }
    }
  });

  test('the byte limit counts the bytes as sent', async () => {
    const text = 'Item,Price\nCafé,1\n';
    assert.equal((await read([text], { limit: Buffer.byteLength(text) })).records.length, 2);
    await assert.rejects(read([text], { limit: Buffer.byteLength(text) - 1 }), (err) => err.status === 413 && err.message === 'too large');
  });
});

// n trades of the workspace's own items, with a blank line after every tenth.
function tradesText(service, n) {
  const items = service.ws.items;
  const lines = ['Date;Type;Item;Quantity;Unit price;Fee'];
  for (let i = 0; i < n; i += 1) {
    lines.push(`2025-03-${String(1 + (i % 28)).padStart(2, '0')};${i % 3 ? 'buy' : 'sell'};${items[(i * 5) % items.length].name};${1 + (i % 7)};${1 + (i % 50)},25;0`);
    if (i % 10 === 9) lines.push('');
  }
  return `${lines.join('\r\n')}\r\n`;
}

// Sends an import to a route of the service as the page does: the text as the body in pieces, the options in the query.
async function sendText(service, path, text, query) {
  const route = routesOf(service).find('POST', path);
  const url = new URL(`http://127.0.0.1${path}?${new URLSearchParams(query)}`);
  const bytes = Buffer.from(text);
  const body = await readTextBody(arriving(cut(bytes, [1000, 1001, 65536])), route.limit, route.tooLarge, route.text(url));
  return route.handler({ body, url, origin: 'http://127.0.0.1' });
}

function sendJson(service, path, body) {
  const route = routesOf(service).find('POST', path);
  return route.handler({ body, url: new URL(`http://127.0.0.1${path}`), origin: 'http://127.0.0.1' });
}

describe('an import sent as text', () => {
  const options = { kind: 'transactions', separator: ';', decimal: ',' };

  test('previews and imports as the same import sent as JSON', async (t) => {
    const asText = startedService(t, 'text-body');
    const asJson = startedService(t, 'json-body');
    const text = `${tradesText(asText, 30)}2025-03-01;buy;Sea Glass;1;1;0\r\n`;
    assert.deepEqual(await sendText(asText, '/api/import/preview', text, options), await sendJson(asJson, '/api/import/preview', { text, ...options }));
    const good = tradesText(asText, 30);
    const [imported, importedToo] = [await sendText(asText, '/api/import', good, options), await sendJson(asJson, '/api/import', { text: good, ...options })];
    assert.deepEqual({ ...imported, overview: null }, { ...importedToo, overview: null });
    assert.equal(imported.added, 30);
    assert.deepEqual([...asText.db.transactionsByDate()], [...asJson.db.transactionsByDate()]);
  });

  test('a large one is checked and kept in the worker, as the same import sent as JSON is', async (t) => {
    const asText = startedService(t, 'text-large');
    const asJson = startedService(t, 'json-large');
    const text = tradesText(asText, 6000);
    const preview = sendText(asText, '/api/import/preview', text, options);
    const seen = await new Promise((resolve) => asText.longWork.once('progress', resolve));
    assert.equal(seen.kind, 'preview', 'the preview runs as long work');
    const previewed = await preview;
    assert.equal(previewed.rowCount, 6000);
    assert.deepEqual(previewed, await sendJson(asJson, '/api/import/preview', { text, ...options }));

    const importing = sendText(asText, '/api/import', text, options);
    assert.equal((await new Promise((resolve) => asText.longWork.once('progress', resolve))).kind, 'import');
    const imported = await importing;
    const importedToo = await sendJson(asJson, '/api/import', { text, ...options });
    assert.equal(imported.message, '6,000 transactions imported.');
    assert.deepEqual({ ...imported, overview: null }, { ...importedToo, overview: null });
    assert.deepEqual([...asText.db.transactionsByDate()], [...asJson.db.transactionsByDate()]);
  });

  test('dates whose day and month read two ways wait for the order, which reaches the worker', async (t) => {
    const service = startedService(t, 'text-dates');
    // Day first, every day 12 or under: no row tells the order.
    const text = tradesText(service, 6000).replace(/2025-03-(\d\d)/g, (_, d) => `${String((Number(d) % 12) + 1).padStart(2, '0')}/03/2025`);
    const waiting = await sendText(service, '/api/import/preview', text, options);
    const twoWays = text.match(/\n(?!03\/03)\d\d\/03\/2025/g).length;
    assert.deepEqual([waiting.ok, waiting.dateOrder, waiting.dateAmbiguous[0].count], [false, null, twoWays]);
    assert.match(waiting.errors[0], /^Choose the date order/);
    const before = service.db.transactionCount();
    const imported = await sendText(service, '/api/import', text, { ...options, dateOrder: 'dmy' });
    assert.equal(imported.added, 6000);
    const dates = [...service.db.transactionsByDate()].slice(before).map((tx) => tx.date);
    assert.ok(dates.every((date) => date.startsWith('2025-03-')), 'every day is in March, as the order chosen reads them');
  });
});
