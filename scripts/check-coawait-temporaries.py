#!/usr/bin/env python3
"""Fails on every temporary that an awaited expression keeps alive across its suspension.

g++ 12 lays such a temporary out wrongly in the coroutine frame: a `?:` result bound to a
reference parameter inside `co_await f(g(x, c ? a : b))` was read back as garbage once the
coroutine resumed. Name the value in a local first:

    const std::optional<Version> settled = c ? a : std::nullopt;
    auto standing = g(x, settled);
    co_await f(standing);

The shapes (tests/coroutineform/coawaittemporaries.cpp finds them in clang's syntax tree, with
every type and overload known): a temporary bound to a reference (a `?:` result, a conversion to
std::optional, a call's result bound to a `const &` parameter, a QString or QStringList made from
a literal or a braced list for a `const &` parameter, a temporary whose member function is
called), a `?:` of class type passed by value, and a default argument that binds a temporary to
a reference parameter. An argument passed by value that is not a `?:` is the callee's parameter,
not a temporary, and is fine.

Outside an awaited expression the same temporary is a dangling reference: a call to a coroutine
that binds a temporary to one of its reference parameters (given or by default) whose task is
named, passed on, stored or returned. The task starts at once and suspends, the temporary dies at
the end of the statement, and the frame still refers to it:

    auto task = s.run(QStringLiteral("x"));  // the QString is gone when the task resumes
    co_await std::move(task);

Take the parameter by value, or name the argument in a local that outlives the task.

A reviewed exception keeps its form with a marker comment on the line of the finding or of the
co_await (or of the call, for a task that outlives it):

    co_await f(QStringLiteral("x")); // coawait-reviewed: <why this is safe>

Usage: check-coawait-temporaries.py --tool PATH --build FOLDER [--jobs N] [--cache FILE] [file ...]
The files default to every translation unit of FOLDER/compile_commands.json under the project's
source folders that awaits (outside folders named "fixtures"), and one that includes each header
that awaits. With --cache, a unit none of whose inputs (the files its last compilation read, by
ninja's log, the tool and the command) changed since the last run keeps its last answer. Prints
one line per finding (path:line:col: message) and exits 1 when there is any, or when clang cannot
read a file.
"""

import argparse
import concurrent.futures
import functools
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

MARKER = "coawait-reviewed:"
SOURCE_EXTS = (".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh")
DEFAULT_FOLDERS = ("PellixCore", "PellixJS", "Pellix_Mac", "PellixWidgets_Mac", "jsworker", "mathengine",
                   "tests", "bench")
AWAIT = re.compile(r"\bco_(?:await|yield)\b")


def in_project(root, path):
    return any(path.startswith(os.path.join(root, folder) + os.sep) for folder in DEFAULT_FOLDERS)


COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def awaits(path):
    """Does the file await outside its comments?"""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return bool(AWAIT.search(COMMENT.sub("", f.read())))
    except OSError:
        return False


def project_files(root):
    for folder in DEFAULT_FOLDERS:
        for base, dirs, names in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d != "fixtures" and not d.startswith("."))
            for name in sorted(names):
                if name.endswith(SOURCE_EXTS):
                    yield os.path.join(base, name)


@functools.lru_cache(maxsize=None)
def real(path):
    return os.path.realpath(path)


def ninja_deps(build):
    """Object file -> the headers it read, from the last build's dependency log."""
    try:
        out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                             check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line[0].isspace():
            current = line.split(":", 1)[0]
            deps[current] = []
        elif line.strip() and current is not None:
            # Area headers are reached through the build tree's folders of links.
            deps[current].append(real(os.path.join(build, line.strip())))
    return deps


def units_of(entries):
    by_file = {}
    for e in entries:
        by_file.setdefault(os.path.realpath(os.path.join(e["directory"], e["file"])), e)
    return by_file


def read_by(by_file, deps):
    """Translation unit -> the files its last compilation read."""
    out = {}
    for path, e in by_file.items():
        args = e.get("arguments") or shlex.split(e["command"])
        obj = e.get("output") or (args[args.index("-o") + 1] if "-o" in args[:-1] else None)
        if obj in deps:
            out[path] = deps[obj]
    return out


def pick_units(root, by_file, reads):
    """The translation units to read: those that await, and one for each awaiting header that
    none of those includes."""
    sources = set(p for p in project_files(root) if awaits(p))
    units = sorted(p for p in sources if p in by_file)
    headers = sorted(p for p in sources if p not in by_file)
    included = {}
    for path, files in reads.items():
        for dep in files:
            included.setdefault(dep, []).append(path)
    chosen = set(units)
    uncovered = []
    for header in headers:
        users = included.get(header, [])
        if any(u in chosen for u in users):
            continue
        if users:
            chosen.add(sorted(users)[0])
        else:
            uncovered.append(header)
    return sorted(chosen), sorted(sources), uncovered


