#!/usr/bin/python3
"""The Windows build of Tessarine, tested under Wine.

    /usr/bin/python3 tests/windows/wine_suite.py [--build-dir build/windows] [--case NAME ...] [--repeat N] [--keep]

Needs a built preset "windows" and its release ZIP (run-windows-suite.sh builds both first), wine64, Xvfb
and xdotool.

One throw-away Wine prefix, set to Windows 10, and one private Xvfb serve the whole run (wineboot is the
slow part). Most cases lay out their own app folder: a copy of the built one, with the fixture engine
from tests/windows/programs as engine/runtime/node.exe (the build's real node.exe stays where it is).
The release cases unpack the release ZIP instead and run its own node.exe with the real engine, talking
to the engine over HTTP where the page would. The prefix has no WebView2 Runtime, as on a machine
without one; the web view cases register a fake runtime client library (fake_webview2.dll) for their
run, and https URLs go to url_opener.exe, which records them. The shell's dialogs are read from Wine's msgbox
trace (WINEDEBUG=+msgbox prints each message box's text), their title from the X window, and they
are dismissed through the keyboard with xdotool. Wine's own errors go to the same trace and are quoted
when a program ends without its dialog. Every wait polls against a deadline.

Prints one line per case and closes with "N passed, N failed"; the exit status is 1 on any failure.
"""

from __future__ import annotations

import argparse
import calendar
import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from release_archive_check import archive_problems, release_archive  # noqa: E402
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
OBJDUMP = "x86_64-w64-mingw32-objdump"
TITLE = "Tessarine"

# The dialog texts, as shell/src/core/messages.h writes them for the Windows build.
ENGINE_MISSING = ("The bundled engine is missing. Extract the complete ZIP archive of Tessarine, "
                  "then open Tessarine.exe.")
ALREADY_RUNNING = "This copy of Tessarine is already running. Switch to its existing window."
ENGINE_DID_NOT_START = "The engine did not start. See engine/state/desktop.log."
INVALID_STARTUP_RESPONSE = "Invalid engine startup response"
ENGINE_FAILED_TO_START = "The analysis engine failed to start."
INVALID_LOCAL_ADDRESS = "The engine returned an invalid local address."
INVALID_ENGINE_URL = "Invalid engine URL"
WINDOW_STOPPED_WORKING = ("The desktop window stopped working. Reopen Tessarine.exe. Your saved analysis is kept "
                          "in engine/state/.")

def window_failure(framework_error):
    return (f"Cannot open the desktop window: {framework_error}. Ensure Microsoft Edge WebView2 Runtime is "
            "installed. Your saved analysis is kept in engine/state/.")


# What the window layer reports where no WebView2 Runtime is registered: the prefix's default state.
NOT_INSTALLED = "The WebView2 Runtime is not installed (0x80070002)"
WINDOW_FAILURE = window_failure(NOT_INSTALLED)
# Wine's own texts for the system errors these cases provoke (Windows words them differently).
WINE_ERROR_TEXT = {
    5: "Access denied.",
    183: "File already exists.",
    193: "Bad EXE format for %1.",
}

# Imports a portable executable may have: DLLs every Windows installation has.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll", "advapi32.dll",
    "msvcrt.dll", "comctl32.dll", "comdlg32.dll", "version.dll", "shlwapi.dll", "ws2_32.dll", "uxtheme.dll",
    "dwmapi.dll", "bcrypt.dll", "crypt32.dll", "secur32.dll", "userenv.dll", "ntdll.dll",
}


class CaseFailure(AssertionError):
    pass


def expect(condition, message):
    if not condition:
        raise CaseFailure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise CaseFailure(f"{what}:\n    got      {actual!r}\n    expected {expected!r}")


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise CaseFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def windows_path(path) -> str:
    """The name Wine gives a host path (drive Z: is the host's root)."""
    return "Z:" + str(path).replace("/", "\\")


