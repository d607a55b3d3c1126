"""Proves the harness on stand-ins before the shell exists: a parentless GTK 3
message dialog, a GTK 3 window with the shell's size hints, GIO's default
URL handler, and the fixture engine's pages in WebKitGTK 4.1."""

import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from harness import (E2E_DIR, EngineProcess, EngineRecord, HarnessError, SessionTestCase,
                     ShellRun, XSession, make_app_folder, processes_referencing, process_alive,
                     wait_until)

E2E_LABELS = ["e2e-selftest"]

PYTHON = harness.SYSTEM_PYTHON
GTK_STANDIN = str(E2E_DIR / "standins" / "gtk_standin.py")
OBSERVER = str(E2E_DIR / "standins" / "webview_observer.py")


class XSessionLifecycle(unittest.TestCase):
    def test_session_comes_up_and_leaves_nothing_behind(self):
        session = XSession(Path(tempfile.mkdtemp(dir=harness.case_workdir())) / "s")
        session.start()
        try:
            self.assertRegex(session.display, r"^:\d+$")
            self.assertEqual(session.x().windows(), [])  # the display answers
            self.assertTrue(session.a11y_address.startswith("unix:"))
            pids = [proc.pid for _name, proc in session._procs]
            # A process that left its group, as a daemon would: only the
            # session marker finds it.
            detached = subprocess.Popen(["/bin/sh", "-c", "setsid /bin/sleep 300 >/dev/null 2>&1 & echo $!"],
                                        env=session.env(), stdout=subprocess.PIPE, text=True)
            daemon_pid = int(detached.communicate(timeout=10)[0])
            self.assertTrue(process_alive(daemon_pid))
        finally:
            session.stop()
        for pid in pids + [daemon_pid]:
            self.assertFalse(process_alive(pid), f"pid {pid} survived the session")
        self.assertEqual(harness.processes_with_env(harness.SESSION_MARKER, session.marker), [])


class GtkStandins(SessionTestCase):
    def standin(self, *args):
        """A ShellRun of the GTK stand-in (Python) from a throw-away folder."""
        app = make_app_folder(self.new_folder(f"standin{len(self.runs)}"), with_shell=False)
        run = ShellRun(self.session, app, args=[GTK_STANDIN, *args])
        self.runs.append(run)
        return run.start(executable=PYTHON)

    def test_dialog_standin(self):
        texts = [
            "This copy of Tessarine is already running. Switch to its existing window.",
            "Cannot lock the portable folder. Use a writable folder: Permission denied (os error 13)",
            "Fixture engine refused: «data» folder is damaged; see engine/state/desktop.log.",
        ]
        for text in texts:
            with self.subTest(text=text):
                run = self.standin("dialog", "Tessarine", text)
                dialog = run.wait_dialog_details(timeout=30)
                self.assertEqual((dialog["title"], dialog["text"]), ("Tessarine", text))
                self.assertEqual(run.wait_dialog(), ("Tessarine", text))
                self.assertEqual(dialog["buttons"], ["OK"])
                self.assertEqual(dialog["role"], "alert")  # a message dialog, as GTK exposes it
                self.assertIsNone(dialog["window"]["transient_for"])
                run.dismiss_dialog()
                self.assertEqual(run.wait_exit(15), 0)
                self.assertEqual(run.windows(), [])

    def test_wait_dialog_fails_instead_of_confusing_windows(self):
        exited = self.standin("no-such-mode")
        with self.assertRaisesRegex(HarnessError, "exited with 2 before showing a dialog"):
            exited.wait_dialog(timeout=30)
        window_only = self.standin("window", "Tessarine")
        window_only.wait_window(30)
        with self.assertRaisesRegex(HarnessError, "timed out"):
            window_only.wait_dialog(timeout=2)

    def test_window_standin_size_title_and_close(self):
        run = self.standin("window", "Tessarine")
        win = run.wait_window(30)
        self.assertEqual((win["title"], win["width"], win["height"]), ("Tessarine", 1440, 960))
        self.assertEqual(win["min_size"], (1000, 700))
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", win["types"])
        self.assertIn("WM_DELETE_WINDOW", win["protocols"])
        run.close_window()
        self.assertEqual(run.wait_exit(15), 0)
        self.assertEqual(Path(run.stdout_path).read_text().split(), ["ready", "delete-event"])

    def test_browser_recorder_gets_default_handler_urls(self):
        urls = [
            "https://gamedb.example/forever",
            "https://auctions.example/lot/7?bid=1#top",
            "http://market.example/forever?a=b c",
        ]
        env = self.session.env(self.recorder.env())
        for url in urls[:2]:
            done = subprocess.run([PYTHON, GTK_STANDIN, "open-uri", url], env=env,
                                  capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)
        done = subprocess.run(["gio", "open", urls[2]], env=env, capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.recorder.wait_urls(3), urls)


