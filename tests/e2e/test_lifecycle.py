"""The shell with a running engine: its window, the status file, closing, and
how it ends when the engine stops by itself."""

import os
import signal
import time

from harness import (NO_NAMESPACES, ShellTestCase, children_named, fetch_from_engine, lock_is_free,
                     namespace_depth, namespaces_allowed, parent_of, process_alive, stays_false, wait_until)

E2E_LABELS = ["e2e-shell"]

STOPPED_UNEXPECTEDLY = (
    "The analysis engine stopped unexpectedly. Reopen Tessarine. Details are in "
    "engine/state/desktop.log; the last saved analysis is retained.")


class Window(ShellTestCase):
    E2E_TIMEOUT = 120

    def test_ready_window_then_close(self):
        app = self.app_folder()
        (app / ".valmo.lock").write_text("left by an earlier run\n")
        run = self.start_shell(app)
        win = run.wait_window()
        self.assertEqual((win["title"], win["width"], win["height"]), ("Tessarine", 1440, 960))
        self.assertEqual(win["min_size"], (1000, 700))
        self.assertEqual(len(run.windows()), 1)

        first = run.record.wait_for("request", path="/", timeout=30)
        self.assertEqual((first["key"], first["target"]), ("valid", "/?key=<key>"))
        status = wait_until(run.status_file, 20, "desktop-status.json")
        self.assertEqual(status, {"event": "window-loaded", "origin": run.record.origin(),
                                  "pid": run.pid})
        self.assertFalse(lock_is_free(app), "the running shell holds the lock")
        self.assertTrue((app / "Exports").is_dir())
        self.assertTrue((app / "DesktopData").is_dir())
        start = run.record.wait_for("start")
        engine_dir = str(app / "engine")
        self.assertEqual(start["argv"][1:], [engine_dir + "/desktop.cjs", engine_dir])
        self.assertEqual(start["cwd"], engine_dir)
        # The engine's parent is the shell's guard, which ends the engine's whole tree.
        self.assertEqual(parent_of(start["ppid"]), run.pid)

        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)
        self.assertEqual(run.record.stdin_lines()[:1], ["shutdown"])
        run.record.wait_for("shutdown-received")
        run.wait_no_survivors()
        self.assertTrue(lock_is_free(app))
        self.assertEqual((app / ".valmo.lock").read_text(), "left by an earlier run\n",
                         "the lock file is never truncated")
        self.assertIn("started in mode ready", run.desktop_log(), "engine stderr goes to desktop.log")

    def test_window_carries_every_icon_size(self):
        # The desktop picks the size it shows from the list; with the 16-pixel image alone it would
        # scale that up in the dock and the task switcher.
        run = self.start_shell()
        win = run.wait_window()
        sizes = wait_until(lambda: self.session.x().icon_sizes(win["id"]), 20, "the window's icon")
        self.assertEqual(sorted(sizes), [(n, n) for n in (16, 24, 32, 48, 64, 128, 256)])
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)

    def test_setup_argument_reaches_the_first_url(self):
        # arguments -> first request the engine sees (key shown as <key>)
        cases = [
            ([], "/?key=<key>"),
            (["--setup"], "/?key=<key>&setup=1"),
            (["--setup=1"], "/?key=<key>"),
            (["--Setup"], "/?key=<key>"),
        ]
        for args, target in cases:
            with self.subTest(args=args):
                run = self.start_shell(args=args)
                first = run.record.wait_for("request", server="main", timeout=30)
                self.assertEqual((first["target"], first["key"]), (target, "valid"))
                run.close_window()
                self.assertEqual(run.wait_exit(20), 0)

    def test_late_engine_still_opens_the_window(self):
        run = self.start_shell(mode="late", delay_ms=4000)
        run.record.wait_for("listening", timeout=20)
        self.assertEqual(run.windows(), [], "no window before the engine is ready")
        run.wait_window()
        run.record.wait_for("request", path="/", timeout=30)
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)

    def test_title_reset_and_status_after_each_load(self):
        run = self.start_shell(action="gesture:link:/second")
        run.record.wait_for("page-event", name="gesture-armed", timeout=30)
        status = wait_until(run.status_file, 20, "desktop-status.json")
        self.assertEqual(run.wait_window()["title"], "Tessarine")
        # The page changes its title right after loading; the window keeps its own.
        self.assertTrue(stays_false(lambda: run.wait_window()["title"] != "Tessarine", 1.0))

        status_path = run.app_dir / "engine" / "state" / "desktop-status.json"
        status_path.unlink()
        run.click_gesture()
        run.record.wait_for("page-event", name="loaded", detail="/second", timeout=20)
        self.assertEqual(wait_until(run.status_file, 20, "a rewritten status file"), status)
        self.assertTrue(stays_false(lambda: run.wait_window()["title"] != "Tessarine", 1.0))
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)