def unescape_wine_debugstr(text: str) -> str:
    """Undoes the escaping of Wine's debugstr_w."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 >= len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n == "x":
            out.append(chr(int(text[i + 2:i + 6], 16)))
            i += 6
            continue
        out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
        i += 2
    return "".join(out)


MSGBOX_TRACE = re.compile(r'trace:msgbox:MSGBOX_OnInit L"(.*)"(\.\.\.)?\s*$')


# ----------------------------------------------------------------------------------- the session

class Session:
    """The private X display and the Wine prefix shared by every case."""

    def __init__(self, build_dir: Path, keep: bool):
        self.build_dir = build_dir
        self.app_dir = build_dir / "app"
        self.helpers = build_dir / "tests" / "windows" / "bin"
        self.keep = keep
        self.work = Path(tempfile.mkdtemp(prefix="tessarine-wine-"))
        self.prefix = self.work / "prefix"
        self.xvfb = None
        self.display = None

    def start(self):
        for needed in (self.app_dir / "Tessarine.exe", self.helpers / "node.exe", self.helpers / "fake_webview2.dll",
                       self.helpers / "url_opener.exe"):
            if not needed.exists():
                raise CaseFailure(f"{needed} is missing: build the preset 'windows' first")
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            # Room for the workspace window's full 1440 x 960 client area at 120 DPI (1800 x 1200).
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2560x1600x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display_number:
            number = display_number.readline().strip()
        if not number:
            raise CaseFailure("Xvfb did not start")
        self.display = f":{number}"

        started = time.monotonic()
        boot = subprocess.run([WINE, "wineboot", "-i"], env=self.wine_env(display=False, debug="-all"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
        if boot.returncode != 0:
            raise CaseFailure(f"wineboot failed ({boot.returncode}): {boot.stdout.decode(errors='replace')[-2000:]}")
        subprocess.run([WINESERVER, "-w"], env=self.wine_env(), timeout=120, check=False)
        # Node.js needs Windows 8.1 or later; Tessarine is made for 10 and 11.
        version = subprocess.run([WINE, "winecfg", "-v", "win10"], env=self.wine_env(display=False, debug="-all"),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, check=False)
        if version.returncode != 0:
            raise CaseFailure(f"winecfg -v win10 failed ({version.returncode}): "
                              f"{version.stdout.decode(errors='replace')[-2000:]}")
        subprocess.run([WINESERVER, "-w"], env=self.wine_env(), timeout=120, check=False)
        # One persistent wine server for every case from here on.
        subprocess.run([WINESERVER, "-p"], env=self.wine_env(), timeout=60, check=False)
        print(f"# Wine prefix ready in {time.monotonic() - started:.1f} s; display {self.display}", flush=True)

    def stop(self):
        if self.prefix.exists():
            subprocess.run([WINESERVER, "-k"], env=self.wine_env(), timeout=60, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([WINESERVER, "-w"], env=self.wine_env(), timeout=60, check=False)
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if self.keep:
            print(f"# kept {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def wine_env(self, display=True, debug="-all,+msgbox,err+all", extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "FIXTURE_"))}
        env.update(WINEPREFIX=str(self.prefix), WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG=debug)
        if display:
            env["DISPLAY"] = self.display
        else:
            env.pop("DISPLAY", None)
        env.update(extra or {})
        return env

    def close_window(self, window: str):
        """What a window manager sends when the title bar's close button is pressed: a WM_PROTOCOLS
        client message carrying WM_DELETE_WINDOW."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise CaseFailure(f"cannot open display {self.display}")
        try:
            event = Event()
            event.message.type = 33  # ClientMessage
            event.message.window = int(window)
            event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.message.format = 32
            event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.message.data[1] = 0  # CurrentTime
            x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def xdotool(self, *args) -> str:
        result = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display},
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30, check=False)
        return result.stdout.decode().strip()

    # ---- registry

    def reg(self, *args):
        result = self.run_helper("reg", *args)
        if result.returncode != 0:
            raise CaseFailure(f"reg {' '.join(args)} failed ({result.returncode}): "
                              f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")

    def register_url_opener(self):
        """https URLs the shell hands to the system go to url_opener.exe instead of a browser."""
        if getattr(self, "url_opener_registered", False):
            return
        key = r"HKLM\Software\Classes\https\shell\open"
        self.run_helper("reg", "delete", key + r"\ddeexec", "/f")  # absent is fine
        command = f'"{windows_path(self.helpers / "url_opener.exe")}" "%1"'
        self.reg("add", key + r"\command", "/ve", "/t", "REG_SZ", "/d", command, "/f")
        self.url_opener_registered = True

    # ---- app folders

    def make_app(self, case_dir: Path, relative="app") -> Path:
        """A copy of the built app folder with the fixture engine as its runtime."""
        app = case_dir / relative
        app.parent.mkdir(parents=True, exist_ok=True)
        # The build's own runtime (the real node.exe) is left out: the fixture takes its place.
        shutil.copytree(self.app_dir, app, ignore=lambda folder, names: [
            name for name in names if Path(folder) == self.app_dir / "engine" / "runtime" and name == "node.exe"])
        shutil.rmtree(app / "engine" / "state", ignore_errors=True)
        for leftover in (".valmo.lock", "Exports", "DesktopData"):
            target = app / leftover
            if target.is_dir():
                shutil.rmtree(target)
            elif target.exists():
                target.unlink()
        (app / "engine" / "runtime").mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.helpers / "node.exe", app / "engine" / "runtime" / "node.exe")
        return app

    def start_app(self, app: Path, record: Path, mode="ready", args=(), extra=None) -> "AppRun":
        env = {"FIXTURE_MODE": mode, "FIXTURE_RECORD": windows_path(record)}
        env.update(extra or {})
        return AppRun(self, app, self.wine_env(extra=env), args)

    def run_helper(self, program, *args, extra=None, timeout=60) -> subprocess.CompletedProcess:
        """Runs a console program to its end. Its output goes through files: Wine's service processes,
        started on demand, inherit the first program's standard handles and would hold a pipe open."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                status = subprocess.run([WINE, str(program), *args], env=self.wine_env(debug="-all", extra=extra),
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout,
                                        check=False).returncode
            except subprocess.TimeoutExpired:
                raise CaseFailure(f"{Path(program).name} still running after {timeout} s") from None
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess([program, *args], status, out.read(), err.read())


class AppRun:
    """One Tessarine.exe process, its message boxes and its exit status."""

    def __init__(self, session: Session, app: Path, env, args):
        self.session = session
        self.app = app
        self.trace_path = app.parent / f"trace-{time.monotonic_ns()}.txt"
        with open(self.trace_path, "wb") as trace:
            self.process = subprocess.Popen([WINE, str(app / "Tessarine.exe"), *args], env=env, cwd=str(app.parent),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=trace)
        self.seen = 0

    def dialog_texts(self):
        texts = []
        for line in self.trace_path.read_text(encoding="utf-8", errors="replace").splitlines():
            match = MSGBOX_TRACE.search(line)
            if match:
                if match.group(2):
                    raise CaseFailure(f"the trace cut the dialog text short: {line}")
                texts.append(unescape_wine_debugstr(match.group(1)))
        return texts

    def wine_errors(self):
        """Wine's own error lines in the trace: a process that Wine could not start says why there."""
        return wine_error_lines(self.trace_path)[-5:]

    def next_dialog(self, timeout=40):
        """Waits for the next message box; returns its text and the time it was seen (time.time())."""
        def shown():
            texts = self.dialog_texts()
            if len(texts) > self.seen:
                return texts[self.seen]
            if self.process.poll() is not None:
                raise CaseFailure(f"Tessarine.exe ended with status {self.process.returncode} "
                                  f"without a dialog (dialogs so far: {texts}); Wine's errors: "
                                  f"{self.wine_errors() or 'none'}")
            return None
        text = wait_until(shown, timeout, "a dialog")
        seen_at = time.time()
        self.seen += 1
        return text, seen_at

    def windows(self):
        found = self.session.xdotool("search", "--all", "--pid", str(self.process.pid), "--name", f"^{TITLE}$")
        return [w for w in found.split() if w]

    def dismiss(self, timeout=30, other_windows=()):
        """Presses Return in the process's message box; checks the box's title on the way. The box is
        the process's window titled Tessarine that is not among `other_windows`."""
        window = wait_until(lambda: ([w for w in self.windows() if w not in other_windows] or [None])[0], timeout,
                            "the dialog window")
        expect_equal(self.session.xdotool("getwindowname", window), TITLE, "dialog title")
        deadline = time.monotonic() + timeout
        while window in self.windows():
            if time.monotonic() >= deadline:
                raise CaseFailure("the dialog did not close after Return")
            self.session.xdotool("windowfocus", "--sync", window, "key", "--clearmodifiers", "Return")
            try:
                wait_until(lambda: window not in self.windows(), 5, "the dialog to close", interval=0.1)
            except CaseFailure:
                continue

    def expect_dialog(self, expected, timeout=40):
        text, seen_at = self.next_dialog(timeout)
        expect_equal(text, expected, "dialog text")
        return seen_at

    def wait_exit(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise CaseFailure(f"Tessarine.exe still running after {timeout} s") from None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def wine_error_lines(trace: Path):
    """Wine's own complaints in a trace: its err: channel, the loader's "wine:" lines, and the lines of
    its connection to the wine server ("wine client error:..."), which no debug channel governs."""
    lines = trace.read_text(encoding="utf-8", errors="replace").splitlines()
    return [line for line in lines if "err:" in line or line.startswith("wine:") or "wine client" in line]


def failure_diagnostics(case_dir: Path, limit=40):
    """What a failed case leaves that may explain it: the end of every engine log (desktop.log) and
    Wine's own error lines from every trace under the case's folder."""
    parts = []
    for log in sorted(case_dir.rglob("desktop.log")):
        lines = log.read_text(encoding="utf-8", errors="replace").splitlines()
        parts.append(f"--- {log.relative_to(case_dir)} (last {min(limit, len(lines))} of {len(lines)} lines)")
        parts.extend(lines[-limit:])
    for trace in sorted(case_dir.rglob("trace-*.txt")):
        lines = wine_error_lines(trace)
        if lines:
            parts.append(f"--- Wine's errors in {trace.relative_to(case_dir)}")
            parts.extend(lines[-limit:])
    return "\n".join("    " + line for line in parts)


def read_record(path: Path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]


def events(record, name):
    return [entry for entry in record if entry["event"] == name]


def processes_mentioning(token: str):
    """Host process ids whose command line names `token` (Wine processes show their Windows path)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if token in command:
            found.append(int(entry.name))
    return found


def engine_processes(app: Path):
    """Processes still running the app folder's engine, under its host or its Windows name."""
    engine = app / "engine"
    return processes_mentioning(str(engine)) + processes_mentioning(windows_path(engine)[2:])


def expect_engine_stopped_before(record, seen_at, what):
    """The engine read "shutdown" and then the end of its input, both before the dialog appeared."""
    lines = [entry["line"] for entry in events(record, "stdin-line")]
    expect_equal(lines, ["shutdown"], f"{what}: lines the engine read")
    end = events(record, "stdin-end")
    expect(len(end) == 1, f"{what}: the engine's input was not closed: {record}")
    expect_equal(end[0]["error"], 109, f"{what}: how the input ended (109 = ERROR_BROKEN_PIPE)")
    shutdown_at = events(record, "stdin-line")[0]["time"] / 1000
    expect(shutdown_at <= end[0]["time"] / 1000 <= seen_at,
           f"{what}: shutdown at {shutdown_at:.3f}, end of input at {end[0]['time'] / 1000:.3f}, "
           f"dialog at {seen_at:.3f}")


# ----------------------------------------------------------------------------------- WebView2 fakes

RUNTIME_KEY = r"Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_VERSION = "120.0.2210.91"
ICOREWEBVIEW2_4 = "20d02d59-6df2-42dc-bd06-f98a694b1302"


class FakeRuntime:
    """A runtime folder registered where the shell looks for the installed WebView2 Runtime, holding the
    fake client library (or what `library` names: a helper DLL, or None for none). Removed on exit."""

    def __init__(self, session: Session, case_dir: Path, library="fake_webview2.dll", version=RUNTIME_VERSION,
                 hive="HKLM", text_library=False):
        self.session = session
        self.hive = hive
        self.folder = case_dir / "EdgeWebView" / "Application" / version
        target = self.folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"
        target.parent.mkdir(parents=True, exist_ok=True)
        if text_library:
            target.write_text("not a program\n")
        elif library is not None:
            shutil.copy2(session.helpers / library, target)

    def view(self):
        return ["/reg:32"] if self.hive == "HKLM" else []

    def __enter__(self):
        self.session.reg("add", f"{self.hive}\\{RUNTIME_KEY}", "/v", "EBWebView", "/t", "REG_SZ",
                         "/d", windows_path(self.folder), "/f", *self.view())
        return self

    def __exit__(self, *exc):
        self.session.reg("delete", f"{self.hive}\\{RUNTIME_KEY}", "/f", *self.view())
        return False


def webview_env(record: Path, app: Path, mode="ok", script=(), extra=None):
    env = {"FIXTURE_WEBVIEW_RECORD": windows_path(record), "FIXTURE_WEBVIEW_MODE": mode,
           "FIXTURE_WEBVIEW_SCRIPT": "|".join(script),
           "FIXTURE_WEBVIEW_STATUS_FILE": windows_path(app / "engine" / "state" / "desktop-status.json")}
    env.update(extra or {})
    return env


def expect_clean_abi_record(entries, what, refused=()):
    """Nothing the shell did landed on a stub, its handlers answered QueryInterface properly, and the
    fake refused only the interface IDs in `refused`."""
    wrong = [e for e in entries if e["event"] in ("unexpected-call", "handler-query-wrong")]
    expect_equal(wrong, [], f"{what}: calls on the wrong slot, or wrong handler QueryInterface answers")
    expect_equal([e["iid"] for e in events(entries, "query-refused")], list(refused),
                 f"{what}: interfaces the shell asked for in vain")


ENGINE_ORIGIN = "http://127.0.0.1:8421"
ENGINE_URL = ENGINE_ORIGIN + "/?key=0123456789abcdef0123456789abcdef0123456789abcdef"


def run_workspace(session, case_dir, script, mode="ok", extra=None, runtime=None, on_gate=None, timeout=60):
    """Starts the shell on a ready fixture engine and a registered fake runtime, waits for the fake's
    script to finish (its last step is expected to end the program) and for the shell to end. A "gate"
    step in the script waits for on_gate(app folder, run) to have been done. Returns
    (exit status, web view record, engine record, app folder)."""
    app = session.make_app(case_dir)
    engine_record = case_dir / "engine.jsonl"
    record = case_dir / "webview.jsonl"
    gate = case_dir / "gate"
    env = webview_env(record, app, mode, script, {"FIXTURE_WEBVIEW_GATE": windows_path(gate), **(extra or {})})
    with (runtime or FakeRuntime(session, case_dir)):
        run = session.start_app(app, engine_record, extra=env)
        try:
            if on_gate is not None:
                wait_until(lambda: events(read_record(record), "gate-waiting"), timeout, "the fake's gate step")
                on_gate(app, run)
                gate.write_text("go\n")
            wait_until(lambda: events(read_record(record), "script-done") or run.process.poll() is not None
                       or run.dialog_texts(), timeout, "the fake runtime's script to finish")
            expect_equal(run.dialog_texts(), [], "dialogs shown")
            status = run.wait_exit(timeout)
        finally:
            run.kill()
    return status, read_record(record), read_record(engine_record), app


# ----------------------------------------------------------------------------------- the cases

CASES = []


def case(function):
    CASES.append(function)
    return function


@case
def pe_header_and_imports(session: Session, case_dir: Path):
    exe = session.app_dir / "Tessarine.exe"
    dump = subprocess.run([OBJDUMP, "-p", str(exe)], stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()

    def field(name):
        match = re.search(rf"^{name}\s+(\S+)", dump, re.MULTILINE)
        expect(match, f"objdump shows no {name}")
        return match.group(1)

    expect_equal(int(field("Subsystem"), 16), 2, "Subsystem (2 = Windows GUI)")
    expect_equal((field("MajorSubsystemVersion"), field("MinorSubsystemVersion")), ("6", "0"), "subsystem version")
    characteristics = int(field("DllCharacteristics"), 16)
    for flag, bit in (("HIGH_ENTROPY_VA", 0x20), ("DYNAMIC_BASE", 0x40), ("NX_COMPAT", 0x100),
                      ("TERMINAL_SERVER_AWARE", 0x8000)):
        expect(characteristics & bit, f"DllCharacteristics {characteristics:#06x} lacks {flag}")
    imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    expect(imports, "objdump lists no imported DLL")
    expect(imports <= SYSTEM_DLLS, f"imports beyond the system's DLLs: {sorted(imports - SYSTEM_DLLS)}")
    beside = sorted(p.name for p in session.app_dir.iterdir())
    expect_equal(beside, ["Tessarine.exe", "engine"], "the app folder's top level")
    expect_equal(sorted(p.name for p in (session.app_dir / "engine" / "runtime").iterdir()), ["LICENSE", "node.exe"],
                 "the app folder's runtime")


def parse_version_block(data: bytes):
    """The VS_VERSIONINFO tree: (key, value bytes, children) per node."""
    def node(offset):
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        end = offset + length
        key_start = offset + 6
        key_end = key_start
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[key_start:key_end].decode("utf-16-le")
        position = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if value_type == 1 else value_length
        value = data[position:position + value_size]
        position = (position + value_size + 3) & ~3
        children = []
        while position < end:
            child, child_end = node(position)
            children.append(child)
            position = (child_end + 3) & ~3
        return (key, value, children), end
    return node(0)[0]


def project_version():
    text = (REPO / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*Tessarine\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", text)
    expect(match, "no project version in CMakeLists.txt")
    return tuple(int(part) for part in match.groups())


@case
def resources(session: Session, case_dir: Path):
    probe = session.run_helper(session.helpers / "resource_probe.exe", windows_path(session.app_dir / "Tessarine.exe"))
    expect_equal(probe.returncode, 0, f"resource_probe status ({probe.stdout!r} {probe.stderr[-500:]!r})")
    report = json.loads(probe.stdout)
    major, minor, patch = project_version()
    text_version = f"{major}.{minor}.{patch}"

    version = report["version"]
    expect_equal(version["fixed"], {
        "signature": 0xFEEF04BD, "file_version": [major, minor, patch, 0], "product_version": [major, minor, patch, 0],
        "flags_mask": 0x3F, "flags": 0, "os": 0x40004, "type": 1, "subtype": 0}, "fixed version information")
    expect_equal(version["translations"], [[0x0000, 0x04B0]], "translations")
    expect_equal(version["strings"], {
        "CompanyName": "valmo", "FileDescription": "Tessarine", "FileVersion": text_version,
        "ProductName": "Tessarine", "ProductVersion": text_version, "InternalName": None,
        "OriginalFilename": None, "LegalCopyright": None, "LegalTrademarks": None, "Comments": None,
        "PrivateBuild": None, "SpecialBuild": None}, "version strings (VerQueryValueW)")

    by_key = {}
    for entry in report["resources"]:
        expect(entry["found"], f"FindResourceExW does not find {entry}")
        by_key.setdefault((entry["type"], entry["name"]), []).append(entry)
    expect_equal(sorted({entry["type"] for entry in report["resources"]}), [3, 14, 16, 24],
                 "resource types (icon, icon group, version, manifest)")
    for (kind, name), entries in by_key.items():
        expect_equal([entry["language"] for entry in entries], [1033], f"languages of resource {kind}/{name}")

    # The version block holds exactly one string table with exactly the five strings.
    block = bytes.fromhex(by_key[(16, 1)][0]["hex"])
    key, _, children = parse_version_block(block)
    expect_equal(key, "VS_VERSION_INFO", "version block key")
    string_info = [child for child in children if child[0] == "StringFileInfo"]
    expect_equal([child[0] for child in children], ["StringFileInfo", "VarFileInfo"], "version block children")
    tables = string_info[0][2]
    expect_equal([table[0] for table in tables], ["000004b0"], "string tables")
    strings = [(entry[0], entry[1].decode("utf-16-le").rstrip("\0")) for entry in tables[0][2]]
    expect_equal(strings, [("CompanyName", "valmo"), ("FileDescription", "Tessarine"), ("FileVersion", text_version),
                           ("ProductName", "Tessarine"), ("ProductVersion", text_version)], "string table")

    # The manifest: byte for byte the source file, which asks for common controls 6 and nothing else.
    manifest = bytes.fromhex(by_key[(24, 1)][0]["hex"])
    expect_equal(manifest, (REPO / "shell" / "windows" / "tessarine.manifest").read_bytes(), "manifest bytes")
    expect(not manifest.lstrip().startswith(b"<?xml"), "the manifest has an XML declaration")
    namespace = "{urn:schemas-microsoft-com:asm.v1}"
    root = ElementTree.fromstring(manifest)
    expect_equal((root.tag, root.attrib), (f"{namespace}assembly", {"manifestVersion": "1.0"}), "manifest root")
    expect_equal([child.tag for child in root], [f"{namespace}dependency"], "manifest children")
    assemblies = list(root[0])
    expect_equal([child.tag for child in assemblies], [f"{namespace}dependentAssembly"], "dependency children")
    identities = list(assemblies[0])
    expect_equal([(child.tag, child.attrib) for child in identities], [(f"{namespace}assemblyIdentity", {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})], "assembly identity")

    # The icon group 32512 lists the seven images of icon.ico in order, each stored as an icon resource.
    ico = (REPO / "shell" / "icons" / "icon.ico").read_bytes()
    _, _, count = struct.unpack_from("<HHH", ico, 0)
    images = []
    for index in range(count):
        width, height, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * index)
        images.append((width, height, colours, planes, bits, ico[offset:offset + size]))
    expect_equal(len(images), 7, "images in icon.ico")
    group = bytes.fromhex(by_key[(14, 32512)][0]["hex"])
    expect_equal(struct.unpack_from("<HHH", group, 0), (0, 1, 7), "icon group header")
    expect_equal(len(group), 6 + 14 * 7, "icon group size")
    for index, (width, height, colours, planes, bits, data) in enumerate(images):
        entry = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        expect_equal(entry, (width, height, 0, 0, 1, 32, len(data), index + 1), f"icon group entry {index}")
        expect_equal((colours, planes, bits), (0, 1, 32), f"icon.ico entry {index}")
        stored = bytes.fromhex(by_key[(3, index + 1)][0]["hex"])
        expect(stored == data, f"icon resource {index + 1} differs from image {index} of icon.ico")
    expect_equal([image[0] for image in images], [16, 24, 32, 48, 64, 128, 0], "image widths (256 written as 0)")
    expect_equal(sorted(name for kind, name in by_key if kind == 3), list(range(1, 8)), "icon resource ids")


@case
def platform_primitives(session: Session, case_dir: Path):
    scratch = case_dir / "scratch"
    (scratch / "folder").mkdir(parents=True)
    (scratch / "file.txt").write_text("original\n")
    (scratch / "link-to-file").symlink_to("file.txt")
    (scratch / "link-to-folder").symlink_to("folder")
    (scratch / "dangling-link").symlink_to("nothing-here")
    # Longer than MAX_PATH, with characters beyond ASCII and beyond the BMP.
    deep = case_dir.joinpath(*[f"Tëst ✓ \U0001F600 level {i:02d} of a long folder name" for i in range(8)])
    deep.mkdir(parents=True)
    shutil.copy2(session.helpers / "platform_check.exe", deep / "platform_check.exe")
    result = session.run_helper(deep / "platform_check.exe", windows_path(scratch), timeout=120,
                                extra={"TESSARINE_EXPECTED_FOLDER": windows_path(deep)})
    output = result.stdout.decode(errors="replace")
    summary = re.search(r"^(\d+) passed, 0 failed", output, re.MULTILINE)
    expect(result.returncode == 0 and summary,
           f"platform_check.exe status {result.returncode}:\n{output}{result.stderr.decode(errors='replace')[-1000:]}")
    return f"{summary.group(1)} checks"


def startup_failure(session, case_dir, prepare, expected_text, mode="ready"):
    """Runs a fresh app folder that `prepare` has spoiled; the shell must show `expected_text`, start
    no engine and end with status 0."""
    app = session.make_app(case_dir)
    prepare(app)
    record = case_dir / "record.jsonl"
    run = session.start_app(app, record, mode=mode)
    try:
        run.expect_dialog(expected_text)
        run.dismiss()
        expect_equal(run.wait_exit(), 0, "exit status")
        expect_equal(read_record(record), [], "the engine must not have been started")
        return app
    finally:
        run.kill()


def replace_with_folder(path: Path):
    path.unlink()
    path.mkdir()


@case
def engine_missing(session: Session, case_dir: Path):
    table = [
        ("runtime missing", lambda app: (app / "engine/runtime/node.exe").unlink()),
        ("script missing", lambda app: (app / "engine/desktop.cjs").unlink()),
        ("folder in place of the script", lambda app: replace_with_folder(app / "engine/desktop.cjs")),
        ("folder in place of the runtime", lambda app: replace_with_folder(app / "engine/runtime/node.exe")),
    ]
    for name, prepare in table:
        try:
            app = startup_failure(session, case_dir / name.replace(" ", "-"), prepare, ENGINE_MISSING)
            expect(not (app / "engine" / "state").exists(), "the state folder was made before the engine check")
        except CaseFailure as failure:
            raise CaseFailure(f"{name}: {failure}") from None


@case
def engine_folder_problems(session: Session, case_dir: Path):
    def state_is_a_file(app):
        (app / "engine" / "state").write_text("in the way\n")

    def log_is_a_folder(app):
        (app / "engine" / "state" / "desktop.log").mkdir(parents=True)

    def runtime_is_text(app):
        (app / "engine" / "runtime" / "node.exe").write_text("console.log('not a program')\n")

    table = [
        ("state folder cannot be made", state_is_a_file,
         f"Use a writable folder for Tessarine: {WINE_ERROR_TEXT[183]} (os error 183)"),
        ("log cannot be opened", log_is_a_folder, f"{WINE_ERROR_TEXT[5]} (os error 5)"),
        ("runtime is not a program", runtime_is_text,
         f"Cannot start the analysis engine: {WINE_ERROR_TEXT[193]} (os error 193)"),
    ]
    for name, prepare, text in table:
        try:
            startup_failure(session, case_dir / name.replace(" ", "-"), prepare, text)
        except CaseFailure as failure:
            raise CaseFailure(f"{name}: {failure}") from None


@case
def handshake_failures(session: Session, case_dir: Path):
    table = [
        ("garbage", {}, INVALID_STARTUP_RESPONSE, True),
        ("not-ready-message", {}, "Port 8421 is already in use", True),
        ("not-ready-no-message", {}, ENGINE_FAILED_TO_START, True),
        ("bad-url", {}, INVALID_LOCAL_ADDRESS, True),
        ("ready", {"FIXTURE_PORT": "+8421"}, INVALID_ENGINE_URL, True),  # valid form, refused by the URL parser
        ("exit-silently", {}, ENGINE_DID_NOT_START, False),
        ("never-ready", {}, ENGINE_DID_NOT_START, True),  # the 20-second start-up limit
    ]
    for mode, extra, text, reads_input in table:
        name = f"{mode}{extra.get('FIXTURE_PORT', '')}"
        folder = case_dir / name.replace("+", "plus-")
        app = session.make_app(folder)
        record = folder / "record.jsonl"
        run = session.start_app(app, record, mode=mode, extra=extra)
        try:
            seen_at = run.expect_dialog(text, timeout=60)
            entries = read_record(record)
            expect_equal(len(events(entries, "start")), 1, f"{name}: engine starts")
            if reads_input:
                expect_engine_stopped_before(entries, seen_at, name)
            expect(events(entries, "exit"), f"{name}: the engine had not ended when the dialog appeared")
            run.dismiss()
            expect_equal(run.wait_exit(), 0, f"{name}: exit status")
        except CaseFailure as failure:
            raise CaseFailure(f"{name}: {failure}") from None
        finally:
            run.kill()


@case
def engine_arguments(session: Session, case_dir: Path):
    # Spaces and characters beyond ASCII in every argument the engine gets.
    app = session.make_app(case_dir / "Tessarine Tëst ✓" / "app folder")
    record = case_dir / "record.jsonl"
    echo = 'unchanged "quoted" value with spaces & ümlauts'
    run = session.start_app(app, record, mode="ready", args=["--setup"], extra={"FIXTURE_ECHO": echo})
    try:
        run.expect_dialog(WINDOW_FAILURE)
        start = events(read_record(record), "start")
        expect_equal(len(start), 1, "engine starts")
        engine = windows_path(app / "engine")
        expect_equal(start[0]["argv"], [engine + "\\runtime/node.exe", engine + "\\desktop.cjs", engine],
                     "the engine's arguments")
        expect_equal(start[0]["cwd"], engine, "the engine's working folder")
        expect_equal(start[0]["echo"], echo, "an environment variable passed through")
        run.dismiss()
        expect_equal(run.wait_exit(), 1, "exit status")
    finally:
        run.kill()


@case
def window_failure_stops_engine_first(session: Session, case_dir: Path):
    app = session.make_app(case_dir)
    record = case_dir / "record.jsonl"
    run = session.start_app(app, record, mode="ready")
    try:
        seen_at = run.expect_dialog(WINDOW_FAILURE)
        entries = read_record(record)
        expect_engine_stopped_before(entries, seen_at, "window failure")
        exits = events(entries, "exit")
        expect(exits and exits[0]["time"] / 1000 <= seen_at, f"the engine had not ended before the dialog: {entries}")
        expect_equal(engine_processes(app), [], "engine processes left once the dialog is shown")
        for folder in ("Exports", "DesktopData"):
            expect((app / folder).is_dir(), f"{folder} was not created")
        expect_equal(run.dialog_texts(), [WINDOW_FAILURE], "dialogs shown")
        run.dismiss()
        expect_equal(run.wait_exit(), 1, "exit status")
    finally:
        run.kill()


@case
def engine_that_ignores_shutdown_is_terminated(session: Session, case_dir: Path):
    app = session.make_app(case_dir)
    record = case_dir / "record.jsonl"
    run = session.start_app(app, record, mode="ignore-shutdown")
    try:
        seen_at = run.expect_dialog(WINDOW_FAILURE, timeout=60)
        entries = read_record(record)
        expect_engine_stopped_before(entries, seen_at, "ignoring engine")
        expect(events(entries, "ignoring-shutdown"), f"the fixture did not go on after its input ended: {entries}")
        expect_equal(events(entries, "exit"), [], "the fixture ended by itself")
        # It was given its grace period before it was ended.
        input_end = events(entries, "stdin-end")[0]["time"] / 1000
        expect(seen_at - input_end >= 2.5, f"terminated {seen_at - input_end:.2f} s after its input ended")
        expect_equal(engine_processes(app), [], "engine processes left once the dialog is shown")
        run.dismiss()
        expect_equal(run.wait_exit(), 1, "exit status")
    finally:
        run.kill()


@case
def engine_that_already_ended(session: Session, case_dir: Path):
    app = session.make_app(case_dir)
    record = case_dir / "record.jsonl"
    run = session.start_app(app, record, mode="crash-after-ready")
    try:
        run.expect_dialog(WINDOW_FAILURE)
        expect_equal([entry["status"] for entry in events(read_record(record), "exit")], [3], "the fixture's end")
        run.dismiss()
        expect_equal(run.wait_exit(), 1, "exit status")
    finally:
        run.kill()


@case
def killed_shell_takes_the_engine_along(session: Session, case_dir: Path):
    # The engine neither writes nor reads: only the job the shell put it in can end it with the shell,
    # and a child the engine started with it.
    for name, extra, processes in (("engine alone", {}, 1), ("engine and its child", {"FIXTURE_CHILD": "1"}, 2)):
        folder = case_dir / name.replace(" ", "-")
        app = session.make_app(folder)
        record = folder / "record.jsonl"
        run = session.start_app(app, record, mode="silent-forever", extra=extra)
        try:
            wait_until(lambda: len(events(read_record(record), "start")) == processes, 30, f"{name}: the starts")
            wait_until(lambda: len(engine_processes(app)) == processes, 10, f"{name}: the engine's processes")
            run.kill()
            wait_until(lambda: not engine_processes(app), 20, f"{name}: no engine left once the shell was killed")
        finally:
            run.kill()
            for pid in engine_processes(app):
                os.kill(pid, signal.SIGKILL)


@case
def shell_killed_as_the_engine_starts(session: Session, case_dir: Path):
    """The shell killed 5 to 95 ms after node.exe appears, when the engine may not have run a single
    instruction yet: the engine must already be in the job that ends it with the shell, or it is left
    behind, suspended, for good. Wine applies a job list in the parent just after the new process
    exists, so a kill at the very moment node.exe appears can still land in Wine's own gap (about 1
    in 200 kills there, under load); Windows creates the process in the job, with no gap, and the
    real-Windows checklist has that case."""
    for trial in range(10):
        folder = case_dir / f"trial-{trial}"
        app = session.make_app(folder)
        run = session.start_app(app, folder / "record.jsonl", mode="silent-forever")
        delay_ms = 5 + trial * 10  # the moment of the kill is what the trials vary
        try:
            wait_until(lambda: engine_processes(app), 30, f"trial {trial}: node.exe to appear", interval=0.002)
            time.sleep(delay_ms / 1000)
            run.kill()
            wait_until(lambda: not engine_processes(app), 20,
                       f"trial {trial} (killed {delay_ms} ms after node.exe appeared): no engine left")
        finally:
            run.kill()
            for pid in engine_processes(app):
                os.kill(pid, signal.SIGKILL)


class WorkspaceWithChild:
    """The shell on a fresh app folder whose fixture engine (in `mode`) starts a child that holds its
    standard streams, behind a fake runtime that loads the engine's page and waits. The engine, in the
    modes that look at FIXTURE_GATE, goes on only once the window is up (see open_gate)."""

    def __init__(self, session: Session, folder: Path, mode: str):
        self.session = session
        self.mode = mode
        self.app = session.make_app(folder)
        self.record = folder / "engine.jsonl"
        self.webview_record = folder / "webview.jsonl"
        self.gate = folder / "gate"
        self.runtime = FakeRuntime(session, folder)
        self.run = None

    def __enter__(self):
        self.runtime.__enter__()
        env = {**webview_env(self.webview_record, self.app), "FIXTURE_CHILD": "1",
               "FIXTURE_GATE": windows_path(self.gate)}
        self.run = self.session.start_app(self.app, self.record, mode=self.mode, extra=env)
        return self

    def wait_window(self):
        """Waits for the page to load and the child to start; returns the workspace window."""
        run = self.run
        wait_until(lambda: events(read_record(self.webview_record), "script-done") or run.process.poll() is not None
                   or run.dialog_texts(), 60, "the engine's page to load")
        expect_equal(run.dialog_texts(), [], "dialogs shown while the page loaded")
        wait_until(lambda: events(read_record(self.record), "child") or events(read_record(self.record), "child-failed"),
                   30, "the engine's child")
        expect_equal(events(read_record(self.record), "child-failed"), [], "the child's start")
        return wait_until(lambda: (run.windows() or [None])[0], 30, "the workspace window")

    def open_gate(self):
        self.gate.write_text("go\n")

    def __exit__(self, *exc):
        if self.run is not None:
            self.run.kill()
        self.runtime.__exit__(*exc)
        for pid in engine_processes(self.app):
            os.kill(pid, signal.SIGKILL)
        return False


@case
def engine_that_ends_while_its_child_holds_the_output(session: Session, case_dir: Path):
    """The engine's end is seen from its process, not only from the end of its output, which its child
    keeps open: a crash is reported, a stop line written just before the exit still counts, and the
    child does not outlive the shell."""
    table = [
        # mode, dialog, exit status
        ("crash-after-ready", ENGINE_STOPPED_UNEXPECTEDLY, 1),
        ("stop-event", None, 0),
    ]
    for mode, dialog, status in table:
        try:
            with WorkspaceWithChild(session, case_dir / mode, mode) as workspace:
                window = workspace.wait_window()
                workspace.open_gate()
                if dialog is not None:
                    workspace.run.expect_dialog(dialog)
                    workspace.run.dismiss(other_windows=[window])
                expect_equal(workspace.run.wait_exit(), status, "exit status")
                expect_equal(workspace.run.dialog_texts(), [dialog] if dialog else [], "dialogs shown")
                expect_equal([e["status"] for e in events(read_record(workspace.record), "exit")],
                             [3 if dialog else 0], "the engine's end")
                wait_until(lambda: not engine_processes(workspace.app), 20, "no engine or child left after the exit")
        except CaseFailure as failure:
            raise CaseFailure(f"{mode}: {failure}") from None


@case
def unexpected_stop_stays_reported_when_the_window_is_closed(session: Session, case_dir: Path):
    """The workspace window stays usable under the "stopped unexpectedly" dialog; closing it ends the
    program at once, and still with exit status 1."""
    with WorkspaceWithChild(session, case_dir / "crash", "crash-after-ready") as workspace:
        window = workspace.wait_window()
        workspace.open_gate()
        workspace.run.expect_dialog(ENGINE_STOPPED_UNEXPECTEDLY)
        session.close_window(window)
        expect_equal(workspace.run.wait_exit(), 1, "exit status after the close button under the dialog")
        wait_until(lambda: not engine_processes(workspace.app), 20, "no engine or child left after the exit")


@case
def closing_ends_what_the_engine_started(session: Session, case_dir: Path):
    """The close button stops the engine, which ends on "shutdown" or ignores it and is terminated;
    its child, which does neither, goes with it."""
    for mode in ("ready", "ignore-shutdown"):
        try:
            with WorkspaceWithChild(session, case_dir / mode, mode) as workspace:
                session.close_window(workspace.wait_window())
                expect_equal(workspace.run.wait_exit(), 0, "exit status after the close button")
                expect_equal(workspace.run.dialog_texts(), [], "dialogs shown")
                expect_equal([e["line"] for e in events(read_record(workspace.record), "stdin-line")], ["shutdown"],
                             "lines the engine read")
                wait_until(lambda: not engine_processes(workspace.app), 20, "no engine or child left after the exit")
        except CaseFailure as failure:
            raise CaseFailure(f"{mode}: {failure}") from None


@case
def second_copy_refused(session: Session, case_dir: Path):
    app = session.make_app(case_dir)
    other = session.make_app(case_dir, "other copy")
    record = case_dir / "record.jsonl"
    other_record = case_dir / "other-record.jsonl"
    first = session.start_app(app, record)
    runs = [first]
    try:
        # The first copy holds the lock while its dialog is open.
        first.expect_dialog(WINDOW_FAILURE)
        second = session.start_app(app, record)
        runs.append(second)
        second.expect_dialog(ALREADY_RUNNING)
        second.dismiss()
        expect_equal(second.wait_exit(), 0, "second copy's exit status")
        expect_equal(len(events(read_record(record), "start")), 1, "engines started in the locked folder")

        # A copy of the app folder elsewhere is a workspace of its own.
        beside = session.start_app(other, other_record)
        runs.append(beside)
        beside.expect_dialog(WINDOW_FAILURE)
        expect_equal(len(events(read_record(other_record), "start")), 1, "engines started in the other folder")
        beside.dismiss()
        expect_equal(beside.wait_exit(), 1, "the other copy's exit status")

        first.dismiss()
        expect_equal(first.wait_exit(), 1, "first copy's exit status")
    finally:
        for run in runs:
            run.kill()


@case
def lock_held_by_another_program(session: Session, case_dir: Path):
    app = session.make_app(case_dir)
    lock = app / ".valmo.lock"
    lock.write_text("left by an earlier run\n")
    holder = subprocess.Popen([WINE, str(session.helpers / "lock_holder.exe"), windows_path(lock)],
                              env=session.wine_env(debug="-all"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    run = None
    try:
        expect_equal(holder.stdout.readline().decode().strip(), "held", "lock holder")
        record = case_dir / "record.jsonl"
        run = session.start_app(app, record)
        run.expect_dialog(ALREADY_RUNNING)
        run.dismiss()
        expect_equal(run.wait_exit(), 0, "exit status")
        expect_equal(read_record(record), [], "the engine must not have been started")
    finally:
        if run is not None:
            run.kill()
        holder.stdin.close()
        try:
            holder.wait(timeout=30)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()
    expect_equal(lock.read_text(), "left by an earlier run\n", "lock file contents")


@case
def leftover_lock_file_is_harmless(session: Session, case_dir: Path):
    app = session.make_app(case_dir)
    lock = app / ".valmo.lock"
    lock.write_bytes(b"pid 4242 from an earlier run\r\n")
    record = case_dir / "record.jsonl"
    run = session.start_app(app, record)
    try:
        run.expect_dialog(WINDOW_FAILURE)
        run.dismiss()
        expect_equal(run.wait_exit(), 1, "exit status")
    finally:
        run.kill()
    expect_equal(lock.read_bytes(), b"pid 4242 from an earlier run\r\n", "lock file contents")


@case
def log_is_appended(session: Session, case_dir: Path):
    app = session.make_app(case_dir)
    log = app / "engine" / "state" / "desktop.log"
    log.parent.mkdir(parents=True)
    log.write_bytes(b"an earlier run wrote this, and it stays\n")
    record = case_dir / "record.jsonl"
    for _ in range(2):
        run = session.start_app(app, record, mode="exit-silently")
        try:
            run.expect_dialog(ENGINE_DID_NOT_START)
            run.dismiss()
            expect_equal(run.wait_exit(), 0, "exit status")
        finally:
            run.kill()
    pids = [entry["pid"] for entry in events(read_record(record), "start")]
    expect_equal(len(pids), 2, "engine starts")
    expected = b"an earlier run wrote this, and it stays\n" + b"".join(
        f"fixture engine {pid} mode exit-silently\n".encode() for pid in pids)
    expect_equal(log.read_bytes(), expected, "desktop.log")


# ----------------------------------------------------------------------------------- the web view

@case
def webview_creation_failures(session: Session, case_dir: Path):
    """Every way the runtime can be missing or fail, before or after create_window returns: the same
    window failure path (engine stopped first, the dialog, status 1) with the shell's own text."""
    table = [
        # name, FakeRuntime arguments, fake mode, framework error text
        ("folder without the library", {"library": None}, "ok", NOT_INSTALLED),
        ("runtime older than the floor", {"version": "85.0.564.70"}, "ok", NOT_INSTALLED),
        ("library without the entry point", {"library": "fake_webview2_no_entry.dll"}, "ok",
         "The WebView2 Runtime cannot be loaded (0x8007007F)"),
        ("library that is not a program", {"text_library": True}, "ok",
         "The WebView2 Runtime cannot be loaded (0x800700C1)"),
        ("entry point fails at once", {}, "entry-fails", "The WebView2 environment could not be created (0x80010106)"),
        ("environment fails later", {}, "environment-fails",
         "The WebView2 environment could not be created (0x80070005)"),
        ("controller request refused", {}, "controller-call-fails",
         "The WebView2 web view could not be created (0x80070005)"),
        ("controller fails later", {}, "controller-fails", "The WebView2 web view could not be created (0x80070578)"),
        ("runtime without downloads", {}, "no-downloads", "The WebView2 web view could not be set up (0x80004002)"),
    ]
    for name, runtime_arguments, mode, error in table:
        folder = case_dir / name.replace(" ", "-")
        app = session.make_app(folder)
        engine_record = folder / "engine.jsonl"
        record = folder / "webview.jsonl"
        try:
            with FakeRuntime(session, folder, **runtime_arguments):
                run = session.start_app(app, engine_record, extra=webview_env(record, app, mode))
                try:
                    seen_at = run.expect_dialog(window_failure(error))
                    expect_engine_stopped_before(read_record(engine_record), seen_at, name)
                    entries = read_record(record)
                    expect_clean_abi_record(entries, name, refused=[ICOREWEBVIEW2_4] if mode == "no-downloads" else [])
                    reached = bool(events(entries, "create-environment"))
                    expect_equal(reached, mode != "ok", "the fake's entry point was called")
                    if mode in ("controller-fails", "no-downloads"):
                        expect(events(entries, "create-controller"), f"{name}: no controller was asked for")
                    # A web view that was made and then found wanting is closed before the dialog.
                    expect_equal(len(events(entries, "controller-closed")), 1 if mode == "no-downloads" else 0,
                                 "controllers closed")
                    run.dismiss()
                    expect_equal(run.wait_exit(), 1, "exit status")
                    expect_equal(run.dialog_texts(), [window_failure(error)], "dialogs shown")
                finally:
                    run.kill()
        except CaseFailure as failure:
            raise CaseFailure(f"{name}: {failure}") from None


@case
def webview_window_and_navigation(session: Session, case_dir: Path):
    session.register_url_opener()
    script = [
        f"navigate {ENGINE_ORIGIN}/market?item=7",                  # the engine's own pages
        "navigate https://gamedb.example/forever/item/12",          # allow-listed: the browser instead
        "navigate https://elsewhere.example/forever",               # anything else: stays refused
        "navigate http://127.0.0.1:84210/",                         # another port is another origin
        "failed-load",                                              # an error page still counts as loaded
        "new-window https://auctions.example/lot/5",                # allow-listed: the browser
        f"new-window {ENGINE_ORIGIN}/popup",                        # never a second window
        "new-window https://elsewhere.example/",
        "min-size",
        "resize 1300 900",
        "gate",  # the suite closes the window here, as a user would
    ]

    def close_window(_app, run):
        window = wait_until(lambda: (run.windows() or [None])[0], 30, "the workspace window")
        session.close_window(window)

    status, entries, engine, app = run_workspace(session, case_dir, script, on_gate=close_window)
    expect_clean_abi_record(entries, "workspace")

    environment = events(entries, "create-environment")
    expect_equal(environment, [{"event": "create-environment", "check_running_instance": True, "runtime_type": 0,
                                "user_data_folder": windows_path(app / "DesktopData"), "options": False,
                                "apartment": "sta", "browser_folder_variable": False}], "environment request")

    (controller,) = events(entries, "create-controller")
    expect_equal((controller["title"], controller["class"], controller["is_window"], controller["icon"],
                  controller["visible"]), ("Tessarine", "TessarineWindow", True, True, True), "the window")
    expect_equal(controller["client"], [1440, 960], "client area at 96 DPI")
    left, top, right, bottom = controller["outer"]
    work = controller["work"]
    expect(abs((left - work[0]) - (work[2] - right)) <= 1 and abs((top - work[1]) - (work[3] - bottom)) <= 1,
           f"window {controller['outer']} is not centred in the work area {work}")

    expect_equal({e["name"]: e["value"] for e in events(entries, "setting")},
                 {"AreDevToolsEnabled": False, "IsWebMessageEnabled": False, "AreHostObjectsAllowed": False},
                 "settings")
    expect_equal(sorted(e["what"] for e in events(entries, "registered")),
                 ["DownloadStarting", "NavigationCompleted", "NavigationStarting", "NewWindowRequested",
                  "ProcessFailed"],
                 "events the shell listens to")
    expect_equal([e["url"] for e in events(entries, "navigate")], [ENGINE_URL], "start URL")

    outcomes = [(e["url"], e["cancelled"], e["status_written"]) for e in events(entries, "navigation")]
    expect_equal(outcomes, [
        (ENGINE_URL, False, True),
        (f"{ENGINE_ORIGIN}/market?item=7", False, True),
        ("https://gamedb.example/forever/item/12", True, False),
        ("https://elsewhere.example/forever", True, False),
        ("http://127.0.0.1:84210/", True, False),
    ], "navigations: (url, cancelled, window-loaded record written)")
    expect_equal([e["status_written"] for e in events(entries, "failed-load")], [True], "failed load recorded")
    status_file = app / "engine" / "state" / "desktop-status.json"
    record_text = status_file.read_text(encoding="utf-8")
    loaded = json.loads(record_text)
    expect_equal((loaded["event"], loaded["origin"]), ("window-loaded", ENGINE_ORIGIN), "window-loaded record")
    expect(isinstance(loaded["pid"], int) and loaded["pid"] > 0, f"window-loaded pid: {record_text}")

    expect_equal([(e["url"], e["handled"], e["new_window_given"]) for e in events(entries, "new-window")], [
        ("https://auctions.example/lot/5", True, False),
        (f"{ENGINE_ORIGIN}/popup", True, False),
        ("https://elsewhere.example/", True, False),
    ], "new-window requests: (url, handled, new window given)")
    opened = wait_until(lambda: [e["arguments"] for e in events(read_record(case_dir / "webview.jsonl"), "opened")]
                        if len(events(read_record(case_dir / "webview.jsonl"), "opened")) >= 2 else None,
                        30, "the allow-listed URLs to reach the https handler")
    expect_equal(sorted(opened), [["https://auctions.example/lot/5"], ["https://gamedb.example/forever/item/12"]],
                 "URLs handed to the system")

    # The frame around a 1000 x 700 client area is the minimum; bounds follow every resize.
    frame = (right - left - 1440, bottom - top - 960)
    (minimum,) = events(entries, "min-size")
    expect_equal((minimum["width"], minimum["height"]), (1000 + frame[0], 700 + frame[1]), "minimum size")
    bounds = events(entries, "bounds")
    expect(len(bounds) >= 2, f"put_Bounds calls: {bounds}")
    expect_equal(bounds[0]["rect"], [0, 0, 1440, 960], "bounds after creation")
    expect_equal(bounds[-1]["rect"], [0, 0, 1300 - frame[0], 900 - frame[1]], "bounds after the resize")
    expect(all(b["rect"][2:] == b["client"] for b in bounds), f"bounds that differ from the client area: {bounds}")

    # Closing the window ends the program with status 0, after the engine was told to shut down.
    expect_equal(status, 0, "exit status after the close button")
    expect_equal([e["event"] for e in entries if e["event"] in ("gate-waiting", "controller-closed")],
                 ["gate-waiting", "controller-closed"], "the web view is closed once, after the close button")
    expect_equal([e["line"] for e in events(engine, "stdin-line")], ["shutdown"], "lines the engine read")
    expect_equal(engine_processes(app), [], "engine processes left")


@case
def webview_page_process_failures(session: Session, case_dir: Path):
    """The page's render process ends: the page that was showing is loaded again by itself, and the
    window-loaded record written as for any load; a second end soon after shows the shell's own page,
    whose Reload link is that page. The engine runs on throughout. A failed browser process instead
    ends in the dialog, with the engine stopped in order before it, and status 1."""
    page = f"{ENGINE_ORIGIN}/market?item=7"
    script = [f"navigate {page}", "process-failed 1", "process-failed 1", "gate"]

    def close_window(_app, run):
        window = wait_until(lambda: (run.windows() or [None])[0], 30, "the workspace window")
        expect_equal(events(read_record(case_dir / "engine.jsonl"), "stdin-line"), [], "lines the engine read so far")
        session.close_window(window)

    status, entries, engine, app = run_workspace(session, case_dir / "render", script, on_gate=close_window)
    expect_clean_abi_record(entries, "render process")
    expect("ProcessFailed" in [e["what"] for e in events(entries, "registered")], "ProcessFailed is listened to")
    expect_equal([e["url"] for e in events(entries, "navigate")], [ENGINE_URL, page],
                 "pages the shell loaded: the start page, then the page that was showing")
    outcomes = [(e["url"], e["cancelled"], e["status_written"]) for e in events(entries, "navigation")]
    expect_equal(outcomes, [(ENGINE_URL, False, True), (page, False, True), (page, False, True),
                            ("about:blank", False, False)],
                 "navigations: (url, cancelled, window-loaded record written)")
    (shell_page,) = events(entries, "navigate-to-string")
    expect('href="http://127.0.0.1:8421/market?item=7"' in shell_page["html"] and ">Reload</a>" in shell_page["html"],
           f"the shell's page has no Reload link to the page: {shell_page['html']}")
    expect_equal(status, 0, "exit status after the close button")
    expect_equal([e["line"] for e in events(engine, "stdin-line")], ["shutdown"], "lines the engine read")

    folder = case_dir / "browser"
    app = session.make_app(folder)
    engine_record = folder / "engine.jsonl"
    record = folder / "webview.jsonl"
    with FakeRuntime(session, folder):
        run = session.start_app(app, engine_record, extra=webview_env(record, app, script=["process-failed 0"]))
        try:
            seen_at = run.expect_dialog(WINDOW_STOPPED_WORKING)
            expect_engine_stopped_before(read_record(engine_record), seen_at, "browser process")
            expect_clean_abi_record(read_record(record), "browser process")
            expect_equal(engine_processes(app), [], "engine processes left once the dialog is shown")
            run.dismiss()
            expect_equal(run.wait_exit(), 1, "exit status")
            expect_equal(run.dialog_texts(), [WINDOW_STOPPED_WORKING], "dialogs shown")
        finally:
            run.kill()


@case
def webview_window_scales_with_dpi(session: Session, case_dir: Path):
    """At 120 DPI the window's logical sizes (1440 x 960, at least 1000 x 700) grow by a quarter."""
    desktop = r"HKCU\Control Panel\Desktop"
    session.reg("add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "120", "/f")
    try:
        status, entries, _, _ = run_workspace(session, case_dir, ["min-size", "close"])
    finally:
        session.reg("delete", desktop, "/v", "LogPixels", "/f")
    expect_clean_abi_record(entries, "120 DPI")
    (controller,) = events(entries, "create-controller")
    expect_equal(controller["client"], [1800, 1200], "client area at 120 DPI")
    left, top, right, bottom = controller["outer"]
    frame = (right - left - 1800, bottom - top - 1200)
    (minimum,) = events(entries, "min-size")
    expect_equal((minimum["width"] - frame[0], minimum["height"] - frame[1]), (1250, 875),
                 "minimum client size at 120 DPI")
    expect_equal(status, 0, "exit status")


@case
def webview_downloads(session: Session, case_dir: Path):
    script = [
        f"download {ENGINE_ORIGIN}/api/export.csv?kind=shopping complete",
        f"download {ENGINE_ORIGIN}/api/export.csv?kind=bogus interrupt",
        "download https://elsewhere.example/api/export.csv complete",
        f"download {ENGINE_ORIGIN}/api/other.csv complete",
        "gate",  # the suite turns the Exports folder into a file here
        f"download {ENGINE_ORIGIN}/api/export.csv?kind=returns complete",
        "close",
    ]

    def spoil_exports(app, _run):
        shutil.rmtree(app / "Exports")
        (app / "Exports").write_text("in the way\n")

    # Registered per user this time: the lookup's second place.
    runtime = FakeRuntime(session, case_dir, hive="HKCU")
    status, entries, _, app = run_workspace(session, case_dir, script, runtime=runtime, on_gate=spoil_exports)
    expect_clean_abi_record(entries, "downloads")
    expect_equal(status, 0, "exit status")
    exports = windows_path(app / "Exports") + "\\"
    downloads = events(entries, "download")
    expect_equal([(d["url"].split("8421")[-1], d["cancelled"], d["handled"]) for d in downloads], [
        ("/api/export.csv?kind=shopping", False, True),
        ("/api/export.csv?kind=bogus", False, True),
        ("https://elsewhere.example/api/export.csv", True, True),
        ("/api/other.csv", True, True),
        ("/api/export.csv?kind=returns", True, True),
    ], "downloads: (url, cancelled, handled)")
    shopping, crafts = downloads[0]["path"], downloads[1]["path"]
    for path, word in ((shopping, "shopping"), (crafts, "crafts")):
        expect(path is not None and path.startswith(exports) and
               re.fullmatch(rf"ts-{word}-\d+-\d+\.csv", path[len(exports):]), f"reserved path {path!r}")
    expect_equal([d["path"] for d in downloads[2:]], [None, None, None], "paths set on refused downloads")

    shopping_name = shopping[len(exports):]
    scripts = [e["script"] for e in events(entries, "execute-script")]
    expect_equal(scripts, [
        "if(typeof toast==='function') toast(" + json.dumps(f"CSV saved to Exports/{shopping_name}") + ");",
        "if(typeof toast==='function') toast(\"CSV export failed. Check that the app folder is writable.\");",
        "if(typeof toast==='function') toast('Cannot save the CSV. Check that the Exports folder is writable.');",
    ], "scripts run in the page")
    expect(all(e["handler"] for e in events(entries, "execute-script")), "ExecuteScript without a handler")
    # Each download let through was watched until it ended, then let go.
    expect_equal(len(events(entries, "state-changed-removed")), 2, "StateChanged handlers removed")
    released = [e["url"] for e in events(entries, "operation-released")]
    expect_equal(len(released), 5, f"download operations released by the shell: {released}")


@case
def vtable_check_rejects_a_wrong_slot(session: Session, case_dir: Path):
    """The build-time slot check is live: one deliberately wrong row stops the compilation."""
    source = REPO / "shell" / "src" / "window" / "webview2" / "vtable_layout_check.cpp"
    command = ["x86_64-w64-mingw32-g++-posix", "-std=c++20", "-O2", "-DUNICODE", "-D_UNICODE", "-DNOMINMAX",
               "-DWIN32_LEAN_AND_MEAN", "-D_WIN32_WINNT=0x0602", "-c", str(source), "-o", str(case_dir / "check.o")]
    good = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
    expect_equal(good.returncode, 0, f"the check as built: {good.stdout.decode(errors='replace')[-2000:]}")
    bad = subprocess.run([*command, "-DTESSARINE_VTABLE_CHECK_SELF_TEST"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=300, check=False)
    output = bad.stdout.decode(errors="replace")
    expect(bad.returncode != 0 and "declared on the wrong vtable slot" in output,
           f"a wrong row compiled ({bad.returncode}): {output[-2000:]}")


# ----------------------------------------------------------------------------------- start-up folders

@case
def startup_folders_in_the_way(session: Session, case_dir: Path):
    """A file where the Exports folder or the web view's profile belongs: the shell says which, with the
    system's text, after stopping the engine; status 0."""
    table = [
        ("Exports", "Cannot create Exports folder: "),
        ("DesktopData", "Cannot create desktop profile: "),
    ]
    for name, prefix in table:
        folder = case_dir / name
        app = session.make_app(folder)
        (app / name).write_text("in the way\n")
        record = folder / "record.jsonl"
        run = session.start_app(app, record)
        try:
            text, seen_at = run.next_dialog()
            expect(text.startswith(prefix) and re.fullmatch(r".+ \(os error \d+\)", text[len(prefix):]),
                   f"{name}: dialog text {text!r}")
            code = int(re.search(r"\(os error (\d+)\)$", text).group(1))
            expect(code in (3, 183, 267), f"{name}: os error {code} is not about the path being a file")
            expect_engine_stopped_before(read_record(record), seen_at, name)
            run.dismiss()
            expect_equal(run.wait_exit(), 0, f"{name}: exit status")
        except CaseFailure as failure:
            raise CaseFailure(f"{name}: {failure}") from None
        finally:
            run.kill()
        expect_equal((app / name).read_text(), "in the way\n", f"{name}: the file in the way was changed")


# ----------------------------------------------------------------------------------- the release ZIP

ENGINE_STOPPED_UNEXPECTEDLY = ("The analysis engine stopped unexpectedly. Reopen Tessarine.exe. Details are in "
                               "engine/state/desktop.log; the last saved analysis is retained.")
# What the bundled engine writes to its log when it is asked to stop, and when its last save fails.
ENGINE_STOPPING = "stopping (shutdown requested)"
ENGINE_SAVE_FAILED = "could not save the workspace on shutdown"
ENGINE_LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z) \[engine \d+\] (.*)$")


# The stripped program a user downloads (625 kB before its unused sections were dropped).
MAX_PROGRAM_SIZE = 600_000


@case
def release_zip_contents(session: Session, case_dir: Path):
    """The ZIP holds exactly the app folder a user needs, with the pinned runtime and its licence."""
    archive = release_archive(session.build_dir, "windows")
    expect_equal(archive_problems(archive, "windows"), [], f"what is wrong with {archive.name}")
    with zipfile.ZipFile(archive) as contents:
        program = contents.getinfo("Tessarine.exe").file_size
    expect(program < MAX_PROGRAM_SIZE, f"Tessarine.exe is {program} bytes, not below {MAX_PROGRAM_SIZE}")
    return f"{archive.stat().st_size / 1e6:.1f} MB, Tessarine.exe {program / 1e3:.0f} kB"


def extract_release(session: Session, case_dir: Path) -> Path:
    """The release ZIP unpacked into a folder whose path has spaces and letters beyond ASCII."""
    app = case_dir / "Tëst Ünïcode ✓ folder" / "Tessarine 1.12"
    app.mkdir(parents=True)
    with zipfile.ZipFile(release_archive(session.build_dir, "windows")) as archive:
        archive.extractall(app)
    return app


def engine_log(app: Path):
    """The engine's own lines in desktop.log: (time, text)."""
    log = app / "engine" / "state" / "desktop.log"
    lines = log.read_text(encoding="utf-8", errors="replace").splitlines() if log.exists() else []
    found = []
    for line in lines:
        match = ENGINE_LOG_LINE.match(line)
        if match:
            stamp = calendar.timegm(time.strptime(match.group(1)[:19], "%Y-%m-%dT%H:%M:%S"))
            found.append((stamp + float("0" + match.group(1)[19:-1]), match.group(2)))
    return found


def state_files(app: Path):
    """The engine's saved workspace: every file of engine/state but the log and the shell's record."""
    state = app / "engine" / "state"
    return {path.relative_to(state).as_posix(): path.read_bytes() for path in sorted(state.rglob("*"))
            if path.is_file() and path.name not in ("desktop.log", "desktop-status.json")}


class RealEngine:
    """Tessarine.exe from the unpacked ZIP, its real node.exe engine and the fake web view, which loads
    the engine URL and then waits; the suite talks to the engine over HTTP as the page would."""

    def __init__(self, session: Session, app: Path, case_dir: Path, name: str):
        self.session = session
        self.app = app
        self.record = case_dir / f"{name}-webview.jsonl"
        self.run = AppRun(session, app, session.wine_env(extra=webview_env(self.record, app)), ())

    def wait_loaded(self, timeout=90):
        """Waits for the start page's load; returns the engine URL."""
        wait_until(lambda: events(read_record(self.record), "script-done") or self.run.process.poll() is not None
                   or self.run.dialog_texts(), timeout, "the engine's page to load")
        expect_equal(self.run.dialog_texts(), [], "dialogs shown")
        (navigation,) = events(read_record(self.record), "navigation")
        url = navigation["url"]
        expect(re.fullmatch(r"http://127\.0\.0\.1:\d+/\?key=[0-9a-f]{48}", url), f"the engine URL {url!r}")
        expect_equal((navigation["cancelled"], navigation["status_written"]), (False, True),
                     "the start page: (cancelled, window-loaded record written)")
        loaded = json.loads((self.app / "engine" / "state" / "desktop-status.json").read_text(encoding="utf-8"))
        expect_equal((loaded["event"], loaded["origin"]), ("window-loaded", url.split("/?")[0]),
                     "window-loaded record")
        self.url = url
        return url

    def api(self, path, body=None):
        """A request to the engine with its key, as the page makes it; the JSON answer."""
        origin, key = self.url.split("/?key=")
        request = urllib.request.Request(f"{origin}{path}?key={key}", method="GET" if body is None else "POST",
                                         data=None if body is None else json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=20) as answer:
            return json.loads(answer.read())

    def price_of(self, name):
        (item,) = [item for item in self.api("/api/items")["rows"] if item["name"] == name]
        return item

    def set_price(self, name, price):
        item = self.price_of(name)
        self.api("/api/prices", {"prices": {str(item["id"]): price}})
        expect_equal(self.price_of(name)["price"], float(price), f"the price of {name} after the change")

    def close_window(self):
        window = wait_until(lambda: (self.run.windows() or [None])[0], 30, "the workspace window")
        self.session.close_window(window)


PRICED_ITEM = "Brine Pearl"


@case
def release_zip_runs_the_real_engine(session: Session, case_dir: Path):
    """The unpacked ZIP with its own node.exe: the page loads, closing the window stops the engine in
    order, a second start finds the saved workspace, and an engine that dies is reported."""
    app = extract_release(session, case_dir)
    with FakeRuntime(session, case_dir):
        # First start: a price change, then the close button.
        first = RealEngine(session, app, case_dir, "first")
        try:
            first.wait_loaded()
            expect(engine_processes(app), "no engine process found while the window is open")
            first.set_price(PRICED_ITEM, "31.25")
            first.close_window()
            expect_equal(first.run.wait_exit(), 0, "exit status after the close button")
        finally:
            first.run.kill()
        expect_equal(first.run.dialog_texts(), [], "dialogs shown")
        expect_equal(engine_processes(app), [], "engine processes left after the window closed")
        said = [text for _, text in engine_log(app)]
        expect(ENGINE_STOPPING in said and not any(ENGINE_SAVE_FAILED in text for text in said),
               f"the engine did not stop in order: {said}")
        expect(state_files(app), "the engine saved no workspace in engine/state")

        # Second start: the saved workspace; then the engine dies while the window is open.
        second = RealEngine(session, app, case_dir, "second")
        try:
            second.wait_loaded()
            expect_equal(second.price_of(PRICED_ITEM)["price"], 31.25, "the saved price on the second start")
            second.set_price(PRICED_ITEM, "27.50")
            saved = state_files(app)
            workspace_window = second.run.windows()
            engines = engine_processes(app)
            expect(engines, "no engine process found while the window is open")
            for pid in engines:
                os.kill(pid, signal.SIGKILL)
            second.run.expect_dialog(ENGINE_STOPPED_UNEXPECTEDLY)
            second.run.dismiss(other_windows=workspace_window)
            expect_equal(second.run.wait_exit(), 1, "exit status after the engine died")
        finally:
            second.run.kill()
        expect_equal(engine_processes(app), [], "engine processes left")
        expect(state_files(app) == saved, "the workspace files changed when the engine was killed")

        # Third start: the workspace left by the killed engine loads, with its last change.
        third = RealEngine(session, app, case_dir, "third")
        try:
            third.wait_loaded()
            expect_equal(third.price_of(PRICED_ITEM)["price"], 27.50, "the price saved before the engine died")
            third.close_window()
            expect_equal(third.run.wait_exit(), 0, "exit status after the close button")
        finally:
            third.run.kill()


@case
def release_zip_without_webview2(session: Session, case_dir: Path):
    """No WebView2 Runtime: the real engine starts, answers, and is stopped before the dialog."""
    app = extract_release(session, case_dir)
    run = AppRun(session, app, session.wine_env(), ())
    try:
        seen_at = run.expect_dialog(WINDOW_FAILURE, timeout=90)
        expect_equal(engine_processes(app), [], "engine processes left once the dialog is shown")
        said = engine_log(app)
        listening = [at for at, text in said if text.startswith("listening on http://127.0.0.1:")]
        stopping = [at for at, text in said if text == ENGINE_STOPPING]
        expect(len(listening) == 1 and len(stopping) == 1, f"the engine's log: {said}")
        # The log's times are the engine's clock, which is the host's; a little slack for rounding.
        expect(listening[0] <= stopping[0] <= seen_at + 0.5,
               f"listening at {listening[0]:.3f}, stopping at {stopping[0]:.3f}, dialog at {seen_at:.3f}")
        run.dismiss()
        expect_equal(run.wait_exit(), 1, "exit status")
    finally:
        run.kill()


# ----------------------------------------------------------------------------------- running

def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build" / "windows")
    parser.add_argument("--case", action="append", default=[], help="run only these cases (repeatable)")
    parser.add_argument("--repeat", type=int, default=1, metavar="N",
                        help="run each selected case N times in the one prefix (to chase a flaky case)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    options = parser.parse_args(argv)

    selected = [c for c in CASES if not options.case or c.__name__ in options.case]
    unknown = set(options.case) - {c.__name__ for c in CASES}
    if unknown:
        print(f"unknown cases: {sorted(unknown)}", file=sys.stderr)
        return 2

    session = Session(options.build_dir.resolve(), options.keep)
    passed = failed = 0
    started = time.monotonic()
    try:
        session.start()
    except (CaseFailure, OSError, subprocess.SubprocessError) as error:
        print(f"FAIL setup: {error}")
        session.stop()
        print(f"0 passed, {len(selected)} failed")
        return 1
    try:
        for function, round_number in ((f, r) for f in selected for r in range(1, options.repeat + 1)):
            name = function.__name__ if options.repeat == 1 else f"{function.__name__}-{round_number}"
            case_dir = session.work / name
            case_dir.mkdir()
            case_started = time.monotonic()
            try:
                note = function(session, case_dir)
            except CaseFailure as failure:
                failed += 1
                print(f"FAIL {name} ({time.monotonic() - case_started:.1f} s): {failure}", flush=True)
                print(failure_diagnostics(case_dir), flush=True)
            except Exception:  # a fault of the suite itself still counts against the case
                failed += 1
                print(f"FAIL {name}: {traceback.format_exc()}", flush=True)
                print(failure_diagnostics(case_dir), flush=True)
            else:
                passed += 1
                detail = f", {note}" if note else ""
                print(f"ok   {name} ({time.monotonic() - case_started:.1f} s{detail})", flush=True)
    finally:
        session.stop()
    print(f"# {time.monotonic() - started:.0f} s in all")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main(sys.argv[1:]))
