#!/usr/bin/env python3
"""Fails when QML may draw a bound text as markup: a text element without
`textFormat: Text.PlainText`, or a control that draws a bound text of its own.

Text and Label default to AutoText, which renders anything that looks like markup: an
`<img src=…>` inside a stored, model-written or server-sent string makes the view fetch that
address, and empty tags hide characters. So every Text, Label, TextEdit and TextArea whose
`text:` is more than a string literal (or a qsTr of one) must set its format to PlainText, and so
must any element whose text is exposed through a property alias. Components whose root is such
an element count as text elements too, unless their root already sets PlainText.

Qt Quick Controls draw some of their own properties through a Text of the default format too:
a button's, switch's, delegate's, menu item's or tooltip's `text`, the attached `ToolTip.text`,
a Dialog's, GroupBox's or Menu's `title` and a text field's `placeholderText`. Each bound to
more than a literal (or a choice between literals, or the object's own property bound to one)
must be drawn by an item of the view's own: a `contentItem` for `text`, a `header` for a
Dialog's title, a `label` for a GroupBox's; tooltips and placeholders go through plain-text
items of their own (Pel's PelToolTip and PelPlaceholderText). Components whose root is such a
control count as that control, and as safe when their root brings its own item.

A reviewed rich-text view (the chat's Markdown rendering, whose HTML is built and escaped in
C++) keeps its format with a marker comment on the textFormat line:

    textFormat: Text.RichText // qml-richtext-reviewed: <why no outside markup reaches it>

and a control's reviewed binding carries the same marker on its own line.

Usage: check-qml-plaintext.py [file-or-folder ...]   (defaults: Pellix_Mac and PellixCore)
Prints one line per finding (path:line: message) and exits 1 when there is any.
"""

import os
import re
import sys

TEXT_TYPES = {"Text", "Label", "TextEdit", "TextArea"}
# Qt Quick Controls draw these properties of theirs through a Text of the default format; each
# is safe only where the control is given its own item in place of the one that draws it.
BUTTONS = {"Button", "ToolButton", "RoundButton", "DelayButton", "CheckBox", "CheckDelegate", "RadioButton",
           "RadioDelegate", "Switch", "SwitchDelegate", "ItemDelegate", "SwipeDelegate", "MenuItem", "TabButton",
           "MenuBarItem", "ToolTip"}
CONTROL_TEXTS = {
    "text": {t: "contentItem" for t in BUTTONS},
    "title": {"Dialog": "header", "GroupBox": "label", "Menu": None},
    "placeholderText": {"TextField": None, "TextArea": None},
}
LITERAL_CALLS = {"qsTr", "qsTrId", "qsTranslate", "QT_TR_NOOP", "QT_TRID_NOOP", "QT_TRANSLATE_NOOP"}
MARKER = "qml-richtext-reviewed:"
# A token that leaves an expression open across a line break.
OPEN_ENDERS = {"+", "-", "*", "/", "%", "=", "==", "!=", "===", "!==", "<", ">", "<=", ">=", "&&",
               "||", "??", "!", "~", "&", "|", "^", "?", ":", ",", ".", "?.", "(", "[", "{", "=>",
               "+=", "-=", "*=", "/=", "new", "typeof", "in", "instanceof", "return", "void", "delete",
               "<<", ">>", ">>>", "**", "else"}
CONTINUE_WORDS = {"in", "instanceof"}
STATEMENT_HEADS = {"if", "for", "while", "with"}
REGEX_AFTER = {"(", ",", "=", ":", "[", "!", "&", "|", "?", "{", "}", ";", "+", "-", "*", "%", "<",
               ">", "~", "^", "&&", "||", "??", "==", "!=", "===", "!==", "<=", ">=", "=>", "return",
               "typeof", "case", "do", "else", "in", "of", "new", "delete", "void", "throw"}
PUNCTS = sorted([">>>=", "===", "!==", ">>>", "**=", "<<=", ">>=", "...", "=>", "==", "!=", "<=", ">=",
                 "&&", "||", "??", "?.", "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
                 "<<", ">>", "**"], key=len, reverse=True)


