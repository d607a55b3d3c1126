"""Where GL is drawn by a software rasteriser (Xvfb is one), the web view runs without WebKit's
hardware acceleration, so its web process emulates no GPU on the CPU; WebKit's own variable still
turns the acceleration back on."""

import os
from pathlib import Path

from harness import ShellTestCase, children_named, stays_false, wait_until

E2E_LABELS = ["e2e-shell"]

# Threads of a web process that draws through GL: Skia's GPU worker, the threaded compositor and, in
# software, Mesa's llvmpipe threads.
ACCELERATED_THREADS = ("SkiaGPUWorker", "llvmpipe-0")


def thread_names(pid):
    names = set()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            names.add(Path(f"/proc/{pid}/task/{task}/comm").read_text().strip())
        except OSError:
            continue  # ended while we looked
    return names


class SoftwareRenderer(ShellTestCase):
    E2E_TIMEOUT = 120

    def web_process_threads(self, run):
        run.record.wait_for("page-event", name="loaded", detail="/", timeout=30)
        (pid,) = wait_until(lambda: children_named(run.pid, "WebKitWebProcess"), 20, "the web process")
        return thread_names(pid)

    def test_acceleration_follows_the_renderer_and_webkits_own_variable(self):
        # environment -> whether the web process draws through GL
        cases = [
            ({}, False),
            ({"WEBKIT_FORCE_COMPOSITING_MODE": "1"}, True),
        ]
        for env, accelerated in cases:
            with self.subTest(env=env):
                run = self.start_shell(env=env)
                if accelerated:
                    # The GPU worker starts with the first frame drawn, a moment after the load.
                    wait_until(lambda: set(ACCELERATED_THREADS) <= self.web_process_threads(run), 20,
                               "the web process's GL threads")
                else:
                    self.assertTrue(stays_false(lambda: set(ACCELERATED_THREADS) & self.web_process_threads(run), 2.0),
                                    sorted(self.web_process_threads(run)))
                run.close_window()
                self.assertEqual(run.wait_exit(20), 0)
