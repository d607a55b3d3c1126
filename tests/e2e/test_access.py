"""The workspace for keyboards, eyes and every locale, in the real window:
axe-core on every tab and the main states in both themes, a keyboard-only
round of the main tasks with the focused element checked after each step,
the themes, the locale, and the layout of a small and a zoomed window.

The page is read through the test-only page agent (page_agent.py). In the
keyboard case only keys reach the window (xdotool key and type).
"""

import datetime
import json
import time
import urllib.request

import harness
import page_agent
from harness import HarnessError, wait_until
from test_workspace import IMPORT_BAD, IMPORT_GOOD, WorkspaceTestCase

E2E_LABELS = ["e2e-shell", "e2e-workspace", "e2e-access"]

TABS = ["crafts", "plan", "transactions", "returns", "prices", "history", "import", "settings"]


class AccessTestCase(WorkspaceTestCase):

    def start_with_agent(self, app=None, args=(), env=None, with_axe=True):
        app = app or self.workspace_app()
        if not (app / "engine" / "desktop-engine.cjs").exists():
            self.agent_env = page_agent.install(app, with_axe=with_axe)
        extra = dict(self.agent_env)
        extra.update(env or {})
        run = harness.ShellRun(self.session, app, args=args, env=extra, recorder=self.recorder)
        self.runs.append(run)
        run.start()
        self.window = run.wait_window(40)
        status = wait_until(lambda: (run.status_file() or {}).get("pid") == run.pid and run.status_file(), 40,
                            "desktop-status.json of this run")
        agent = page_agent.Agent(status["origin"])
        wait_until(lambda: self.ask_quietly(agent, "theme"), 40, "the page agent to answer")
        return app, run, agent

    @staticmethod
    def ask_quietly(agent, op, *args):
        try:
            return agent.ask(op, *args, timeout=5)
        except HarnessError:
            return None

    def settle(self, agent, what="the open tab to be drawn"):
        wait_until(lambda: agent.ask("settled"), 30, what, interval=0.2)

    def open(self, agent, tab):
        agent.ask("click", f"#tab-{tab}")
        self.settle(agent, f"the {tab} tab to be drawn")

    def wait_text(self, agent, selector, text, timeout=20):
        def shown():
            found = agent.ask("text", selector)
            return found if any(text in t for t in found) else None
        return wait_until(shown, timeout, f"{text!r} in {selector}", interval=0.2)

    def resize(self, width, height):
        self.session.xdotool("windowsize", "--sync", self.window["id"], width, height)


class Axe(AccessTestCase):
    """axe-core (pinned in axe-core.json) finds nothing on any tab or state,
    WCAG 2.0, 2.1 and 2.2 A and AA and axe's best practices."""

    def scan(self, agent, state):
        found = agent.ask("axe", timeout=120)
        self.scanned.append(state)
        self.assertEqual(found["violations"], [],
                         f"axe-core {found['version']} on {state}:\n{json.dumps(found['violations'], indent=1)}")
        self.assertGreater(found["passes"], 20, f"axe-core ran its rules on {state}")

    @harness.timeout(420)
    def test_every_tab_and_state_in_both_themes(self):
        self.scanned = []
        app, run, agent = self.start_with_agent()
        self.wait_loaded(run)
        for theme in ("light", "dark"):
            agent.ask("prefs", {"theme": theme})
            self.assertEqual(agent.ask("theme")["theme"], theme)
            for tab in TABS:
                self.open(agent, tab)
                self.scan(agent, f"the {tab} tab ({theme})")

            # An error shown: a trade with nothing but its date is refused.
            self.open(agent, "transactions")
            agent.ask("click", "#panel-transactions [data-key='trade:submit']")
            self.wait_text(agent, "#panel-transactions form .errors", "")
            self.scan(agent, f"a refused trade's errors ({theme})")

            # Forms open: the recipe form, and renaming an item in its row.
            self.open(agent, "crafts")
            agent.ask("click", "#panel-crafts [data-key^='edit-recipe:']")
            self.wait_text(agent, "#panel-crafts details.adder summary", "Edit the recipe for")
            self.scan(agent, f"the recipe form open ({theme})")
            self.open(agent, "prices")
            agent.ask("click", "#panel-prices [data-key='rename:brine-pearl']")
            wait_until(lambda: agent.ask("text", "#panel-prices form.inline"), 15, "the rename form")
            self.scan(agent, f"the rename form open ({theme})")

            # An import preview with a row that has a problem.
            self.open(agent, "import")
            agent.ask("fill", "#panel-import textarea.paste", IMPORT_BAD)
            agent.ask("click", "#panel-import [data-key='import:preview']")
            self.wait_text(agent, "#panel-import", "1 row has problems.")
            self.scan(agent, f"an import preview with a bad row ({theme})")

            # One item's price history, with its chart.
            self.open(agent, "prices")
            agent.ask("click", "#panel-prices [aria-label='Price history of Brine Pearl']")
            wait_until(lambda: agent.ask("text", "#panel-history svg.chart") is not None
                       and agent.ask("text", "#panel-history .history-head"), 20, "the chart")
            self.scan(agent, f"a price history ({theme})")

        # 200 % zoom in a 1024 x 640 window.
        self.resize(1024, 640)
        agent.ask("zoom", 2)
        for tab in ("crafts", "transactions", "returns"):
            self.open(agent, tab)
            self.scan(agent, f"the {tab} tab at 200 % in 1024 x 640 (dark)")
        self.close(run)

        # The first-run view.
        app, run, agent = self.start_with_agent(app, args=("--setup",))
        self.wait_text(agent, "#setup h1", "Welcome")
        self.scan(agent, "the first-run view")
        self.close(run)
        print(f"axe-core: 0 violations in {len(self.scanned)} scans: " + "; ".join(self.scanned))