class Token:
    __slots__ = ("kind", "value", "line", "newline")

    def __init__(self, kind, value, line, newline):
        self.kind, self.value, self.line, self.newline = kind, value, line, newline

    def __repr__(self):
        return f"{self.kind}:{self.value!r}@{self.line}"


class QmlError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line


def tokenize(src):
    """Tokens plus the comments found on each line (line -> list of comment texts)."""
    tokens, comments = [], {}
    i, line, newline, n = 0, 1, True, len(src)

    def prev_sig():
        return tokens[-1] if tokens else None

    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            newline = True
            i += 1
            continue
        if c in " \t\r\f\v\ufeff":
            i += 1
            continue
        if src.startswith("//", i):
            end = src.find("\n", i)
            end = n if end < 0 else end
            comments.setdefault(line, []).append(src[i + 2:end])
            i = end
            continue
        if src.startswith("/*", i):
            end = src.find("*/", i + 2)
            if end < 0:
                raise QmlError(line, "unterminated comment")
            body = src[i + 2:end]
            comments.setdefault(line, []).append(body)
            line += body.count("\n")
            i = end + 2
            continue
        start_line = line
        if c in "\"'":
            j = i + 1
            while j < n and src[j] != c:
                if src[j] == "\\":
                    j += 1
                elif src[j] == "\n":
                    line += 1
                j += 1
            if j >= n:
                raise QmlError(start_line, "unterminated string")
            tokens.append(Token("string", src[i + 1:j], start_line, newline))
            i = j + 1
        elif c == "`":
            j, depth, subst = i + 1, 0, False
            while j < n:
                ch = src[j]
                if ch == "\\":
                    j += 2
                    continue
                if ch == "\n":
                    line += 1
                if depth == 0 and ch == "`":
                    break
                if src.startswith("${", j):
                    subst = True
                    depth += 1
                    j += 2
                    continue
                if depth and ch == "{":
                    depth += 1
                elif depth and ch == "}":
                    depth -= 1
                j += 1
            if j >= n:
                raise QmlError(start_line, "unterminated template")
            tokens.append(Token("template" if subst else "string", src[i + 1:j], start_line, newline))
            i = j + 1
        elif c.isalpha() or c in "_$":
            j = i + 1
            while j < n and (src[j].isalnum() or src[j] in "_$"):
                j += 1
            tokens.append(Token("ident", src[i:j], start_line, newline))
            i = j
        elif c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            m = re.compile(r"0[xX][0-9a-fA-F_]+|0[bB][01_]+|0[oO][0-7_]+|[0-9_]*\.?[0-9_]*(?:[eE][+-]?[0-9]+)?n?").match(src, i)
            j = max(m.end(), i + 1)
            tokens.append(Token("number", src[i:j], start_line, newline))
            i = j
        elif c == "/" and (prev_sig() is None or prev_sig().value in REGEX_AFTER and prev_sig().kind != "string"):
            j, in_class = i + 1, False
            while j < n and src[j] != "\n":
                ch = src[j]
                if ch == "\\":
                    j += 2
                    continue
                if ch == "[":
                    in_class = True
                elif ch == "]":
                    in_class = False
                elif ch == "/" and not in_class:
                    break
                j += 1
            j += 1
            while j < n and src[j].isalpha():
                j += 1
            tokens.append(Token("regex", src[i:j], start_line, newline))
            i = j
        else:
            for p in PUNCTS:
                if src.startswith(p, i):
                    tokens.append(Token("punct", p, start_line, newline))
                    i += len(p)
                    break
            else:
                tokens.append(Token("punct", c, start_line, newline))
                i += 1
        newline = False
    return tokens, comments


