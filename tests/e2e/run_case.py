#!/usr/bin/python3
"""Runs the end-to-end cases one at a time (one CTest test per case).

  run_case.py --list                      one line per case: id, timeout, labels
  run_case.py <case> [--app-dir DIR]      run one case; exit 0 only if it passed
  run_case.py --all [--app-dir DIR] [--match TEXT]
                                          run every case (or those whose id
                                          contains TEXT), each in its own process

A case id is <module>.<method> without the "test_" prefixes, for example
harness_selftest.dialog_standin. A skipped case counts as failed: a missing
prerequisite must show up red, not quietly pass.

Each case gets a working folder under $TMPDIR/tessarine-e2e/; it is removed
when the case passes and kept, with a screenshot and diagnostics.txt, when it
fails (--keep keeps it always).
"""

import argparse
import importlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

E2E_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(E2E_DIR))
sys.dont_write_bytecode = True  # keep __pycache__ out of the source tree

import harness  # noqa: E402

DEFAULT_TIMEOUT = 90
# Time the watchdog leaves, inside the CTest timeout, for cleanup to run.
CLEANUP_MARGIN = 15


def discover():
    """{case id: (unittest name, timeout seconds, labels)} for all test_*.py."""
    cases = {}
    for path in sorted(E2E_DIR.glob("test_*.py")):
        module_name = path.stem
        module = importlib.import_module(module_name)
        labels = ["e2e", *getattr(module, "E2E_LABELS", [])]
        for attr in sorted(dir(module)):
            cls = getattr(module, attr)
            if not (isinstance(cls, type) and issubclass(cls, unittest.TestCase)):
                continue
            if cls.__module__ != module_name:
                continue  # a base class imported from elsewhere
            for method in unittest.TestLoader().getTestCaseNames(cls):
                case_id = f"{module_name[len('test_'):]}.{method[len('test_'):]}"
                if case_id in cases:
                    raise SystemExit(f"duplicate case id {case_id} in {path.name}")
                func = getattr(cls, method)
                seconds = getattr(func, "e2e_timeout", getattr(cls, "E2E_TIMEOUT", DEFAULT_TIMEOUT))
                cases[case_id] = (f"{module_name}.{attr}.{method}", int(seconds), labels)
    return cases


def _on_alarm(_signum, _frame):
    raise harness.HarnessError("the case ran past its time limit (watchdog)")


def _on_term(signum, _frame):
    # CTest or a user ends us: fail the case as an ordinary error, so that
    # unittest still runs the cleanups that end the X session.
    raise harness.HarnessError(f"stopped by signal {signum}")


def run_one(case_id, app_dir, keep):
    cases = discover()
    if case_id not in cases:
        print(f"unknown case {case_id!r}; run with --list", file=sys.stderr)
        return 2
    name, seconds, _labels = cases[case_id]
    if app_dir:
        os.environ["TESSARINE_APP_DIR"] = str(Path(app_dir).resolve())
    root = Path(tempfile.gettempdir()) / "tessarine-e2e"
    root.mkdir(exist_ok=True)
    workdir = Path(tempfile.mkdtemp(prefix=case_id + "-", dir=root))
    os.environ[harness.WORKDIR_ENV] = str(workdir)
    run_marker = f"{case_id}-{os.getpid()}"
    os.environ[harness.RUN_MARKER] = run_marker

    signal.signal(signal.SIGALRM, _on_alarm)
    signal.signal(signal.SIGTERM, _on_term)
    signal.signal(signal.SIGINT, _on_term)
    signal.alarm(max(seconds - CLEANUP_MARGIN, 5))
    try:
        suite = unittest.defaultTestLoader.loadTestsFromName(name)
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    finally:
        signal.alarm(0)
        # Whatever the case started and did not end (its cleanups failed or
        # were cut short) carries the run marker.
        strays = harness.processes_with_env(harness.RUN_MARKER, run_marker)
        if strays:
            print(f"ending {len(strays)} process(es) the case left running: {strays}")
            harness.kill_pids(strays)

    problems = []
    if result.testsRun != 1:
        problems.append(f"expected to run 1 test, ran {result.testsRun}")
    for test, reason in result.skipped:
        problems.append(f"skipped, which counts as failed here: {reason}")
    if result.unexpectedSuccesses:
        problems.append("unexpected success")
    passed = result.wasSuccessful() and not problems
    for problem in problems:
        print(f"FAIL: {problem}")
    if not passed:
        for diag in sorted(workdir.rglob("diagnostics.txt")):
            text = diag.read_text(errors="replace")
            if text.strip():
                print(f"----- {diag} -----\n{text[-20000:]}")
        print(f"working folder kept: {workdir}")
    elif not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"e2e: {1 if passed else 0} passed, {0 if passed else 1} failed")
    return 0 if passed else 1


def run_all(app_dir, match, keep):
    cases = discover()
    selected = [c for c in cases if not match or match in c]
    failed = []
    for case_id in selected:
        seconds = cases[case_id][1]
        argv = [sys.executable, __file__, case_id]
        if app_dir:
            argv += ["--app-dir", str(app_dir)]
        if keep:
            argv.append("--keep")
        start = time.monotonic()
        try:
            rc = subprocess.run(argv, timeout=seconds, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
            ok, output = rc.returncode == 0, rc.stdout
        except subprocess.TimeoutExpired as err:
            ok, output = False, (err.stdout or "") + f"\nTIMEOUT after {seconds}s"
        print(f"{'ok  ' if ok else 'FAIL'} {case_id} ({time.monotonic() - start:.1f}s)", flush=True)
        if not ok:
            failed.append(case_id)
            print(output if isinstance(output, str) else output.decode(errors="replace"))
    print(f"e2e: {len(selected) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed or not selected else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", nargs="?")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--match")
    parser.add_argument("--app-dir")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if args.list:
        for case_id, (_name, seconds, labels) in discover().items():
            print(f"{case_id}\t{seconds}\t{','.join(labels)}")
        return 0
    if args.all:
        return run_all(args.app_dir, args.match, args.keep)
    if not args.case:
        parser.error("name a case, or use --list / --all")
    return run_one(args.case, args.app_dir, args.keep)


if __name__ == "__main__":
    sys.exit(main())
