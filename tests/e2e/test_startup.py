"""Start-up of the shell: every way it can refuse to open, and the dialog it
shows for each (exact text, after the engine is stopped and the folder
unlocked, exit status 0 once answered)."""

import os

import harness
from harness import WINDOW_MODULE_NAME, LockHolder, ShellTestCase, lock_is_free, timeout

E2E_LABELS = ["e2e-shell"]

DID_NOT_START = "The engine did not start. See engine/state/desktop.log."
INVALID_RESPONSE = "Invalid engine startup response"
FAILED_TO_START = "The analysis engine failed to start."
INVALID_ADDRESS = "The engine returned an invalid local address."
ALREADY_RUNNING = "This copy of Tessarine is already running. Switch to its existing window."
ENGINE_MISSING = "The bundled engine is missing."


class StartupCase(ShellTestCase):
    E2E_TIMEOUT = 150

    def expect_refusal(self, run, text=None, prefix=None):
        """The shell shows one dialog with `text` (or starting with `prefix`);
        by then the engine is gone and the lock is free; OK ends the shell
        with status 0 and nothing of the app folder keeps running."""
        title, shown = run.wait_dialog(timeout=40)
        self.assertEqual(title, "Tessarine")
        if text is not None:
            self.assertEqual(shown, text)
        if prefix is not None:
            self.assertTrue(shown.startswith(prefix), f"{shown!r} should start with {prefix!r}")
        self.assertEqual(run.engine_alive(), [], "the engine is stopped before the dialog shows")
        if (run.app_dir / ".valmo.lock").is_file():
            self.assertTrue(lock_is_free(run.app_dir), "the lock is released before the dialog shows")
        run.dismiss_dialog()
        self.assertEqual(run.wait_exit(20), 0)
        run.wait_no_survivors()
        return shown


class EngineReplies(StartupCase):
    def test_first_line_refusals(self):
        # fixture settings -> dialog text
        cases = [
            ({"mode": "garbage"}, INVALID_RESPONSE),
            ({"mode": "garbage", "line": '{"event":"ready"} {"event":"ready"}'}, INVALID_RESPONSE),
            ({"mode": "not-ready-message", "message": "Data folder is damaged: catalogue.json (line 3)"},
             "Data folder is damaged: catalogue.json (line 3)"),
            ({"mode": "not-ready-message", "event": "ready-ish", "message": "Almost ready"}, "Almost ready"),
            ({"mode": "not-ready-no-message"}, FAILED_TO_START),
            ({"mode": "raw", "line": '{"event":"error","message":42}'}, FAILED_TO_START),
            # The parser must not stop at the NUL and take the ready object before it.
            ({"mode": "raw", "line": '{"event":"ready","url":"http://127.0.0.1:{port}/?key={key}"}{nul}x'},
             INVALID_RESPONSE),
            ({"mode": "exit-silently"}, DID_NOT_START),
        ]
        for fixture, text in cases:
            with self.subTest(**fixture):
                run = self.start_shell(**fixture)
                self.expect_refusal(run, text)
                self.assertEqual(run.windows(), [])
                self.assertFalse((run.app_dir / "Exports").exists(), "no folder before an accepted address")
                self.assertFalse((run.app_dir / "DesktopData").exists())

    def test_ready_urls_of_the_wrong_form(self):
        valid_key = "0123456789abcdef0123456789abcdef0123456789abcdef"
        urls = [
            "http://localhost:{port}/?key={key}",
            "https://127.0.0.1:{port}/?key={key}",
            "http://127.0.0.1/?key={key}",
            "http://127.0.0.1:{port}/app?key={key}",
            "http://127.0.0.1:{port}/?key={key}&x=1",
            "http://127.0.0.1:{port}/?key=" + valid_key[:-1],
            "http://127.0.0.1:{port}/?key=" + valid_key.upper(),
            "http://127.0.0.1:{port}/?token={key}",
            "http://127.0.0.1:{port}x/?key={key}",
        ]
        for url in urls:
            with self.subTest(url=url):
                self.expect_refusal(self.start_shell(mode="bad-url", url=url), INVALID_ADDRESS)
        with self.subTest(url="no url at all"):
            self.expect_refusal(self.start_shell(mode="raw", line='{"event":"ready"}'), INVALID_ADDRESS)
        with self.subTest(url="plus before the port"):
            self.expect_refusal(self.start_shell(mode="plus-port"), "Invalid engine URL")

    @timeout(120)
    def test_never_ready_gives_up(self):
        run = self.start_shell(mode="never-ready")
        self.assertEqual(run.session.dialogs(run.pid), [])
        self.expect_refusal(run, DID_NOT_START)
        self.assertEqual(len(run.record.entries("start")), 1)


