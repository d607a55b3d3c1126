"""The process that renders the page ends while the window is open (a crash, the out-of-memory
killer): the page comes back by itself, and a page that keeps failing gives way to the shell's own
page with a Reload button, never a frozen window. The engine runs on throughout."""

import os
import signal
import time

from harness import HarnessError, ShellTestCase, children_named, stays_false, wait_until

E2E_LABELS = ["e2e-shell"]

WEB_PROCESS = "WebKitWebProcess"
NETWORK_PROCESS = "WebKitNetworkProcess"
WINDOW_STOPPED_WORKING = ("The desktop window stopped working. Reopen Tessarine. Your saved analysis is kept in "
                          "engine/state/.")
# Where the failure page puts its Reload button (page_failure_html): 50 px in, 220 px down, 200 x 56.
RELOAD_BUTTON = (150, 248)


class PageProcessEnds(ShellTestCase):
    E2E_TIMEOUT = 150

    def loads(self, run):
        return len(run.record.entries("page-event", name="loaded"))

    def kill_page_process(self, run):
        pids = wait_until(lambda: children_named(run.pid, WEB_PROCESS), 20, "the web content process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return pids

    def test_page_comes_back_and_a_repeated_failure_offers_reload(self):
        run = self.start_shell(mode="ready")
        run.record.wait_for("page-event", name="loaded", detail="/", timeout=30)
        status_path = run.app_dir / "engine" / "state" / "desktop-status.json"
        wait_until(status_path.exists, 20, "the first window-loaded record")
        status_path.unlink()
        engine = run.engine_alive()
        before = self.loads(run)

        killed = self.kill_page_process(run)
        wait_until(lambda: self.loads(run) > before, 30, "the page to load again by itself")
        self.assertEqual(run.record.entries("page-event", name="loaded")[-1]["detail"], "/")
        self.assertEqual(wait_until(run.status_file, 20, "a window-loaded record for the reload")["event"],
                         "window-loaded")
        self.assertNotEqual(children_named(run.pid, WEB_PROCESS), killed, "a new content process")

        # Soon after, again: no endless reloading, but the failure page, whose button brings it back.
        before = self.loads(run)
        self.kill_page_process(run)
        self.assertTrue(stays_false(lambda: self.loads(run) > before, 3.0), "not reloaded by itself")
        window = run.wait_window()
        self.assertEqual(window["title"], "Tessarine")
        self.assertEqual(self.session.dialogs(run.pid), [])
        wait_until(lambda: children_named(run.pid, WEB_PROCESS), 20, "the failure page's content process")

        # Clicked until the page is back: the first click can land before WebKit has laid it out.
        deadline = time.monotonic() + 30
        while self.loads(run) <= before:
            self.session.click(window["id"], *RELOAD_BUTTON)
            try:
                wait_until(lambda: self.loads(run) > before, 2.0, "the Reload button to bring the page back")
            except HarnessError:
                if time.monotonic() >= deadline:
                    raise

        self.assertEqual(run.engine_alive(), engine, "the engine ran on throughout")
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)
        run.wait_no_survivors()


def kill_on_sight(run, name, timeout=20):
    """SIGKILL to the first child of the shell called `name`, as soon as it appears."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in children_named(run.pid, name):
            os.kill(pid, signal.SIGKILL)
            return pid
        if not run.running():
            return None
        time.sleep(0.0005)
    raise HarnessError(f"no {name} within {timeout} s")


def expect_page_or_window_failure(case, run):
    """What follows a page or network process that died: the page, back in a window that stays (then
    closed: exit 0), or the engine stopped in order before the window-failure dialog (exit 1)."""
    outcome = wait_until(
        lambda: ("dialog" if case.session.dialogs(run.pid) else None)
        or ("page" if run.record.entries("page-event", name="loaded") else None)
        or ("ended" if not run.running() else None), 40, "the page or the dialog")
    if outcome == "page":
        case.assertTrue(stays_false(lambda: not run.running(), 1.0), "the window stays")
        run.wait_window()
        run.close_window()
        case.assertEqual(run.wait_exit(20), 0)
    else:
        case.assertEqual(outcome, "dialog", f"the shell ended with {run.proc.poll()}")
        case.assertEqual(run.wait_dialog(timeout=10), ("Tessarine", WINDOW_STOPPED_WORKING))
        case.assertEqual(run.record.stdin_lines()[:1], ["shutdown"], "stopped in order")
        case.assertEqual(run.engine_alive(), [], "before the dialog")
        run.dismiss_dialog()
        case.assertEqual(run.wait_exit(20), 1)
    run.wait_no_survivors()


class PageProcessEndsAtItsStart(ShellTestCase):
    """WebKit's web or network process killed the moment it appears (before it has told WebKit its
    pid, WebKit's own end would be a fatal error): the window comes back, or, where WebKit cannot go on,
    the engine is stopped in order and the window-failure dialog says so (exit 1). The shell never ends
    by a signal."""
    E2E_TIMEOUT = 300

    def test_web_or_network_process_killed_as_it_appears(self):
        for name in (WEB_PROCESS, NETWORK_PROCESS):
            for attempt in range(4):
                with self.subTest(process=name, attempt=attempt):
                    run = self.start_shell(mode="ready")
                    kill_on_sight(run, name)
                    expect_page_or_window_failure(self, run)


class PageProcessStartsWithTheEngine(ShellTestCase):
    """Where the profile folder is there from an earlier run, the web view and its first page process
    start while the engine does; on a folder's first start nothing of the profile is made before the
    engine's address is accepted. A page process killed as it appears, while the engine still starts,
    ends as above: the page, or the engine stopped in order and the window failure."""
    E2E_TIMEOUT = 200

    def test_the_page_process_starts_before_the_ready_line_only_where_the_profile_is(self):
        for profile in (False, True):
            with self.subTest(profile_there=profile):
                app = self.app_folder()
                if profile:
                    (app / "DesktopData").mkdir()
                run = self.start_shell(app=app, mode="late", delay_ms=3000)
                run.record.wait_for("listening", timeout=30)
                if profile:
                    wait_until(lambda: children_named(run.pid, WEB_PROCESS), 20, "a page process")
                    self.assertEqual(run.record.entries("ready"), [], "before the engine's ready line")
                else:
                    self.assertTrue(stays_false(lambda: children_named(run.pid, WEB_PROCESS), 1.5))
                    self.assertFalse((app / "DesktopData").exists(), "no profile before the ready line")
                run.record.wait_for("page-event", name="loaded", detail="/", timeout=30)
                run.close_window()
                self.assertEqual(run.wait_exit(20), 0)
                run.wait_no_survivors()

    def test_page_process_killed_while_the_engine_starts(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                app = self.app_folder()
                (app / "DesktopData").mkdir()
                run = self.start_shell(app=app, mode="late", delay_ms=1500)
                kill_on_sight(run, WEB_PROCESS)
                expect_page_or_window_failure(self, run)
