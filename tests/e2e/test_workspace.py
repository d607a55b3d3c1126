"""The bundled engine's workspace in the shell's window, used the way a user
uses it: the pointer clicks what the accessibility tree says is on screen,
the keyboard types into focused fields, and what the page shows is read
back through the accessibility tree (WebKitGTK exposes the page there).

These cases run the real engine from the built app folder, not the fixture.
The accessibility calls run in a child process (this file, run as a script:
see probe_main at the bottom), so that a hung call is ended by a timeout
and the process gets the session's buses from its environment.
"""

import csv
import datetime
import io
import json
import re
import shutil
import sqlite3
import subprocess
import sys
import time
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import harness
from harness import HarnessError, ShellRun, ShellTestCase, wait_until

E2E_LABELS = ["e2e-shell", "e2e-workspace"]

EXPORT_NAME = re.compile(r"^ts-(shopping|transactions|returns|crafts|prices)-(\d+)-(\d+)\.csv$")
TOAST_SAVED = "CSV saved to Exports/"

# Export button (its label in the page) -> kind in the file name, the header
# row the engine writes, and rows the bundled sample catalogue must produce
# (worked out by hand from the catalogue's prices, recipes and trades).
EXPORTS = [
    ("Crafts", "crafts",
     "Item,Ingredients,Yield,Minutes,Ingredient cost,Sale value,Market fee,Margin,Margin %,Profit per hour",
     ["Pearl Compass,1 x Brine Pearl; 1 x Saltiron Ingot; 1 x Emberglass Lens,1,30.00,"
      "119.50,139.00,0.00,19.50,14.03,39.00",
      # a losing recipe: negative numbers stay plain numbers
      "Skyfeather Quill,1 x Skyfeather; 1 x Mooncap Tincture,1,5.00,20.50,19.00,0.00,-1.50,-7.89,-18.00"]),
    ("Shopping", "shopping",
     "Item,Needed,From stock,To buy,Unit price,Cost",
     # 4 lenses + 2 lanterns, intermediates crafted: 10 panes + 2 ingots
     # need 12 coal, 3 held
     ["Cinder Coal,12,3,9,1.60,14.40"]),
    ("Transactions", "transactions",
     "Date,Type,Item,Quantity,Unit price,Fee,Cash flow",
     ["2025-03-02,buy,Brine Pearl,4,39.00,1.50,-157.50",
      "2025-03-06,sell,Brine Pearl,3,44.50,2.00,131.50"]),
    ("Returns", "returns",
     "Item,Bought,Spent,Sold,Proceeds,Cost of sold (average cost),Realised profit,ROI %,"
     "Held,Cost of held",
     # 157.50 spent on 4, 3 of them sold for 131.50 after the fee: 3/4 of the cost (118.125) is
     # rounded to 118.13 and the rest stays with the one held, so every figure adds up
     ["Brine Pearl,4,157.50,3,131.50,118.13,13.37,11.32,1,39.37"]),
    # the sample's prices were set when the workspace was made: no fixed time to look for
    ("Prices", "prices", "Item,Price,Sell price,Updated", []),
]

# The item whose price the user edits, and a recipe that uses it.
EDITED_ITEM = "Brine Pearl"
RECIPE = "Pearl Compass"
NEW_PRICE = "30.00"
RENAMED_ITEM = "Abyssal Pearl"

# Typed price -> the engine's refusal shown in the page.
REFUSED_PRICES = [
    ("-3", f"Price of {EDITED_ITEM} cannot be negative."),
    ("abc", f'Price of {EDITED_ITEM} must be a number, not "abc".'),
    ("12.345", f"Price of {EDITED_ITEM} can have at most 2 decimal places."),
    ("", f"Price of {EDITED_ITEM} is required."),
]

# Columns of a row of the Crafts table, as the page lays it out.
CRAFT_COLUMNS = ("item", "yield", "time", "cost", "sale", "fee", "margin", "margin_pct", "per_hour")


class PageNotReady(ValueError):
    """The accessibility tree was in flux (objects coming or going);
    wait_until treats ValueError as worth another look."""


def shown_day(day):
    """A log date as the page writes it in the window's default locale (en-US:
    the session runs under LANG=C.UTF-8, which the page does not take as a locale)."""
    month = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()[day.month - 1]
    return f"{month} {day.day}, {day.year}"


def cents(value):
    return value.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)


def money(text):
    """A money cell of the page ("1,234.50") as a Decimal."""
    return Decimal(text.replace(",", ""))