class AppFolder(unittest.TestCase):
    def test_app_folder_holds_a_copy_and_processes_are_found_by_folder(self):
        tmp = Path(tempfile.mkdtemp(dir=harness.case_workdir()))
        app = make_app_folder(tmp, binary="/bin/sleep")
        binary = app / harness.SHELL_NAME
        self.assertFalse(binary.is_symlink())
        self.assertTrue(os.access(binary, os.X_OK))
        node = app / "engine" / "runtime" / "node"
        self.assertEqual(os.path.realpath(node), os.path.realpath(harness.SYSTEM_NODE))
        self.assertEqual((app / "engine" / "desktop.cjs").read_bytes(),
                         harness.FIXTURE_ENGINE.read_bytes())

        proc = subprocess.Popen([str(binary), "300"])
        try:
            # A copied binary runs from the app folder (what the shell's
            # /proc/self/exe lookup depends on).
            self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"), str(binary))
            # Popen returns while the kernel may still be filling in the new
            # command line, hence the wait.
            found = wait_until(lambda: processes_referencing(app), 10, "the copied binary")
            self.assertEqual([pid for pid, _ in found], [proc.pid])
        finally:
            proc.kill()
        # Killed but not yet reaped: a zombie does not count as running.
        wait_until(lambda: harness.process_state(proc.pid) == "Z", 10, "the zombie")
        self.assertEqual(processes_referencing(app), [])
        proc.wait()


class FixturePagesInWebKit(SessionTestCase):
    """The fixture's pages do in WebKitGTK what the shell cases rely on."""

    E2E_TIMEOUT = 120

    def observe(self, action):
        folder = self.new_folder(f"observe{len(os.listdir(self.workdir))}")
        app = make_app_folder(folder, with_shell=False)
        record = EngineRecord(folder / "record.jsonl")
        env = self.session.env({"FIXTURE_RECORD": str(record.path), "FIXTURE_ACTION": action})
        engine = EngineProcess(app, env)
        self.addCleanup(engine.kill)
        url = json.loads(engine.read_line())["url"]
        events = folder / "observer.jsonl"
        downloads = folder / "downloads"
        downloads.mkdir()
        with open(folder / "observer.log", "ab") as log:
            observer = subprocess.Popen([PYTHON, OBSERVER, url, str(events), str(downloads)],
                                        env=env, stdout=log, stderr=log, start_new_session=True)
        self.addCleanup(lambda: (observer.kill(), observer.wait(10)))

        def observed(type_=None, **match):
            if not events.exists():
                return []
            found = [json.loads(line) for line in events.read_text().splitlines()]
            return [e for e in found if (type_ is None or e["type"] == type_)
                    and all(e.get(k) == v for k, v in match.items())]

        return observer, record, observed, downloads

    def test_title_script_navigation_and_cookie(self):
        observer, record, observed, _ = self.observe("mark:loaded-once|navigate:/second")
        record.wait_for("request", path="/second", timeout=30)
        wait_until(lambda: observed("title", title="Second page"), 15, "the second page's title")
        self.assertTrue(observed("title", title="Engine page"), "the home page script sets its title")
        first, second = record.wait_for("request", path="/"), record.wait_for("request", path="/second")
        self.assertEqual((first["key"], first["cookie"]), ("valid", False))
        self.assertEqual((second["key"], second["cookie"], second["status"]), ("absent", True, 200))
        self.assertEqual(len(record.entries("page-event", name="loaded-once")), 1)

    def test_download_by_navigation_and_toast(self):
        observer, record, observed, downloads = self.observe("navigate:/api/export.csv?kind=shopping")
        finished = wait_until(lambda: observed("download-finished"), 30, "the download")[0]
        self.assertTrue(finished["uri"].endswith("/api/export.csv?kind=shopping"))
        _status, _headers, body = harness.fetch_from_engine(record, "/api/export.csv?kind=shopping")
        self.assertEqual(Path(finished["path"]).read_bytes(), body)
        toast = record.wait_for("toast", timeout=15)
        self.assertEqual(toast["msg"], "saved " + Path(finished["path"]).name)

    def test_gesture_targets_need_and_get_a_real_click(self):
        # gesture step -> what WebKit asks the embedder for after the click:
        # a target=_blank link comes as a new-window policy decision,
        # window.open() straight as the "create" signal.
        cases = [
            ("blank:https://auctions.example/lot/7", "navigation",
             {"uri": "https://auctions.example/lot/7", "new_window": True, "user_gesture": True}),
            ("open:https://gamedb.example/forever", "create",
             {"uri": "https://gamedb.example/forever"}),
            ("download:/other.bin", "download-started", {}),
        ]
        for gesture, kind, fields in cases:
            with self.subTest(gesture=gesture):
                observer, record, observed, _ = self.observe(f"gesture:{gesture}")
                window = self.session.x().wait_window(observer.pid, "observer", 30, proc=observer)
                self.assertEqual(observed(kind, **fields), [], "nothing happens before the click")
                harness.click_gesture(self.session, window, record)
                hit = wait_until(lambda: observed(kind, **fields), 15, f"{kind} {fields}")
                if kind == "download-started":
                    self.assertTrue(hit[0]["uri"].endswith("/other.bin"))
                observer.kill()

    def test_programmatic_new_windows_are_blocked_without_a_gesture(self):
        observer, record, observed, _ = self.observe(
            "open:https://gamedb.example/forever|click-blank:https://auctions.example/x|mark:done")
        record.wait_for("page-event", name="done", timeout=30)
        self.assertTrue(harness.stays_false(
            lambda: observed("navigation", new_window=True) or observed("create"), 1.0))


if __name__ == "__main__":
    unittest.main()
