"""Where GL is drawn by a software rasteriser (Xvfb is one), the web view runs without WebKit's
hardware acceleration, so its web process emulates no GPU on the CPU, and without WebKit's DMA-BUF
renderer; WebKit's own variables still turn the acceleration back on, and what the shell sets for
WebKit never reaches the browser it opens."""

import os
from pathlib import Path

from harness import ShellTestCase, children_named, stays_false, wait_until

E2E_LABELS = ["e2e-shell"]

# Threads of a web process that draws through GL: Skia's GPU worker, the threaded compositor and, in
# software, Mesa's llvmpipe threads.
ACCELERATED_THREADS = ("SkiaGPUWorker", "llvmpipe-0")
DMABUF_VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER"
ALLOWED_LINK = "https://gamedb.example/forever"


def thread_names(pid):
    names = set()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            names.add(Path(f"/proc/{pid}/task/{task}/comm").read_text().strip())
        except OSError:
            continue  # ended while we looked
    return names


def environment_of(pid):
    entries = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return dict(entry.decode(errors="replace").split("=", 1) for entry in entries if b"=" in entry)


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

    def test_dmabuf_renderer_is_left_out_with_acceleration_and_kept_from_the_browser(self):
        # shell environment -> the variable as the page process has it, as the browser has it
        cases = [
            ({}, "1", None),
            ({"WEBKIT_FORCE_COMPOSITING_MODE": "1"}, None, None),
            ({DMABUF_VARIABLE: "0"}, "0", "0"),  # the user's own setting, left as it is and passed on
        ]
        for env, in_page_process, in_browser in cases:
            with self.subTest(env=env):
                launches = len(self.recorder.webkit_variables())
                run = self.start_shell(env=env, action=f"open:{ALLOWED_LINK}|mark:done")
                run.record.wait_for("page-event", name="done", timeout=30)
                (pid,) = wait_until(lambda: children_named(run.pid, "WebKitWebProcess"), 20, "the web process")
                self.assertEqual(environment_of(pid).get(DMABUF_VARIABLE), in_page_process)
                wait_until(lambda: len(self.recorder.webkit_variables()) > launches, 15, "the browser's launch")
                self.assertEqual(self.recorder.webkit_variables()[launches].get(DMABUF_VARIABLE), in_browser)
                run.close_window()
                self.assertEqual(run.wait_exit(20), 0)
