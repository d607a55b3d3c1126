'use strict';
// The differential oracle for the shell's URL normalisation: reads a corpus of URLs (one JSON string
// per line, so that controls and odd bytes survive) and writes, per URL, what Node's WHATWG URL
// parser makes of it: {"input": ..., "href": ... or null when it refuses}.
//   node navigation_oracle.cjs corpus.jsonl > expected.jsonl
const fs = require('fs');

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const out = [];
for (const line of lines) {
  const input = JSON.parse(line);
  let href = null;
  try {
    href = new URL(input).href;
  } catch (_) {
    href = null;
  }
  out.push(JSON.stringify({ input, href }));
}
fs.writeSync(1, out.join('\n') + '\n');