class WorkspaceTestCase(ShellTestCase):
    """Runs the shell on an app folder holding the engine the build bundles."""

    E2E_TIMEOUT = 120

    def workspace_app(self):
        """A throw-away app folder: the shell, and the built app's engine
        (its code, page and runtime; not its state)."""
        built = harness.shell_binary().parent / "engine"
        runtime = built / "runtime" / "node"
        if not (runtime.exists() and (built / "desktop.cjs").is_file()):
            raise HarnessError(f"the built app folder has no bundled engine: {built}")
        self._app_count += 1
        app = harness.make_app_folder(self.new_folder(f"run{self._app_count}"), engine_script=None,
                                      binary=self.binary, node=runtime.resolve())
        for entry in built.iterdir():
            if entry.name in ("runtime", "state"):
                continue
            if entry.is_dir():
                shutil.copytree(entry, app / "engine" / entry.name)
            else:
                shutil.copy2(entry, app / "engine" / entry.name)
        return app

    @staticmethod
    def saved(app, sql):
        """Rows of a query on the engine's database, opened read-only."""
        db = sqlite3.connect((app / "engine" / "state" / "workspace.db").as_uri() + "?mode=ro", uri=True)
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def start(self, app, wrapper=()):
        run = ShellRun(self.session, app, recorder=self.recorder, wrapper=wrapper)
        self.runs.append(run)
        return run.start()

    # -- the page, through the accessibility tree
    def probe(self, run, command, *args, timeout=20):
        """One look at the page of `run` (see probe_main); None: not there."""
        args = (command, run.pid, *args)
        argv = [harness.SYSTEM_PYTHON, "-B", str(Path(__file__).resolve()), *map(str, args)]
        try:
            out = subprocess.run(argv, env=self.session.env(), capture_output=True, text=True,
                                 timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"accessibility probe {args} did not answer in {timeout}s")
        if out.returncode == PROBE_RETRY:
            raise PageNotReady((out.stderr.strip() or "no detail").splitlines()[-1])
        if out.returncode != 0:
            raise HarnessError(f"accessibility probe {args} failed: {out.stderr.strip()}")
        return json.loads(out.stdout)

    def wait_page(self, run, args, check=bool, timeout=30, what=None):
        """Poll the probe until check(answer) holds; return the answer."""
        seen = []

        def ready():
            if not run.running():
                raise HarnessError(f"the shell exited with {run.proc.poll()}")
            answer = self.probe(run, *args)
            seen[:] = [answer]
            return answer if answer is not None and check(answer) else None
        try:
            return wait_until(ready, timeout, what or f"the page to show {args}", interval=0.2)
        except HarnessError as err:
            raise HarnessError(f"{err}; the page showed {seen[0] if seen else 'nothing'!r}") from None

    def locate(self, run, role, name, *scope, timeout=30):
        return self.wait_page(run, ("locate", role, name, *scope), timeout=timeout,
                              what=f"a {role} named {name!r} on screen")

    def click(self, run, role, name, *scope):
        """Click the middle of what the page shows as `role` named `name`,
        with the pointer."""
        where = self.locate(run, role, name, *scope)
        self.assertTrue(where["enabled"], f"{role} {name!r} is enabled when the user clicks it")
        self.session.xdotool("mousemove", where["x"], where["y"])
        self.session.xdotool("click", "1")
        return where

    def click_when_still(self, run, role, name, *scope):
        """Click what `role` `name` is once it has stopped moving: after the wheel, the page may
        still be scrolling when it is first found, and a click at where it was then lands
        elsewhere."""
        seen = []

        def still():
            where = self.locate(run, role, name, *scope)
            seen.append((where["x"], where["y"]))
            return where if len(seen) > 1 and seen[-1] == seen[-2] else None
        where = wait_until(still, 15, f"{role} {name!r} to stop moving", interval=0.2)
        self.assertTrue(where["enabled"], f"{role} {name!r} is enabled when the user clicks it")
        self.session.xdotool("mousemove", where["x"], where["y"])
        self.session.xdotool("click", "1")
        return where

    def open_tab(self, run, name):
        self.click(run, "page tab", name)
        self.wait_page(run, ("locate", "page tab", name), lambda w: w["selected"],
                       what=f"the {name} tab to be selected")

    def type_into(self, run, field, text):
        """Click a text field, select what it holds and type `text` over it. Once in a few dozen
        runs the accessibility bus drops a call while the keys are typed (the probe reports
        "Message recipient disconnected") and the field is left as it was: the whole entry, click
        included, is then made once more, and must hold the text that time."""
        for attempt in (1, 2):
            self.click(run, "entry", field)
            self.wait_page(run, ("locate", "entry", field), lambda w: w["focused"],
                           what=f"keyboard focus in {field!r}")
            self.session.xdotool("key", "ctrl+a")
            if text:
                self.session.xdotool("type", "--delay", "20", "--", text)
            else:
                self.session.xdotool("key", "BackSpace")
            try:
                self.wait_page(run, ("locate", "entry", field), lambda w: w["text"] == text, timeout=10,
                               what=f"{field!r} to hold {text!r}")
                return
            except HarnessError:
                if attempt == 2:
                    raise

    def wait_toast(self, run, text, timeout=15):
        return self.wait_page(run, ("toast",), lambda shown: shown == text, timeout=timeout,
                              what=f"the toast {text!r}")

    def craft_row(self, run, check=lambda row: True, timeout=30):
        """The Crafts table row of RECIPE, by column (CRAFT_COLUMNS)."""
        cells = self.wait_page(run, ("row", RECIPE),
                               lambda cells: check(dict(zip(CRAFT_COLUMNS, cells))),
                               timeout=timeout, what=f"the {RECIPE} row of the Crafts table")
        return dict(zip(CRAFT_COLUMNS, cells))

    def wait_loaded(self, run):
        win = run.wait_window(40)
        self.assertEqual(win["title"], "Tessarine")
        # The page has drawn the workspace once the Crafts table is filled in.
        self.craft_row(run, timeout=40)
        return win

    def add_trades(self, app, count):
        """Trades of one a day from 2030-01-01 on (1 to 7 of Driftsand at 1.00), written
        while the shell is closed."""
        db = sqlite3.connect(app / "engine" / "state" / "workspace.db")
        try:
            with db:
                first = datetime.date(2030, 1, 1)
                db.executemany(
                    "INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents) "
                    "VALUES (?, ?, 'buy', 'driftsand', ?, 100, 0)",
                    [(5000 + i, (first + datetime.timedelta(days=i)).isoformat(), 1 + i % 7) for i in range(count)])
                db.execute("UPDATE settings SET value = ? WHERE key = 'next_transaction_id'", (str(5000 + count),))
        finally:
            db.close()

    def close(self, run):
        run.close_window()
        self.assertEqual(run.wait_exit(30), 0, "the shell exits 0 when its window is closed")
        run.wait_no_survivors(15)


