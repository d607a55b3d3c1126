"""Reads dialogs through the accessibility bus. Run by harness.XSession.a11y
in a child process (Debian /usr/bin/python3 with pyatspi), printing JSON.

  a11y_probe.py dialogs <pid>          showing dialogs/alerts of application pid
  a11y_probe.py press <pid> <button>   do the "click" action of that button in
                                       the first showing dialog of pid
  a11y_probe.py tree <pid>             the whole tree of pid, for debugging
"""

import json
import sys

import pyatspi

DIALOG_ROLES = {pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG}
MAX_DEPTH = 25


def applications(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(index)
            if app is not None and app.get_process_id() == pid:
                yield app
        except Exception:  # an application that left while we looked
            continue


def showing(acc):
    states = acc.getState()
    return states.contains(pyatspi.STATE_SHOWING) or states.contains(pyatspi.STATE_VISIBLE)


def text_of(acc):
    try:
        text = acc.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return acc.name or ""


def walk(acc, depth=0, inside_button=False):
    """Yield (accessible, inside_button) for acc's subtree."""
    if acc is None or depth > MAX_DEPTH:
        return
    yield acc, inside_button
    is_button = acc.getRole() == pyatspi.ROLE_PUSH_BUTTON
    for index in range(acc.childCount):
        yield from walk(acc.getChildAtIndex(index), depth + 1, inside_button or is_button)


def dialogs(pid):
    found = []
    for app in applications(pid):
        for index in range(app.childCount):
            top = app.getChildAtIndex(index)
            if top is None or top.getRole() not in DIALOG_ROLES or not showing(top):
                continue
            labels, buttons = [], []
            for acc, in_button in walk(top):
                role = acc.getRole()
                if role == pyatspi.ROLE_PUSH_BUTTON and showing(acc):
                    buttons.append((acc.name, acc))
                elif role == pyatspi.ROLE_LABEL and not in_button and showing(acc):
                    value = text_of(acc)
                    if value:
                        labels.append(value)
            found.append({
                "title": top.name,
                "role": top.getRoleName(),
                "text": "\n".join(labels),
                "labels": labels,
                "buttons": [name for name, _ in buttons],
                "_buttons": buttons,
            })
    return found


def press(pid, button_name):
    for dialog in dialogs(pid):
        for name, acc in dialog["_buttons"]:
            if name.replace("_", "") != button_name:
                continue
            action = acc.queryAction()
            for i in range(action.nActions):
                if action.getName(i) in ("click", "press", "activate"):
                    action.doAction(i)
                    return {"pressed": True, "button": name, "dialog": dialog["title"]}
    return {"pressed": False}


def tree(pid):
    out = []
    for app in applications(pid):
        for acc, _ in walk(app):
            out.append({"role": acc.getRoleName(), "name": acc.name, "showing": showing(acc)})
    return out


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    command, pid = argv[1], int(argv[2])
    if command == "dialogs":
        result = [{k: v for k, v in d.items() if not k.startswith("_")} for d in dialogs(pid)]
    elif command == "press" and len(argv) == 4:
        result = press(pid, argv[3])
    elif command == "tree":
        result = tree(pid)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    json.dump(result, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