def run_tool(tool, build, root, resource_dir, path):
    args = [tool, "-p", build, "--root", root + os.sep]
    if resource_dir:
        args.append("--resource-dir=" + resource_dir)
    done = subprocess.run(args + [path], capture_output=True, text=True)
    errors = [line for line in done.stderr.splitlines() if ": error: " in line or ": fatal error: " in line]
    return path, done.returncode, done.stdout.splitlines(), errors


@functools.lru_cache(maxsize=None)
def content_hash(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return "missing"


def cache_key(tool_hash, resource_dir, entry, unit, files):
    """What the tool's answer for a unit depends on: the tool, its command and every file the
    unit's last compilation read. None when that compilation is not known."""
    if files is None:
        return None
    h = hashlib.sha256()
    for part in (tool_hash, resource_dir, entry.get("command") or " ".join(entry.get("arguments", []))):
        h.update(part.encode() + b"\0")
    for path in [unit] + sorted(files):
        h.update(path.encode() + b"\0" + content_hash(path).encode() + b"\0")
    return h.hexdigest()


def reviewed(path, lines):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read().splitlines()
    except OSError:
        return False
    for number in lines:
        if 0 < number <= len(text):
            comment = text[number - 1].split("//", 1)
            if len(comment) == 2 and MARKER in comment[1]:
                return True
    return False


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--resource-dir", default="")
    parser.add_argument("--cache", default="", help="a file keeping the answers for unchanged units")
    parser.add_argument("files", nargs="*")
    opts = parser.parse_args(argv)
    root = os.path.realpath(opts.root)
    build = os.path.realpath(opts.build)
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    resource_dir = opts.resource_dir
    if not resource_dir:
        try:
            resource_dir = subprocess.run(["clang++-19", "-print-resource-dir"], capture_output=True, text=True,
                                          check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            resource_dir = ""

    by_file = units_of(entries)
    reads = read_by(by_file, ninja_deps(build))
    if opts.files:
        units = sorted(os.path.realpath(p) for p in opts.files)
        expected, uncovered = [p for p in units if awaits(p)], []
    else:
        units, expected, uncovered = pick_units(root, by_file, reads)

    # Answers kept from the last run, for units whose inputs have not changed since.
    cache = {}
    if opts.cache:
        try:
            with open(opts.cache, encoding="utf-8") as f:
                cache = json.load(f)
        except (OSError, ValueError):
            cache = {}
    tool_hash = content_hash(os.path.realpath(opts.tool))
    keys = {u: cache_key(tool_hash, resource_dir, by_file.get(u, {}), u, reads.get(u)) for u in units}
    kept = {u: cache[u]["out"] for u in units if keys[u] and cache.get(u, {}).get("key") == keys[u]}

    def answer(unit):
        if unit in kept:
            return unit, 0, kept[unit], []
        return run_tool(opts.tool, build, root, resource_dir, unit)

    findings, failed, seen, fresh = set(), [], set(), {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        for path, code, out, errors in pool.map(answer, units):
            if code == 0 and not errors and keys[path]:
                fresh[path] = {"key": keys[path], "out": out}
            if code != 0 or errors:
                failed.append((path, errors[:5] or [f"exit status {code}"]))
            for line in out:
                if line.startswith("seen: "):
                    seen.add(line[len("seen: "):])
                    continue
                if not opts.files and not in_project(root, line.split(":", 1)[0]):
                    continue  # generated code in the build folder
                m = re.match(r"(.+?):(\d+):(\d+): (.*)\((awaited|called) on line (\d+)\)$", line)
                if not m:
                    failed.append((path, [f"cannot read the tool's line {line!r}"]))
                    continue
                if not reviewed(m.group(1), (int(m.group(2)), int(m.group(6)))):
                    findings.add((m.group(1), int(m.group(2)), int(m.group(3)), m.group(4).strip(), m.group(5)))

    for path, line, column, message, where in sorted(findings):
        if where == "called":
            fix = "take the parameter by value or name the argument in a local that outlives the task"
        elif message.startswith("the awaited result"):
            fix = "declare a value"
        else:
            fix = "name it in a local first"
        print(f"{os.path.relpath(path, root)}:{line}:{column}: {message}: {fix}")
    for path, errors in failed:
        print(f"{os.path.relpath(path, root)}:0: clang could not read it:")
        for error in errors:
            print("    " + error)
    # A file whose awaits clang never met (its code compiled out, or no unit includes it) is only
    # told, not failed: the token check still reads it.
    for path in sorted(set(expected) - seen):
        print(f"note: {os.path.relpath(path, root)}: no await met by clang", file=sys.stderr)
    for path in uncovered:
        print(f"note: {os.path.relpath(path, root)}: no translation unit includes it", file=sys.stderr)
    if opts.cache:
        with open(opts.cache + ".new", "w", encoding="utf-8") as f:
            json.dump(fresh, f)
        os.replace(opts.cache + ".new", opts.cache)
    print(f"{len(units)} translation units, {len(units) - len(kept)} read by clang, {len(findings)} "
          f"temporaries kept across an await or dying before their task", file=sys.stderr)
    return 1 if findings or failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
