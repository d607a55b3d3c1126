"""How long the workspace page takes to draw its Transactions tab on a large log, or its Craft
plan tab on a large catalogue.

    /usr/bin/python3 bench/page_draw.py [--transactions N] [--rounds R] [--node PATH] [--tab plan]

Writes a workspace of N transactions (default 100,000; items and recipes in proportion, as
engine_scale.cjs makes them), starts the bundled engine (engine/desktop.cjs on the app folder's
Node.js runtime) on it, and opens its page in a WebKitGTK 4.1 window of 1440x960 on an Xvfb and
session bus of its own. A script added to the page (never part of the app) times, R times over:

- load: the page opened on #transactions, from the start of navigation until the first page
  of the log is in the document and the next frame has been drawn;
- older and newer page: from a click on "Older" (then "Newer") until that page of the log is drawn;
- sort by quantity: from a click on the Quantity header until the sorted page is drawn;
- a tab: from a click on the Crafts tab until its recipes are drawn;
- a search: from the last key typed in the Crafts tab's search box (a word of a recipe's name, a
  key at a time) until the table shows what it found, the page's pause after typing included;
- the Craft plan tab: from a click on it until its shopping list and steps are drawn;
- a price edit: from a click on "Save prices" (one price changed) until its row is drawn with the
  saved price.

With --tab plan (the plan of up to 50 chain ends that engine_scale.cjs writes, with intermediates
crafted: 10,000 recipes from 500,000 transactions on):

- load: the page opened on #plan, until the shopping list and the crafting steps are drawn;
- next steps page: from a click on the steps' "Next" until their next page is drawn;
- elements and height: how many elements the document holds and how tall it is, once drawn.

Prints each figure's median and range (milliseconds, elements, pixels).
"""

import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DEFAULT_NODE = REPO / "build" / "linux" / "app" / "engine" / "runtime" / "node"

