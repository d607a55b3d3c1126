"""GTK 3 stand-in used by the harness self-test (Debian /usr/bin/python3).

  gtk_standin.py dialog <title> <text>   parentless error MessageDialog with one
                                         OK button; exits 0 after it is answered
  gtk_standin.py window <title>          1440x960 window, minimum 1000x700;
                                         exits 0 when asked to close
  gtk_standin.py open-uri <uri>          hands uri to GIO's default handler
                                         and exits (0 on success, 1 on error)

Each mode prints "ready" on stdout once its window is shown.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def say(text):
    print(text, flush=True)


def run_dialog(title, text):
    dialog = Gtk.MessageDialog(transient_for=None, modal=True, message_type=Gtk.MessageType.ERROR,
                               buttons=Gtk.ButtonsType.OK, text=text)
    dialog.set_title(title)
    dialog.connect("map-event", lambda *_: say("ready"))
    dialog.run()
    dialog.destroy()
    return 0


def run_window(title):
    win = Gtk.Window(title=title)
    win.set_default_size(1440, 960)
    geometry = Gdk.Geometry()
    geometry.min_width, geometry.min_height = 1000, 700
    win.set_geometry_hints(None, geometry, Gdk.WindowHints.MIN_SIZE)
    win.add(Gtk.Label(label="stand-in window"))
    win.connect("delete-event", lambda *_: (say("delete-event"), Gtk.main_quit(), False)[-1])
    win.connect("map-event", lambda *_: say("ready"))
    win.show_all()
    Gtk.main()
    return 0


def run_open_uri(uri):
    try:
        Gio.AppInfo.launch_default_for_uri(uri, None)
    except GLib.Error as err:
        print(err.message, file=sys.stderr)
        return 1
    return 0


def main(argv):
    if argv[1:2] == ["dialog"] and len(argv) == 4:
        return run_dialog(argv[2], argv[3])
    if argv[1:2] == ["window"] and len(argv) == 3:
        return run_window(argv[2])
    if argv[1:2] == ["open-uri"] and len(argv) == 3:
        return run_open_uri(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
