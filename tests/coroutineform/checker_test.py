#!/usr/bin/env python3
"""The coroutine-form check against its fixtures: it must report exactly the lines whose trailing
comment says "flagged" ("// flagged", "// flagged kept") and fail; on a clean file it passes, and
planting `if (!co_await x)` in that file makes it fail on that line."""

import os
import re
import subprocess
import sys
import tempfile

from fixturemarks import marked

here = os.path.dirname(os.path.abspath(__file__))
checker = sys.argv[1]
fixtures = os.path.join(here, "fixtures")


def run(*targets):
    done = subprocess.run([sys.executable, checker, *targets], capture_output=True, text=True)
    found = set()
    for line in done.stdout.splitlines():
        m = re.match(r"(.+\.(?:cpp|h)):(\d+): ", line)
        assert m, f"not a finding: {line!r}"
        found.add((os.path.basename(m.group(1)), int(m.group(2))))
    return done.returncode, found


failures = []
names = sorted(os.listdir(fixtures))
expected = marked(fixtures, names, "flagged")

# Fixture folders are skipped when a tree is walked, so the files are named one by one.
code, found = run(*(os.path.join(fixtures, name) for name in names))
if code != 1:
    failures.append(f"exit status {code} on the fixtures, expected 1")
for name, number in sorted(expected - found):
    failures.append(f"{name}:{number} was not reported")
for name, number in sorted(found - expected):
    failures.append(f"{name}:{number} was reported but is safe")

clean = """QCoro::Task<int> f(Service &s) {
    auto asking = s.ask();
    const bool ok = co_await std::move(asking);
    if (!ok) co_return 0;
    co_return 1;
}
"""
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "planted.cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write(clean)
    code, found = run(folder)
    if code != 0 or found:
        failures.append(f"a clean file gave exit status {code} and {sorted(found)}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(clean.replace("    const bool ok = co_await std::move(asking);\n    if (!ok) co_return 0;\n",
                              "    if (!co_await std::move(asking)) co_return 0;\n"))
    code, found = run(folder)
    if code != 1 or found != {("planted.cpp", 3)}:
        failures.append(f"a planted `if (!co_await x)` gave exit status {code} and {sorted(found)}")
    # The fixtures folder of a walked tree is skipped, its siblings are not.
    os.makedirs(os.path.join(folder, "fixtures"))
    os.replace(path, os.path.join(folder, "fixtures", "planted.cpp"))
    code, found = run(folder)
    if code != 0 or found:
        failures.append(f"a walked fixtures folder gave exit status {code} and {sorted(found)}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
