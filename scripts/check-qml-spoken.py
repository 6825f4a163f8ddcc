#!/usr/bin/env python3
"""Fails when a QML `Accessible.name` is an identifier rather than words a person hears.

A screen reader speaks `Accessible.name` as it stands: "sync.turnon" or "message-field" is read
out letter by letter. Identifiers (kebab-case, or dotted lower-case names) belong in
`objectName`, where tests find items. So an `Accessible.name` fails the check when

- it can only be literals and one of them is shaped like an identifier: no space, a lower-case
  start and words joined by "-" or "." ("tool-approval-sheet", "sync.flow.cancel");
- it reads an `objectName` (`modelData.objectName`, `root.objectName`);
- it is the same expression as the item's own `objectName` (`root.identifier` for both).

Usage: check-qml-spoken.py [file-or-folder ...]   (defaults: Pellix_Mac and PellixCore)
Prints one line per finding (path:line: message) and exits 1 when there is any.
"""

import importlib.util
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("qmlplaintext", os.path.join(here, "check-qml-plaintext.py"))
qml = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(qml)

IDENTIFIER = re.compile(r"^[a-z][A-Za-z0-9_]*(?:[.-][A-Za-z0-9_]+)+$")


def spoken_values(tokens):
    """What a literal expression can say: a join of literals as one text, else each literal."""
    strings = [t.value for t in tokens if t.kind == "string"]
    return ["".join(strings)] if qml.is_literal(tokens) else strings


def same_expression(a, b):
    return [(t.kind, t.value) for t in a] == [(t.kind, t.value) for t in b]


def findings_of(path, roots):
    out = []
    for root in roots:
        for o in qml.walk(root):
            name = o.bindings.get("Accessible.name")
            if name is None:
                continue
            line, tokens = name
            if qml.yields_literal(tokens):
                shaped = [s for s in spoken_values(tokens) if IDENTIFIER.match(s)]
                if shaped:
                    out.append(f"{path}:{line}: Accessible.name \"{shaped[0]}\" is an identifier; give the words a "
                               f"person hears and keep the identifier in objectName")
                continue
            if any(t.kind == "ident" and t.value == "objectName" for t in tokens):
                out.append(f"{path}:{line}: Accessible.name reads an objectName; give the words a person hears")
                continue
            own = o.bindings.get("objectName")
            if own is not None and same_expression(own[1], tokens):
                out.append(f"{path}:{line}: Accessible.name is the item's objectName; give the words a person hears")
    return out


def check(paths):
    findings = []
    for path in qml.collect(paths):
        with open(path, encoding="utf-8") as f:
            src = f.read()
        try:
            tokens, _ = qml.tokenize(src)
            roots = qml.Parser(tokens).parse_file()
        except qml.QmlError as e:
            findings.append(f"{path}:{e.line}: cannot read the file: {e}")
            continue
        findings += findings_of(path, roots)
    return findings


def main(argv):
    return qml.run_check(argv, check, "Accessible.name value(s) are identifiers")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