# Runs in the page (a user script, injected before the page's own modules);
# keeps its figures in sessionStorage across the reloads of each round.
PAGE_SCRIPT = r"""
(() => {
  const ROUNDS = %(rounds)d;
  // Resolves once test() holds and the next frame is drawn; fails, saying where, after 60 s.
  let step = 0;
  const drawn = (test) => new Promise((resolve, reject) => {
    const mine = ++step;
    const done = () => requestAnimationFrame(() => setTimeout(resolve, 0));
    if (test()) { done(); return; }
    const watch = new MutationObserver(() => {
      if (test()) { watch.disconnect(); clearTimeout(late); done(); }
    });
    const late = setTimeout(() => { watch.disconnect(); reject(new Error(`step ${mine} never drawn; first row: ${firstRow()}; aria-sort: ${[...document.querySelectorAll("#panel-transactions th[aria-sort]")].map((th) => th.textContent + "=" + th.getAttribute("aria-sort"))}`)); }, 60000);
    watch.observe(document.documentElement, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  const firstRow = () => {
    const cell = document.querySelector('#panel-transactions tbody tr td.num');
    return cell ? cell.closest('tr').textContent : '';
  };
  const changed = (before) => () => { const now = firstRow(); return now !== '' && now !== before; };
  const button = (selector, text) => [...document.querySelectorAll(selector)].find((b) => b.textContent === text);
  async function round() {
    const figures = {};
    await drawn(() => firstRow() !== '');
    figures.load = performance.now();
    let before = firstRow();
    let start = performance.now();
    button('#panel-transactions .pager button', 'Older').click();
    await drawn(changed(before));
    figures.older = performance.now() - start;
    before = firstRow();
    start = performance.now();
    button('#panel-transactions .pager button', 'Newer').click();
    await drawn(changed(before));
    figures.newer = performance.now() - start;
    before = firstRow();
    start = performance.now();
    button('#panel-transactions th button.sort', 'Quantity').click();
    // The sorted page comes with its header's order (its first row may be the one shown before).
    await drawn(() => button('#panel-transactions th button.sort', 'Quantity')?.closest('th').hasAttribute('aria-sort'));
    figures.sorted = performance.now() - start;

    // Another tab: the Crafts tab, until its recipes are drawn.
    const firstRecipe = () => document.querySelector('#panel-crafts tbody tr td.num')?.closest('tr').textContent || '';
    start = performance.now();
    document.getElementById('tab-crafts').click();
    await drawn(() => firstRecipe() !== '');
    figures.tab = performance.now() - start;

    // A search typed there, from the last key until the table shows what it found (the page's
    // pause after typing included): the second recipe's name, a key at a time. Found once the
    // count beside the box has changed and every row shown holds the name.
    const box = document.querySelector('#panel-crafts input[data-key="search:crafts"]');
    const counted = () => document.querySelector('#panel-crafts .toolbar .muted')?.textContent || '';
    const names = () => [...document.querySelectorAll('#panel-crafts tbody tr')].map((tr) => tr.querySelector('td').textContent.toLowerCase());
    const term = document.querySelectorAll('#panel-crafts tbody tr')[1].querySelector('td button, td a').textContent.trim();
    const countBefore = counted();
    box.focus();
    for (let i = 1; i <= term.length; i += 1) {
      box.value = term.slice(0, i);
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }
    start = performance.now();
    await drawn(() => counted() !== countBefore && names().length > 0 && names().every((n) => n.includes(term.toLowerCase())));
    figures.search = performance.now() - start;

    // The Craft plan tab, until its shopping list and steps are drawn.
    start = performance.now();
    document.getElementById('tab-plan').click();
    await drawn(planDrawn);
    figures.planTab = performance.now() - start;

    // A price edited on the Prices tab and saved, until its row is drawn with the saved price
    // (no longer marked as typed, the field showing the new figure) and nothing is left unsaved.
    const priceField = () => document.querySelector('#panel-prices tbody tr input.num');
    document.getElementById('tab-prices').click();
    await drawn(() => priceField() !== null);
    const field = priceField();
    let typed;
    do typed = String((Math.round(Math.random() * 900) + 100) / 10); while (Number(typed) === Number(field.value));
    field.value = typed;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const savedShown = () => {
      const now = priceField();
      return now !== null && Number(now.value) === Number(typed) && !document.querySelector('#panel-prices input.num.dirty');
    };
    start = performance.now();
    button('#panel-prices button', 'Save prices').click();
    await drawn(savedShown);
    figures.priceEdit = performance.now() - start;
    figures.elements = document.getElementsByTagName('*').length;
    // The next round opens on the log again (the page keeps the open tab in the address).
    history.replaceState(null, '', `${location.pathname}${location.search}#transactions`);
    return figures;
  }
  const planDrawn = () => {
    const panel = document.querySelector('#panel-plan');
    if (!panel || /Working out|Loading/.test(panel.textContent)) return false;
    const steps = [...panel.querySelectorAll('.card')].find((c) => c.querySelector('h2')?.textContent === 'Crafting steps');
    return steps && steps.querySelectorAll('tbody tr').length > 1 && panel.querySelectorAll('input[data-key^="held:"]').length > 0;
  };
  const firstStep = () => {
    const steps = [...document.querySelectorAll('#panel-plan .card')].find((c) => c.querySelector('h2')?.textContent === 'Crafting steps');
    return steps ? steps.querySelector('tbody tr').textContent : '';
  };
  async function planRound() {
    const figures = {};
    await drawn(planDrawn);
    figures.load = performance.now();
    figures.elements = document.getElementsByTagName('*').length;
    figures.height = document.documentElement.scrollHeight;
    const before = firstStep();
    const steps = [...document.querySelectorAll('#panel-plan .card')].find((c) => c.querySelector('h2')?.textContent === 'Crafting steps');
    const start = performance.now();
    [...steps.querySelectorAll('.pager button')].find((b) => b.textContent === 'Next').click();
    await drawn(() => { const now = firstStep(); return now !== '' && now !== before; });
    figures.next = performance.now() - start;
    return figures;
  }
  window.addEventListener('load', () => {
    (location.hash === '#plan' ? planRound : round)().then((figures) => {
      const all = JSON.parse(sessionStorage.getItem('draw-figures') || '[]');
      all.push(figures);
      sessionStorage.setItem('draw-figures', JSON.stringify(all));
      if (all.length < ROUNDS) location.reload();
      else window.webkit.messageHandlers.figures.postMessage('done:' + JSON.stringify(all));
    }, (err) => { window.webkit.messageHandlers.figures.postMessage('failed:' + err); });
  });
})();
"""


