"""Listens on the accessibility bus, as a screen reader does, to what one application says.
Run by test_speech.py in a child process (Debian /usr/bin/python3 with pyatspi):

  live_events.py <pid> <stop-file>

Until stop-file exists, prints one JSON line per event of pid (or a process below it) that a screen reader speaks from:
text inserted in an object, children added, an announcement, and the focus arriving somewhere.
Each line carries the event's type, the source's role, its live-region attributes as the bridge
gives them (live, container-live, ...) and the text the event brings (or the source's text).
"""

import json
import os
import sys

import pyatspi
from gi.repository import GLib

EVENTS = ("object:text-changed:insert", "object:children-changed:add", "object:announcement",
          "object:state-changed:focused")


def text_of(acc):
    try:
        raw = acc.queryText().getText(0, -1)
    except Exception:
        raw = acc.name or ""
    return " ".join(raw.replace("\ufffc", " ").split())


def descends_from(pid, root):
    """Whether pid is root or one of its descendants (the web view draws the page, and speaks for
    it, from a process of its own below the shell)."""
    seen = 0
    while pid > 1 and seen < 64:
        if pid == root:
            return True
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            return False
        seen += 1
    return False


def main(argv):
    pid, stop_file = int(argv[1]), argv[2]

    def heard(event):
        try:
            source = event.source
            if source is None or not descends_from(source.get_process_id(), pid):
                return
            if event.type.startswith("object:state-changed:focused") and not event.detail1:
                return
            attributes = dict(a.split(":", 1) for a in source.getAttributes() if ":" in a)
            # What the event brings: the text inserted, or the object added; a focus event
            # brings nothing of its own (the screen reader reads what took the focus).
            said = ""
            if event.type.startswith("object:text-changed") and isinstance(event.any_data, str):
                said = event.any_data
            elif isinstance(event.any_data, pyatspi.Accessible):
                said = text_of(event.any_data)
            record = {
                "type": event.type,
                "role": source.getRoleName(),
                "live": {k: v for k, v in attributes.items() if "live" in k or "atomic" in k or "relevant" in k},
                "id": attributes.get("id"),
                "text": said or text_of(source),
            }
            print(json.dumps(record), flush=True)
        except Exception as err:  # an object gone while we looked
            print(json.dumps({"type": "error", "error": str(err)}), flush=True)

    for name in EVENTS:
        pyatspi.Registry.registerEventListener(heard, name)

    def stop_when_asked():
        if os.path.exists(stop_file):
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(100, stop_when_asked)
    print(json.dumps({"type": "listening"}), flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
