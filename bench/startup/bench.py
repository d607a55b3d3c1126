#!/usr/bin/python3
"""Start-up and close of Tessarine against a bare GTK 3 + WebKitGTK floor.

Runs, interleaved for N rounds on one private Xvfb and session bus and the same small engine
(engine.cjs):

  floor       the floor program opening the URL of an engine the harness started first; its
              figures add the engine's own start (harness spawn -> ready line)
  sequential  the floor program doing the shell's job in the simplest order
  tessarine   the built app folder's Tessarine, on a copy of it with the bench engine
  tessarine-accelerated
              the same with WEBKIT_FORCE_COMPOSITING_MODE=1, which leaves WebKit's own hardware
              acceleration on where Tessarine would switch it off (a software GL renderer, as Xvfb's)

and, with --bundled N (default 1,000,000; 0 leaves them out), two programs that start the bundled
engine (engine/desktop.cjs of the app folder, its page reporting its load through a bench-only
script) on a workspace of N trades written by bench/engine_scale.cjs:

  sequential-bundled  the floor program doing the shell's job in the simplest order
  tessarine-bundled   Tessarine
  baseline-bundled    with --baseline: the other build of Tessarine on the same engine and workspace

and prints medians, min/max and ratios to the floor (the bundled rows: to sequential-bundled). Timings come from one monotonic clock: the
engine logs process.hrtime (CLOCK_MONOTONIC), the harness reads time.monotonic (the same clock); every
run checks that the engine's first reading falls between the harness's own.

    bench/startup/bench.py --floor <floor binary> --app <app folder> [--rounds N]
                           [--baseline <another build's app folder>]
"""

import argparse
import json
import os
import platform
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from Xlib import X, display as xdisplay, protocol

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
ENGINE = HERE / "engine.cjs"
BUNDLED_WRAPPER = HERE / "bundled_engine.cjs"
BEACON_TAG = '<script src="/__bench/beacon.js"></script>'
BUNDLED = ("sequential-bundled", "tessarine-bundled", "baseline-bundled")
PROGRAMS = ("floor", "sequential", "tessarine", "tessarine-accelerated")
# Programs that are Tessarine run with extra environment: (app, environment).
VARIANTS = {"tessarine-accelerated": ("tessarine", {"WEBKIT_FORCE_COMPOSITING_MODE": "1"})}
BASELINE = "baseline"  # with --baseline: another build of Tessarine, for a before/after in one run


def now_ms():
    return time.monotonic_ns() / 1e6


def read_line(fd, timeout, what):
    data = b""
    end = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            sys.exit(f"bench: no {what} within {timeout} s")
        chunk = os.read(fd, 256)
        if not chunk:
            sys.exit(f"bench: {what} never came")
        data += chunk
    return data.decode().strip()


class Session:
    """Xvfb and a session bus of their own, so nothing of the desktop's is shared."""

    def __init__(self, folder):
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL))
        os.close(write_fd)
        self.display = ":" + read_line(read_fd, 15, "Xvfb display number")
        os.close(read_fd)
        read_fd, write_fd = os.pipe()
        self.procs.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             f"--address=unix:path={folder / 'bus'}", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stderr=subprocess.DEVNULL))
        os.close(write_fd)
        self.bus = read_line(read_fd, 10, "session bus address")
        os.close(read_fd)
        self.x = xdisplay.Display(self.display)
        self.atoms = {name: self.x.intern_atom(name) for name in ("_NET_WM_PID", "WM_PROTOCOLS",
                                                                   "WM_DELETE_WINDOW")}

    def env(self, extra):
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY",)}
        env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus, GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1")
        env.update(extra)
        return env

    def mapped_window(self, pid):
        """The mapped top-level window of pid, or None."""
        for win in self.x.screen().root.query_tree().children:
            try:
                prop = win.get_full_property(self.atoms["_NET_WM_PID"], X.AnyPropertyType)
                if prop is None or prop.value[0] != pid or win.get_wm_class() is None:
                    continue
                if win.get_attributes().map_state == X.IsViewable:
                    return win
            except Exception:  # went away while we looked
                continue
        return None

    def is_mapped(self, win):
        try:
            return win.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def close(self, win):
        event = protocol.event.ClientMessage(
            window=win, client_type=self.atoms["WM_PROTOCOLS"],
            data=(32, [self.atoms["WM_DELETE_WINDOW"], X.CurrentTime, 0, 0, 0]))
        win.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()

    def stop(self):
        self.x.close()
        for proc in reversed(self.procs):
            proc.terminate()
            proc.wait(10)


def process_tree(pid):
    """pid and all of its descendants."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry.name))
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def kib_field(path, name):
    for line in Path(path).read_text().splitlines():
        if line.startswith(name + ":"):
            return int(line.split()[1])
    raise KeyError(name)


def memory(ui_pid, extra_pids=()):
    """UI peak RSS and the whole tree's PSS, in MiB."""
    peak = kib_field(f"/proc/{ui_pid}/status", "VmHWM")
    pss = 0
    for pid in set(process_tree(ui_pid)) | set(extra_pids):
        try:
            pss += kib_field(f"/proc/{pid}/smaps_rollup", "Pss")
        except (OSError, KeyError):
            pass
    return peak / 1024, pss / 1024


