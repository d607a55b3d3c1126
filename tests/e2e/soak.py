#!/usr/bin/python3
"""Randomised lifecycle soak of the real shell with a chaotic engine.

    /usr/bin/python3 tests/e2e/soak.py --app-dir build/linux/app [--lifecycles 1000] [--seed 1]

Each lifecycle starts the shell on a fresh app folder with the fixture engine in a mode drawn from a
seeded generator: crashing, hanging on shutdown, writing garbage, starting or stopping slowly,
forking a child that holds its output (or one that leaves its group: a session of its own, a daemon's
double fork), ignoring shutdown, stopping with a damaged stop line; the soak then closes the window,
waits for the shell to end by itself, kills the shell, kills or stops the engine's guard (alone or
with the shell), or kills the web process (at a random moment, or the moment it appears); half of the folders hold a
profile folder from an earlier start, so that the web view starts while the engine does. Every
lifecycle is checked: the exit status and the dialog are among the ones that way out calls for, no
process of the folder (engine or its child) is left, and the instance lock is free at once.

Prints one line per lifecycle that went wrong and a summary; exits 1 on any fault.
"""

import argparse
from collections import Counter
import os
import random
import signal
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from harness import (HarnessError, ShellRun, XSession, children_named, lock_is_free, make_app_folder,  # noqa: E402
                     namespaces_allowed, wait_until)

STOPPED = ("The analysis engine stopped unexpectedly. Reopen Tessarine. Details are in "
           "engine/state/desktop.log; the last saved analysis is retained.")
INVALID_RESPONSE = "Invalid engine startup response"
DID_NOT_START = "The engine did not start. See engine/state/desktop.log."
WINDOW_STOPPED = "The desktop window stopped working. Reopen Tessarine. Your saved analysis is kept in engine/state/."
GUARD = "Tessarine-guard"
WEB_PROCESS = "WebKitWebProcess"
# Where the kernel ends the engine's tree with its guard, killing both leaves nothing; elsewhere it
# cannot be asked for.
TREE_IN_NAMESPACE = namespaces_allowed()


def draw(rng):
    """One lifecycle: (fixture settings, what the soak does, expected dialog, expected status); an
    expected dialog given as a tuple is the one of either outcome, with the status in the same place."""
    child = {"child": rng.choice(["1", "1", "setsid", "daemon"])} if rng.random() < 0.3 else {}
    kinds = ["close", "close", "late", "slow-stop", "ignore", "crash", "stop", "close-stdout", "garbage",
             "silent-exit", "nul-stop", "kill", "kill", "term", "kill-guard", "stop-guard", "kill-web",
             "kill-web-early"]
    if TREE_IN_NAMESPACE:
        kinds.append("kill-guard-and-shell")
    kind = rng.choice(kinds)
    mode = rng.choice(["ready", "ignore-shutdown"])
    if kind == "kill-guard":
        return {"mode": mode, **child}, "kill-guard", STOPPED, 1
    if kind == "kill-guard-and-shell":
        return {"mode": mode, **child}, "kill-guard-and-shell", None, -signal.SIGKILL
    if kind == "stop-guard":
        # then the window closed, the shell killed, or the engine's crash
        then = rng.choice(["close", "kill", "crash"])
        if then == "crash":
            return ({"mode": "crash-after-ready", "delay_ms": rng.randint(1500, 2500), **child}, "stop-guard-wait",
                    STOPPED, 1)
        return {"mode": mode, **child}, f"stop-guard-{then}", None, (0 if then == "close" else -signal.SIGKILL)
    if kind in ("kill-web", "kill-web-early"):
        # the page back (then closed: 0), or the window failure (1)
        return {"mode": "ready", **child}, kind, (None, WINDOW_STOPPED), (0, 1)
    if kind == "close":
        return {"mode": "ready", **child}, "close", None, 0
    if kind == "late":
        return {"mode": "late", "delay_ms": rng.randint(200, 3000), **child}, "close", None, 0
    if kind == "slow-stop":
        return {"mode": "ready", "stop_delay_ms": rng.randint(100, 4500), **child}, "close", None, 0
    if kind == "ignore":
        return {"mode": "ignore-shutdown", **child}, "close", None, 0
    if kind == "crash":
        return {"mode": "crash-after-ready", "delay_ms": rng.randint(0, 2000), **child}, "wait", STOPPED, 1
    if kind == "stop":
        return {"mode": "stop-event", "delay_ms": rng.randint(0, 2000), **child}, "wait", None, 0
    if kind == "close-stdout":  # without a child: one would keep the output open, and that is no end
        return {"mode": "close-stdout"}, "wait", STOPPED, 1
    if kind == "garbage":
        return {"mode": "garbage", **child}, "wait", INVALID_RESPONSE, 0
    if kind == "silent-exit":
        return {"mode": "exit-silently"}, "wait", DID_NOT_START, 0
    if kind == "nul-stop":
        return ({"mode": "stop-event", "delay_ms": rng.randint(0, 1500),
                 "stop_line": '{"event":"stopped"}{nul}x', **child}, "wait", STOPPED, 1)
    if kind == "term":
        return {"mode": rng.choice(["ready", "ignore-shutdown"]), **child}, "term", None, 0
    return {"mode": mode, **child}, "kill", None, -signal.SIGKILL


def kill_on_sight(run, name, timeout=20):
    """SIGKILL to the first child of the shell called `name`, as soon as it appears."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and run.proc.poll() is None:
        for pid in children_named(run.pid, name):
            os.kill(pid, signal.SIGKILL)
            return pid
        time.sleep(0.0005)
    raise HarnessError(f"no {name} within {timeout} s")


def dialog_or_none(run, timeout):
    """The dialog's text once one is up (then dismissed), or None if none came in `timeout`."""
    try:
        dialog = run.session.wait_dialog(run.pid, timeout=timeout, proc=run.proc)[1]
    except HarnessError:
        return None
    run.dismiss_dialog()
    return dialog


