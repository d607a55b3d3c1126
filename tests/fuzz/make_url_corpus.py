#!/usr/bin/python3
"""Writes corpus/navigation_urls.jsonl, the tricky URLs the navigation oracle is run over: every
host x path and host x port form for http and https, the scheme and slash forms, query and fragment escapes,
and a seeded sample with tabs, line breaks, spaces and controls put in. One JSON string per line.

    /usr/bin/python3 tests/fuzz/make_url_corpus.py
"""

import itertools
import json
import random
from pathlib import Path

SCHEMES = ["http", "https", "HTTPS", "HtTp", "ftp", "javascript", "file", "h ttp", "1http"]
SEPARATORS = ["://", ":", ":/", ":\\\\", ":///", ":/\\", ":\\/"]
HOSTS = [
    "gamedb.example", "GAMEDB.Example", "auctions.example", "market.example", "127.0.0.1", "127.1",
    "0x7f.1", "0X7F.0.0.1", "2130706433", "0177.0.0.1", "127.0.0.1.", "127.0.0.1..", "gamedb.example.",
    "g%61medb.example", "%67amedb.example", "user@gamedb.example", "user:pw@127.0.0.1",
    "gamedb.example@evil.example", "127.0.0.1:4000@evil.example", "[::1]", "[::ffff:127.0.0.1]",
    "xn--bcher-kva.example", "b\u00fccher.example", "evil.example", "256.1.1.1", "1.2.3.4.5",
    "0x100000000", "09.1", "08", "0x", "1.0x", "gamedb.example%2f", "", "a b.example", "a%20b.example",
    "gamedb.example%00", "a|b.example", "a^b.example", "a_b.example", "4294967295", "4294967296",
    "0.0.0.0.", "1.2.3.", "gamedb.example\u3002", "GAMEDB.EXAMPLE.", "a..b",
]
PORTS = ["", ":", ":4000", ":04000", ":443", ":80", ":0080", ":65535", ":65536", ":x", ":4000x", ":+4000",
         ":-1", ":99999999999"]
PATHS = [
    "", "/", "/forever", "/forever/", "/forever/../admin", "/forever/%2e%2e/admin", "/forever/%2E./admin",
    "/forever/.%2E/admin", "/fr/forever/../../x", "/./forever", "/forever/.", "/forever/..",
    "\\forever\\..\\admin", "/a b/<>\"`{}|^", "/\u00e9", "/%zz", "/forever%2f..%2fadmin", "/..%2f",
    "/forever/..;/admin", "//forever", "/forever/%2e", "/lot/7/../../forever", "/fr/forever",
    "/fr/forever/items/42", "/foreverx", "/Forever", "/forever/%2E%2E", "/%2e%2e/forever",
    "/x/%2e%2E/forever", "/.../forever", "/forever/.../x", "/forever\\x", "/forever/\t..", "/second",
    "/api/export.csv", "/forever/%252e%252e/x", "/forever/%C0%AE%C0%AE/x", "/\u2025/forever",
]
QUERIES = ["", "?", "?q=1", "?a b'\"<>`{}", "?\u00e9", "?/../x", "?#", "?%zz"]
FRAGMENTS = ["", "#", "#x y", "#`'\"<>{}", "#/../x", "#\u00e9#"]
NOISE = ["\t", "\n", "\r", " ", "\x00", "\x1f", "\x7f", "\u00a0", "\ufeff"]


def corpus():
    urls = []
    for scheme in ("http", "https"):
        for host, path in itertools.product(HOSTS, PATHS):
            urls.append(f"{scheme}://{host}{path}")
        for host, port, path in itertools.product(HOSTS, PORTS, ("", "/forever", "/x/../second")):
            urls.append(f"{scheme}://{host}{port}{path}")
    for scheme, sep, host, path in itertools.product(SCHEMES, SEPARATORS, HOSTS[:6], PATHS[:8]):
        urls.append(f"{scheme}{sep}{host}{path}")
    for scheme, host, path, query, fragment in itertools.product(
            ("http", "https"), ("gamedb.example", "market.example", "127.0.0.1:4000"), PATHS[:12],
            QUERIES, FRAGMENTS):
        urls.append(f"{scheme}://{host}{path}{query}{fragment}")
    rng = random.Random(9)
    base = list(urls)
    for _ in range(3000):
        url = rng.choice(base)
        for _ in range(rng.randint(1, 3)):
            at = rng.randint(0, len(url))
            url = url[:at] + rng.choice(NOISE) + url[at:]
        urls.append(url)
    seen = set()
    return [u for u in urls if not (u in seen or seen.add(u))]


def main():
    out = Path(__file__).resolve().parent / "corpus" / "navigation_urls.jsonl"
    urls = corpus()
    out.write_text("".join(json.dumps(u) + "\n" for u in urls), encoding="utf-8")
    print(f"{len(urls)} URLs -> {out}")


if __name__ == "__main__":
    main()
