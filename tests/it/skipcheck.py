"""Runs test modules as `python3 -m unittest -v NAME...` does, and holds
their skips to the list of allowed skips (tests/allowed-skips.txt).

    /usr/bin/python3 skipcheck.py test_smtp_server [more names]

A skipped test is a test that did not run: its peer, its tool or its
privilege was missing. Outside CI that is said and passes. Under CI=true a
skip fails the run unless the list names the test with the skip's
message for this kind of build (ZR_BUILD_KIND, "plain" or "sanitizer", as
the build registers its tests), so a CI run cannot pass a test it never
ran. Either way every skip is printed ("skipped: <test>: <message>
(...)", or "skip refused: ..." where CI fails it), and, when
ZR_SKIP_RECORDS names a folder (scripts/test sets it), written there for
the run's count, with the names of the tests that ran.

Exits 0 when every test passed (skips allowed), 1 on a failure or a skip
that was not allowed, 77 when every test of the run was skipped and each
skip was allowed (ctest then shows the test as skipped).
"""

import fnmatch
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "..", "allowed-skips.txt")
ALL_SKIPPED = 77
BUILDS = ("plain", "sanitizer")


def read_list(path=None):
    """The list's entries: (test pattern, message start, build, why). The
    list is ZR_ALLOWED_SKIPS when set (a test of this check names its
    own)."""
    path = path or os.environ.get("ZR_ALLOWED_SKIPS") or LIST
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split(" | ")]
            if len(fields) != 4 or not all(fields) or fields[2] not in BUILDS:
                raise ValueError(f"{path}:{number}: an entry is <test> | <message> | <plain or sanitizer> | "
                                 f"<why>: {line}")
            entries.append(tuple(fields))
    return entries


def build_kind():
    """The kind of build the tests run in, as the build registered them."""
    return os.environ.get("ZR_BUILD_KIND", "")


def allowed(name, message, entries, build=None):
    """The why of the entry that allows the skip of the test with the
    message in this kind of build, or None."""
    build = build_kind() if build is None else build
    for pattern, start, kind, why in entries:
        if kind == build and fnmatch.fnmatchcase(name, pattern) and message.startswith(start):
            return why
    return None


def in_ci():
    return os.environ.get("CI", "").lower() in ("true", "1", "yes")


# A class's or a module's set-up that skipped stands in for all its tests:
# unittest names it "setUpClass (module.Class)".
SETUP_NAME = re.compile(r"^\w+ \((.+)\)$")


def test_name(test):
    name = test.id()
    setup = SETUP_NAME.match(name)
    return "it." + (setup.group(1) if setup else name)


def record(lines, kind="it."):
    folder = os.environ.get("ZR_SKIP_RECORDS")
    if not folder or not lines:
        return
    path = os.path.join(folder, f"{kind}{os.getpid()}")
    with open(path, "a", encoding="utf-8") as f:
        f.writelines(lines)


def judge(skipped, entries, ci):
    """Prints each skip; returns the names of the skips not allowed."""
    refused, lines = [], []
    for test, message in skipped:
        name = test_name(test)
        message = " ".join(str(message).split())
        why = allowed(name, message, entries)
        if why is not None:
            print(f"skipped: {name}: {message} (listed: {why})", file=sys.stderr)
            verdict = "allowed"
        elif ci:
            refused.append(name)
            print(f"skip refused: {name}: {message}: a skip fails in CI (a {build_kind() or 'unnamed'} build); "
                  "run what the test needs, or list it with its reason in tests/allowed-skips.txt",
                  file=sys.stderr)
            verdict = "refused"
        else:
            print(f"skipped: {name}: {message} (not listed: fails under CI=true)", file=sys.stderr)
            verdict = "unlisted"
        lines.append(f"{name}\t{verdict}\t{message}\n")
    record(lines)
    return refused


class Recording(unittest.TextTestResult):
    """A result that keeps every test it started, in order."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.started = []

    def startTest(self, test):  # noqa: N802
        super().startTest(test)
        self.started.append(test)


class Runner(unittest.TextTestRunner):
    resultclass = Recording


def ran_names(result):
    """The names of the tests of the run that ran (started and neither
    skipped nor broken in their set-up), one a line."""
    not_run = {test.id() for test, _ in result.skipped}
    return [test_name(test) + "\n" for test in result.started if test.id() not in not_run]


def main(argv):
    if len(argv) < 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    entries = read_list()
    program = unittest.main(module=None, argv=["python3 -m unittest", "-v"] + argv[1:], exit=False,
                            testRunner=Runner)
    result = program.result
    refused = judge(result.skipped, entries, in_ci())
    record(ran_names(result), "ran.it.")
    print(f"skips: {len(result.skipped)} of {result.testsRun} test(s)", file=sys.stderr)
    if not result.wasSuccessful() or refused:
        return 1
    if result.skipped and len(result.skipped) >= result.testsRun:
        return ALL_SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