class Obj:
    def __init__(self, type_name, line):
        self.type = type_name          # last segment of the (possibly qualified) type name
        self.line = line
        self.id = None
        self.bindings = {}             # name -> (first line, tokens)
        self.children = []
        self.aliases = []              # (alias line, target expression tokens)
        self.object_bindings = {}      # name -> Obj, for `contentItem: Text { … }` and its kin


class Parser:
    def __init__(self, tokens):
        self.t = tokens
        self.i = 0
        self.inline_components = {}    # name -> Obj

    def peek(self, k=0):
        j = self.i + k
        return self.t[j] if j < len(self.t) else None

    def next(self):
        tok = self.peek()
        if tok is None:
            raise QmlError(self.t[-1].line if self.t else 1, "unexpected end of file")
        self.i += 1
        return tok

    def expect(self, value):
        tok = self.next()
        if tok.value != value:
            raise QmlError(tok.line, f"expected {value!r}, found {tok.value!r}")
        return tok

    def parse_file(self):
        roots = []
        while self.peek() is not None:
            tok = self.peek()
            if tok.kind == "ident" and tok.value in ("import", "pragma"):
                self.next()
                while self.peek() is not None and not self.peek().newline:
                    self.next()
            elif tok.value == ";":
                self.next()
            else:
                roots.append(self.parse_object())
        return roots

    def dotted_name(self):
        parts = [self.next().value]
        while self.peek() and self.peek().value == "." and self.peek(1) and self.peek(1).kind == "ident":
            self.next()
            parts.append(self.next().value)
        return parts

    def at_object(self):
        """An object declaration starts here: Type {, Qualifier.Type {, or Type on prop {."""
        k = 0
        tok = self.peek()
        if tok is None or tok.kind != "ident":
            return False
        last = tok.value
        while self.peek(k + 1) and self.peek(k + 1).value == "." and self.peek(k + 2) and self.peek(k + 2).kind == "ident":
            k += 2
            last = self.peek(k).value
        nxt = self.peek(k + 1)
        if nxt is None or not last[:1].isupper():
            return False
        if nxt.value == "{":
            return True
        return nxt.value == "on" and self.peek(k + 2) is not None and self.peek(k + 3) is not None and self.peek(k + 3).value == "{"

    def at_group(self):
        """A grouped property: anchors { … } or font { … }."""
        k = 0
        while self.peek(k + 1) and self.peek(k + 1).value == "." and self.peek(k + 2) and self.peek(k + 2).kind == "ident":
            k += 2
        return self.peek(k + 1) is not None and self.peek(k + 1).value == "{"

    def parse_object(self):
        first = self.peek()
        parts = self.dotted_name()
        if self.peek() and self.peek().value == "on":
            self.next()
            self.dotted_name()
        obj = Obj(parts[-1], first.line)
        self.expect("{")
        self.parse_members(obj)
        self.expect("}")
        return obj

    def skip_balanced(self, open_value, close_value):
        self.expect(open_value)
        depth = 1
        while depth:
            tok = self.next()
            if tok.value == open_value:
                depth += 1
            elif tok.value == close_value:
                depth -= 1

    def parse_members(self, obj):
        while True:
            tok = self.peek()
            if tok is None:
                raise QmlError(obj.line, f"{obj.type} is not closed")
            if tok.value == "}":
                return
            if tok.value in (";", ","):
                self.next()
                continue
            if tok.kind != "ident":
                raise QmlError(tok.line, f"unexpected {tok.value!r} in {obj.type}")
            word = tok.value
            nxt = self.peek(1)
            if self.at_object() or self.at_group():
                obj.children.append(self.parse_object())
            elif word in ("property", "readonly", "required", "default") and nxt and nxt.kind == "ident":
                self.parse_property(obj)
            elif word == "signal" and nxt and nxt.kind == "ident":
                self.next()
                self.next()
                if self.peek() and self.peek().value == "(":
                    self.skip_balanced("(", ")")
            elif word == "function" and nxt and nxt.kind == "ident":
                self.next()
                self.next()
                self.skip_balanced("(", ")")
                if self.peek().value == ":":
                    self.next()
                    self.dotted_name()
                self.skip_balanced("{", "}")
            elif word == "enum" and nxt and nxt.kind == "ident":
                self.next()
                self.next()
                self.skip_balanced("{", "}")
            elif word == "component" and nxt and nxt.kind == "ident" and self.peek(2) and self.peek(2).value == ":":
                self.next()
                name = self.next().value
                self.next()
                inline = self.parse_object()
                self.inline_components[name] = inline
                obj.children.append(inline)
            else:
                parts = self.dotted_name()
                if self.peek() is None or self.peek().value != ":":
                    raise QmlError(tok.line, f"expected ':' after {'.'.join(parts)}")
                self.next()
                name = ".".join(parts)
                if name == "id":
                    obj.id = self.next().value
                else:
                    value = self.parse_value(obj, name)
                    obj.bindings[name] = (tok.line, value)

    def parse_property(self, obj):
        start = self.peek()
        while self.peek().value in ("readonly", "required", "default"):
            self.next()
        if self.peek().value != "property":
            # `required name` marks an existing property as required.
            self.next()
            return
        self.next()
        kind = self.next().value
        if self.peek().value == "<":
            self.skip_balanced("<", ">")
        name = self.next().value
        if self.peek() and self.peek().value == ":":
            self.next()
            value = self.parse_value(obj)
            if kind == "alias":
                obj.aliases.append((start.line, value))
            else:
                obj.bindings[name] = (start.line, value)

    def parse_value(self, obj, name=None):
        if self.at_object():
            child = self.parse_object()
            obj.children.append(child)
            if name is not None:
                obj.object_bindings[name] = child
            return []
        if self.peek().value == "[" and self.list_of_objects():
            self.next()
            while self.peek().value != "]":
                if self.peek().value == ",":
                    self.next()
                else:
                    obj.children.append(self.parse_object())
            self.next()
            return []
        return self.parse_expression(obj)

    def list_of_objects(self):
        saved = self.i
        self.i += 1
        found = self.at_object()
        self.i = saved
        return found

    def parse_expression(self, obj):
        out, depth, openers, head_open = [], 0, [], False
        while True:
            tok = self.peek()
            if tok is None:
                if depth:
                    raise QmlError(self.t[-1].line, "unexpected end of file in an expression")
                return out
            if depth == 0 and out:
                if tok.value in (";", "}"):
                    return out
                # `if (…)` and its kin leave the statement open across the line break.
                if tok.newline and out[-1].value not in OPEN_ENDERS and not head_open and (
                        tok.kind == "ident" and tok.value not in CONTINUE_WORDS or tok.value == "}"):
                    return out
            if depth == 0 and not out and tok.value in (";", "}"):
                raise QmlError(tok.line, "empty binding")
            if depth == 0 and tok.value in (")", "]"):
                raise QmlError(tok.line, f"unbalanced {tok.value!r}")
            self.next()
            head_open = False
            if tok.value in ("(", "[", "{"):
                openers.append(out[-1].value if out else None)
                depth += 1
            elif tok.value in (")", "]", "}"):
                head_open = tok.value == ")" and openers.pop() in STATEMENT_HEADS
                depth -= 1
            out.append(tok)