class Exports(WorkspaceTestCase):

    def test_exports_land_and_toast_reaches_the_page(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        page = self.wait_page(run, ("page",), lambda p: p["uri"])
        status = wait_until(run.status_file, 20, "desktop-status.json")
        uri = urlsplit(page["uri"])
        origin = f"{uri.scheme}://{uri.netloc}"
        self.assertEqual(status, {"event": "window-loaded", "origin": origin, "pid": run.pid})
        (key,) = parse_qs(uri.query)["key"]
        self.assertRegex(key, r"^[0-9a-f]{48}$")

        exports = app / "Exports"
        self.assertEqual(list(exports.iterdir()), [], "a new app folder starts without exports")
        saved = []
        for counter, (button, kind, header, known_rows) in enumerate(EXPORTS):
            with self.subTest(button=button):
                before_ms = time.time() * 1000
                self.click(run, "link", button, "panel", "Export as CSV")
                def new_files():
                    # The web view writes through temporary files of its own
                    # (".goutputstream-*", "*.wkdownload") until the download is whole.
                    names = sorted(set(p.name for p in exports.iterdir()) - set(saved))
                    return names if names and all(EXPORT_NAME.match(n) for n in names) else None
                names = wait_until(new_files, 20, f"a file in Exports after clicking {button}")
                self.assertEqual(len(names), 1, f"one click, one file: {names}")
                name = names[0]
                saved.append(name)
                # The shell tells the page once the file is complete.
                self.wait_toast(run, TOAST_SAVED + name)
                after_ms = time.time() * 1000

                match = EXPORT_NAME.match(name)
                self.assertIsNotNone(match, name)
                self.assertEqual(match.group(1), kind)
                self.assertTrue(before_ms - 1 <= int(match.group(2)) <= after_ms + 1,
                                f"{name} carries the save time in epoch milliseconds")
                self.assertEqual(int(match.group(3)), counter, "the counter follows the clicks")

                body = (exports / name).read_bytes()
                code, _headers, served = harness.http_get(
                    f"{origin}/api/export.csv?kind={kind}&key={key}")
                self.assertEqual(code, 200)
                self.assertEqual(body, served, "the file holds what the engine serves")

                self.assertTrue(body.startswith(b"\xef\xbb\xbf"),
                                "a byte-order mark, so spreadsheets read UTF-8 on any locale")
                text = body.decode("utf-8-sig")
                self.assertTrue(text.endswith("\r\n"), "records end with CRLF")
                self.assertNotIn("\n", text.replace("\r\n", ""), "no bare line feeds")
                records = list(csv.reader(io.StringIO(text, newline=""), strict=True))
                self.assertEqual(",".join(records[0]), header)
                self.assertTrue(all(len(r) == len(records[0]) for r in records),
                                "every record has a field per column")
                lines = text.split("\r\n")
                self.assertEqual(lines[0], header)
                for row in known_rows:
                    self.assertIn(row, lines)
        self.assertEqual(sorted(p.name for p in exports.iterdir()), sorted(saved))
        self.close(run)


class Prices(WorkspaceTestCase):

    def saved_items(self, app):
        """The catalogue as the engine's database holds it: name -> price."""
        return {name: cents / 100 for name, cents in self.saved(app, "SELECT name, price_cents FROM items")}

    def saved_price(self, app):
        return self.saved_items(app)[EDITED_ITEM]

    # Two shell runs and a dozen page round trips through the accessibility
    # tree: about 80 s on a loaded two-core machine, so more than the class's limit.
    @harness.timeout(180)
    def test_price_edit_survives_a_restart(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        before = self.craft_row(run)
        self.assertIn(f"1 × {EDITED_ITEM}", before["item"], f"{RECIPE} uses one {EDITED_ITEM}")
        minutes = Decimal(re.fullmatch(r"(\d+) min", before["time"]).group(1))

        self.open_tab(run, "Prices")
        field = f"Price of {EDITED_ITEM}"
        old_price = money(self.locate(run, "entry", field)["text"])
        self.assertNotEqual(old_price, money(NEW_PRICE))
        self.type_into(run, field, NEW_PRICE)
        self.click(run, "push button", "Save prices")
        self.wait_toast(run, "Price saved.")
        self.assertEqual(self.saved_price(app), float(NEW_PRICE))

        # Cost and margin move by the change in price; the ratios follow.
        delta = money(NEW_PRICE) - old_price
        margin = money(before["margin"]) - delta
        expected = {
            "cost": cents(money(before["cost"]) + delta),
            "sale": money(before["sale"]),
            "margin": cents(margin),
            "margin_pct": cents(margin / money(before["sale"]) * 100),
            "per_hour": cents(margin * 60 / minutes),
        }

        def shows_expected(row):
            try:
                return {k: money(row[k].removesuffix(" %")) for k in expected} == expected
            except (KeyError, ArithmeticError):  # a cell not drawn yet, or "—"
                return False

        self.open_tab(run, "Crafts")
        after = self.craft_row(run, shows_expected, timeout=15)

        # Refused prices: the page shows why, and nothing is saved.
        self.open_tab(run, "Prices")
        for typed, message in REFUSED_PRICES:
            with self.subTest(price=typed):
                saved = self.saved_items(app)
                self.type_into(run, field, typed)
                self.click(run, "push button", "Save prices")
                # Shown beside the form, and said through the page's live region.
                self.wait_page(run, ("announced",), lambda text: text == message, timeout=15,
                               what=f"the message {message!r} announced")
                self.assertTrue(self.probe(run, "has-text", message), f"{message!r} shown on the page")
                self.assertEqual(self.saved_items(app), saved, "a refused price changes nothing")
        self.click(run, "push button", "Discard changes")
        self.wait_page(run, ("locate", "entry", field), lambda w: w["text"] == NEW_PRICE,
                       what=f"{field!r} to show the saved price again")
        self.open_tab(run, "Crafts")
        self.assertEqual(self.craft_row(run), after, "the refused prices left the recipe as it was")

        self.close(run)
        self.assertIn("stopping (shutdown requested)", run.desktop_log(),
                      "the engine was asked to stop, not killed")

        again = self.start(app)
        self.wait_loaded(again)
        self.assertEqual(self.craft_row(again), after)
        self.open_tab(again, "Prices")
        self.assertEqual(self.locate(again, "entry", field)["text"], NEW_PRICE)
        self.close(again)
        self.assertEqual(self.saved_price(app), float(NEW_PRICE))

    @harness.timeout(120)
    def test_a_saved_price_is_drawn_in_its_row_or_where_it_now_sorts(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        self.open_tab(run, "Prices")

        # By name, the row shows the price saved, as the engine writes it.
        field = "Price of Driftsand"
        self.type_into(run, field, "7.5")
        self.click(run, "push button", "Save prices")
        self.wait_page(run, ("locate", "entry", field), lambda w: w["text"] == "7.50",
                       what=f"{field!r} to show the price saved")
        self.assertEqual(self.saved_items(app)["Driftsand"], 7.5)

        # Sorted by price, dearest first: a price that now sorts first takes its row to the top.
        dearest, second = "Price of Tideglass Spyglass", "Price of Pearl Compass"

        def above(upper, lower):
            return self.locate(run, "entry", upper)["y"] < self.locate(run, "entry", lower)["y"]
        self.click(run, "push button", "Price")
        wait_until(lambda: above(dearest, second), 15, "the prices sorted dearest first", interval=0.2)
        self.type_into(run, second, "999")
        self.click(run, "push button", "Save prices")
        self.wait_page(run, ("locate", "entry", second), lambda w: w["text"] == "999.00",
                       what=f"{second!r} to show the price saved")
        wait_until(lambda: above(second, dearest), 15, "Pearl Compass, now the dearest, drawn first", interval=0.2)
        self.close(run)

class EditAndUndo(WorkspaceTestCase):

    def saved_names(self, app):
        return dict(self.saved(app, "SELECT id, name FROM items"))

    @harness.timeout(180)
    def test_rename_follows_into_recipes_and_undo_puts_it_back(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        before = self.saved_names(app)
        self.assertIn(f"1 × {EDITED_ITEM}", self.craft_row(run)["item"])

        self.open_tab(run, "Prices")
        self.click(run, "push button", f"Rename {EDITED_ITEM}")
        self.type_into(run, f"New name for {EDITED_ITEM}", RENAMED_ITEM)
        self.click(run, "push button", "Save")
        self.wait_toast(run, f"{EDITED_ITEM} renamed to {RENAMED_ITEM}.")
        renamed = self.saved_names(app)
        self.assertEqual({k: v for k, v in renamed.items() if v != RENAMED_ITEM},
                         {k: v for k, v in before.items() if v != EDITED_ITEM}, "only that item changed")
        self.assertEqual(len(renamed), len(before), "the item kept its id")

        # The recipe that uses it shows the new name: it refers to the item by id.
        self.open_tab(run, "Crafts")
        self.craft_row(run, lambda row: f"1 × {RENAMED_ITEM}" in row["item"], timeout=15)

        undo = f"Undo renaming {EDITED_ITEM} to {RENAMED_ITEM}"
        self.click(run, "push button", undo)
        self.wait_toast(run, f"Undid renaming {EDITED_ITEM} to {RENAMED_ITEM}.")
        self.assertEqual(self.saved_names(app), before)
        self.craft_row(run, lambda row: f"1 × {EDITED_ITEM}" in row["item"], timeout=15)
        wait_until(lambda: self.probe(run, "locate", "push button", undo) is None, 10,
                   "the undo offer to be gone once used")
        self.close(run)


# Typed into the Import tab as a user pastes rows: our own column names,
# semicolons and decimal commas, one row with a time of day.
IMPORT_BAD = "Date;Type;Item;Quantity;Unit price\n2026-01-15;buy;Sea Glass;1;2,00"
IMPORT_GOOD = ("Date;Type;Item;Quantity;Unit price;Fee\n"
               "2026-01-15;buy;Skyfeather;37;9,25;0,50\n"
               "2026-01-16 14:30;sell;Brine Pearl;2;45,10;")
# The rows the Transactions tab must show afterwards (date, type as its
# badge reads, item, quantity, unit price, fee, cash flow), and the database.
IMPORTED_ROWS = [
    ["Jan 16, 2026", "Sell", "Brine Pearl", "2", "45.10", "—", "90.20"],
    ["Jan 15, 2026", "Buy", "Skyfeather", "37", "9.25", "0.50", "-342.75"],
]
IMPORTED_SAVED = [
    ("2026-01-15", "buy", "skyfeather", 37, 925, 50),
    ("2026-01-16", "sell", "brine-pearl", 2, 4510, 0),
]


# Dates as a spreadsheet writes them, whose day and month read two ways, and
# what they are with the day first.
IMPORT_TWO_WAYS = ("Date;Type;Item;Quantity;Unit price\n"
                   "01/02/2026;buy;Skyfeather;1;9,25\n"
                   "03/01/26 2:30 PM;buy;Brine Pearl;2;45,10")
IMPORTED_TWO_WAYS = [
    ("2026-02-01", "buy", "skyfeather", 1, 925, 0),
    ("2026-01-03", "buy", "brine-pearl", 2, 4510, 0),
]


class Import(WorkspaceTestCase):

    def paste(self, run, text):
        """Type `text` into the pasted-rows box over what it holds (a line
        break is the Return key, as in a real paste into the box)."""
        field = "Pasted rows"
        self.click(run, "entry", field)
        self.wait_page(run, ("locate", "entry", field), lambda w: w["focused"],
                       what=f"keyboard focus in {field!r}")
        self.session.xdotool("key", "ctrl+a")
        self.session.xdotool("key", "BackSpace")
        for i, line in enumerate(text.split("\n")):
            if i:
                self.session.xdotool("key", "Return")
            self.session.xdotool("type", "--delay", "15", "--", line)
        wanted = " ".join(text.split())
        self.wait_page(run, ("locate", "entry", field), lambda w: w["text"] == wanted, timeout=15,
                       what=f"{field!r} to hold the rows")

    def saved_trades(self, app):
        return self.saved(app, "SELECT date, side, item, qty, unit_price_cents, fee_cents FROM transactions "
                               "WHERE date >= '2026-01-01' ORDER BY id")

    @harness.timeout(180)
    def test_pasted_csv_is_previewed_imported_whole_and_shown(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        self.open_tab(run, "Import")

        # A row naming an item that does not exist: the preview says which
        # and why, and the import cannot be started.
        self.paste(run, IMPORT_BAD)
        self.click(run, "push button", "Preview")
        self.wait_page(run, ("announced",), lambda text: "1 row has problems." in text,
                       timeout=15, what="the preview's warning announced")
        self.assertTrue(self.probe(run, "has-text", 'Line 2: there is no item called "Sea Glass"'),
                        "the row says what is wrong with it")
        self.assertFalse(self.locate(run, "push button", "Import")["enabled"],
                         "nothing can be imported while a row has a problem")
        self.assertEqual(self.saved_trades(app), [])

        self.paste(run, IMPORT_GOOD)
        self.click(run, "push button", "Preview")
        self.wait_page(run, ("has-text", "Ready: importing adds 2 transactions."), bool, timeout=15,
                       what="the preview to be ready")
        self.click(run, "push button", "Import")
        self.wait_toast(run, "2 transactions imported.")
        self.assertTrue(self.probe(run, "has-text", "Imported. 2 transactions imported."),
                        "the page says how many rows were added")
        self.assertEqual(self.saved_trades(app), IMPORTED_SAVED)

        self.open_tab(run, "Transactions")
        for expected in IMPORTED_ROWS:
            rows = self.wait_page(run, ("rows", expected[0]), bool, timeout=15,
                                  what=f"the imported trade of {expected[0]} in the log")
            self.assertEqual([cells[:7] for cells in rows], [expected])
        self.close(run)

    @harness.timeout(180)
    def test_dates_that_read_two_ways_wait_for_the_order_chosen_in_the_preview(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        self.open_tab(run, "Import")
        self.assertTrue(self.probe(run, "has-text", "Dates may be written as spreadsheets write them"),
                        "the tab says which date forms it reads")
        self.paste(run, IMPORT_TWO_WAYS)
        self.click(run, "push button", "Preview")
        self.wait_page(run, ("has-text", "Which comes first, the day or the month?"), bool, timeout=15,
                       what="the preview to ask for the order")
        self.assertTrue(self.probe(run, "has-text", "date order not chosen yet"))
        self.assertFalse(self.locate(run, "push button", "Import")["enabled"],
                         "nothing is imported on a guessed order")
        # The choice is below the preview's summary: wheel down to it (what is off screen is not showing).
        where = self.locate(run, "page tab", "Import")
        self.session.xdotool("mousemove", where["x"], where["y"] + 300)
        self.session.xdotool("click", "--repeat", "10", "--delay", "10", "5")
        self.click_when_still(run, "push button", "Day first (14.03.2025)")
        self.wait_page(run, ("has-text", "Ready: importing adds 2 transactions."), bool, timeout=15,
                       what="the preview to be ready with the day first")
        self.click(run, "push button", "Import")
        self.wait_toast(run, "2 transactions imported.")
        self.assertEqual(self.saved_trades(app), IMPORTED_TWO_WAYS)
        self.close(run)


# A crafter's books: 6 Saltiron Ore at 2.00 and 2 Cinder Coal at 1.00 bought, two Saltiron Ingots
# crafted from them (3 ore and 1 coal each) from the Craft plan, both sold at 20.00.
CRAFT_BUYS = ("Date,Type,Item,Quantity,Unit price,Fee\n"
              "2026-06-01,buy,Saltiron Ore,6,2.00,0\n"
              "2026-06-01,buy,Cinder Coal,2,1.00,0")
CRAFT_SALE = ("Date,Type,Item,Quantity,Unit price,Fee\n"
              "2027-01-04,sell,Saltiron Ingot,2,20.00,0")


class Crafting(WorkspaceTestCase):
    """A craft recorded from the Craft plan gives what it made a real cost on the Returns tab."""

    paste = Import.paste

    def import_rows(self, run, text, added):
        self.open_tab(run, "Import")
        self.paste(run, text)
        self.click(run, "push button", "Preview")
        self.wait_page(run, ("has-text", f"Ready: importing adds {added}"), bool, timeout=15,
                       what="the preview to be ready")
        self.click(run, "push button", "Import")
        self.wait_page(run, ("has-text", "Imported."), bool, timeout=15, what="the import to be done")

    @harness.timeout(240)
    def test_a_craft_recorded_from_the_plan_gives_its_sale_a_cost_on_the_returns_tab(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        self.import_rows(run, CRAFT_BUYS, 2)

        self.open_tab(run, "Craft plan")
        self.click(run, "push button", "Clear plan")
        self.wait_page(run, ("has-text", "The plan is empty."), bool, timeout=15, what="the plan to be empty")
        self.type_into(run, "Recipe to add", "Saltiron Ingot")
        self.type_into(run, "Number of crafts", "2")
        self.click(run, "push button", "Add to plan")
        self.click(run, "push button", "Record the step as crafted")
        self.wait_toast(run, "Saltiron Ingot recorded as crafted 2 times.")
        self.assertEqual(self.saved(app, "SELECT c.item, c.made, c.cost_cents, t.qty FROM crafts c JOIN transactions t ON t.id = c.id"),
                         [("saltiron-ingot", 2, 1400, 2)], "two ingots made at what their ore and coal cost")

        self.import_rows(run, CRAFT_SALE, 1)
        self.open_tab(run, "Returns")
        rows = self.wait_page(run, ("rows", "Saltiron Ingot"), bool, timeout=20, what="the ingots' row of the Returns tab")
        item, bought, spent, sold, proceeds, cost, realised = rows[0][:7]
        self.assertEqual((bought, spent, sold, proceeds, cost, realised),
                         ("0 +2 crafted", "0.00 +14.00 crafting", "2", "40.00", "14.00", "26.00"))
        # The sample's realised 50.25 on 548.05 of cost, and now 26.00 more on 14.00.
        self.assertTrue(self.probe(run, "has-text", "76.25"), "the realised profit counts the craft's cost")
        self.assertTrue(self.probe(run, "has-text", "13.57"), "and so does the return on cost")
        self.close(run)


class Lists(WorkspaceTestCase):
    """The tables are pages the engine filters: a summary's link and a search
    box narrow what the window shows."""

    LOSING_RECIPE = "Skyfeather Quill"  # the sample's one recipe that loses money

    def wait_gone(self, run, args, what):
        def gone():
            if not run.running():
                raise HarnessError(f"the shell exited with {run.proc.poll()}")
            return self.probe(run, *args) is None
        wait_until(gone, 15, what, interval=0.2)

    @harness.timeout(150)
    def test_summary_link_and_search_narrow_the_tables(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)

        # "Losing money" is one line with a link to the recipes behind it.
        self.click(run, "push button", "Show it")
        self.wait_gone(run, ("row", RECIPE), f"{RECIPE} (a profitable recipe) to leave the table")
        self.wait_page(run, ("row", self.LOSING_RECIPE), what=f"{self.LOSING_RECIPE} in the table")

        # A search on the Prices tab asks the engine for the matching items only.
        self.open_tab(run, "Prices")
        self.locate(run, "entry", "Price of Driftsand")
        self.type_into(run, "Filter items", "pearl")
        self.wait_gone(run, ("locate", "entry", "Price of Driftsand"), "Driftsand to leave the filtered prices")
        self.locate(run, "entry", f"Price of {EDITED_ITEM}")
        self.close(run)

    def scroll_to_pager(self, run):
        """Wheel the page down to its end, where the log's pager is: what is
        off screen is not in the accessibility tree's showing set."""
        where = self.locate(run, "page tab", "Transactions")  # the tab bar stays at the top
        self.session.xdotool("mousemove", where["x"], where["y"] + 300)
        self.session.xdotool("click", "--repeat", "80", "--delay", "10", "5")

    @harness.timeout(180)
    def test_older_and_newer_step_through_the_log(self):
        app = self.workspace_app()
        run = self.start(app)
        self.wait_loaded(run)
        self.close(run)
        # 250 trades newer than the sample's 10: three pages, newest first.
        self.add_trades(app, 250)

        def day(i):
            return shown_day(datetime.date(2030, 1, 1) + datetime.timedelta(days=i))
        run = self.start(app)
        self.wait_loaded(run)
        self.open_tab(run, "Transactions")
        self.wait_page(run, ("rows", day(249)), what="the newest trade heading the log")
        self.scroll_to_pager(run)
        self.assertFalse(self.locate(run, "push button", "Newer")["enabled"], "nothing is newer than page 1")

        # Each step shows the page the log has there, whichever way it goes: a
        # trade near the foot of each page is on that page and no other.
        for button, page, foot in (("Older", 2, day(50)), ("Older", 3, day(0)), ("Newer", 2, day(50))):
            self.click_when_still(run, "push button", button)
            self.scroll_to_pager(run)
            self.wait_page(run, ("rows", foot), what=f"{foot} on page {page} after {button}")
            self.assertEqual(self.locate(run, "push button", "Older")["enabled"], page < 3,
                             f"Older leads on from page {page} unless it is the last")
        self.close(run)


# ------------------------------------------------------------------ probe
#
#   test_workspace.py <command> <pid> [args]    prints JSON (null: not there)
#
#   page                         the page's address and title
#   locate ROLE NAME [ROLE NAME] screen centre, state and text of the first
#                                showing accessible with that role and name
#                                (inside the second pair, when given);
#                                scrolled into view first when needed
#   toast                        text of the toast while it shows
#   alerts                       texts inside the showing alerts
#   announced                    what the page's live region says now
#   row LINK                     cell texts of the table row holding LINK
#   rows TEXT                    cell texts of every showing table row with
#                                a cell whose text is TEXT
#   has-text TEXT                whether a showing element's text holds TEXT

MAX_DEPTH = 40
PROBE_RETRY = 3  # exit status: the tree changed under the probe, look again


def probe_main(argv):
    import pyatspi

    command, pid, args = argv[1], int(argv[2]), argv[3:]

    def children(acc):
        for index in range(acc.childCount):
            try:
                child = acc.getChildAtIndex(index)
            except Exception:  # gone while we looked (the page re-renders)
                continue
            if child is not None:
                yield child

    def walk(acc, depth=0):
        yield acc
        if depth < MAX_DEPTH:
            for child in children(acc):
                yield from walk(child, depth + 1)

    def showing(acc):
        return acc.getState().contains(pyatspi.STATE_SHOWING)

    def text_of(acc):
        try:
            raw = acc.queryText().getText(0, -1)
        except NotImplementedError:
            raw = acc.name or ""
        # Embedded objects show up as U+FFFC in their parent's text.
        return " ".join(raw.replace("\ufffc", " ").split())

    def app_root():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    def document():
        app = app_root()
        if app is None:
            return None, None
        frame = next((c for c in children(app) if c.getRole() == pyatspi.ROLE_FRAME), None)
        doc = next((a for a in walk(app) if a.getRole() == pyatspi.ROLE_DOCUMENT_WEB), None)
        return frame, doc

    def find(root, role, name):
        for acc in walk(root):
            if acc.getRoleName() == role and acc.name == name and showing(acc):
                return acc
        return None

    def centre(acc):
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x + box.width // 2, box.y + box.height // 2

    def inside(frame, point):
        box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x <= point[0] < box.x + box.width and box.y <= point[1] < box.y + box.height

    frame, doc = document()
    if doc is None:
        return None

    if command == "page":
        attrs = dict(a.split(":", 1) for a in doc.queryDocument().getAttributes() if ":" in a)
        return {"uri": attrs.get("URI"), "title": attrs.get("Title")}

    if command == "locate" and len(args) in (2, 4):
        root = doc
        if len(args) == 4:
            root = find(doc, args[2], args[3])
            if root is None:
                return None
        acc = find(root, args[0], args[1])
        if acc is None:
            return None
        point = centre(acc)
        if frame is not None and not inside(frame, point):
            acc.queryComponent().scrollTo(pyatspi.SCROLL_ANYWHERE)
            point = centre(acc)
            if not inside(frame, point):
                return None
        states = acc.getState()
        return {"x": point[0], "y": point[1], "text": text_of(acc),
                "enabled": states.contains(pyatspi.STATE_ENABLED),
                "focused": states.contains(pyatspi.STATE_FOCUSED),
                "selected": states.contains(pyatspi.STATE_SELECTED)}

    if command == "toast":
        # The toast is in the page's header; it leaves the tree when it hides again.
        for acc in walk(doc, MAX_DEPTH - 3):
            if "id:toast" in acc.getAttributes() and showing(acc):
                return text_of(acc)
        return None

    if command == "announced":
        for acc in children(doc):
            if "id:announcer" in acc.getAttributes():
                return text_of(acc) or None
        return None

    if command == "alerts":
        texts = []
        for acc in walk(doc):
            if "xml-roles:alert" in acc.getAttributes() and showing(acc):
                texts += [t for t in map(text_of, walk(acc)) if t]
        return texts

    if command == "row" and len(args) == 1:
        # A row named by its item: the item's button (it opens the item in the page) or link.
        link = find(doc, "push button", args[0]) or find(doc, "link", args[0])
        row = link
        while row is not None and row.getRole() != pyatspi.ROLE_TABLE_ROW:
            row = row.parent
        if row is None:
            return None
        return [text_of(cell) for cell in children(row)]

    if command == "rows" and len(args) == 1:
        found = []
        for acc in walk(doc):
            if acc.getRole() == pyatspi.ROLE_TABLE_ROW and showing(acc):
                cells = [text_of(cell) for cell in children(acc)]
                if args[0] in cells:
                    found.append(cells)
        return found or None

    if command == "has-text" and len(args) == 1:
        return any(args[0] in text_of(acc) for acc in walk(doc) if showing(acc)) or None

    raise SystemExit(f"unknown probe command {command} {args}")


if __name__ == "__main__":
    try:
        answer = probe_main(sys.argv)
    except SystemExit:
        raise
    except Exception as err:  # noqa: BLE001  (GLib errors from objects that left or are not there yet)
        print(f"{type(err).__name__}: {err}", file=sys.stderr)
        sys.exit(PROBE_RETRY)
    json.dump(answer, sys.stdout)