class EngineEnds(ShellTestCase):
    E2E_TIMEOUT = 120

    def test_engine_ends_without_stop_event(self):
        # The engine dies (or closes its output) while the window is open.
        for fixture in ({"mode": "crash-after-ready", "delay_ms": 3000},
                        {"mode": "close-stdout"},
                        # A stop line with a NUL byte and garbage after it is no stop event.
                        {"mode": "stop-event", "delay_ms": 3000, "stop_line": '{"event":"stopped"}{nul}garbage'}):
            with self.subTest(**fixture):
                run = self.start_shell(**fixture)
                title, text = run.wait_dialog(timeout=40)
                self.assertEqual((title, text), ("Tessarine", STOPPED_UNEXPECTEDLY))
                run.dismiss_dialog()
                self.assertEqual(run.wait_exit(20), 1)
                run.wait_no_survivors()

    def test_window_stays_usable_under_the_stopped_dialog(self):
        # The engine closes its output but keeps serving; the dialog has no owner, so the page
        # still takes the user's click while the dialog is up.
        run = self.start_shell(mode="close-stdout", action="gesture:link:/second")
        title, text = run.wait_dialog(timeout=40)
        self.assertEqual((title, text), ("Tessarine", STOPPED_UNEXPECTEDLY))
        run.click_gesture(1)
        run.record.wait_for("request", path="/second", timeout=20)
        run.dismiss_dialog()
        self.assertEqual(run.wait_exit(20), 1)
        run.wait_no_survivors()

    def test_an_unexpected_stop_stays_reported_when_the_window_is_closed_under_its_dialog(self):
        # The window stays usable under the dialog; closing it, or a SIGTERM, still ends with 1.
        for way_out in ("close", "sigterm"):
            with self.subTest(way_out=way_out):
                run = self.start_shell(mode="crash-after-ready", delay_ms=2000)
                self.assertEqual(run.wait_dialog(timeout=40), ("Tessarine", STOPPED_UNEXPECTEDLY))
                if way_out == "close":
                    run.close_window()
                else:
                    os.kill(run.pid, signal.SIGTERM)
                self.assertEqual(run.wait_exit(20), 1)
                run.wait_no_survivors()

    def test_stop_event_ends_quietly(self):
        run = self.start_shell(mode="stop-event", action="mark:loaded|fetch:/api/fixture/stop")
        run.record.wait_for("exit", why="stop-request", timeout=40)
        self.assertEqual(run.wait_exit(20), 0, "a stop event ends the shell without a dialog")
        run.wait_no_survivors()

    def test_engine_ignoring_shutdown_is_killed(self):
        run = self.start_shell(mode="ignore-shutdown")
        run.record.wait_for("request", path="/", timeout=30)
        window = run.wait_window()
        closed = time.monotonic()
        run.close_window()
        # The window goes at once, not when the engine is finally gone 3 seconds later.
        def gone():
            shown = run.session.x().window(window["id"])
            return shown is None or not shown["mapped"]

        wait_until(gone, 10, "the window to go")
        self.assertTrue(run.running(), "the shell still waits for the engine")
        self.assertEqual(run.wait_exit(30), 0)
        waited = time.monotonic() - closed
        self.assertEqual(run.record.stdin_lines(), ["shutdown", "EOF"],
                         "shutdown is written, then stdin closed")
        self.assertGreaterEqual(waited, 2.0, "the engine gets its grace period before the kill")
        run.wait_no_survivors()
        self.assertEqual(run.record.entries("exit"), [], "it did not exit by itself")