def is_literal(tokens):
    """A string or number, a translated literal, or literals joined with +."""
    i, n = 0, len(tokens)

    def term(i):
        if i >= n:
            return None
        tok = tokens[i]
        if tok.kind in ("string", "number"):
            return i + 1
        if tok.value == "(":
            j = expr(i + 1)
            return j + 1 if j is not None and j < n and tokens[j].value == ")" else None
        if tok.kind == "ident" and tok.value in LITERAL_CALLS and i + 1 < n and tokens[i + 1].value == "(":
            j = i + 2
            while j < n and tokens[j].value != ")":
                if tokens[j].kind not in ("string", "number") and tokens[j].value != ",":
                    return None
                j += 1
            return j + 1 if j < n else None
        return None

    def expr(i):
        i = term(i)
        while i is not None and i < n and tokens[i].value == "+":
            i = term(i + 1)
        return i

    end = expr(i)
    return bool(tokens) and end == n


def yields_literal(tokens):
    """A literal, or a choice (a ? b : c) or joining of literals whatever its condition: the
    value can only be one of the file's own texts."""
    if is_literal(tokens):
        return True
    depth, question = 0, None
    for i, tok in enumerate(tokens):
        if tok.value in ("(", "[", "{"):
            depth += 1
        elif tok.value in (")", "]", "}"):
            depth -= 1
        elif depth == 0 and tok.value == "?" and question is None:
            question = i
    if question is not None:
        depth, nested = 0, 0
        for j in range(question + 1, len(tokens)):
            tok = tokens[j]
            if tok.value in ("(", "[", "{"):
                depth += 1
            elif tok.value in (")", "]", "}"):
                depth -= 1
            elif depth == 0 and tok.value == "?":
                nested += 1
            elif depth == 0 and tok.value == ":":
                if nested == 0:
                    return yields_literal(tokens[question + 1:j]) and yields_literal(tokens[j + 1:])
                nested -= 1
        return False
    # Terms joined by + at the top, each a literal or a parenthesised choice of literals.
    parts, depth, start = [], 0, 0
    for i, tok in enumerate(tokens):
        if tok.value in ("(", "[", "{"):
            depth += 1
        elif tok.value in (")", "]", "}"):
            depth -= 1
        elif depth == 0 and tok.value == "+":
            parts.append(tokens[start:i])
            start = i + 1
    parts.append(tokens[start:])
    if len(parts) < 2:
        return bool(tokens) and tokens[0].value == "(" and tokens[-1].value == ")" and \
            matching_close(tokens) == len(tokens) - 1 and yields_literal(tokens[1:-1])
    return all(yields_literal(part) for part in parts)


