#!/usr/bin/env python3
"""A QML check against its fixtures: it must report exactly the lines that end in "// flagged"
(a file it cannot read included) and fail; and on a folder of clean files, pass.

Usage: checker_test.py CHECKER [FIXTURES CLEAN]   (defaults: the plain-text check's fixtures here
and a clean file of its own)"""

import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
checker = sys.argv[1]
fixtures = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "fixtures")
clean_folder = sys.argv[3] if len(sys.argv) > 3 else None


def run(folder):
    done = subprocess.run([sys.executable, checker, folder], capture_output=True, text=True)
    found = set()
    for line in done.stdout.splitlines():
        m = re.match(r"(.+\.qml):(\d+): ", line)
        assert m, f"not a finding: {line!r}"
        found.add((os.path.basename(m.group(1)), int(m.group(2))))
    return done.returncode, found


expected = set()
for name in sorted(os.listdir(fixtures)):
    with open(os.path.join(fixtures, name), encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            if text.rstrip().endswith("// flagged"):
                expected.add((name, number))

code, found = run(fixtures)
failures = []
if code != 1:
    failures.append(f"exit status {code} on the fixtures, expected 1")
for name, number in sorted(expected - found):
    failures.append(f"{name}:{number} was not reported")
for name, number in sorted(found - expected):
    failures.append(f"{name}:{number} was reported but is safe")

with tempfile.TemporaryDirectory() as clean:
    if clean_folder is None:
        clean_folder = clean
        with open(os.path.join(clean, "Clean.qml"), "w", encoding="utf-8") as f:
            f.write('import QtQuick\nText { text: model.name; textFormat: Text.PlainText }\n')
    code, found = run(clean_folder)
    if code != 0 or found:
        failures.append(f"a clean folder gave exit status {code} and {sorted(found)}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
