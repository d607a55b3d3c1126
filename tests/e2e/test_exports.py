"""CSV exports: only the engine's export URL may download; the file lands in
Exports/ under the shell's own name and the page is told through toast()."""

import re
import shutil
import time

import harness
from harness import ShellTestCase, stays_false

E2E_LABELS = ["e2e-shell"]

NAME = re.compile(r"^ts-(shopping|transactions|returns|crafts|prices)-(\d+)-(\d+)\.csv$")


class Exports(ShellTestCase):
    E2E_TIMEOUT = 120

    def exports(self, app):
        return sorted(p.name for p in (app / "Exports").iterdir())

    def test_export_names_content_and_toast(self):
        # export query -> word in the file name
        cases = [
            ("?kind=shopping", "shopping"),
            ("?kind=transactions", "transactions"),
            ("?kind=returns", "returns"),
            ("?kind=crafts", "crafts"),
            ("", "crafts"),
            ("?kind=Shopping", "crafts"),
            ("?kind=returnsx", "crafts"),
        ]
        steps = []
        for count, (query, _word) in enumerate(cases, start=1):
            steps += [f"navigate:/api/export.csv{query}", f"toast-wait:{count}"]
        steps.append("mark:done")
        started_ms = time.time() * 1000
        run = self.start_shell(action="|".join(steps))
        run.record.wait_for("page-event", name="done", timeout=60)
        finished_ms = time.time() * 1000

        toasts = [t["msg"] for t in run.record.entries("toast")]
        files = [msg[len("CSV saved to Exports/"):] for msg in toasts]
        self.assertEqual(toasts, [f"CSV saved to Exports/{f}" for f in files])
        self.assertEqual(sorted(files), self.exports(run.app_dir), "exactly the toasted files exist")
        for counter, ((query, word), name) in enumerate(zip(cases, files)):
            with self.subTest(query=query):
                match = NAME.match(name)
                self.assertIsNotNone(match, name)
                self.assertEqual(match.group(1), word)
                self.assertTrue(started_ms - 1 <= int(match.group(2)) <= finished_ms + 1,
                                "the name carries the save time in epoch milliseconds")
                self.assertEqual(int(match.group(3)), counter)
                _status, _headers, body = harness.fetch_from_engine(
                    run.record, "/api/export.csv" + query)
                self.assertEqual((run.app_dir / "Exports" / name).read_bytes(), body)
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)

    def test_other_downloads_are_refused(self):
        refused = [
            "navigate:/other.bin",
            "navigate:/second?attach=1",
            "navigate:/api/export.csvx?attach=1",
            "navigate:/api/export.csv/more?attach=1",
            "navigate:/API/export.csv?attach=1",
            "click-download:/other.bin",
            "click-download:{other}/api/export.csv?kind=shopping",
        ]
        steps = []
        for index, step in enumerate(refused):
            steps += [step, "wait:300", f"mark:tried-{index}"]
        # A real export last: once its toast is in, any earlier one would be too.
        steps += ["navigate:/api/export.csv?kind=returns", "toast-wait:1", "mark:done"]
        run = self.start_shell(action="|".join(steps))
        run.record.wait_for("page-event", name="done", timeout=60)

        toasts = [t["msg"] for t in run.record.entries("toast")]
        self.assertEqual(len(toasts), 1, toasts)
        name = toasts[0][len("CSV saved to Exports/"):]
        self.assertRegex(name, r"^ts-returns-\d+-\d+\.csv$")
        self.assertEqual(self.exports(run.app_dir), [name])
        self.assertTrue(stays_false(lambda: len(run.record.entries("toast")) > 1, 1.0))
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)

    def test_exports_folder_gone_after_start(self):
        run = self.start_shell(action="gesture:link:/api/export.csv?kind=shopping|toast-wait:1|mark:done")
        run.record.wait_for("page-event", name="gesture-armed", timeout=30)
        exports = run.app_dir / "Exports"
        shutil.rmtree(exports)
        exports.write_text("in the way")
        run.click_gesture()
        run.record.wait_for("page-event", name="done", timeout=30)
        self.assertEqual([t["msg"] for t in run.record.entries("toast")],
                         ["Cannot save the CSV. Check that the Exports folder is writable."])
        self.assertEqual(exports.read_text(), "in the way")
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)

    # Exports/ on a small file system of its own, filled up before the shell starts, in a mount namespace
    # of the shell's (hence root, as the release cases).
    FULL_EXPORTS = ("unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    'set -e; e="$(dirname "$0")/Exports"; mkdir -p "$e"; mount -t tmpfs -o size=64k tmpfs "$e";'
                    ' head -c 1048576 /dev/zero > "$e/filler" 2>/dev/null || true; exec "$0" "$@"')

    def test_a_full_disk_is_told_as_such(self):
        run = self.start_shell(wrapper=self.FULL_EXPORTS, action="navigate:/api/export.csv?kind=prices|toast-wait:1|mark:done")
        run.record.wait_for("page-event", name="done", timeout=60)
        self.assertEqual([t["msg"] for t in run.record.entries("toast")],
                         ["CSV export failed. Check that the app folder is writable. "
                          "No space left on device (os error 28)"])
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)
