"""End-to-end harness for the Tessarine desktop shell.

Runs under Debian's /usr/bin/python3 (stdlib, python-xlib, pyatspi through
a11y_probe.py). Pieces:

* XSession     - private Xvfb + D-Bus session bus + accessibility bus, torn
                 down with everything started inside it.
* BrowserRecorder - a fake default web browser (GIO default handler for
                 http/https) that appends each URL it is given to a file.
* make_app_folder - a throw-away portable app folder holding a copy of the
                 shell binary and the fixture engine.
* ShellRun     - the shell as a subprocess, with its exit status, output and
                 windows, dialogs and the engine's record.
* EngineRecord - reader for the JSON lines the fixture engine appends.

Every wait goes through wait_until() against a monotonic deadline.
"""

from __future__ import annotations

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

E2E_DIR = Path(__file__).resolve().parent
REPO_ROOT = E2E_DIR.parent.parent
FIXTURE_ENGINE = E2E_DIR / "fixture_engine.cjs"
A11Y_PROBE = E2E_DIR / "a11y_probe.py"
SYSTEM_PYTHON = "/usr/bin/python3"
SYSTEM_NODE = "/usr/bin/node"
DEFAULT_APP_DIR = REPO_ROOT / "build" / "linux" / "app"
SHELL_NAME = "Tessarine"
WINDOW_MODULE_NAME = "tessarine-window.so"  # loaded by the shell from its own folder
SESSION_MARKER = "TESSARINE_E2E_SESSION"
RUN_MARKER = "TESSARINE_E2E_RUN"  # set by run_case.py for one case's processes
SCREEN_SIZE = (1920, 1200)


class HarnessError(AssertionError):
    """A prerequisite or harness step failed; reported as a test failure."""


# ----------------------------------------------------------------- polling

def wait_until(predicate, timeout, what, interval=0.05):
    """Poll predicate() until it returns a truthy value or timeout passes.

    Returns that value; raises HarnessError naming `what` on timeout.
    """
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except (OSError, ValueError) as err:  # transient: files half-written, processes gone
            last_error = err
        if time.monotonic() >= deadline:
            suffix = f" (last error: {last_error})" if last_error else ""
            raise HarnessError(f"timed out after {timeout:.1f}s waiting for {what}{suffix}")
        time.sleep(interval)


