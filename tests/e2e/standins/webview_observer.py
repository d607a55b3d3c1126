"""WebKitGTK 4.1 observer used by the harness self-test to prove the fixture
engine's pages in the same web engine the shell embeds.

  webview_observer.py <url> <events.jsonl> <download-dir>

It is no model of the shell: it loads <url>, lets every navigation on that
URL's origin through, refuses the rest, and writes what the page asked for
as JSON lines to <events.jsonl>: navigations, new-window requests,
downloads (saved into <download-dir>), finished loads and title changes.
After a download finishes it calls the page's toast() with the file name.
"""

import json
import sys
import time
from urllib.parse import urlsplit

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

URL, EVENTS, DOWNLOAD_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
ORIGIN = "{0.scheme}://{0.netloc}".format(urlsplit(URL))


def log(kind, **fields):
    with open(EVENTS, "a") as fh:
        fh.write(json.dumps(dict(type=kind, t=time.monotonic(), **fields)) + "\n")


def on_decide_policy(view, decision, decision_type):
    if decision_type in (WebKit2.PolicyDecisionType.NAVIGATION_ACTION,
                         WebKit2.PolicyDecisionType.NEW_WINDOW_ACTION):
        action = decision.get_navigation_action()
        uri = action.get_request().get_uri()
        new_window = decision_type == WebKit2.PolicyDecisionType.NEW_WINDOW_ACTION
        log("navigation", uri=uri, new_window=new_window,
            user_gesture=action.is_user_gesture())
        if new_window or not uri.startswith(ORIGIN + "/"):
            decision.ignore()
        else:
            decision.use()
        return True
    if decision_type == WebKit2.PolicyDecisionType.RESPONSE:
        if not decision.is_mime_type_supported():
            decision.download()
            return True
    return False


def on_download_started(_session, download):
    uri = download.get_request().get_uri()
    log("download-started", uri=uri)

    def decide_destination(dl, suggested):
        path = f"{DOWNLOAD_DIR}/{len(list(_saved))}-{suggested}"
        _saved.append(path)
        dl.set_destination("file://" + path)
        return True

    def finished(dl):
        path = _saved[-1] if _saved else None
        log("download-finished", uri=uri, path=path)
        name = path.rsplit("/", 1)[-1] if path else ""
        VIEW.evaluate_javascript(f"toast({json.dumps('saved ' + name)})", -1, None, None, None)

    download.connect("decide-destination", decide_destination)
    download.connect("finished", finished)
    download.connect("failed", lambda _dl, err: log("download-failed", uri=uri, error=err.message))


_saved = []
window = Gtk.Window(title="observer")
window.set_default_size(1024, 768)
VIEW = WebKit2.WebView()
VIEW.connect("decide-policy", on_decide_policy)
VIEW.connect("create", lambda _view, action: (log("create", uri=action.get_request().get_uri()), None)[1])
VIEW.connect("load-changed", lambda view, event: event == WebKit2.LoadEvent.FINISHED and log("load-finished", uri=view.get_uri()))
VIEW.connect("notify::title", lambda view, _p: log("title", title=view.get_title()))
VIEW.get_context().connect("download-started", on_download_started)
window.add(VIEW)
window.connect("destroy", Gtk.main_quit)
window.show_all()
log("started", origin=ORIGIN)
VIEW.load_uri(URL)
Gtk.main()