class Folder(StartupCase):
    def test_missing_or_unusable_engine_files(self):
        def remove_runtime(app):
            (app / "engine" / "runtime" / "node").unlink()

        def remove_script(app):
            (app / "engine" / "desktop.cjs").unlink()

        def script_is_folder(app):
            remove_script(app)
            (app / "engine" / "desktop.cjs").mkdir()

        def runtime_is_folder(app):
            remove_runtime(app)
            (app / "engine" / "runtime" / "node").mkdir()

        def runtime_dangling_link(app):
            remove_runtime(app)
            os.symlink(app / "nowhere", app / "engine" / "runtime" / "node")

        for change in (remove_runtime, remove_script, script_is_folder, runtime_is_folder,
                       runtime_dangling_link):
            with self.subTest(change=change.__name__):
                app = self.app_folder()
                change(app)
                self.expect_refusal(self.start_shell(app), prefix=ENGINE_MISSING)
                self.assertFalse(run_record_exists(app), "no engine was started")

    def test_runtime_that_cannot_be_executed(self):
        def not_executable(path):
            path.write_text("#!/bin/sh\nexit 0\n")
            path.chmod(0o644)

        def not_a_program(path):
            path.write_bytes(b"\x00\x01 not a program\n")
            path.chmod(0o755)

        cases = [
            (not_executable, "Cannot start the analysis engine: Permission denied (os error 13)"),
            (not_a_program, "Cannot start the analysis engine: Exec format error (os error 8)"),
        ]
        for change, text in cases:
            with self.subTest(change=change.__name__):
                app = self.app_folder()
                node = app / "engine" / "runtime" / "node"
                node.unlink()
                change(node)
                self.expect_refusal(self.start_shell(app), text)

    def test_blocked_folders(self):
        def state_is_file(app):
            (app / "engine" / "state").write_text("in the way")

        def log_is_folder(app):
            (app / "engine" / "state" / "desktop.log").mkdir(parents=True)

        def exports_is_file(app):
            (app / "Exports").write_text("in the way")

        def profile_is_file(app):
            (app / "DesktopData").write_text("in the way")

        # change -> (dialog prefix, does the engine get started first?)
        cases = [
            (state_is_file, "Use a writable folder for Tessarine: ", False),
            (log_is_folder, "Is a directory", False),
            (exports_is_file, "Cannot create Exports folder: ", True),
            (profile_is_file, "Cannot create desktop profile: ", True),
        ]
        for change, prefix, engine_started in cases:
            with self.subTest(change=change.__name__):
                app = self.app_folder()
                change(app)
                run = self.start_shell(app)
                shown = self.expect_refusal(run, prefix=prefix)
                self.assertGreater(len(shown), len(prefix), "the reason follows")
                self.assertEqual(bool(run.record.entries("start")), engine_started)
                if engine_started:
                    self.assertEqual(run.windows(), [])



# The window toolkit loads and starts while the engine starts, but its failure is only reported once
# the handshake and the folders have succeeded. Each way the toolkit can fail: (name, environment,
# change to the app folder, the framework text the message carries). Without a display or without
# the module no dialog can open, so the message goes to standard error.
def no_module(app):
    (app / WINDOW_MODULE_NAME).unlink()


TOOLKIT_FAILURES = [
    ("no display", {"DISPLAY": None}, None, "cannot open the display (DISPLAY is not set)"),
    ("display that is not there", {"DISPLAY": ":2999"}, None, "cannot open the display :2999"),
    ("no window module", {}, no_module, "{app}/" + WINDOW_MODULE_NAME + ": cannot open shared object file: "
                                                                       "No such file or directory"),
]