def matching_close(tokens):
    depth = 0
    for i, tok in enumerate(tokens):
        if tok.value in ("(", "[", "{"):
            depth += 1
        elif tok.value in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                return i
    return -1


def format_of(tokens):
    """'plain' for X.PlainText, None when unset, else the expression as text."""
    if not tokens:
        return None
    if len(tokens) == 3 and tokens[1].value == "." and tokens[2].value == "PlainText":
        return "plain"
    return " ".join(t.value for t in tokens).replace(" . ", ".")


def walk(obj):
    yield obj
    for child in obj.children:
        yield from walk(child)


class FileInfo:
    def __init__(self, path, roots, comments, inline):
        self.path, self.roots, self.comments, self.inline = path, roots, comments, inline

    def marked(self, line):
        return any(MARKER in c and c.split(MARKER, 1)[1].strip() for c in self.comments.get(line, []))


def collect(paths):
    files = []
    for p in paths:
        if os.path.isdir(p):
            for dirpath, dirnames, filenames in os.walk(p):
                dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and d != "build")
                files += [os.path.join(dirpath, f) for f in sorted(filenames) if f.endswith(".qml")]
        else:
            files.append(p)
    return files


def component_roots(infos):
    """(component name, root object) of every file and inline component."""
    out = []
    for info in infos:
        if info.roots:
            out.append((os.path.basename(info.path)[:-4], info.roots[0]))
        out += list(info.inline.items())
    return out


def text_components(infos):
    """Component name -> True when its root defaults to PlainText, for roots that are text elements."""
    known = {t: False for t in TEXT_TYPES}
    changed = True
    while changed:
        changed = False
        for name, root in component_roots(infos):
            if name in known or root.type not in known:
                continue
            fmt = root.bindings.get("textFormat")
            own = format_of(fmt[1]) if fmt else None
            known[name] = own == "plain" or (own is None and known[root.type])
            changed = True
    return known


