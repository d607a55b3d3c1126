"""Checks of the fixture engine on its own, started the way the shell starts
it, so that shell cases can rely on what each FIXTURE_* setting does."""

import json
import os
import re
import signal
import tempfile
import unittest
from pathlib import Path

import harness
from harness import EngineProcess, EngineRecord, http_get, make_app_folder

E2E_LABELS = ["e2e-selftest"]

READY_URL = re.compile(r"^http://127\.0\.0\.1:(\d+)/\?key=([0-9a-f]{48})$")


class FixtureEngineCase(unittest.TestCase):
    E2E_TIMEOUT = 60

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix=self._testMethodName + "-", dir=harness.case_workdir()))
        self.engines = []

    def tearDown(self):
        for engine in self.engines:
            engine.kill()

    def start(self, **fixture):
        """Start the fixture in a fresh app folder; returns (engine, record)."""
        folder = Path(tempfile.mkdtemp(dir=self.tmp))
        app = make_app_folder(folder, with_shell=False)
        record = EngineRecord(folder / "record.jsonl")
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "FIXTURE_RECORD": str(record.path)}
        env.update({f"FIXTURE_{k.upper()}": str(v) for k, v in fixture.items()})
        engine = EngineProcess(app, env)
        self.engines.append(engine)
        return engine, record

    def start_ready(self, **fixture):
        engine, record = self.start(**fixture)
        line = json.loads(engine.read_line())
        self.assertEqual(line["event"], "ready")
        return engine, record, line["url"]


class StartupLines(FixtureEngineCase):
    def test_first_line_per_mode(self):
        # mode + settings -> check on the first stdout line (port/key filled in)
        cases = [
            ({"mode": "ready"}, lambda line, port, key: self.assertEqual(
                json.loads(line), {"event": "ready", "url": f"http://127.0.0.1:{port}/?key={key}"})),
            ({"mode": "garbage"}, lambda line, port, key: self.assertEqual(
                line, "engine starting up, please wait")),
            ({"mode": "garbage", "line": "{\"event\":\"ready\"} trailing"},
             lambda line, port, key: self.assertEqual(line, "{\"event\":\"ready\"} trailing")),
            ({"mode": "raw", "line": "{\"event\":\"ready\",\"url\":\"http://127.0.0.1:{port}/?key={key}&x=1\"}"},
             lambda line, port, key: self.assertEqual(json.loads(line)["url"],
                                                      f"http://127.0.0.1:{port}/?key={key}&x=1")),
            ({"mode": "not-ready-message"}, lambda line, port, key: self.assertEqual(
                json.loads(line), {"event": "error",
                                   "message": "Fixture engine refused to start: the data folder is damaged."})),
            ({"mode": "not-ready-message", "message": "Port 0 is busy: try later", "event": "failed"},
             lambda line, port, key: self.assertEqual(
                 json.loads(line), {"event": "failed", "message": "Port 0 is busy: try later"})),
            ({"mode": "not-ready-no-message"}, lambda line, port, key: self.assertEqual(
                json.loads(line), {"event": "error"})),
            ({"mode": "bad-url"}, lambda line, port, key: self.assertEqual(
                json.loads(line), {"event": "ready", "url": f"http://localhost:{port}/?key={key}"})),
            ({"mode": "bad-url", "url": "https://127.0.0.1:{port}/?key={key}"},
             lambda line, port, key: self.assertEqual(
                 json.loads(line)["url"], f"https://127.0.0.1:{port}/?key={key}")),
            ({"mode": "plus-port"}, lambda line, port, key: self.assertEqual(
                json.loads(line)["url"], f"http://127.0.0.1:+{port}/?key={key}")),
        ]
        for settings, check in cases:
            with self.subTest(**settings):
                engine, record = self.start(**settings)
                line = engine.read_line()
                ready = record.wait_for("ready")
                port = int(ready["origin"].rsplit(":", 1)[1])
                check(line, port, ready["key"])
                self.assertIsNone(engine.proc.poll(), "the engine keeps running after its first line")
                engine.kill()

    def test_ready_url_is_reachable_and_key_is_settable(self):
        key = "fe" * 24
        engine, record, url = self.start_ready(key=key)
        match = READY_URL.match(url)
        self.assertIsNotNone(match, url)
        self.assertEqual(match.group(2), key)
        status, _headers, body = http_get(url)
        self.assertEqual(status, 200)
        self.assertIn(b"Fixture engine home", body)

    def test_start_is_recorded_with_argv_and_cwd(self):
        engine, record, _url = self.start_ready()
        start = record.wait_for("start")
        engine_dir = str(engine.app_dir / "engine")
        self.assertEqual(start["argv"][1:], [engine_dir + "/desktop.cjs", engine_dir])
        self.assertEqual(start["cwd"], engine_dir)
        self.assertEqual(start["pid"], engine.pid)

    def test_late_announces_only_after_the_delay(self):
        engine, record = self.start(mode="late", delay_ms=1500)
        self.assertTrue(engine.stdout_silent_for(0.5), "no line before the delay")
        self.assertEqual(json.loads(engine.read_line(10))["event"], "ready")
        self.assertGreaterEqual(record.wait_for("ready")["t"], 1500)

    def test_never_ready_stays_silent_but_obeys_shutdown(self):
        engine, record = self.start(mode="never-ready")
        record.wait_for("listening")
        self.assertTrue(engine.stdout_silent_for(1.0))
        engine.send("shutdown\n")
        self.assertEqual(engine.wait(), 0)
        self.assertEqual(record.entries("shutdown-received")[0]["type"], "shutdown-received")

    def test_exit_silently(self):
        engine, record = self.start(mode="exit-silently")
        self.assertIsNone(engine.read_line())
        self.assertEqual(engine.wait(), 1)

    def test_unknown_mode_fails_loudly(self):
        engine, record = self.start(mode="reddy")
        self.assertIsNone(engine.read_line())
        self.assertEqual(engine.wait(), 64)
        self.assertIn("unknown FIXTURE_MODE reddy", engine.stderr_path.read_text())


