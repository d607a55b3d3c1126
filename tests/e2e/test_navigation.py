"""Where the window may go: engine pages load, allow-listed sites go to the
system browser, everything else is dropped; new windows never open."""

from harness import ShellTestCase, wait_until

E2E_LABELS = ["e2e-shell"]

# URL the page navigates to -> handed to the browser?
OFF_ORIGIN = [
    ("https://gamedb.example/forever", True),
    ("https://gamedb.example/forever/", True),
    ("https://gamedb.example/forever/items/42", True),
    ("https://gamedb.example/forever?q=iron", True),
    ("https://gamedb.example/forever#top", True),
    ("https://gamedb.example/fr/forever", True),
    ("https://gamedb.example/fr/forever/items/42", True),
    ("https://gamedb.example/fr/forever?q=fer", True),
    ("https://auctions.example/lot/7", True),
    ("https://auctions.example/search?q=ingot#results", True),
    ("https://market.example/forever", True),
    ("https://market.example/forever?region=eu", True),
    ("https://market.example/forever#prices", True),
    ("https://market.example/forever/", False),
    ("https://market.example/forever/items", False),
    ("https://gamedb.example/foreverx", False),
    ("https://gamedb.example/fr/foreverx", False),
    ("https://gamedb.example/", False),
    ("https://gamedb.example/de/forever", False),
    ("http://gamedb.example/forever", False),
    ("https://gamedb.example.elsewhere.example/forever", False),
    ("https://elsewhere.example/page", False),
    ("{other}/", False),
    ("http://localhost:{port}/second", False),
    ("https://gamedb.example/forever/../admin", False),
    ("https://gamedb.example/forever/%2e%2E/admin", False),
]
SENTINEL = "https://gamedb.example/forever?sentinel=1"


class Navigation(ShellTestCase):
    E2E_TIMEOUT = 150

    def test_off_origin_navigations(self):
        # One page tries every URL in turn; it survives them all only if none
        # of them replaced it. The sentinel, handed over last, orders the
        # browser log so that nothing can still arrive after it.
        steps = []
        for index, (url, _) in enumerate(OFF_ORIGIN):
            steps += [f"navigate:{url}", "wait:500", f"mark:tried-{index}"]
        steps += [f"navigate:{SENTINEL}", "mark:done"]
        run = self.start_shell(action="|".join(steps))
        run.record.wait_for("page-event", name="done", timeout=90)
        self.recorder.wait_urls(1 + sum(allowed for _, allowed in OFF_ORIGIN), timeout=30)
        wait_until(lambda: SENTINEL in self.recorder.urls(), 15, "the sentinel URL")

        expected = [url for url, allowed in OFF_ORIGIN if allowed] + [SENTINEL]
        self.assertEqual(self.recorder.urls(), expected)
        self.assertEqual(run.record.requests("other"), [], "the other loopback port was never loaded")
        main_pages = [r["path"] for r in run.record.requests()
                      if not r["path"].startswith("/record-")]
        self.assertEqual(main_pages, ["/"], "no engine page other than the first was loaded")
        self.assertEqual(len(run.windows()), 1)
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)

    def test_engine_pages_load_in_the_window(self):
        for target, path in (("/second", "/second"), ("{origin}/second?tab=2", "/second?tab=2")):
            with self.subTest(target=target):
                run = self.start_shell(action=f"navigate:{target}")
                loaded = run.record.wait_for("request", path=path, timeout=30)
                self.assertEqual((loaded["cookie"], loaded["status"]), (True, 200))
                run.record.wait_for("page-event", name="loaded", detail="/second", timeout=20)
                self.assertEqual(self.recorder.urls(), [])
                run.close_window()
                self.assertEqual(run.wait_exit(20), 0)

    def test_new_window_requests(self):
        # gesture -> handed to the browser? (never a second window)
        gestures = [
            ("blank:https://auctions.example/lot/7", True),
            ("open:https://gamedb.example/forever?from=open", True),
            ("blank:/second", False),
            ("open:{origin}/second", False),
            ("blank:https://elsewhere.example/page", False),
            ("open:{other}/", False),
        ]
        steps = [f"gesture:{g}" for g, _ in gestures] + [f"gesture:blank:{SENTINEL}", "mark:done"]
        run = self.start_shell(action="|".join(steps))
        win = run.wait_window()
        for count in range(1, len(gestures) + 2):
            run.click_gesture(count)
        self.expect_only_allowed_opens(run, win, gestures)

    def test_script_opens_outside_a_click(self):
        # Opened from a timer or a promise, with no user gesture -> handed to the browser?
        opens = [
            ("open-timer:https://auctions.example/lot/7", True),
            ("open-promise:https://gamedb.example/forever?from=promise", True),
            ("open:https://market.example/forever", True),
            ("open-timer:{origin}/second", False),
            ("open-promise:https://elsewhere.example/page", False),
            ("open-timer:{other}/", False),
        ]
        steps = []
        for index, (step, _) in enumerate(opens):
            steps += [step, "wait:400", f"mark:opened-{index}"]
        steps += [f"open:{SENTINEL}", "mark:done"]
        run = self.start_shell(action="|".join(steps))
        win = run.wait_window()
        self.expect_only_allowed_opens(run, win, opens)

    def expect_only_allowed_opens(self, run, win, steps):
        """After the page marked "done": the browser got exactly the allowed URLs of `steps`
        ("kind:URL", allowed) and then the sentinel; no window, no page of the engine or the other
        port was loaded."""
        run.record.wait_for("page-event", name="done", timeout=40)
        wait_until(lambda: SENTINEL in self.recorder.urls(), 15, "the sentinel URL")
        expected = [step.split(":", 1)[1] for step, allowed in steps if allowed] + [SENTINEL]
        self.assertEqual(self.recorder.urls(), expected)
        self.assertEqual([w["id"] for w in run.windows()], [win["id"]], "no new window")
        self.assertEqual([r["path"] for r in run.record.requests() if r["path"] == "/second"], [])
        self.assertEqual(run.record.requests("other"), [])
        run.close_window()
        self.assertEqual(run.wait_exit(20), 0)