class ToolkitFailure(StartupCase):
    def start(self, env, change, **fixture):
        app = self.app_folder()
        if change is not None:
            change(app)
        return self.start_shell(app, env=env, **fixture)

    def expect_only_on_stderr(self, run, text):
        """`text` is the one message, on standard error; the start ends like every refusal."""
        self.assertEqual(run.wait_exit(40), 0)
        self.assertEqual(run.stderr().strip(), text)
        self.assertEqual(run.windows(), [])
        run.wait_no_survivors()
        self.assertTrue(lock_is_free(run.app_dir))

    def test_after_a_good_handshake(self):
        # A ready engine, but no window: the engine is asked to stop before the message goes out.
        for name, env, change, framework_text in TOOLKIT_FAILURES:
            with self.subTest(toolkit=name):
                run = self.start(env, change)
                self.expect_only_on_stderr(
                    run, "Cannot open the desktop window: " + framework_text.format(app=run.app_dir) +
                    ". Ensure WebKitGTK is installed.")
                self.assertEqual(run.record.stdin_lines()[:1], ["shutdown"])
                self.assertTrue((run.app_dir / "Exports").is_dir(), "the folders come before the window")
                self.assertTrue((run.app_dir / "DesktopData").is_dir())

    def test_engine_failure_is_reported_instead(self):
        # The handshake's own message, and only it, whatever the toolkit did meanwhile; the folders
        # that need an accepted address are not made.
        engine_failures = [
            ({"mode": "exit-silently"}, DID_NOT_START),
            ({"mode": "garbage"}, INVALID_RESPONSE),
            ({"mode": "not-ready-message", "message": "Catalogue is damaged"}, "Catalogue is damaged"),
            ({"mode": "bad-url", "url": "http://localhost:1/?key=x"}, INVALID_ADDRESS),
        ]
        for name, env, change, _ in TOOLKIT_FAILURES:
            for fixture, text in engine_failures:
                with self.subTest(toolkit=name, **fixture):
                    run = self.start(env, change, **fixture)
                    self.expect_only_on_stderr(run, text)
                    self.assertFalse((run.app_dir / "Exports").exists())
                    self.assertFalse((run.app_dir / "DesktopData").exists())

    def test_folder_failure_is_reported_instead(self):
        def exports_is_file(app):
            (app / "Exports").write_text("in the way")

        for name, env, change, _ in TOOLKIT_FAILURES:
            def both(app, change=change):
                exports_is_file(app)
                if change is not None:
                    change(app)

            with self.subTest(toolkit=name):
                run = self.start(env, both)
                self.assertEqual(run.wait_exit(40), 0)
                self.assertEqual(run.stderr().strip(), "Cannot create Exports folder: File exists (os error 17)")
                run.wait_no_survivors()


class Lock(StartupCase):
    def test_second_copy_is_refused(self):
        app = self.app_folder()
        first = self.start_shell(app)
        first.wait_window()
        first.record.wait_for("request", path="/")
        second = self.start_shell(app)
        title, text = second.wait_dialog(timeout=40)
        self.assertEqual((title, text), ("Tessarine", ALREADY_RUNNING))
        second.dismiss_dialog()
        self.assertEqual(second.wait_exit(20), 0)
        self.assertEqual(len(first.record.entries("start")), 1, "no second engine")
        self.assertTrue(first.running())
        first.close_window()
        self.assertEqual(first.wait_exit(20), 0)

    def test_lock_held_by_another_process(self):
        app = self.app_folder()
        holder = LockHolder(app)
        self.addCleanup(holder.release)
        run = self.start_shell(app)
        title, text = run.wait_dialog(timeout=40)
        self.assertEqual((title, text), ("Tessarine", ALREADY_RUNNING))
        run.dismiss_dialog()
        self.assertEqual(run.wait_exit(20), 0)
        self.assertEqual(run.record.entries("start"), [], "no engine")

    def test_lock_file_that_cannot_be_opened(self):
        app = self.app_folder()
        (app / ".valmo.lock").mkdir()
        run = self.start_shell(app)
        self.expect_refusal(
            run, "Cannot lock the portable folder. Use a writable folder: Is a directory (os error 21)")
        self.assertEqual(run.record.entries("start"), [])


def run_record_exists(app):
    record = app.parent / "engine-record.jsonl"
    return record.exists() and bool(harness.EngineRecord(record).entries("start"))