class Lifecycle(FixtureEngineCase):
    def test_shutdown_and_eof_end_in_a_stop_event(self):
        for how in ("shutdown", "eof"):
            with self.subTest(how=how):
                engine, record, _url = self.start_ready()
                if how == "shutdown":
                    engine.send("shutdown\n")
                else:
                    engine.close_stdin()
                self.assertEqual(json.loads(engine.read_line()), {"event": "stopped"})
                self.assertIsNone(engine.read_line(), "stdout ends after the stop event")
                self.assertEqual(engine.wait(), 0)
                lines = record.stdin_lines()
                self.assertEqual(lines, ["shutdown"] if how == "shutdown" else ["EOF"])

    def test_crash_after_ready(self):
        engine, record, _url = self.start_ready(mode="crash-after-ready")
        self.assertIsNone(engine.read_line())
        self.assertEqual(engine.wait(), 3)

    def test_stop_event_after_delay_or_request(self):
        for trigger in ("delay", "request"):
            with self.subTest(trigger=trigger):
                settings = {"mode": "stop-event"}
                if trigger == "delay":
                    settings["delay_ms"] = 300
                engine, record, url = self.start_ready(**settings)
                if trigger == "request":
                    self.assertTrue(engine.stdout_silent_for(0.5), "no stop without the request")
                    origin = url.split("/?")[0]
                    status, _h, _b = http_get(f"{origin}/api/fixture/stop?key={record.key()}")
                    self.assertEqual(status, 200)
                self.assertEqual(json.loads(engine.read_line()), {"event": "stopped"})
                self.assertEqual(engine.wait(), 0)

    def test_ignore_shutdown_outlives_shutdown_eof_and_sigterm(self):
        engine, record, _url = self.start_ready(mode="ignore-shutdown")
        engine.send("shutdown\n")
        engine.close_stdin()
        record.wait_for("stdin", line="EOF")
        os.kill(engine.pid, signal.SIGTERM)
        record.wait_for("signal-ignored", signal="SIGTERM")
        self.assertTrue(engine.stdout_silent_for(0.5))
        self.assertIsNone(engine.proc.poll(), "still running")
        self.assertEqual(record.stdin_lines(), ["shutdown", "EOF"])
        engine.kill()
        self.assertEqual(engine.proc.returncode, -signal.SIGKILL)

    def test_close_stdout_keeps_serving(self):
        engine, record, url = self.start_ready(mode="close-stdout")
        self.assertIsNone(engine.read_line(), "stdout ends right after the ready line")
        self.assertIsNone(engine.proc.poll())
        status, _h, _b = http_get(url)
        self.assertEqual(status, 200)
        engine.send("shutdown\n")
        self.assertEqual(engine.wait(), 0)


