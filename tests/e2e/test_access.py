"""The workspace for keyboards, eyes and every locale, in the real window:
axe-core on every tab and the main states in both themes, a keyboard-only
round of the main tasks with the focused element checked after each step,
the themes, the locale, and the layout of a small and a zoomed window.

The page is read through the test-only page agent (page_agent.py). In the
keyboard case only keys reach the window (xdotool key and type).
"""

import datetime
import json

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
            self.wait_text(agent, "#panel-crafts .adder .disclosure", "Edit the recipe for")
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


class Keyboard(AccessTestCase):
    """Record a trade, sort, page, preview and import pasted rows, undo: keys
    only, with where the focus is (and that its ring shows) checked after
    each step, and what the live region said."""

    def key(self, *keys):
        for key in keys:
            self.session.xdotool("key", "--delay", "30", key)

    def type_text(self, text):
        for i, line in enumerate(text.split("\n")):
            if i:
                self.key("Return")
            self.session.xdotool("type", "--delay", "15", "--", line)

    FOCUS_FIELDS = ("role", "type", "key", "id", "name", "text", "value", "row", "outline", "selection")

    def focused(self, agent):
        """What has the focus, every field present (None where it does not apply)."""
        focused = agent.ask("focused")
        for field in self.FOCUS_FIELDS:
            focused.setdefault(field, None)
        focused["text"] = focused["text"] or ""
        return focused

    def focus_is(self, agent, check, what, timeout=15):
        """Wait until the focused element passes check; it must show a focus ring."""
        seen = []

        def now():
            focused = self.focused(agent)
            seen[:] = [focused]
            return focused if check(focused) else None
        try:
            focused = wait_until(now, timeout, what, interval=0.1)
        except HarnessError as err:
            raise HarnessError(f"{err}; focus was on {seen[0] if seen else None}") from None
        if focused["tag"] not in ("body", "h1", "span"):  # a heading or message reached by the page, not a control
            self.assertNotEqual(focused["outline"]["style"], "none", f"a focus ring on {what}")
            self.assertGreaterEqual(focused["outline"]["width"], 2, f"a focus ring of 2 px or more on {what}")
        return focused

    def press_until(self, agent, key, check, what, limit=40):
        """Press key (Tab, shift+Tab) until the focus passes check; returns it and the presses."""
        trail = []
        where = lambda f: (f["tag"], f["key"], f["id"], f["name"], f["row"])  # noqa: E731
        before = where(self.focused(agent))
        for presses in range(1, limit + 1):
            self.key(key)
            # The page moves the focus on its own time: look once it has moved.
            try:
                focused = wait_until(lambda: (lambda f: f if where(f) != before else None)(self.focused(agent)),
                                     5, f"the focus to move on {key}", interval=0.05)
            except HarnessError:
                raise HarnessError(f"{what}: the focus stayed on {before} after {key}; it went {trail}") from None
            before = where(focused)
            trail.append(focused.get("key") or focused.get("name") or focused["tag"])
            if check(focused):
                return focused, presses
        raise HarnessError(f"{what}: not reached in {limit} presses of {key}; the focus went {trail}")

    def said(self, agent, check, what, timeout=15):
        """Wait until the live region said something that passes check; returns all it said."""
        heard = []

        def now():
            heard.extend(agent.ask("announced"))
            return any(check(text) for text in heard)
        try:
            wait_until(now, timeout, what, interval=0.1)
        except HarnessError as err:
            raise HarnessError(f"{err}; the live region said {heard}") from None
        return heard

    def trades(self, app, where):
        return self.saved(app, f"SELECT date, side, item, qty, unit_price_cents, fee_cents FROM transactions WHERE {where} ORDER BY id")

    @harness.timeout(300)
    def test_the_shortcuts_reach_tabs_search_a_new_trade_and_their_help(self):
        app, run, agent = self.start_with_agent(with_axe=False)
        self.wait_loaded(run)
        self.session.xdotool("windowfocus", "--sync", self.window["id"])
        self.key("alt+2")
        self.focus_is(agent, lambda f: f["id"] == "tab-plan", "the Craft plan tab, by Alt+2")
        self.key("alt+5")
        self.focus_is(agent, lambda f: f["id"] == "tab-prices", "the Prices tab, by Alt+5")
        self.key("alt+s")
        self.focus_is(agent, lambda f: f["key"] == "search:items", "the Prices tab's search, by Alt+S")
        # A letter typed with Alt in a text field is the page's; the field keeps what it holds.
        self.type_text("ore")
        self.key("alt+n")
        focused = self.focus_is(agent, lambda f: f["key"] == "trade:date", "the trade form's date, by Alt+N")
        self.assertEqual(agent.ask("text", "#tab-transactions[aria-selected='true']"), ["Transactions"])
        self.assertTrue(focused["value"], "the date field holds today")
        self.key("alt+k")
        self.focus_is(agent, lambda f: f["tag"] == "h2" and f["text"] == "Keys", "the Keys help, by Alt+K")
        self.assertIn("Alt+1 … Alt+8", " ".join(agent.ask("text", "#keys-help")))
        self.key("Escape")
        self.focus_is(agent, lambda f: f["id"] == "keys-open", "back on the Keys button, by Escape")
        self.assertEqual(agent.ask("text", "#keys-help"), [], "the help closed")
        self.close(run)

    def test_record_sort_page_import_and_undo_with_the_keyboard_alone(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        self.close(run)
        self.add_trades(app, 250)  # three pages of the log
        app, run, agent = self.start_with_agent(app, with_axe=False)
        self.wait_loaded(run)
        self.session.xdotool("windowfocus", "--sync", self.window["id"])
        self.focus_is(agent, lambda f: f["tag"] == "body", "nothing focused at first")

        # The skip link comes first and goes to the open tab's heading.
        self.key("Tab")
        self.focus_is(agent, lambda f: f["id"] == "skip-link", "the skip link")
        self.key("Return")
        self.focus_is(agent, lambda f: f["tag"] == "h1" and f["text"] == "Crafts", "the Crafts heading")

        # The tab list is one stop: the open tab; the arrow keys move along it.
        self.key("shift+Tab")
        self.focus_is(agent, lambda f: f["id"] == "tab-crafts", "the Crafts tab")
        self.key("Right", "Right")
        self.focus_is(agent, lambda f: f["id"] == "tab-transactions", "the Transactions tab")
        self.settle(agent)

        # Record a trade. First without a quantity: refused, the reason said,
        # the focus stays in the field the user pressed Return in.
        self.key("Tab")
        self.focus_is(agent, lambda f: f["key"] == "trade:date", "the trade's date")
        self.key("Tab", "Tab")
        self.focus_is(agent, lambda f: f["name"] == "Item", "the item field")
        self.type_text("Driftsand")
        # The picker knows the item once its suggestions (from the engine) name it.
        wait_until(lambda: "Driftsand" in agent.ask("values", "#panel-transactions form datalist option"), 15,
                   "the picker's suggestion of Driftsand")
        self.key("Tab", "Tab")
        self.focus_is(agent, lambda f: f["name"] == "Unit price", "the unit price")
        self.type_text("2.50")
        self.key("Return")
        heard = self.said(agent, lambda t: "Quantity" in t, "the refusal naming the quantity")
        self.focus_is(agent, lambda f: f["name"] == "Unit price", "the unit price, after the refusal")
        self.assertEqual(self.trades(app, "id > 5249"), [], f"nothing saved after {heard}")
        self.key("shift+Tab")
        self.focus_is(agent, lambda f: f["name"] == "Quantity", "the quantity")
        self.type_text("3")
        self.key("Return")
        today = datetime.date.today().isoformat()
        wait_until(lambda: self.trades(app, "id > 5249"), 15, "the trade saved")
        self.assertEqual(self.trades(app, "id > 5249"), [(today, "buy", "driftsand", 3, 250, 0)])
        self.said(agent, lambda t: t == "Purchase recorded.", "the trade's outcome")
        self.focus_is(agent, lambda f: f["name"] == "Quantity" and f["value"] == "", "the emptied quantity, ready for the next trade")

        # Sort by quantity: the focus stays on the column's button.
        self.press_until(agent, "Tab", lambda f: f["key"] == "sort:transactions:qty", "the Quantity column's sort button")
        self.key("Return")
        self.said(agent, lambda t: t == "Sorted by Quantity, descending", "the new order")
        self.focus_is(agent, lambda f: f["key"] == "sort:transactions:qty", "the Quantity sort button after sorting")

        # Each row's actions are one stop; the arrow keys move between them.
        focused, _ = self.press_until(agent, "Tab", lambda f: (f["key"] or "").startswith("edit-trade:"), "a row's Edit")
        row = focused["row"]
        self.key("Right")
        self.focus_is(agent, lambda f: f["row"] == row and f["name"].startswith("Delete trade"), "the same row's Delete")
        self.key("Left")
        self.focus_is(agent, lambda f: f["row"] == row and (f["key"] or "").startswith("edit-trade:"), "back on Edit")
        self.key("Down")
        below = self.focus_is(agent, lambda f: f["row"] not in (None, row) and (f["key"] or "").startswith("edit-trade:"), "Edit in the next row")

        # Delete that trade (a second press confirms): the focus goes to the row now in its place.
        self.key("Right", "Return")
        self.said(agent, lambda t: t.startswith("Press again to confirm: Delete trade #"), "the ask to confirm")
        self.key("Return")
        gone = int(below["row"].split(":")[1])
        wait_until(lambda: not self.saved(app, f"SELECT id FROM transactions WHERE id = {gone}"), 15, f"trade {gone} deleted")
        self.said(agent, lambda t: "deleted" in t.lower() or "removed" in t.lower(), "the deletion")
        self.focus_is(agent, lambda f: f["row"] not in (None, row, below["row"]) and (f["key"] or "").startswith("edit-trade:"),
                      "Edit in the row that took the deleted one's place")
        shown = len(agent.ask("text", "#panel-transactions tbody tr"))
        self.assertEqual(agent.ask("tabStops", "#panel-transactions tbody"), shown, "one stop per row of the log")

        # The next page: the focus stays on the button, the new page is said.
        _, presses = self.press_until(agent, "Tab", lambda f: f["key"] == "page:transactions:1", "the Next button", limit=shown + 10)
        self.assertLessEqual(presses, shown + 2, f"from {below['row']} to the pager: a stop a row")
        self.key("Return")
        self.said(agent, lambda t: t == "Page 2 of 3", "the page reached")
        self.focus_is(agent, lambda f: f["key"] == "page:transactions:1", "the Next button on page 2")

        # Back to the tab list and on to Import; paste, preview, import.
        self.press_until(agent, "shift+Tab", lambda f: f["role"] == "tab", "the tab list", limit=shown + 30)
        self.key("Right", "Right", "Right", "Right")
        self.focus_is(agent, lambda f: f["id"] == "tab-import", "the Import tab")
        self.settle(agent)
        self.press_until(agent, "Tab", lambda f: f["name"] == "Pasted rows", "the pasted rows box")
        self.type_text(IMPORT_GOOD)
        self.key("Tab")
        self.focus_is(agent, lambda f: f["key"] == "import:preview", "Preview")
        self.key("Return")
        self.said(agent, lambda t: "Ready: importing adds 2 transactions." in t, "the preview's outcome")
        self.focus_is(agent, lambda f: f["key"] == "import:preview", "Preview, after the preview")
        self.key("Tab")
        self.focus_is(agent, lambda f: f["key"] == "import:run", "Import")
        self.key("Return")
        self.said(agent, lambda t: t == "2 transactions imported.", "the import's outcome")
        self.focus_is(agent, lambda f: f["key"] == "import:run", "Import, after importing")
        self.assertEqual(len(self.trades(app, "date IN ('2026-01-15', '2026-01-16')")), 2)

        # Undo, in the bar above the tab: the focus lands on what was undone.
        self.press_until(agent, "shift+Tab", lambda f: f["text"].startswith("Undo "), "the Undo button")
        self.key("Return")
        undone = self.focus_is(agent, lambda f: f["key"] == "undo-outcome", "the undo's outcome")
        self.assertTrue(undone["text"].startswith("Undid"), undone)
        wait_until(lambda: not self.trades(app, "date IN ('2026-01-15', '2026-01-16')"), 15, "the import undone")
        self.assertEqual(agent.ask("faults"), [], "no script fault in the page")
        self.close(run)


    @harness.timeout(150)
    def quantities_shown(self, agent):
        """The quantities of the log's rows of 2026-02-01, as the Transactions tab shows them."""
        rows = agent.ask("text", "#panel-transactions tbody tr")
        return sorted(int(q) for q in ("101", "102", "103") if any(q in row and "Feb 1, 2026" in row for row in rows))

    @harness.timeout(300)
    def test_three_changes_undone_with_ctrl_z_and_one_redone_with_ctrl_shift_z(self):
        app, run, agent = self.start_with_agent(with_axe=False)
        self.wait_loaded(run)
        self.session.xdotool("windowfocus", "--sync", self.window["id"])
        self.open(agent, "transactions")
        saved = lambda: sorted(q for (_, _, _, q, _, _) in self.trades(app, "date = '2026-02-01'"))  # noqa: E731

        # Three changes: three purchases of Driftsand, recorded through the trade form.
        for qty in (101, 102, 103):
            agent.ask("fill", "#panel-transactions [data-key='trade:date']", "2026-02-01")
            agent.ask("fill", "#panel-transactions [data-key='trade:item']", "Driftsand")
            agent.ask("fill", "#panel-transactions [data-key='trade:qty']", str(qty))
            agent.ask("fill", "#panel-transactions input[inputmode='decimal']", "2.50")
            agent.ask("click", "#panel-transactions [data-key='trade:submit']")
            wait_until(lambda: qty in saved(), 15, f"the purchase of {qty} saved")
            wait_until(lambda: qty in self.quantities_shown(agent), 15, f"the purchase of {qty} in the log")
        self.assertEqual(self.quantities_shown(agent), [101, 102, 103])

        # Ctrl+Z in a text field is the field's own: the workspace is left as it is.
        self.key("alt+s")
        self.focus_is(agent, lambda f: f["key"] == "search:transactions", "the log's search box")
        self.key("ctrl+z")
        self.assertEqual(saved(), [101, 102, 103], "nothing undone from inside a text field")

        # Outside one, Ctrl+Z takes the changes back, newest first, and says what it did each time.
        self.key("alt+3")
        self.focus_is(agent, lambda f: f["id"] == "tab-transactions", "the Transactions tab")
        for left in ([101, 102], [101], []):
            self.key("ctrl+z")
            wait_until(lambda: saved() == left, 15, f"the log down to {left}")
            wait_until(lambda: self.quantities_shown(agent) == left, 15, f"the log shown as {left}")
            undone = self.focus_is(agent, lambda f: f["key"] == "undo-outcome", "the undo's outcome")
            self.assertEqual(undone["text"], f"Undid recording the purchase of {len(left) + 101} Driftsand.")
        # Redo does the last undone change again: the purchase of 101.
        self.key("ctrl+shift+z")
        wait_until(lambda: saved() == [101], 15, "the purchase of 101 back")
        wait_until(lambda: self.quantities_shown(agent) == [101], 15, "and shown")
        redone = self.focus_is(agent, lambda f: f["key"] == "undo-outcome", "the redo's outcome")
        self.assertEqual(redone["text"], "Redid recording the purchase of 101 Driftsand.")
        self.assertEqual(agent.ask("text", "#undo-bar [data-key='redo']"), ["Redo recording the purchase of 102 Driftsand"])
        # The recent changes, newest first, the undone ones marked; going back to a point undoes what came after it.
        agent.ask("click", "#undo-bar [data-key='changes']")
        listed = " ".join(self.wait_text(agent, "#changes-list", "recording the purchase of 103 Driftsand"))
        self.assertLess(listed.index("103 Driftsand (undone)"), listed.index("101 Driftsand (the latest)"))
        self.assertIn("Undo reaches back 1 change", listed)
        self.assertEqual(agent.ask("faults"), [], "no script fault in the page")
        self.close(run)

    def test_a_search_box_keeps_caret_and_selection_when_results_arrive(self):
        app, run, agent = self.start_with_agent(with_axe=False)
        self.wait_loaded(run)
        self.session.xdotool("windowfocus", "--sync", self.window["id"])
        self.key("Tab", "Return", "shift+Tab", "End", "Left", "Left", "Left")
        self.focus_is(agent, lambda f: f["id"] == "tab-prices", "the Prices tab")
        self.settle(agent)
        self.press_until(agent, "Tab", lambda f: f["key"] == "search:items", "the Prices search box")
        self.type_text("pearl")
        self.said(agent, lambda t: t == "2 items", "the count of what matches (Brine Pearl, Pearl Compass)")
        self.focus_is(agent, lambda f: f["key"] == "search:items" and f["selection"] == [5, 5], "the caret after pearl")
        # Typed in the middle: the results come back and the caret is still there, not at the end.
        self.key("Home")
        self.type_text("brine ")
        self.said(agent, lambda t: t == "1 item", "the count for brine pearl")
        self.focus_is(agent, lambda f: f["value"] == "brine pearl" and f["selection"] == [6, 6], "the caret after brine")
        # A selection made before the results arrive is kept as it was.
        self.key("BackSpace", "shift+Left", "shift+Left", "shift+Left", "shift+Left", "shift+Left")
        self.said(agent, lambda t: t == "0 items", "no item named brinepearl")
        self.focus_is(agent, lambda f: f["value"] == "brinepearl" and f["selection"] == [0, 5], "brine still selected")
        self.close(run)


class LongImport(AccessTestCase):
    """A large import runs in the engine while the page goes on: the bar says
    how far it is, and another tab is read and drawn meanwhile."""

    ROWS = 150_000

    def choose_file(self, agent, name, text):
        """Opens the Import tab and chooses a file of this text there, as the file dialog would."""
        self.open(agent, "import")
        self.assertEqual(agent.ask("chooseFile", "#panel-import input[type=file]", name, text, timeout=60), 1)
        self.wait_text(agent, "#panel-import", f"Using {name}")

    def rows_text(self):
        items = ["Driftsand", "Brine Pearl", "Kelp Oil"]
        lines = ["Date,Type,Item,Quantity,Unit price,Fee"]
        first = datetime.date(2024, 1, 1)
        for i in range(self.ROWS):
            day = (first + datetime.timedelta(days=i % 700)).isoformat()
            lines.append(f"{day},buy,{items[i % 3]},{1 + i % 9},{1 + (i % 300) / 100:.2f},0.10")
        return "\n".join(lines) + "\n"

    def previewed(self):
        """The shell started with the large file chosen and previewed, ready to import: (app, run,
        agent, how many trades the log held before)."""
        app, run, agent = self.start_with_agent(with_axe=False)
        self.settle(agent)
        before = self.saved(app, "SELECT count(*) FROM transactions")[0][0]
        self.choose_file(agent, "trades.csv", self.rows_text())
        agent.ask("click", "#panel-import [data-key='import:preview']")
        self.wait_text(agent, "#panel-import", f"Ready: importing adds {self.ROWS:,} transactions.", timeout=120)
        agent.ask("announced")
        return app, run, agent, before

    @harness.timeout(300)
    def test_the_log_is_read_while_an_import_runs_and_the_bar_shows_how_far(self):
        app, run, agent, before = self.previewed()

        agent.ask("watch")
        agent.ask("click", "#panel-import [data-key='import:run']")
        wait_until(lambda: any(agent.ask("text", "#work-bar")), 60, "the work bar", interval=0.1)
        agent.ask("click", "#tab-transactions")
        self.settle(agent, "the Transactions tab drawn while the import runs")
        wait_until(lambda: self.saved(app, "SELECT count(*) FROM transactions")[0][0] == before + self.ROWS, 180,
                   "the import to be kept", interval=0.5)
        wait_until(lambda: not any(agent.ask("text", "#work-bar")), 30, "the work bar to go", interval=0.2)
        seen = agent.ask("watched")

        writing = [s for s in seen if s["bar"] and s["bar"].startswith("An import is running: Writing")]
        self.assertTrue(writing, f"the bar said how far the import was; it showed {sorted({s['bar'] for s in seen if s['bar']})}")
        self.assertTrue(any(s["max"] == self.ROWS and 0 < s["done"] < self.ROWS for s in writing),
                        "the progress bar stood between empty and full")
        self.assertTrue(all(s["cancel"] for s in writing), "the bar offers Cancel")
        read_meanwhile = [s for s in seen if s["bar"] and s["tab"] == "transactions" and s["logRows"] > 0]
        self.assertTrue(read_meanwhile, "the log was drawn while the import ran")
        self.assertIn("An import is running. The other tabs can be read meanwhile.", agent.ask("announced"))

        # Its undo is answered once the trades are out of what is read; they leave the file after,
        # and whenever the bar shows that, it offers no Cancel (the undo is done).
        agent.ask("watch")
        agent.ask("click", "#undo-bar button")
        self.wait_text(agent, "#undo-bar", f"Undid the import of {self.ROWS:,} transactions.", timeout=120)
        wait_until(lambda: self.saved(app, "SELECT count(*) FROM transactions")[0][0] == before, 120,
                   "the undone trades deleted from the file", interval=0.5)
        wait_until(lambda: not any(agent.ask("text", "#work-bar")), 30, "the work bar to go", interval=0.2)
        finishing = [s for s in agent.ask("watched") if s["bar"] and s["bar"].startswith("An undo is being finished")]
        self.assertFalse(any(s["cancel"] for s in finishing), f"no Cancel once the undo is done: {finishing[:3]}")
        self.assertEqual(agent.ask("faults"), [], "no script fault in the page")
        self.close(run)

    @harness.timeout(300)
    def test_cancel_while_an_import_writes_keeps_nothing_and_the_page_says_what_happened(self):
        app, run, agent, before = self.previewed()

        agent.ask("click", "#panel-import [data-key='import:run']")
        wait_until(lambda: "Writing" in " ".join(agent.ask("text", "#work-bar")), 60, "the bar at the writing", interval=0.1)
        agent.ask("click", "#work-cancel")
        wait_until(lambda: not any(agent.ask("text", "#work-bar")), 60, "the work bar to go", interval=0.2)
        said = agent.ask("announced")
        # The engine answered that it will roll back, and it did; the page says so, and not that it was too late.
        self.assertIn("The import was cancelled; nothing was changed.", said)
        self.assertFalse([line for line in said if "can no longer be cancelled" in line], said)
        self.assertEqual(self.saved(app, "SELECT count(*) FROM transactions")[0][0], before, "nothing of the import kept")
        self.assertEqual(agent.ask("faults"), [], "no script fault in the page")
        self.close(run)

    @harness.timeout(200)
    def test_a_file_of_more_rows_than_an_import_holds_is_refused_and_the_page_says_why(self):
        # Short price rows: 500,000 of them stay under the 8 MB the page lets through. The engine
        # answers at the 200,001st row while the window is still sending the rest, and the page
        # is told why, not that the engine did not answer.
        app, run, agent = self.start_with_agent(with_axe=False)
        self.settle(agent)
        self.choose_file(agent, "prices.csv", "Item,Price\n" + "Driftsand,1.5\n" * 500_000)
        agent.ask("announced")
        agent.ask("click", "#panel-import [data-key='import:preview']")
        refusal = "There are more than 200,000 rows; one import can hold at most 200,000."
        self.wait_text(agent, "#panel-import .errors", refusal, timeout=60)
        heard = []
        wait_until(lambda: heard.extend(agent.ask("announced")) or any(refusal in t for t in heard), 10, "the refusal announced")
        self.assertEqual(agent.ask("faults"), [], "no script fault in the page")
        self.close(run)


class Themes(AccessTestCase):

    @harness.timeout(200)
    def test_the_system_theme_is_followed_until_settings_keep_one(self):
        # Xvfb with no desktop settings: the system asks for light.
        app, run, agent = self.start_with_agent(with_axe=False)
        self.wait_loaded(run)
        self.assertEqual(agent.ask("theme")["theme"], "light")
        self.close(run)

        dark_system = {"GTK_THEME": "Adwaita:dark"}
        app, run, agent = self.start_with_agent(app, env=dark_system, with_axe=False)
        self.wait_loaded(run)
        self.assertEqual(agent.ask("theme")["theme"], "dark", "a dark system gets the dark theme")
        self.open(agent, "settings")
        self.wait_text(agent, "#panel-settings select[data-key='prefs:theme'] option", "Follow the system (now dark)")
        agent.ask("fill", "#panel-settings select[data-key='prefs:theme']", "light")
        self.assertEqual(agent.ask("theme")["theme"], "light", "the theme chosen in Settings wins")
        heard = []
        wait_until(lambda: heard.extend(agent.ask("announced")) or "Theme: Light." in heard, 10, "the choice announced")
        self.close(run)

        # Kept by the window's profile, though the engine's port (and so the page's origin) changed.
        app, run, agent = self.start_with_agent(app, env=dark_system, with_axe=False)
        self.wait_loaded(run)
        self.assertEqual(agent.ask("theme")["theme"], "light", "the kept theme outlives a restart")
        agent.ask("prefs", {"theme": "system"})
        self.assertEqual(agent.ask("theme")["theme"], "dark", "following the system again")
        self.close(run)


# What Settings' locale choice makes of figures the sample catalogue holds:
# locale -> (Pearl Compass's ingredient cost on the Crafts tab, the log's 2025-03-02).
LOCALE_CASES = [
    ("de-DE", "119,50", "02.03.2025"),
    ("fr-FR", "119,50", "2 mars 2025"),
    ("en-GB", "119.50", "2 Mar 2025"),
]


class Locale(AccessTestCase):

    def cost_and_day(self, agent):
        self.open(agent, "crafts")
        cells = agent.ask("text", "#panel-crafts tr[data-row='recipe:pearl-compass'] td")
        self.open(agent, "transactions")
        agent.ask("fill", "#panel-transactions input[aria-label='From date']", "2025-03-02")
        agent.ask("fill", "#panel-transactions input[aria-label='To date']", "2025-03-02")
        wait_until(lambda: len(agent.ask("text", "#panel-transactions tbody td.date")) == 1, 15, "the one trade of 2025-03-02")
        (day,) = agent.ask("text", "#panel-transactions tbody td.date")
        return cells[3], day

    @harness.timeout(240)
    def test_numbers_dates_and_the_money_unit_follow_settings_and_exports_stay_plain_unless_chosen(self):
        app, run, agent = self.start_with_agent(with_axe=False)
        self.wait_loaded(run)
        # LANG=C.UTF-8 names no language: the page falls back to en-US.
        self.assertEqual(self.cost_and_day(agent), ("119.50", "Mar 2, 2025"))
        for locale, cost, day in LOCALE_CASES:
            with self.subTest(locale=locale):
                self.open(agent, "settings")
                agent.ask("fill", "#panel-settings select[data-key='prefs:locale']", locale)
                self.assertEqual(agent.ask("theme")["lang"], locale)
                self.assertEqual(self.cost_and_day(agent), (cost, day))

        # A unit after every amount, and the year-month-day style, on every tab that shows them.
        self.open(agent, "settings")
        agent.ask("fill", "#panel-settings input[data-key='prefs:unit']", " gold ")
        agent.ask("fill", "#panel-settings select[data-key='prefs:dates']", "iso")
        self.assertEqual(self.cost_and_day(agent), ("119.50 gold", "2025-03-02"))
        self.open(agent, "returns")
        # (Money cells: a footer's count of units sold is a quantity.)
        self.assertTrue(all(t.endswith(" gold") for t in agent.ask("text", "#panel-returns tfoot td.num:not(.qty)")
                            if t and not t.endswith("%")))

        # The exports keep their plain format, which the import reads back.
        origin, key = self.origin_and_key(run)
        code, _, body = harness.http_get(f"{origin}/api/export.csv?kind=crafts&key={key}")
        self.assertEqual(code, 200)
        self.assertIn(",119.50,", body.decode("utf-8-sig"))
        code, _, body = harness.http_get(f"{origin}/api/export.csv?kind=transactions&key={key}")
        self.assertIn("2025-03-02,buy,Brine Pearl", body.decode("utf-8-sig"))
        self.close(run)

        # Kept across a restart, like the theme.
        app, run, agent = self.start_with_agent(app, with_axe=False)
        self.wait_loaded(run)
        self.assertEqual(self.cost_and_day(agent), ("119.50 gold", "2025-03-02"))

        # Where the locale writes a decimal comma, the number fields show one and take one.
        self.open(agent, "settings")
        agent.ask("fill", "#panel-settings select[data-key='prefs:locale']", "de-DE")
        self.open(agent, "prices")
        field = "#panel-prices input[aria-label='Price of Brine Pearl']"
        (shown,) = self.saved(app, "SELECT price_cents FROM items WHERE id = 'brine-pearl'")[0]
        wait_until(lambda: self.field_value(agent, field) == f"{shown // 100},{shown % 100:02d}",
                   10, "the price written with a decimal comma")
        agent.ask("fill", field, "30,5")
        agent.ask("click", "#panel-prices .toolbar .button.primary")
        wait_until(lambda: self.saved(app, "SELECT price_cents FROM items WHERE id = 'brine-pearl'") == [(3050,)], 15,
                   "30,5 saved as 30.50")

        # The exports in the locale's form, chosen in Settings and kept by the engine.
        self.open(agent, "settings")
        agent.ask("fill", "#panel-settings select[data-key='prefs:export-form']", "locale")
        wait_until(lambda: self.saved(app, "SELECT value FROM settings WHERE key = 'export_form'") == [("locale",)], 15,
                   "the locale's form kept in the settings")
        origin, key = self.origin_and_key(run)
        code, _, body = harness.http_get(f"{origin}/api/export.csv?kind=transactions&locale=de-DE&key={key}")
        self.assertEqual(code, 200)
        self.assertIn("02.03.2025;buy;Brine Pearl;", body.decode("utf-8-sig"))
        self.assertEqual(agent.ask("faults"), [])
        self.close(run)

    def origin_and_key(self, run):
        page = self.wait_page(run, ("page",), lambda p: p["uri"])
        return page["uri"].split("/?")[0], page["uri"].split("key=")[1].split("&")[0].split("#")[0]

    def field_value(self, agent, selector):
        values = agent.ask("values", selector)
        return values[0] if values else None


class Layout(AccessTestCase):
    """A 1024 x 640 window, at 100 % and at 200 %: the header gives way,
    the page never scrolls sideways, dates and amounts stay on one line."""

    def check(self, agent, state):
        shown = agent.ask("layout")
        header = shown["header"]
        self.assertTrue(header["position"] not in ("sticky", "fixed") or header["height"] <= shown["innerHeight"] / 5,
                        f"{state}: a header that stays on screen takes at most a fifth of the height: {shown}")
        self.assertEqual(shown["sideways"], 0, f"{state}: the page does not scroll sideways; too wide: {agent.ask('overflowing')}")
        self.assertEqual(shown["wrapped"], [], f"{state}: no date or amount broken across lines")
        return shown

    @harness.timeout(240)
    def test_a_small_window_at_100_and_200_percent(self):
        app, run, agent = self.start_with_agent(with_axe=False)
        self.wait_loaded(run)
        big = self.check(agent, "1440 x 960")
        self.assertEqual(big["header"]["position"], "sticky", "a tall window keeps the header in view")
        self.resize(1024, 640)
        wait_until(lambda: agent.ask("layout")["innerWidth"] == 1024, 10, "the window at 1024 x 640")
        agent.ask("click", "#tab-prices")
        self.settle(agent)
        agent.ask("click", "#panel-prices [aria-label='Price history of Brine Pearl']")
        wait_until(lambda: agent.ask("text", "#panel-history td.date"), 20, "the price history's list")
        for zoom in (1, 2):
            agent.ask("zoom", zoom)
            for tab in ("crafts", "plan", "transactions", "returns", "prices", "history", "settings"):
                self.open(agent, tab)
                shown = self.check(agent, f"the {tab} tab at {zoom * 100} % in 1024 x 640")
                for table in shown["tables"]:
                    self.assertLessEqual(table["clientWidth"], table["cardWidth"], f"{tab}: a wide table scrolls inside its card")
        self.assertEqual(agent.ask("faults"), [])
        self.close(run)