def control_components(infos):
    """(component name, property) -> the control type it stands for and whether its root already
    draws that property itself, for components whose root is such a control."""
    known = {(t, prop): (t, False) for prop, types in CONTROL_TEXTS.items() for t in types}
    changed = True
    while changed:
        changed = False
        for name, root in component_roots(infos):
            for prop in CONTROL_TEXTS:
                if (name, prop) in known or (root.type, prop) not in known:
                    continue
                control, safe = known[(root.type, prop)]
                drawer = CONTROL_TEXTS[prop][control]
                known[(name, prop)] = (control, safe or (drawer is not None and drawer in root.object_bindings))
                changed = True
    return known


def own_literal(o, tokens):
    """A literal, or the name of one of the object's own properties bound to a literal."""
    if yields_literal(tokens):
        return True
    if len(tokens) == 1 and tokens[0].kind == "ident" and tokens[0].value in o.bindings:
        return yields_literal(o.bindings[tokens[0].value][1])
    return False


def control_findings(info, objects, controls):
    out = []
    for o in objects:
        for prop in CONTROL_TEXTS:
            entry = controls.get((o.type, prop))
            value = o.bindings.get(prop)
            if entry is None or value is None or own_literal(o, value[1]):
                continue
            control, safe = entry
            drawer = CONTROL_TEXTS[prop][control]
            if safe or (drawer is not None and drawer in o.object_bindings) or info.marked(value[0]):
                continue
            fix = f"give it a plain-text {drawer}" if drawer else "show it through a plain Text of its own"
            out.append(f"{info.path}:{value[0]}: {o.type} draws a bound {prop} as rich text; {fix}")
        tip = o.bindings.get("ToolTip.text")
        if tip is not None and not own_literal(o, tip[1]) and not info.marked(tip[0]):
            out.append(f"{info.path}:{tip[0]}: the attached ToolTip draws a bound text as rich text; "
                       f"use a ToolTip with a plain-text contentItem")
    return out


def check(paths):
    findings, infos = [], []
    for path in collect(paths):
        with open(path, encoding="utf-8") as f:
            src = f.read()
        try:
            tokens, comments = tokenize(src)
            parser = Parser(tokens)
            roots = parser.parse_file()
        except QmlError as e:
            findings.append(f"{path}:{e.line}: cannot read the file: {e}")
            continue
        infos.append(FileInfo(path, roots, comments, parser.inline_components))

    known = text_components(infos)
    controls = control_components(infos)
    for info in infos:
        objects = [o for r in info.roots for o in walk(r)]
        findings += control_findings(info, objects, controls)
        aliased = set()
        for o in objects:
            for _, target in o.aliases:
                if len(target) == 3 and target[1].value == "." and target[2].value == "text":
                    aliased.add(target[0].value)
        for o in objects:
            if o.type not in known:
                continue
            text = o.bindings.get("text")
            bound = text is not None and not is_literal(text[1])
            exposed = o.id is not None and o.id in aliased
            if not bound and not exposed:
                continue
            fmt = o.bindings.get("textFormat")
            own = format_of(fmt[1]) if fmt else None
            if own == "plain" or (own is None and known[o.type]):
                continue
            if fmt and info.marked(fmt[0]):
                continue
            line = text[0] if bound else o.line
            why = "a bound text" if bound else f"a text exposed through an alias of {o.id}.text"
            have = f"textFormat: {own}" if own else "no textFormat"
            enum = "TextEdit" if o.type in ("TextEdit", "TextArea") else "Text"
            findings.append(f"{info.path}:{line}: {o.type} shows {why} with {have}; "
                            f"set textFormat: {enum}.PlainText")
    return findings


def run_check(argv, check, what):
    """A check's command line: the paths given (else the application's QML), one line per
    finding, and status 1 with the count and `what` when there is any."""
    paths = argv[1:]
    if not paths:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        paths = [os.path.join(root, "Pellix_Mac"), os.path.join(root, "PellixCore")]
    findings = check(paths)
    for f in findings:
        print(f)
    if findings:
        print(f"{len(findings)} {what}", file=sys.stderr)
        return 1
    return 0


def main(argv):
    return run_check(argv, check, "QML text element(s) may render outside markup")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
