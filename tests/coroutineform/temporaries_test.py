#!/usr/bin/env python3
"""The temporaries check against its fixtures (fixtures/kept-*.cpp, one shape a file): it must
report exactly the lines whose trailing comment says "kept" and fail; the safe forms beside them
and a line marked "coawait-reviewed:" pass.

Usage: temporaries_test.py <check-coawait-temporaries.py> <its arguments: --tool, --build, ...>"""

import os
import re
import subprocess
import sys

from fixturemarks import marked

here = os.path.dirname(os.path.abspath(__file__))
check, args = sys.argv[1], sys.argv[2:]
fixtures = os.path.join(here, "fixtures")
names = sorted(n for n in os.listdir(fixtures) if n.startswith("kept-") and n.endswith(".cpp"))

expected = marked(fixtures, names, "kept")

done = subprocess.run([sys.executable, check, *args, *(os.path.join(fixtures, n) for n in names)],
                      capture_output=True, text=True)
found, failures = set(), []
for line in done.stdout.splitlines():
    m = re.match(r"(.+\.cpp):(\d+):\d+: (.+)", line)
    if not m:
        failures.append(f"not a finding: {line!r}")
        continue
    found.add((os.path.basename(m.group(1)), int(m.group(2))))
if done.returncode != 1:
    failures.append(f"exit status {done.returncode} on the fixtures, expected 1\n{done.stderr}")
for name, number in sorted(expected - found):
    failures.append(f"{name}:{number} was not reported")
for name, number in sorted(found - expected):
    failures.append(f"{name}:{number} was reported but is safe")
# Every shape has a file, and every file a finding and a safe form.
for name in names:
    if not any(n == name for n, _ in expected):
        failures.append(f"{name} marks no kept temporary")

# What a task that outlives its call is told: the parameter the temporary dies under. Rows:
# (name, fixture, the line's code, what its finding says).
ROWS = [
    ("named task", "kept-task.cpp", 'auto named = textByRef(QStringLiteral("x"));',
     "bound to the `const QString &` parameter `text` of `textByRef` dies before the task"),
    ("default argument of a stored task", "kept-task.cpp", "later.push_back(labelled(1));",
     "the default argument of the `const QString &` parameter `label` of `labelled`"),
    ("a coroutine by its body", "kept-task.cpp", 'logged(QStringLiteral("x"));', "parameter `text` of `logged`"),
    ("a coroutine lambda", "kept-task.cpp", 'later.push_back(run(QStringLiteral("x")));', "parameter `word`"),
]
messages = {}
for line in done.stdout.splitlines():
    m = re.match(r"(.+\.cpp):(\d+):\d+: (.+)", line)
    if m:
        messages.setdefault((os.path.basename(m.group(1)), int(m.group(2))), []).append(m.group(3))
for row, name, code, says in ROWS:
    with open(os.path.join(fixtures, name), encoding="utf-8") as f:
        numbers = [n for n, text in enumerate(f, 1) if code in text]
    if len(numbers) != 1:
        failures.append(f"{row}: {name} has {len(numbers)} lines with {code!r}")
    elif not any(says in m for m in messages.get((name, numbers[0]), [])):
        failures.append(f"{row}: {name}:{numbers[0]} says {messages.get((name, numbers[0]))}, not {says!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