def run_lifecycle(session, folder, binary, fixture, action, rng, runs):
    """Runs one lifecycle (its run appended to runs); returns (dialog text or None, exit status)."""
    app = make_app_folder(folder, binary=binary)
    # Half of the folders have been started before: their profile folder is there, and the web view
    # starts while the engine does.
    if rng.random() < 0.5:
        (app / "DesktopData").mkdir()
    env = {"FIXTURE_MODE": fixture["mode"]}
    env.update({f"FIXTURE_{k.upper()}": str(v) for k, v in fixture.items() if k != "mode"})
    run = ShellRun(session, app, env=env)
    runs.append(run)
    run.start()
    dialog = None
    if action == "kill-web-early":
        kill_on_sight(run, WEB_PROCESS)
        dialog = dialog_or_none(run, 3)
        if dialog is None:
            run.wait_window(timeout=40)
            run.close_window()
        return dialog, run.wait_exit(30)
    if action.startswith(("kill-guard", "stop-guard", "kill-web")):
        run.wait_window(timeout=40)
        time.sleep(rng.uniform(0.0, 1.0))
        name = WEB_PROCESS if action == "kill-web" else GUARD
        pids = wait_until(lambda: children_named(run.pid, name), 20, name)
        os.kill(pids[0], signal.SIGSTOP if action.startswith("stop-guard") else signal.SIGKILL)
        if action in ("kill-guard-and-shell", "stop-guard-kill"):
            os.kill(run.pid, signal.SIGKILL)
        elif action == "stop-guard-close":
            run.close_window()
        elif action == "kill-web":
            dialog = dialog_or_none(run, 3)
            if dialog is None:
                run.close_window()
        else:  # kill-guard, stop-guard-wait: the engine's end is reported
            dialog = dialog_or_none(run, 40)
        return dialog, run.wait_exit(30)
    if action in ("close", "kill", "term"):
        run.wait_window(timeout=40)
        time.sleep(rng.uniform(0.0, 1.5))
        if action == "close":
            run.close_window()
        else:
            os.kill(run.pid, signal.SIGKILL if action == "kill" else signal.SIGTERM)
        status = run.wait_exit(30)
    else:
        try:
            dialog = run.session.wait_dialog(run.pid, timeout=40, proc=run.proc)[1]
            run.dismiss_dialog()
        except HarnessError:
            if run.proc.poll() is None:
                raise
        status = run.wait_exit(30)
    return dialog, status


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app-dir", default=None, help="the built app folder (its Tessarine is used)")
    parser.add_argument("--lifecycles", type=int, default=12)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)

    binary = harness.shell_binary(args.app_dir)
    rng = random.Random(args.seed)
    faults = {"orphans": 0, "stuck": 0, "wrong status": 0, "wrong dialog": 0, "lock held": 0}
    ways_out, statuses, dialogs = Counter(), Counter(), Counter()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="tessarine-soak-") as work, XSession(Path(work) / "session") as session:
        for index in range(args.lifecycles):
            fixture, action, want_dialog, want_status = draw(rng)
            folder = Path(work) / f"life{index}"
            folder.mkdir()
            what = f"#{index} {fixture} {action}"
            runs = []
            try:
                dialog, status = run_lifecycle(session, folder, binary, fixture, action, rng, runs)
            except HarnessError as error:
                faults["stuck"] += 1
                print(f"STUCK {what}: {error}", flush=True)
                for run in runs:
                    run.kill()
                continue
            run = runs[0]
            ways_out[f"{fixture['mode']}/{action}"] += 1
            statuses[status] += 1
            dialogs[dialog if dialog is None else dialog.split(".")[0]] += 1
            if isinstance(want_dialog, tuple):  # either outcome, its status with it
                want_status = want_status[want_dialog.index(dialog)] if dialog in want_dialog else want_status
            if status != want_status:
                faults["wrong status"] += 1
                print(f"STATUS {what}: {status}, expected {want_status}", flush=True)
            if dialog != want_dialog and not (isinstance(want_dialog, tuple) and dialog in want_dialog):
                faults["wrong dialog"] += 1
                print(f"DIALOG {what}: {dialog!r}, expected {want_dialog!r}", flush=True)
            if not lock_is_free(run.app_dir):
                faults["lock held"] += 1
                print(f"LOCK {what}: still held after the exit", flush=True)
            try:
                run.wait_no_survivors(timeout=10)
            except HarnessError:
                faults["orphans"] += 1
                print(f"ORPHAN {what}: {run.survivors()}", flush=True)
            run.kill()
            if index % 50 == 49:
                print(f"... {index + 1} lifecycles, {time.monotonic() - started:.0f} s", flush=True)
    total = sum(faults.values())
    summary = ", ".join(f"{count} {name}" for name, count in faults.items())
    print("ways out (engine mode/what the soak did): " + ", ".join(f"{k} {n}" for k, n in sorted(ways_out.items())))
    print("exit statuses: " + ", ".join(f"{k} {n}" for k, n in sorted(statuses.items())))
    print("dialogs: " + ", ".join(f"{k or 'none'} {n}" for k, n in sorted(dialogs.items(), key=lambda i: str(i[0]))))
    print(f"{args.lifecycles} lifecycles (seed {args.seed}) in {time.monotonic() - started:.0f} s: {summary}")
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