def stays_false(predicate, duration, interval=0.05):
    """True if predicate() stays falsy for the whole duration."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if predicate():
            return False
        time.sleep(interval)
    return not predicate()


# --------------------------------------------------------------- processes

def _read_proc(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as fh:
            return fh.read()
    except OSError:
        return None


def process_state(pid):
    """The one-letter state of pid from /proc, or None if it is gone."""
    raw = _read_proc(pid, "stat")
    if raw is None:
        return None
    # comm may contain spaces and parentheses; the state follows the last ')'.
    return raw[raw.rindex(b")") + 2:raw.rindex(b")") + 3].decode()


def parent_of(pid):
    """The parent pid of a running process, from /proc, or None if it is gone."""
    raw = _read_proc(pid, "stat")
    if raw is None:
        return None
    return int(raw[raw.rindex(b")") + 2:].split()[1])


NO_NAMESPACES = (sys.executable, str(Path(__file__).resolve().parent / "no_namespaces.py"))


def namespaces_allowed():
    """Whether this system lets a process make a PID namespace (itself, or inside a user namespace)."""
    for flags in (["-p"], ["-Urp"]):
        if subprocess.run(["unshare", *flags, "--fork", "true"], capture_output=True).returncode == 0:
            return True
    return False


def namespace_depth(pid):
    """How many PID namespaces a process is seen in (1: the system's own only)."""
    for line in (_read_proc(pid, "status") or b"").decode().splitlines():
        if line.startswith("NSpid:"):
            return len(line.split()) - 1
    return 0


def children_named(parent, name):
    """Running children of `parent` whose program file name is `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or parent_of(int(entry)) != parent or not process_alive(int(entry)):
            continue
        cmdline = _read_proc(int(entry), "cmdline") or b""
        if os.path.basename(cmdline.split(b"\0")[0]) == os.fsencode(name):
            found.append(int(entry))
    return found


def process_alive(pid):
    state = process_state(pid)
    return state is not None and state not in ("Z", "X")


def processes_referencing(text):
    """Live processes whose command line contains `text` (not zombies, not us)."""
    needle = os.fsencode(str(text))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if pid == os.getpid():
            continue
        cmdline = _read_proc(pid, "cmdline")
        if not cmdline or needle not in cmdline:
            continue
        if not process_alive(pid):
            continue
        found.append((pid, cmdline.replace(b"\0", b" ").decode(errors="replace").strip()))
    return found


def processes_with_env(name, value):
    """Live processes whose environment holds name=value."""
    needle = os.fsencode(f"{name}={value}")
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        environ = _read_proc(entry, "environ")
        if environ and needle in environ.split(b"\0") and process_alive(int(entry)):
            found.append(int(entry))
    return found


def kill_pids(pids, sig=signal.SIGKILL):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def stop_process_group(proc, grace=3.0):
    """SIGTERM the process group of proc (started with start_new_session),
    SIGKILL it after `grace` seconds, and reap proc."""
    if proc is None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=wait)
            break
        except subprocess.TimeoutExpired:
            continue
    # Reap even when only the leader went: the rest of the group is swept by
    # the session marker.


def _read_line_from_fd(fd, timeout, what):
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise HarnessError(f"timed out waiting for {what}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            raise HarnessError(f"{what}: pipe closed before a line arrived (got {data!r})")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


# ---------------------------------------------------------------- X session

class XSession:
    """Xvfb, a private session bus and the accessibility bus.

    All processes started here (and, through the inherited environment,
    everything the tests start with env()) carry a marker variable, so stop()
    can find and end strays by pid even after they left their process group.
    """

    def __init__(self, workdir=None, screen=SCREEN_SIZE):
        self._own_workdir = workdir is None
        self.workdir = Path(workdir or tempfile.mkdtemp(prefix="tessarine-x-"))
        self.screen = screen
        self.marker = f"{os.getpid()}-{time.monotonic_ns()}"
        self.display = None
        self.bus_address = None
        self.a11y_address = None
        self._procs = []
        self.logs = self.workdir / "session-logs"
        # Sockets live here; a short path keeps them under the 108-byte limit
        # of unix socket names whatever the work folder is.
        self.runtime = Path(tempfile.mkdtemp(prefix="tsr-", dir="/tmp"))
        os.chmod(self.runtime, 0o700)

    # -- environment handed to everything run inside the session
    def env(self, extra=None):
        runtime = self.runtime
        home = self.workdir / "home"
        base = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(home),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local" / "share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            SESSION_MARKER: self.marker,
        }
        if os.environ.get(RUN_MARKER):
            base[RUN_MARKER] = os.environ[RUN_MARKER]
        if self.display:
            base["DISPLAY"] = self.display
        if self.bus_address:
            base["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if extra:
            base.update(extra)
        return base

    def _spawn(self, name, argv, pass_fds=(), env=None):
        self.logs.mkdir(parents=True, exist_ok=True)
        log = open(self.logs / f"{name}.log", "ab")
        try:
            proc = subprocess.Popen(
                argv, env=env or self.env(), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, pass_fds=pass_fds, start_new_session=True,
                cwd=self.workdir)
        finally:
            log.close()
        self._procs.append((name, proc))
        return proc

    def start(self):
        for sub in ("home/.config", "home/.local/share", "home/.cache"):
            (self.workdir / sub).mkdir(parents=True, exist_ok=True)
        try:
            self._start_bus()
            self._start_x()
            self._start_a11y()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_bus(self):
        read_fd, write_fd = os.pipe()
        try:
            self._spawn("dbus-session", [
                "dbus-daemon", "--session", "--nofork", "--nopidfile",
                f"--address=unix:path={self.runtime / 'bus'}",
                f"--print-address={write_fd}"], pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            self.bus_address = _read_line_from_fd(read_fd, 10, "the session bus address")
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        try:
            width, height = self.screen
            proc = self._spawn("xvfb", [
                "Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
                "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = None
            number = _read_line_from_fd(read_fd, 15, "Xvfb's display number")
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)
        if proc.poll() is not None:
            raise HarnessError(f"Xvfb exited with {proc.returncode}")
        self.display = f":{number}"

    def _start_a11y(self):
        launcher = next((p for p in ("/usr/libexec/at-spi-bus-launcher",
                                     "/usr/lib/at-spi2-core/at-spi-bus-launcher")
                         if os.access(p, os.X_OK)), None)
        if launcher is None:
            raise HarnessError("at-spi-bus-launcher not found (install at-spi2-core)")
        self._spawn("at-spi-bus-launcher", [launcher, "--launch-immediately"])

        def a11y_address():
            out = subprocess.run(
                ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                env=self.env(), capture_output=True, timeout=5, text=True)
            return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else None

        self.a11y_address = wait_until(a11y_address, 15, "the accessibility bus")

    def stop(self):
        for _name, proc in reversed(self._procs):
            stop_process_group(proc)
        self._procs.clear()
        # Everything else that inherited our marker: activated services,
        # shells and engines a failed test left behind.
        for _ in range(3):
            strays = processes_with_env(SESSION_MARKER, self.marker)
            if not strays:
                break
            kill_pids(strays)
            time.sleep(0.2)
        shutil.rmtree(self.runtime, ignore_errors=True)
        if self._own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- helpers bound to this display
    def x(self):
        return XDisplay(self.display)

    def screenshot(self, path):
        """Save the whole screen as PNG (for failure diagnostics)."""
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       env=self.env(), capture_output=True, timeout=20)
        return Path(path)

    def xdotool(self, *args, timeout=10):
        out = subprocess.run(["xdotool", *map(str, args)], env=self.env(),
                             capture_output=True, text=True, timeout=timeout)
        if out.returncode != 0:
            raise HarnessError(f"xdotool {' '.join(map(str, args))} failed: {out.stderr.strip()}")
        return out.stdout

    def click(self, window_id, x, y):
        """Move the pointer to (x, y) inside window_id and click button 1."""
        self.xdotool("mousemove", "--window", window_id, x, y)
        self.xdotool("click", "1")

    # -- accessibility (through a separate process, so a hung call is killed
    #    by its timeout instead of hanging the test)
    def a11y(self, *args, timeout=15):
        try:
            out = subprocess.run([SYSTEM_PYTHON, str(A11Y_PROBE), *map(str, args)],
                                 env=self.env(), capture_output=True, text=True,
                                 timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"accessibility probe {args} did not answer in {timeout}s")
        if out.returncode != 0:
            raise HarnessError(f"accessibility probe {args} failed: {out.stderr.strip()}")
        return json.loads(out.stdout)

    def dialogs(self, pid):
        """Showing dialogs/alerts of application pid: [{title, text, buttons}]."""
        return self.a11y("dialogs", pid)

    def wait_dialog_details(self, pid, timeout=30, proc=None):
        """Wait for a showing dialog of process pid.

        Returns {"title", "text", "labels", "buttons", "role", "window"}:
        the text and buttons come from the accessibility tree; the title and
        "window" (see XDisplay.windows) from the dialog's X window, because
        GTK names a message dialog's accessible after its message type
        ("Error"), not after its window title. With proc given, fails early
        when that process exits first.
        """
        def found():
            if proc is not None and proc.poll() is not None:
                raise HarnessError(f"process exited with {proc.returncode} before showing a dialog")
            dialogs = self.dialogs(pid)
            if not dialogs:
                return None
            windows = [w for w in self.x().mapped_windows(pid)
                       if "_NET_WM_WINDOW_TYPE_DIALOG" in w["types"]]
            if not windows:
                return None
            return dict(dialogs[0], title=windows[0]["title"], window=windows[0])

        return wait_until(found, timeout, f"a dialog of pid {pid}", interval=0.2)

    def wait_dialog(self, pid, timeout=30, proc=None):
        """Wait for a dialog of process pid; return (title, text)."""
        dialog = self.wait_dialog_details(pid, timeout, proc)
        return dialog["title"], dialog["text"]

    def dismiss_dialog(self, pid, button="OK"):
        """Press `button` in the showing dialog of pid through its accessible action."""
        result = self.a11y("press", pid, button)
        if not result.get("pressed"):
            raise HarnessError(f"no button {button!r} to press in a dialog of pid {pid}: {result}")


# -------------------------------------------------------------------- X11

class XDisplay:
    """Thin python-xlib helpers, each call on a fresh connection."""

    def __init__(self, display):
        self.display_name = display

    def _open(self):
        from Xlib import display as xdisplay
        return xdisplay.Display(self.display_name)

    @staticmethod
    def _prop(d, win, name, kind):
        from Xlib import X
        atom = d.intern_atom(name)
        prop = win.get_full_property(atom, X.AnyPropertyType)
        if prop is None:
            return None
        if kind == "str":
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        if kind == "atoms":
            return [d.get_atom_name(a) for a in prop.value]
        return list(prop.value)

    def windows(self, pid=None):
        """Top-level windows (children of the root) with their properties.

        Filters by _NET_WM_PID when pid is given. Only windows with a
        WM_CLASS are listed, which leaves out toolkit helper windows.
        """
        from Xlib import X
        from Xlib.error import BadWindow, BadDrawable
        d = self._open()
        try:
            result = []
            for win in d.screen().root.query_tree().children:
                try:
                    wm_class = win.get_wm_class()
                    if wm_class is None:
                        continue
                    wpid = self._prop(d, win, "_NET_WM_PID", "cards")
                    wpid = wpid[0] if wpid else None
                    if pid is not None and wpid != pid:
                        continue
                    attrs = win.get_attributes()
                    geom = win.get_geometry()
                    hints = win.get_wm_normal_hints()
                    transient = win.get_wm_transient_for()
                    title = self._prop(d, win, "_NET_WM_NAME", "str")
                    result.append({
                        "id": win.id,
                        "pid": wpid,
                        "wm_class": list(wm_class),
                        "title": title,
                        "wm_name": win.get_wm_name(),
                        "mapped": attrs.map_state == X.IsViewable,
                        "width": geom.width,
                        "height": geom.height,
                        "x": geom.x,
                        "y": geom.y,
                        "min_size": ((hints.min_width, hints.min_height)
                                     if hints and hints.flags & 16 else None),  # PMinSize
                        "types": self._prop(d, win, "_NET_WM_WINDOW_TYPE", "atoms") or [],
                        "transient_for": transient.id if transient else None,
                        "protocols": [d.get_atom_name(a) for a in (win.get_wm_protocols() or [])],
                    })
                except (BadWindow, BadDrawable):
                    continue  # went away while we looked
            return result
        finally:
            d.close()

    def icon_sizes(self, window_id):
        """The (width, height) of each image in a window's _NET_WM_ICON, in order."""
        from Xlib.error import BadWindow
        d = self._open()
        try:
            try:
                values = self._prop(d, d.create_resource_object("window", window_id), "_NET_WM_ICON", "cards")
            except BadWindow:
                return None
            sizes, at = [], 0
            while values and at + 2 <= len(values):
                width, height = values[at], values[at + 1]
                sizes.append((width, height))
                at += 2 + width * height
            return sizes
        finally:
            d.close()

    def mapped_windows(self, pid, title=None):
        return [w for w in self.windows(pid)
                if w["mapped"] and (title is None or w["title"] == title)]

    def wait_window(self, pid, title=None, timeout=30, proc=None, normal_only=True):
        """Wait for a mapped top-level window of pid (optionally with title)."""
        def found():
            if proc is not None and proc.poll() is not None:
                raise HarnessError(f"process exited with {proc.returncode} before mapping a window")
            wins = self.mapped_windows(pid, title)
            if normal_only:
                wins = [w for w in wins if "_NET_WM_WINDOW_TYPE_DIALOG" not in w["types"]]
            return wins[0] if wins else None
        return wait_until(found, timeout, f"a window of pid {pid} titled {title!r}", interval=0.1)

    def window(self, window_id):
        for w in self.windows():
            if w["id"] == window_id:
                return w
        return None

    def close_window(self, window_id):
        """Ask the window to close the way a window manager does: a
        WM_PROTOCOLS/WM_DELETE_WINDOW client message sent to the window."""
        from Xlib import X, protocol
        d = self._open()
        try:
            win = d.create_resource_object("window", window_id)
            wm_protocols = d.intern_atom("WM_PROTOCOLS")
            wm_delete = d.intern_atom("WM_DELETE_WINDOW")
            if wm_delete not in (win.get_wm_protocols() or []):
                raise HarnessError(f"window {window_id:#x} does not take WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(
                window=win, client_type=wm_protocols,
                data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            win.send_event(event, event_mask=X.NoEventMask)
            d.flush()
            d.sync()
        finally:
            d.close()


# ---------------------------------------------------------- browser recorder

class BrowserRecorder:
    """Makes a recording script the default handler for http and https URLs
    in an XDG config/data home. A program launched with env() that asks GIO
    to open a web URL appends it to self.log instead of opening a browser."""

    DESKTOP_ID = "tessarine-e2e-recorder.desktop"

    def __init__(self, root):
        self.root = Path(root)
        self.config_home = self.root / "config"
        self.data_home = self.root / "data"
        self.log = self.root / "browser-urls.txt"
        self.environment_log = self.root / "browser-webkit-variables.txt"
        apps = self.data_home / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        self.config_home.mkdir(parents=True, exist_ok=True)
        script = self.root / "record-url"
        # Each URL is written as one JSON string per line, so spaces, quotes
        # and newlines survive.
        script.write_text(
            "#!/usr/bin/python3\n"
            "import json, os, sys\n"
            f"with open({str(self.environment_log)!r}, 'a') as fh:\n"
            "    fh.write(json.dumps({k: v for k, v in os.environ.items() if k.startswith('WEBKIT_')}) + '\\n')\n"
            f"with open({str(self.log)!r}, 'a') as fh:\n"
            "    for arg in sys.argv[1:]:\n"
            "        fh.write(json.dumps(arg) + '\\n')\n")
        script.chmod(0o755)
        (apps / self.DESKTOP_ID).write_text(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=E2E URL recorder\n"
            f"Exec={script} %u\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        mimeapps = ("[Default Applications]\n"
                    f"x-scheme-handler/http={self.DESKTOP_ID}\n"
                    f"x-scheme-handler/https={self.DESKTOP_ID}\n")
        (self.config_home / "mimeapps.list").write_text(mimeapps)
        (apps / "mimeapps.list").write_text(mimeapps)

    def env(self):
        return {"XDG_CONFIG_HOME": str(self.config_home), "XDG_DATA_HOME": str(self.data_home)}

    @staticmethod
    def json_lines(path):
        try:
            text = path.read_text()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def urls(self):
        return self.json_lines(self.log)

    def webkit_variables(self):
        """WebKit's variables in the environment of each launch, in order."""
        return self.json_lines(self.environment_log)

    def wait_urls(self, count=1, timeout=15):
        """Wait until at least `count` URLs were recorded; return them all."""
        return wait_until(lambda: (self.urls() if len(self.urls()) >= count else None),
                          timeout, f"{count} URL(s) handed to the browser")


# ------------------------------------------------------------- engine record

class EngineRecord:
    def __init__(self, path):
        self.path = Path(path)

    def entries(self, type_=None, **match):
        try:
            text = self.path.read_text()
        except FileNotFoundError:
            return []
        result = []
        for line in text.splitlines():
            try:
                entry = json.loads(line)
            except ValueError:
                continue  # a line being appended right now
            if type_ is not None and entry.get("type") != type_:
                continue
            if all(entry.get(k) == v for k, v in match.items()):
                result.append(entry)
        return result

    def wait_for(self, type_, timeout=15, **match):
        """Wait for the first entry of type_ matching the given fields."""
        def found():
            hits = self.entries(type_, **match)
            return hits[0] if hits else None
        return wait_until(found, timeout, f"engine record {type_} {match or ''}".strip())

    def engine_pids(self):
        return [e["pid"] for e in self.entries("start")]

    def requests(self, server="main"):
        return [e for e in self.entries("request") if e.get("server") == server]

    def stdin_lines(self):
        return [e["line"] for e in self.entries("stdin")]

    def origin(self):
        ready = self.entries("ready")
        return ready[0]["origin"] if ready else None

    def key(self):
        ready = self.entries("ready")
        return ready[0]["key"] if ready else None


def http_get(url, headers=None, timeout=5):
    """GET a loopback URL without proxies; returns (status, headers, body)."""
    req = urllib.request.Request(url, headers=headers or {})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(req, timeout=timeout) as resp:
            return resp.status, resp.headers, resp.read()
    except urllib.error.HTTPError as err:
        return err.code, err.headers, err.read()


def fetch_from_engine(record, path, timeout=5):
    """GET path from the fixture engine with its key; returns (status, headers, body)."""
    origin, key = record.origin(), record.key()
    if not origin:
        raise HarnessError("the engine has not reported its origin")
    sep = "&" if "?" in path else "?"
    return http_get(f"{origin}{path}{sep}key={key}", timeout=timeout)


# -------------------------------------------------------------- app folder

def shell_binary(app_dir=None):
    """Path of the built shell; fails (not skips) when it is missing."""
    app_dir = Path(app_dir or os.environ.get("TESSARINE_APP_DIR") or DEFAULT_APP_DIR)
    binary = app_dir / SHELL_NAME
    if not (binary.is_file() and os.access(binary, os.X_OK)):
        raise HarnessError(f"shell binary not found or not executable: {binary} "
                           f"(build with cmake --preset linux && cmake --build --preset linux)")
    return binary


def make_app_folder(tmp, engine_script=FIXTURE_ENGINE, binary=None, node=SYSTEM_NODE,
                    with_shell=True):
    """Lay out a portable app folder under tmp and return its path.

    The binary and its window module are copied, not linked: the shell finds
    its folder through /proc/self/exe, which resolves links to the original
    location.
    with_shell=False lays out only the engine part.
    """
    app = Path(tmp) / "app"
    (app / "engine" / "runtime").mkdir(parents=True)
    if with_shell:
        binary = Path(binary) if binary else shell_binary()
        shutil.copy2(binary, app / SHELL_NAME)
        if (binary.parent / WINDOW_MODULE_NAME).is_file():  # not beside a stand-in program
            shutil.copy2(binary.parent / WINDOW_MODULE_NAME, app / WINDOW_MODULE_NAME)
    os.symlink(node, app / "engine" / "runtime" / "node")
    if engine_script is not None:
        shutil.copy2(engine_script, app / "engine" / "desktop.cjs")
    return app


def click_gesture(session, window, record, count=1, timeout=20):
    """Click the full-window target of the page's count-th "gesture:" step
    (see fixture_engine.cjs) in the middle of window, the way a user would.

    Waits for the page to arm the target, then clicks until the page records
    the click: the first click can land before WebKit has laid the target
    out. The target removes itself once clicked, so a repeated click only
    hits the empty page underneath.
    """
    def armed():
        return len(record.entries("page-event", name="gesture-armed")) >= count

    def clicked():
        return len(record.entries("page-event", name="gesture-clicked")) >= count

    wait_until(armed, timeout, f"gesture target #{count} to be armed")
    deadline = time.monotonic() + timeout
    while True:
        session.click(window["id"], window["width"] // 2, window["height"] // 2)
        try:
            wait_until(clicked, min(2.0, max(deadline - time.monotonic(), 0.1)),
                       f"the page to see click #{count}")
            return
        except HarnessError:
            if time.monotonic() >= deadline:
                raise


class EngineProcess:
    """The engine of an app folder started the way the shell starts it
    (same argv and working folder, pipes on stdin and stdout), for checking
    the fixture engine on its own."""

    def __init__(self, app_dir, env):
        self.app_dir = Path(app_dir)
        engine = self.app_dir / "engine"
        self.stderr_path = self.app_dir.parent / "engine-stderr.txt"
        with open(self.stderr_path, "ab") as err:
            self.proc = subprocess.Popen(
                [str(engine / "runtime" / "node"), str(engine / "desktop.cjs"), str(engine)],
                cwd=engine, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=err, start_new_session=True)
        self._buffer = b""

    @property
    def pid(self):
        return self.proc.pid

    def read_line(self, timeout=10):
        """Next stdout line (without newline); None when stdout ended first."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise HarnessError(f"no line from the engine within {timeout}s (have {self._buffer!r})")
            ready, _, _ = select.select([fd], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                return None
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.decode()

    def stdout_silent_for(self, duration):
        """True if nothing arrives on stdout (and it stays open) for duration."""
        ready, _, _ = select.select([self.proc.stdout.fileno()], [], [], duration)
        return not ready and not self._buffer

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def close_stdin(self):
        self.proc.stdin.close()

    def wait(self, timeout=10):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the engine (pid {self.pid}) did not exit within {timeout}s")

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


def lock_is_free(app_dir):
    """True if nobody holds the flock on the app folder's lock file (it is
    taken and released again at once)."""
    import fcntl
    fd = os.open(Path(app_dir) / ".valmo.lock", os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


class LockHolder:
    """Another process holding the app folder's flock, as a second copy of
    the shell would."""

    def __init__(self, app_dir):
        path = Path(app_dir) / ".valmo.lock"
        self.proc = subprocess.Popen(
            [SYSTEM_PYTHON, "-c",
             "import fcntl, os, sys\n"
             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n", str(path)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if _read_line_from_fd(self.proc.stdout.fileno(), 10, "the lock holder") != "held":
            raise HarnessError("the lock holder did not take the lock")

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)


# ------------------------------------------------------------------- shell

def _text_or_empty(path):
    try:
        return Path(path).read_text(errors="replace")
    except OSError:  # missing, or a folder a case put in its place
        return ""


class ShellRun:
    """One run of the shell binary inside an XSession."""

    def __init__(self, session, app_dir, args=(), env=None, record=None, recorder=None, wrapper=()):
        self.session = session
        self.app_dir = Path(app_dir)
        self.args = list(args)
        # A program that runs the shell in place (it must exec it, keeping the pid), e.g. unshare.
        self.wrapper = list(wrapper)
        self.record_path = Path(record) if record else self.app_dir.parent / "engine-record.jsonl"
        self.record = EngineRecord(self.record_path)
        extra = {"FIXTURE_RECORD": str(self.record_path)}
        if recorder is not None:
            extra.update(recorder.env())
        extra.update(env or {})
        self.env = session.env(extra)
        for name in [k for k, v in self.env.items() if v is None]:
            del self.env[name]
        self.stdout_path = self.app_dir.parent / "shell-stdout.txt"
        self.stderr_path = self.app_dir.parent / "shell-stderr.txt"
        self.proc = None

    def start(self, executable=None):
        exe = str(executable or self.app_dir / SHELL_NAME)
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.proc = subprocess.Popen([*self.wrapper, exe, *self.args], env=self.env, cwd=self.app_dir.parent,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the shell (pid {self.pid}) did not exit within {timeout}s")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stderr(self):
        return _text_or_empty(self.stderr_path)

    def desktop_log(self):
        return _text_or_empty(self.app_dir / "engine" / "state" / "desktop.log")

    def status_file(self):
        path = self.app_dir / "engine" / "state" / "desktop-status.json"
        return json.loads(path.read_text()) if path.exists() else None

    # -- windows and dialogs
    def wait_window(self, timeout=40):
        return self.session.x().wait_window(self.pid, SHELL_NAME, timeout, proc=self.proc)

    def windows(self):
        return self.session.x().mapped_windows(self.pid)

    def close_window(self, timeout=40):
        win = self.wait_window(timeout)
        self.session.x().close_window(win["id"])
        return win

    def wait_dialog(self, timeout=40):
        return self.session.wait_dialog(self.pid, timeout, proc=self.proc)

    def click_gesture(self, count=1, timeout=20):
        click_gesture(self.session, self.wait_window(), self.record, count, timeout)

    def wait_dialog_details(self, timeout=40):
        return self.session.wait_dialog_details(self.pid, timeout, proc=self.proc)

    def dismiss_dialog(self):
        self.session.dismiss_dialog(self.pid)

    # -- processes
    def survivors(self):
        return processes_referencing(self.app_dir)

    def wait_no_survivors(self, timeout=10):
        wait_until(lambda: not self.survivors(), timeout,
                   f"no process left running from {self.app_dir}")

    def engine_alive(self):
        return [pid for pid in self.record.engine_pids() if process_alive(pid)]

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
        kill_pids([pid for pid, _ in self.survivors()])

    def diagnostics(self):
        parts = [f"shell args: {self.args}",
                 f"exit status: {self.proc.poll() if self.proc else None}",
                 f"stderr:\n{self.stderr()}",
                 f"desktop.log:\n{self.desktop_log()}"]
        parts.append(f"engine record:\n{_text_or_empty(self.record_path)}")
        return "\n".join(parts)


# ------------------------------------------------------------- test cases

import unittest  # noqa: E402  (kept next to the base classes that need it)

WORKDIR_ENV = "TESSARINE_E2E_WORKDIR"


def timeout(seconds):
    """Per-case time limit, read by run_case.py (CTest TIMEOUT and watchdog)."""
    def mark(func):
        func.e2e_timeout = seconds
        return func
    return mark


def case_workdir():
    """The working folder run_case.py made for this case (kept on failure)."""
    path = os.environ.get(WORKDIR_ENV)
    if path:
        Path(path).mkdir(parents=True, exist_ok=True)
        return Path(path)
    return Path(tempfile.mkdtemp(prefix="tessarine-e2e-"))


class SessionTestCase(unittest.TestCase):
    """A case with its own X session and browser recorder.

    Each case gets a fresh folder under case_workdir(); at the end a
    screenshot and the diagnostics of every shell run are written there,
    which run_case.py prints when the case fails.
    """

    def setUp(self):
        self.workdir = Path(tempfile.mkdtemp(prefix=self._testMethodName + "-", dir=case_workdir()))
        self.session = XSession(self.workdir / "session").start()
        self.addCleanup(self.session.stop)
        self.recorder = BrowserRecorder(self.workdir / "browser")
        self.runs = []
        self.addCleanup(self._finish)

    def _finish(self):
        # Screenshot first, while whatever the case left on screen is there.
        try:
            self.session.screenshot(self.workdir / "screen.png")
        except (OSError, subprocess.SubprocessError):
            pass
        with open(self.workdir / "diagnostics.txt", "w") as fh:
            for index, run in enumerate(self.runs):
                fh.write(f"===== shell run {index} =====\n{run.diagnostics()}\n")
        for run in self.runs:
            run.kill()

    def new_folder(self, name):
        path = self.workdir / name
        path.mkdir(parents=True)
        return path


class ShellTestCase(SessionTestCase):
    """Cases that run the built shell against the fixture engine."""

    def setUp(self):
        built = shell_binary()  # fails the case when the build is missing
        super().setUp()
        # One snapshot per case, so that a rebuild during the case cannot
        # hand later runs a half-written binary.
        self.binary = self.workdir / SHELL_NAME
        shutil.copy2(built, self.binary)
        shutil.copy2(built.parent / WINDOW_MODULE_NAME, self.workdir / WINDOW_MODULE_NAME)
        if not os.access(self.binary, os.X_OK):
            raise HarnessError(f"{built} is not executable (a build still linking it?)")
        self._app_count = 0

    def app_folder(self, engine_script=FIXTURE_ENGINE):
        self._app_count += 1
        return make_app_folder(self.new_folder(f"run{self._app_count}"), engine_script, self.binary)

    def start_shell(self, app=None, mode="ready", args=(), env=None, wrapper=(), **fixture):
        """Start the shell on a (new) app folder; fixture keywords become
        FIXTURE_<NAME> variables (delay_ms=500 -> FIXTURE_DELAY_MS=500); `wrapper`
        runs before it (NO_NAMESPACES: a system that allows no PID or user namespace)."""
        app = app or self.app_folder()
        extra = {"FIXTURE_MODE": mode}
        extra.update({f"FIXTURE_{k.upper()}": str(v) for k, v in fixture.items()})
        extra.update(env or {})
        run = ShellRun(self.session, app, args=args, env=extra, recorder=self.recorder, wrapper=wrapper)
        self.runs.append(run)
        return run.start()


def main(argv):
    """`harness.py session` starts a session and prints its environment, for
    poking at things by hand; Ctrl-C ends it."""
    if argv[1:] != ["session"]:
        print(__doc__)
        return 2
    with XSession() as session:
        for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", SESSION_MARKER):
            print(f"export {k}='{session.env()[k]}'")
        try:
            signal.pause()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