class EngineTree(ShellTestCase):
    """The engine and whatever it starts end with the shell, and the engine's own end is noticed
    even while something it started still holds its output."""
    E2E_TIMEOUT = 150

    def child_pid(self, run):
        return run.record.wait_for("child", timeout=30)["child"]

    def test_engine_ends_while_its_child_holds_the_output(self):
        # fixture -> (dialog expected, exit status)
        cases = [
            ({"mode": "crash-after-ready", "delay_ms": 3000}, True, 1),
            # The stop line is written just before the exit: it must still be read.
            ({"mode": "stop-event", "delay_ms": 3000}, False, 0),
        ]
        for fixture, dialog, status in cases:
            with self.subTest(**fixture):
                run = self.start_shell(child=1, **fixture)
                child = self.child_pid(run)
                if dialog:
                    self.assertEqual(run.wait_dialog(timeout=40), ("Tessarine", STOPPED_UNEXPECTEDLY))
                    run.dismiss_dialog()
                self.assertEqual(run.wait_exit(30), status)
                run.wait_no_survivors()
                self.assertFalse(process_alive(child))

    def test_closing_ends_what_the_engine_started(self):
        # The engine ends on "shutdown" (its child does not), or ignores it and is killed.
        for mode in ("ready", "ignore-shutdown"):
            with self.subTest(mode=mode):
                run = self.start_shell(mode=mode, child=1)
                child = self.child_pid(run)
                run.record.wait_for("request", path="/", timeout=30)
                run.close_window()
                self.assertEqual(run.wait_exit(30), 0)
                run.wait_no_survivors()
                self.assertFalse(process_alive(child))
                self.assertTrue(lock_is_free(run.app_dir))

    def descendant_pid(self, run):
        return run.record.wait_for("descendant", timeout=30)["pid"]

    def test_descendants_that_left_the_group_end_with_the_shell(self):
        # way out x how the descendant left the engine's process group (a session of its own, or a
        # daemon's double fork that leaves it nobody's child)
        for way_out in ("close", "kill-shell"):
            for child in ("setsid", "daemon"):
                with self.subTest(way_out=way_out, child=child):
                    run = self.start_shell(mode="ignore-shutdown", child=child)
                    descendant = self.descendant_pid(run)
                    run.record.wait_for("request", path="/", timeout=30)
                    self.assertNotEqual(os.getpgid(descendant), run.record.engine_pids()[0])
                    if way_out == "close":
                        run.close_window()
                        self.assertEqual(run.wait_exit(30), 0)
                    else:
                        os.kill(run.pid, signal.SIGKILL)
                        self.assertEqual(run.wait_exit(10), -signal.SIGKILL)
                    run.wait_no_survivors()
                    self.assertFalse(process_alive(descendant))
                    self.assertTrue(lock_is_free(run.app_dir))

    def test_crashed_engine_takes_its_descendants_before_the_dialog(self):
        for child in ("1", "setsid", "daemon"):
            with self.subTest(child=child):
                run = self.start_shell(mode="crash-after-ready", delay_ms=3000, child=child)
                descendant = self.descendant_pid(run)
                self.assertEqual(run.wait_dialog(timeout=40), ("Tessarine", STOPPED_UNEXPECTEDLY))
                self.assertFalse(process_alive(descendant), "gone before the dialog was shown")
                self.assertEqual([pid for pid, _ in run.survivors() if pid != run.pid], [],
                                 "only the shell is left while its dialog is up")
                run.dismiss_dialog()
                self.assertEqual(run.wait_exit(20), 1)
                run.wait_no_survivors()

    def test_engine_signalling_its_own_group_cannot_disarm_the_guard(self):
        # A script's `kill 0`: SIGTERM, SIGHUP and SIGINT to the engine's whole group, which the
        # engine and its child ignore; a later SIGKILL of the shell still ends them both.
        run = self.start_shell(mode="ignore-shutdown", child=1)
        child = self.descendant_pid(run)
        run.record.wait_for("request", path="/", timeout=30)
        self.assertEqual(fetch_from_engine(run.record, "/api/fixture/signal-group")[2], b"signalled")
        run.record.wait_for("signal-ignored", signal="SIGINT", timeout=10)
        self.assertTrue(process_alive(child))
        os.kill(run.pid, signal.SIGKILL)
        self.assertEqual(run.wait_exit(10), -signal.SIGKILL)
        run.wait_no_survivors()
        self.assertFalse(process_alive(child))

    def test_interrupt_to_the_shells_group_stops_the_engine_in_order(self):
        # A terminal's Ctrl+C reaches the shell's whole process group, the engine's guard included:
        # the shell closes as from the close button, and the guard, ignoring the signal, lets the
        # engine hear "shutdown" instead of taking it down at once.
        for sig in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                run = self.start_shell(child=1)
                self.descendant_pid(run)
                run.record.wait_for("request", path="/", timeout=30)
                os.killpg(run.pid, sig)  # the harness starts the shell as its own group's leader
                self.assertEqual(run.wait_exit(20), 0)
                self.assertEqual(run.record.stdin_lines()[:1], ["shutdown"])
                run.record.wait_for("exit", why="shutdown", timeout=10)
                run.wait_no_survivors()

    def test_killed_shell_takes_the_engine_along(self):
        # An engine that ignores the end of its input, SIGTERM and SIGHUP still ends with the shell,
        # and so does a child it started.
        for fixture in ({}, {"child": 1}):
            with self.subTest(**fixture):
                run = self.start_shell(mode="ignore-shutdown", **fixture)
                run.record.wait_for("request", path="/", timeout=30)
                self.assertEqual(len(run.engine_alive()), 1)
                os.kill(run.pid, signal.SIGKILL)  # the shell alone, not its group
                self.assertEqual(run.wait_exit(10), -signal.SIGKILL)
                run.wait_no_survivors()
                self.assertTrue(lock_is_free(run.app_dir))


