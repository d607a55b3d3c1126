"""The Wine suite's report of a failed case: a rare failure must explain itself, so the engine's log
and Wine's own complaints (its connection to the wine server included) are printed with it."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import wine_suite  # noqa: E402


class FailureDiagnostics(unittest.TestCase):
    def test_failed_case_shows_engine_log_and_wine_errors(self):
        with tempfile.TemporaryDirectory() as folder:
            case_dir = Path(folder)
            state = case_dir / "trial" / "app" / "engine" / "state"
            state.mkdir(parents=True)
            (state / "desktop.log").write_text("".join(f"engine line {n}\n" for n in range(60)))
            (case_dir / "trial" / "trace-17.txt").write_text(
                'trace:msgbox:MSGBOX_OnInit L"a dialog"\n'
                "0108:err:module:import_dll Library x.dll not found\n"
                "wine client error:10c: write: Bad file descriptor\n"
                "wine: could not load kernel32.dll\n"
                "0108:fixme:event:wait_for_withdrawn_state window 0x10052 wait timed out\n")

            report = wine_suite.failure_diagnostics(case_dir)

        self.assertIn("trial/app/engine/state/desktop.log (last 40 of 60 lines)", report)
        self.assertIn("engine line 59", report)
        self.assertNotIn("engine line 19\n", report)
        for kept in ("err:module:import_dll", "wine client error:10c: write: Bad file descriptor",
                     "wine: could not load kernel32.dll"):
            self.assertIn(kept, report)
        for dropped in ("MSGBOX_OnInit", "wait_for_withdrawn_state"):
            self.assertNotIn(dropped, report)

    def test_nothing_to_show(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(wine_suite.failure_diagnostics(Path(folder)), "")


if __name__ == "__main__":
    unittest.main()
