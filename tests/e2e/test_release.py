"""The Linux release archive: what it holds, and the unpacked folder run
on a machine without Node.js (the system's node hidden in a private mount
namespace), the way a user gets it: start, load, a change, close, saved.

Needs the archive (scripts/release.sh, or the build's target
release_archive) beside the app folder, root (for unshare --mount) and tar.
"""

import glob
import json
import os
import shutil
import subprocess
import unittest
import urllib.request
from pathlib import Path

import harness
from harness import EngineProcess, HarnessError, timeout, wait_until
from release_archive_check import archive_problems, release_archive
from test_workspace import EDITED_ITEM, WorkspaceTestCase

E2E_LABELS = ["e2e-shell", "e2e-release"]

NEW_PRICE = "30.00"

# Runs the command after it in a private mount namespace in which each path
# before "--" is covered by /dev/null: not a program any more, and empty.
HIDE_AND_RUN = ('set -e; while [ "$1" != "--" ]; do mount --bind /dev/null "$1"; shift; done; '
                'shift; exec "$@"')


def built_archive():
    return release_archive(harness.shell_binary().parent.parent, "linux")


def system_node_files():
    """Every Node.js program on PATH and the shared library Debian's node
    is built on, as the files they resolve to."""
    found = set()
    for name in ("node", "nodejs"):
        program = shutil.which(name)
        if program:
            found.add(os.path.realpath(program))
    for library in glob.glob("/usr/lib/*/libnode.so*") + glob.glob("/usr/lib/libnode.so*"):
        found.add(os.path.realpath(library))
    return sorted(path for path in found if os.path.isfile(path))


def without_system_node(hidden):
    return ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", HIDE_AND_RUN, "sh", *hidden, "--"]


class ArchiveContents(unittest.TestCase):

    def test_archive_holds_exactly_what_a_user_needs(self):
        archive = built_archive()
        self.assertEqual(archive_problems(archive, "linux"), [], f"what is wrong with {archive.name}")


class UnpackedArchive(WorkspaceTestCase):

    @timeout(180)
    def test_runs_where_no_node_is_installed(self):
        archive = built_archive()
        if not archive.is_file():
            raise HarnessError(f"{archive} is missing: run scripts/release.sh")
        app = self.new_folder("Tëst Ünïcode ✓ folder/Tessarine 1.12")
        subprocess.run(["tar", "-xzf", str(archive), "-C", str(app)], check=True, timeout=120)

        hidden = system_node_files()
        probe = subprocess.run([*without_system_node(hidden), "/bin/sh", "-c", "node --version || nodejs --version"],
                               capture_output=True, text=True, timeout=30)
        self.assertNotEqual(probe.returncode, 0, f"node still runs in the namespace: {probe.stdout}{probe.stderr}")

        run = self.start(app, wrapper=without_system_node(hidden))
        self.wait_loaded(run)
        record = run.status_file()
        self.assertEqual(record["event"], "window-loaded")
        self.assertRegex(record["origin"], r"^http://127\.0\.0\.1:\d+$")
        runtime = app / "engine" / "runtime" / "node"
        engines = [pid for pid, command in run.survivors() if "desktop.cjs" in command]
        self.assertTrue(engines and all(Path(f"/proc/{pid}/exe").resolve() == runtime.resolve() for pid in engines),
                        f"the engine runs on the bundled runtime: {run.survivors()}")

        # A change through the page, then the close button.
        field = f"Price of {EDITED_ITEM}"
        self.open_tab(run, "Prices")
        self.type_into(run, field, NEW_PRICE)
        self.click(run, "push button", "Save prices")
        self.wait_toast(run, "Price saved.")
        self.close(run)
        log = run.desktop_log()
        self.assertIn("stopping (shutdown requested)", log, "the engine was asked to stop, not killed")
        self.assertNotIn("could not save", log)

        # The unpacked runtime on its own finds the saved change, and stops in order.
        engine = EngineProcess(app, run.env)
        try:
            ready = json.loads(engine.read_line(timeout=30))
            origin, key = ready["url"].split("/?key=")
            # The sample's items all fit on the first page of the catalogue.
            with urllib.request.urlopen(f"{origin}/api/items?key={key}", timeout=10) as answer:
                items = json.loads(answer.read())["rows"]
            self.assertEqual([i["price"] for i in items if i["name"] == EDITED_ITEM], [float(NEW_PRICE)])
            engine.send("shutdown\n")
            self.assertEqual(json.loads(engine.read_line(timeout=10)), {"event": "stopped"})
            self.assertEqual(engine.wait(10), 0)
        finally:
            engine.kill()
        wait_until(lambda: not run.survivors(), 10, "no process left running from the unpacked folder")
