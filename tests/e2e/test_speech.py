"""What a screen reader hears in the real window: the page's outcomes, refusals and the undo's
outcome reach the accessibility bus as the events a screen reader speaks from (live_events.py
listens as one does), with the live region's attributes it needs to know they are to be said."""

import json
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import harness
from harness import HarnessError, wait_until
from test_workspace import TOAST_SAVED, WorkspaceTestCase

E2E_LABELS = ["e2e-shell", "e2e-workspace", "e2e-access"]

LISTENER = Path(__file__).resolve().parent / "live_events.py"


class Listener:
    """live_events.py running beside the shell, its lines collected as they come."""

    def __init__(self, session, pid):
        self.folder = tempfile.TemporaryDirectory(prefix="tessarine-speech-")
        self.stop_file = Path(self.folder.name) / "stop"
        self.proc = subprocess.Popen([harness.SYSTEM_PYTHON, "-B", str(LISTENER), str(pid), str(self.stop_file)],
                                     env=session.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.events = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(lambda: any(e["type"] == "listening" for e in self.events), 15, "the listener on the bus")

    def _read(self):
        for line in self.proc.stdout:
            self.events.append(json.loads(line))

    def stop(self):
        self.stop_file.touch()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.folder.cleanup()

    def said_in_live_region(self, start, check):
        """The text of the first live-region event since `start` that check() accepts, or None."""
        for event in self.events[start:]:
            polite = event.get("live", {}).get("container-live") == "polite" or event.get("live", {}).get("live") == "polite"
            if event["type"] in ("object:text-changed:insert", "object:children-changed:add", "object:announcement") \
                    and polite and check(event["text"]):
                return event["text"]
        return None

    def focused_on(self, start, check):
        for event in self.events[start:]:
            if event["type"].startswith("object:state-changed:focused") and check(event["text"]):
                return event["text"]
        return None


class Speech(WorkspaceTestCase):

    def listen(self, run):
        listener = Listener(self.session, run.pid)
        self.addCleanup(listener.stop)
        return listener

    def record_trade(self, run, item, qty, price):
        """Fills the trade form from its Item field on, with the keyboard, and sends it (Enter).
        Escape closes the suggestions' list that typing the name opens."""
        self.type_into(run, "Item", item)
        self.session.xdotool("key", "Escape")
        for text in (qty, price):
            self.session.xdotool("key", "Tab", "ctrl+a")
            self.session.xdotool("type", "--delay", "20", "--", text)
        self.session.xdotool("key", "Return")

    def wait_said(self, listener, start, check, what):
        try:
            return wait_until(lambda: listener.said_in_live_region(start, check), 20, what)
        except HarnessError:
            seen = "\n".join(json.dumps(e) for e in listener.events[start:])
            raise HarnessError(f"{what} was never said; the bus carried:\n{seen}") from None

    def test_an_export_a_refusal_and_an_undo_are_spoken(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        listener = self.listen(run)

        start = len(listener.events)
        self.click(run, "link", "Prices", "panel", "Export as CSV")
        said = self.wait_said(listener, start, lambda text: text.startswith(TOAST_SAVED), "the saved export")
        self.assertRegex(said, r"^CSV saved to Exports/ts-prices-\d+-0\.csv$")

        self.open_tab(run, "Transactions")
        start = len(listener.events)
        self.record_trade(run, "No such thing", "3", "2,50")
        said = self.wait_said(listener, start, lambda text: "No such thing" in text, "the refused trade's reasons")
        self.assertIn('Unknown item "No such thing".', said)
        self.assertIn("Unit price", said, "every reason is said, not only the first")

        # Typed by its name, before any suggestion came: taken.
        start = len(listener.events)
        self.record_trade(run, "Driftsand", "3", "2.50")
        self.wait_said(listener, start, lambda text: text == "Purchase recorded.", "the recorded trade")

        start = len(listener.events)
        self.click(run, "push button", "Undo recording the purchase of 3 Driftsand")
        # The button goes; the focus goes to what the undo did, which is what a screen reader reads.
        try:
            outcome = wait_until(lambda: listener.focused_on(start, lambda text: text.startswith("Undid")), 20,
                                 "the focus on the undo's outcome")
        except HarnessError:
            seen = "\n".join(json.dumps(e) for e in listener.events[start:])
            raise HarnessError(f"the focus never reached the undo's outcome; the bus carried:\n{seen}") from None
        self.assertEqual(outcome, "Undid recording the purchase of 3 Driftsand.")
        self.close(run)


if __name__ == "__main__":
    sys.exit("run through run_case.py")