GUARD_NAME = "Tessarine-guard"


class EngineGuard(ShellTestCase):
    """The engine's guard killed or stopped, alone or with the shell, by a user or by the engine: nothing
    the engine started is left, where the system allows a PID namespace for the engine's tree and where
    it allows none (the second run of each case denies them to the shell)."""
    E2E_TIMEOUT = 240

    def boundaries(self):
        allowed = namespaces_allowed()
        return [("namespace" if allowed else "guard alone", (), allowed), ("guard alone", NO_NAMESPACES, False)]

    def start_tree(self, wrapper, in_namespace, child, **fixture):
        run = self.start_shell(child=child, wrapper=wrapper, **fixture)
        descendant = run.record.wait_for("descendant", timeout=30)["pid"]
        run.record.wait_for("request", path="/", timeout=30)
        guards = children_named(run.pid, GUARD_NAME)
        self.assertEqual(len(guards), 1, "one guard, under its own name")
        engine = run.record.engine_pids()[0]
        self.assertEqual(namespace_depth(engine), 2 if in_namespace else 1)
        self.assertNotEqual(os.getpgid(descendant), engine, "the descendant left the engine's group")
        return run, guards[0], descendant

    def test_the_guard_is_named_apart_from_the_shell(self):
        run = self.start_shell()
        run.record.wait_for("request", path="/", timeout=30)
        guard = wait_until(lambda: children_named(run.pid, GUARD_NAME), 20, "the guard")[0]
        with open(f"/proc/{guard}/comm") as comm:
            self.assertEqual(comm.read().strip(), GUARD_NAME)
        with open(f"/proc/{run.pid}/comm") as comm:
            self.assertEqual(comm.read().strip(), "Tessarine")
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)
        run.wait_no_survivors()

    def test_killed_guard_leaves_nothing(self):
        # The guard alone (the shell reports the engine's end), or the guard and then the shell, as
        # `killall -9 Tessarine` of an older build would have done.
        for boundary, wrapper, in_namespace in self.boundaries():
            for child in ("setsid", "daemon"):
                with self.subTest(boundary=boundary, child=child, killed="guard"):
                    run, guard, descendant = self.start_tree(wrapper, in_namespace, child, mode="ignore-shutdown")
                    os.kill(guard, signal.SIGKILL)
                    self.assertEqual(run.wait_dialog(timeout=40), ("Tessarine", STOPPED_UNEXPECTEDLY))
                    self.assertFalse(process_alive(descendant), "gone before the dialog was shown")
                    self.assertEqual([pid for pid, _ in run.survivors() if pid != run.pid], [])
                    run.dismiss_dialog()
                    self.assertEqual(run.wait_exit(20), 1)
                    run.wait_no_survivors()
                # Without a namespace nothing is left to end the tree once both have gone.
                if not in_namespace:
                    continue
                with self.subTest(boundary=boundary, child=child, killed="guard and shell"):
                    run, guard, descendant = self.start_tree(wrapper, in_namespace, child, mode="ignore-shutdown")
                    os.kill(guard, signal.SIGKILL)
                    os.kill(run.pid, signal.SIGKILL)
                    self.assertEqual(run.wait_exit(10), -signal.SIGKILL)
                    run.wait_no_survivors()
                    self.assertTrue(lock_is_free(run.app_dir))

    def test_stopped_guard_is_noticed_on_every_way_out(self):
        # way out -> fixture, exit status (None: the shell killed), dialog
        ways = {
            "shell killed": ({"mode": "ignore-shutdown"}, -signal.SIGKILL, False),
            "engine crashed": ({"mode": "crash-after-ready", "delay_ms": 4000}, 1, True),
            "window closed": ({"mode": "ready"}, 0, False),
        }
        for boundary, wrapper, in_namespace in self.boundaries():
            for (way_out, (fixture, status, dialog)), child in zip(ways.items(), ("daemon", "setsid", "daemon")):
                with self.subTest(boundary=boundary, way_out=way_out, child=child):
                    run, guard, descendant = self.start_tree(wrapper, in_namespace, child, **fixture)
                    os.kill(guard, signal.SIGSTOP)
                    if way_out == "shell killed":
                        os.kill(run.pid, signal.SIGKILL)
                    elif way_out == "window closed":
                        run.close_window()
                    if dialog:
                        self.assertEqual(run.wait_dialog(timeout=40), ("Tessarine", STOPPED_UNEXPECTEDLY))
                        self.assertFalse(process_alive(descendant), "gone before the dialog was shown")
                        run.dismiss_dialog()
                    self.assertEqual(run.wait_exit(20), status)
                    run.wait_no_survivors()
                    self.assertFalse(process_alive(descendant))


class AccessibilitySocket(ShellTestCase):
    E2E_TIMEOUT = 120

    def bridge_sockets(self):
        # The accessibility bridge's own socket, made when a client first talks to the shell.
        # "at-spi2-socket-<pid>" when run as root, "at-spi2-XXXXXX/socket" otherwise.
        runtime = self.session.runtime
        return sorted(str(p) for pattern in ("at-spi2-*/socket", "at-spi2-socket-*")
                      for p in runtime.glob(pattern))

    def test_bridge_socket_removed_on_exit(self):
        # way out -> exit status
        for mode, status in (("ready", 0), ("crash-after-ready", 1)):
            with self.subTest(mode=mode):
                run = self.start_shell(mode=mode, delay_ms=4000)
                run.wait_window()
                if status == 0:
                    wait_until(lambda: self.session.dialogs(run.pid) == [] and self.bridge_sockets(), 20,
                               "a bridge socket made for an accessibility client")
                    run.close_window()
                else:
                    run.wait_dialog(timeout=40)
                    self.assertTrue(self.bridge_sockets())
                    run.dismiss_dialog()
                self.assertEqual(run.wait_exit(20), status)
                self.assertEqual(self.bridge_sockets(), [])