class HttpServer(FixtureEngineCase):
    def test_key_then_cookie(self):
        engine, record, url = self.start_ready()
        origin = url.split("/?")[0]
        key = record.key()
        cases = [
            # (path, headers, expected status, recorded key state)
            ("/", {}, 403, "absent"),
            (f"/?key={'0' * 48}", {}, 403, "invalid"),
            ("/second", {"Cookie": "fixture_session=wrong"}, 403, "absent"),
            (f"/?key={key}&setup=1", {}, 200, "valid"),
        ]
        for path, headers, status, key_state in cases:
            with self.subTest(path=path.replace(key, "<key>"), headers=headers):
                got, resp_headers, _body = http_get(origin + path, headers)
                self.assertEqual(got, status)
                last = record.entries("request")[-1]
                self.assertEqual((last["key"], last["status"]), (key_state, status))
                self.assertNotIn(key, json.dumps(last))
        cookie = resp_headers["Set-Cookie"].split(";")[0]
        got, _h, _b = http_get(origin + "/second", {"Cookie": cookie})
        self.assertEqual(got, 200)
        paths = [e["path"] for e in record.requests() if e["status"] == 200]
        self.assertEqual(paths, ["/?setup=1", "/second"])

    def test_downloads_and_records(self):
        engine, record, url = self.start_ready()
        for path, ctype, disposition in [
            ("/api/export.csv?kind=returns", "text/csv; charset=utf-8",
             'attachment; filename="fixture-returns.csv"'),
            ("/other.bin", "application/octet-stream", 'attachment; filename="other.bin"'),
            ("/second?attach=1", "text/csv; charset=utf-8", 'attachment; filename="fixture-attach.csv"'),
        ]:
            with self.subTest(path=path):
                status, headers, body = harness.fetch_from_engine(record, path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], ctype)
                self.assertEqual(headers["Content-Disposition"], disposition)
        _s, _h, csv = harness.fetch_from_engine(record, "/api/export.csv?kind=returns")
        self.assertEqual(csv.decode("utf-8").split("\r\n")[2], '"Crème Tart",2,14.00,returns')

        harness.fetch_from_engine(record, "/record-toast?msg=CSV%20saved%20to%20Exports%2Fa.csv")
        self.assertEqual(record.wait_for("toast")["msg"], "CSV saved to Exports/a.csv")

    def test_other_port_records_its_requests(self):
        engine, record, url = self.start_ready()
        other = record.wait_for("ready")["other"]
        self.assertNotEqual(other, record.origin())
        status, _h, _b = http_get(other + "/anything")
        self.assertEqual(status, 200)
        self.assertEqual([e["path"] for e in record.requests("other")], ["/anything"])

    def test_home_page_carries_title_script_and_actions_once(self):
        engine, record, url = self.start_ready(action="navigate:{other}/x|mark:done")
        _s, _h, first = http_get(url)
        _s, _h, second = http_get(url)
        other = record.wait_for("ready")["other"]
        self.assertIn(b'document.title = "Engine page";', first)
        self.assertIn(json.dumps([["navigate", other + "/x"], ["mark", "done"]],
                                 separators=(",", ":")).encode(), first)
        self.assertIn(b"fixtureRun([]);", second)


if __name__ == "__main__":
    unittest.main()
