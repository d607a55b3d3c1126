// The engine every program of the start-up benchmark runs: it prints the ready line, serves one small
// page whose load event comes back as a request, and logs what happens with the monotonic clock the
// harness reads too (process.hrtime is CLOCK_MONOTONIC on Linux, as is Python's time.monotonic).
"use strict";
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");

const log = process.env.BENCH_ENGINE_LOG;
function record(event) {
  const line = JSON.stringify({ event, t: Number(process.hrtime.bigint()) / 1e6, pid: process.pid });
  if (log) fs.appendFileSync(log, line + "\n");
}
record("start");

const key = crypto.randomBytes(24).toString("hex");
const page = `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>body{font:16px sans-serif;margin:2em}td{padding:2px 8px}</style></head><body>
<h1>Workspace</h1><table>${"<tr><td>item</td><td>12.50</td><td>3</td></tr>".repeat(40)}</table>
<script>addEventListener("load", () => fetch("/loaded?key=${key}", { method: "POST" }));</script>
</body></html>`;

const server = http.createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  if (url.searchParams.get("key") !== key) {
    response.writeHead(403).end();
    return;
  }
  if (url.pathname === "/loaded") {
    record("loaded");
    response.writeHead(204).end();
    return;
  }
  response.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(page);
});

server.listen(0, "127.0.0.1", () => {
  const ready = { event: "ready", url: `http://127.0.0.1:${server.address().port}/?key=${key}` };
  process.stdout.write(JSON.stringify(ready) + "\n");
});

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (chunk) => {
  input += chunk;
  if (input.includes("shutdown\n")) {
    record("exit");
    process.exit(0);
  }
});
process.stdin.on("end", () => process.exit(0));