class Runner:
    def __init__(self, args, folder, session):
        self.floor = str(Path(args.floor).resolve())
        self.session = session
        self.folder = folder
        self.settle = args.settle
        source = Path(args.app).resolve()
        self.node = str((source / "engine" / "runtime" / "node").resolve())
        self.apps = {"tessarine": self.copy_app(source, folder / "app")}
        if args.baseline:
            self.apps[BASELINE] = self.copy_app(Path(args.baseline).resolve(), folder / "baseline")
        self.engine_folder = self.apps["tessarine"] / "engine"
        if args.bundled:
            self.apps["tessarine-bundled"] = self.copy_bundled_app(source, folder / "bundled", args.bundled)
            if args.baseline:
                self.apps["baseline-bundled"] = self.copy_with_shell_of(
                    self.apps["tessarine-bundled"], Path(args.baseline).resolve(), folder / "baseline-bundled")
        self.round = 0

    def copy_bundled_app(self, source, app, trades):
        """A copy of the app folder with its own engine, the page reporting its load, on a workspace of
        `trades` trades."""
        self.copy_app(source, app)
        engine = app / "engine"
        (engine / "desktop.cjs").unlink()
        for entry in (source / "engine").iterdir():
            if entry.name in ("runtime", "state"):
                continue
            target = engine / ("desktop-engine.cjs" if entry.name == "desktop.cjs" else entry.name)
            if entry.is_dir():
                shutil.copytree(entry, target)
            else:
                shutil.copy2(entry, target)
        shutil.copy2(BUNDLED_WRAPPER, engine / "desktop.cjs")
        index = engine / "public" / "index.html"
        html = index.read_text()
        if "</head>" not in html:
            sys.exit("bench: the bundled page has no </head> to add the load beacon before")
        index.write_text(html.replace("</head>", BEACON_TAG + "</head>", 1))
        made = subprocess.run([self.node, str(REPO / "bench" / "engine_scale.cjs"), "--write", str(trades)],
                              capture_output=True, text=True, check=True)
        written = Path(made.stdout.strip())
        shutil.copytree(written / "state", engine / "state")
        shutil.rmtree(written, ignore_errors=True)
        return app

    def copy_with_shell_of(self, bundled, shell, app):
        """The bundled app folder (its engine, page and workspace) with the shell of another build."""
        shutil.copytree(bundled, app, symlinks=True)
        for name in ("Tessarine", "tessarine-window.so"):
            (app / name).unlink(missing_ok=True)
            if (shell / name).is_file():
                shutil.copy2(shell / name, app / name)
        return app

    def copy_app(self, source, app):
        """A copy of the app folder with the bench engine as its engine (and the same runtime)."""
        (app / "engine" / "runtime").mkdir(parents=True)
        for name in ("Tessarine", "tessarine-window.so"):
            if (source / name).is_file():
                shutil.copy2(source / name, app / name)
        os.symlink(self.node, app / "engine" / "runtime" / "node")
        shutil.copy2(ENGINE, app / "engine" / "desktop.cjs")
        return app

    def engine_log(self, log):
        entries = []
        if log.exists():
            for line in log.read_text().splitlines():
                entries.append(json.loads(line))
        return entries

    def wait_event(self, log, event, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for entry in self.engine_log(log):
                if entry["event"] == event:
                    return entry
            time.sleep(0.002)
        sys.exit(f"bench: no {event} event from the engine within {timeout} s")

    def run(self, program):
        self.round += 1
        log = self.folder / f"engine-{self.round}.jsonl"
        data = self.folder / f"data-{self.round}"
        # An empty profile for every run, as the floor's fresh data folder. The folder itself is there, as
        # at every start of a folder but its first (Tessarine starts its web view early only then).
        for app in self.apps.values():
            shutil.rmtree(app / "DesktopData", ignore_errors=True)
            (app / "DesktopData").mkdir()
        env = self.session.env({"BENCH_ENGINE_LOG": str(log)})
        engine = None
        started = now_ms()
        if program == "floor":
            engine = subprocess.Popen([self.node, str(ENGINE), str(self.engine_folder)], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.engine_folder)
            url = json.loads(engine.stdout.readline())["url"]
            ready = now_ms()
            opened = now_ms()
            proc = subprocess.Popen([self.floor, "url", url, str(data)], env=env, stderr=subprocess.DEVNULL)
        elif program in ("sequential", "sequential-bundled"):
            folder = self.engine_folder if program == "sequential" else self.apps["tessarine-bundled"] / "engine"
            proc = subprocess.Popen([self.floor, "sequential", self.node, str(folder / "desktop.cjs"),
                                     str(folder), str(data)], env=env, stderr=subprocess.DEVNULL)
        else:
            app, extra = VARIANTS.get(program, (program, {}))
            proc = subprocess.Popen([str(self.apps[app] / "Tessarine")], env={**env, **extra},
                                    stderr=subprocess.DEVNULL)
        loaded = self.wait_event(log, "loaded")
        engine_start = self.wait_event(log, "start")
        finished = now_ms()
        if not started <= engine_start["t"] <= loaded["t"] <= finished:
            sys.exit(f"bench: the engine's clock is not the harness's ({started:.1f} <= {engine_start['t']:.1f}"
                     f" <= {loaded['t']:.1f} <= {finished:.1f} fails)")
        if program == "floor":
            start_to_load = (ready - started) + (loaded["t"] - opened)
            engine_to_load = (ready - engine_start["t"]) + (loaded["t"] - opened)
        else:
            start_to_load = loaded["t"] - started
            engine_to_load = loaded["t"] - engine_start["t"]

        end = time.monotonic() + 30
        win = None
        while win is None and time.monotonic() < end:
            win = self.session.mapped_window(proc.pid)
            time.sleep(0.01)
        if win is None:
            sys.exit(f"bench: {program} mapped no window")
        time.sleep(self.settle)
        peak_rss, pss = memory(proc.pid, process_tree(engine.pid) if engine else ())

        exited = {}
        waiter = threading.Thread(target=lambda: (proc.wait(), exited.setdefault("t", now_ms())))
        waiter.start()
        closed = now_ms()
        self.session.close(win)
        unmapped = None
        while unmapped is None and time.monotonic() < end + 30:
            if not self.session.is_mapped(win):
                unmapped = now_ms()
            else:
                time.sleep(0.0005)
        waiter.join(30)
        if engine is not None:
            engine.stdin.write(b"shutdown\n")
            engine.stdin.close()
            engine.wait(10)
        if proc.returncode != 0:
            sys.exit(f"bench: {program} exited with {proc.returncode}")
        return {
            "start -> load": start_to_load,
            "engine start -> load": engine_to_load,
            "close -> exit": exited["t"] - closed,
            "close -> window gone": unmapped - closed,
            "UI peak RSS (MiB)": peak_rss,
            "tree PSS (MiB)": pss,
        }


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.machine()


def os_name():
    for line in Path("/etc/os-release").read_text().splitlines():
        if line.startswith("PRETTY_NAME="):
            return line.split("=", 1)[1].strip('"')
    return "unknown system"


def table(results):
    metrics = list(next(iter(results.values()))[0].keys())
    medians = {p: {m: statistics.median(r[m] for r in runs) for m in metrics} for p, runs in results.items()}
    lines = ["| program | " + " | ".join(metrics) + " |", "|---|" + "---|" * len(metrics)]
    for program, runs in results.items():
        cells = []
        for m in metrics:
            values = [r[m] for r in runs]
            median = medians[program][m]
            floor = medians["sequential-bundled" if program in BUNDLED else "floor"][m]
            ratio = f" ({median / floor:.2f}x)" if floor > 0 else ""
            cells.append(f"{median:.0f} [{min(values):.0f}-{max(values):.0f}]{ratio}")
        lines.append(f"| {program} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--baseline", help="app folder of another Tessarine build to run alongside")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds between load and measuring/closing")
    parser.add_argument("--bundled", type=int, default=1_000_000,
                        help="trades of the bundled engine's workspace (0: no bundled rows)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tessarine-bench-") as tmp:
        folder = Path(tmp)
        session = Session(folder)
        try:
            runner = Runner(args, folder, session)
            bundled = tuple(p for p in BUNDLED if args.baseline or p != "baseline-bundled")
            programs = PROGRAMS + ((BASELINE,) if args.baseline else ()) + (bundled if args.bundled else ())
            results = {p: [] for p in programs}
            for n in range(args.rounds):
                # The order rotates, so that no program always runs right after the same one.
                shift = n % len(programs)
                order = programs[shift:] + programs[:shift]
                for program in order:
                    results[program].append(runner.run(program))
                print(f"round {n + 1}/{args.rounds} done", file=sys.stderr)
        finally:
            session.stop()
    load = os.getloadavg()
    print(f"{args.rounds} interleaved rounds; milliseconds and MiB: median [min-max] (ratio to floor)")
    print(f"machine: {cpu_model()}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}, "
          f"{os_name()}; load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} at the end")
    versions = subprocess.run(["pkg-config", "--modversion", "gtk+-3.0", "webkit2gtk-4.1"],
                              capture_output=True, text=True).stdout.split()
    node = subprocess.run([runner.node, "--version"], capture_output=True, text=True).stdout.strip()
    print(f"GTK {versions[0]}, WebKitGTK {versions[1]}, Node.js {node} (engine), window 1440x960 on Xvfb")
    print()
    print(table(results))


if __name__ == "__main__":
    main()
