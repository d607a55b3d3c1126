#!/usr/bin/python3
"""Closes a top-level X window as a user's click on its close button does: a WM_DELETE_WINDOW
client message (there is no window manager under Xvfb to send it for us).

Usage: close_window.py PID   -- the window whose _NET_WM_PID is PID
"""
import sys

from Xlib import X, display, protocol


def windows_of(dpy, pid):
    pid_atom = dpy.intern_atom("_NET_WM_PID")
    pending = [dpy.screen().root]
    while pending:
        window = pending.pop()
        prop = window.get_full_property(pid_atom, X.AnyPropertyType)
        if prop is not None and prop.value and int(prop.value[0]) == pid:
            yield window
        pending.extend(window.query_tree().children)


def main():
    pid = int(sys.argv[1])
    dpy = display.Display()
    protocols = dpy.intern_atom("WM_PROTOCOLS")
    delete = dpy.intern_atom("WM_DELETE_WINDOW")
    sent = 0
    for window in windows_of(dpy, pid):
        if delete not in (window.get_wm_protocols() or []):
            continue
        event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        sent += 1
    dpy.flush()
    if sent == 0:
        print(f"no window of process {pid} accepts WM_DELETE_WINDOW", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