def read_line(stream, timeout, what):
    end = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([stream], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            sys.exit(f"page_draw: no {what} within {timeout} s")
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            sys.exit(f"page_draw: {what} never came")
        data += chunk
    return data.decode().strip()


def session(folder):
    """Xvfb and a session bus of their own; returns (environment, processes)."""
    procs = []
    read_fd, write_fd = os.pipe()
    procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24",
                                   "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL))
    os.close(write_fd)
    with os.fdopen(read_fd, "rb", buffering=0) as display:
        display_name = ":" + read_line(display, 15, "Xvfb display number")
    read_fd, write_fd = os.pipe()
    procs.append(subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   f"--address=unix:path={folder / 'bus'}", f"--print-address={write_fd}"],
                                  pass_fds=(write_fd,), stderr=subprocess.DEVNULL))
    os.close(write_fd)
    with os.fdopen(read_fd, "rb", buffering=0) as bus:
        address = read_line(bus, 10, "session bus address")
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env.update(DISPLAY=display_name, DBUS_SESSION_BUS_ADDRESS=address, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    return env, procs


def window_main(url, rounds):
    """The window: loads url with the timing script, prints the figures as JSON, quits."""
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2

    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript(PAGE_SCRIPT % {"rounds": rounds}, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    window = Gtk.Window(title="page_draw")
    window.set_default_size(1440, 960)
    window.add(view)
    window.show_all()
    outcome = {}

    # The figures come as a message, not in the title: WebKit cuts a long title short.
    def on_figures(_, result):
        outcome["title"] = result.get_js_value().to_string()
        Gtk.main_quit()

    content.register_script_message_handler("figures")
    content.connect("script-message-received::figures", on_figures)
    GLib.timeout_add_seconds(300, lambda: (outcome.setdefault("title", "failed:timed out"), Gtk.main_quit()))
    view.load_uri(url)
    Gtk.main()
    print(outcome["title"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--transactions", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--node", default=str(DEFAULT_NODE))
    parser.add_argument("--tab", choices=("transactions", "plan"), default="transactions")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tessarine-draw-") as tmp:
        tmp = Path(tmp)
        made = subprocess.run([args.node, str(REPO / "bench" / "engine_scale.cjs"), "--write", str(args.transactions)],
                              capture_output=True, text=True, check=True)
        folder = Path(made.stdout.strip())
        env, procs = session(tmp)
        engine = subprocess.Popen([args.node, str(REPO / "engine" / "desktop.cjs"), str(folder)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            ready = json.loads(read_line(engine.stdout, 60, "ready line"))
            shown = subprocess.run([sys.executable, __file__, "--window", ready["url"] + "#" + args.tab, str(args.rounds)],
                                   env=env, capture_output=True, text=True, timeout=600)
            title = shown.stdout.strip().splitlines()[-1] if shown.stdout.strip() else f"failed:{shown.stderr[-400:]}"
        finally:
            engine.stdin.close()
            engine.wait(30)
            for proc in reversed(procs):
                proc.terminate()
                proc.wait(10)
            subprocess.run(["rm", "-rf", str(folder)], check=False)
        if not title.startswith("done:"):
            sys.exit(f"page_draw: {title}")
        figures = json.loads(title[len("done:"):])
        print(f"{args.transactions:,} transactions, {len(figures)} rounds, median [min-max]:")
        shown = ((("load", "load on #transactions, log drawn (ms)"), ("older", "older page drawn (ms)"),
                  ("newer", "newer page drawn (ms)"), ("sorted", "sorted by quantity, drawn (ms)"),
                  ("tab", "Crafts tab drawn (ms)"), ("search", "search, last key to table drawn (ms)"),
                  ("planTab", "Craft plan tab drawn (ms)"), ("priceEdit", "price saved, row drawn (ms)"),
                  ("elements", "elements in the document, every tab visited"))
                 if args.tab == "transactions" else
                 (("load", "load on #plan, shopping list and steps drawn (ms)"), ("next", "next steps page drawn (ms)"),
                  ("elements", "elements in the document"), ("height", "page height (px)")))
        for key, label in shown:
            values = [f[key] for f in figures]
            print(f"  {label}: {statistics.median(values):.0f} [{min(values):.0f}-{max(values):.0f}]")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--window":
        window_main(sys.argv[2], int(sys.argv[3]))
    else:
        main()
