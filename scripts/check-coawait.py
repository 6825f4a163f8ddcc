#!/usr/bin/env python3
"""Fails on the coroutine forms that g++ 12 or QCoro 0.8 get wrong.

1. A `co_await` inside an `if`, `while`, `for` or `switch` condition, or inside a larger
   expression (a call's argument, an operand, a braced list, `(co_await x).y`): g++ 12.2 lays the
   frame out wrongly for the temporary awaiter there and the resumption crashes. An await stands
   alone: the whole initializer of a declaration (`auto r = co_await f();`), the whole right side
   of an assignment (`r = co_await f();`), `co_return co_await f();`, or a statement of its own
   (`co_await f();`).
2. A lambda written inside the awaited expression (`co_await async::onPool<T>([text] {...})`):
   g++ 12 lost its captured QString and can destroy such a temporary twice. Name the task first:
   `auto work = async::onPool<T>([text] {...}); co_await std::move(work);`.
3. A temporary kept across the suspension: a `?:` inside the awaited expression (its result is a
   temporary whichever way it goes, and the form that crashed g++ 12's frame:
   `co_await f(g(x, c ? a : std::nullopt))`), or the awaited result bound to a reference
   (`const auto &r = co_await f();`). Name the value first. The temporaries this check cannot see
   without types (a conversion or a call's result bound to a `const &` parameter, a default
   argument) are found in clang's syntax tree by scripts/check-coawait-temporaries.py.
4. A braced temporary inside the awaited expression (`co_await h({1, 2, 3})`,
   `co_await s.send(Request{name})`): g++ 12 can destroy it twice. Name the value first:
   `auto request = Request{name}; co_await s.send(std::move(request));`.
5. `co_return x;` where x is an lvalue that outlives the coroutine (a member, something reached
   through a pointer or reference, `*p`, `opt.value()`, a capture): QCoro 0.8's `return_value`
   takes it as a forwarding reference and moves from it. A local or by-value parameter may be
   returned by name (the language moves it anyway); anything else is returned as a copy, or moved
   explicitly with `std::move` where moving is meant. `co_return c ? a : b;` is the same lvalue
   when both sides are lvalues and neither is const, so it is read as each of its sides.

A reviewed exception keeps its form with a marker comment on the line of the finding:

    co_return m_cache; // coawait-reviewed: <why this is safe>

Usage: check-coawait.py [file-or-folder ...]   (defaults: the project's source folders)
Folders named "fixtures" are skipped when walking. Prints one line per finding (path:line:
message) and exits 1 when there is any.
"""

import os
import re
import sys

MARKER = "coawait-reviewed:"
SOURCE_EXTS = (".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh")
DEFAULT_FOLDERS = ("PellixCore", "PellixJS", "Pellix_Mac", "PellixWidgets_Mac", "jsworker", "mathengine", "tests",
                   "bench")
PUNCTS = sorted(["<=>", "<<=", ">>=", "...", "->*", "::", "->", ".*", "++", "--", "<<", "<=", ">=",
                 "==", "!=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="],
                key=len, reverse=True)  # ">>" stays two tokens so template lists close
HEADER_KEYWORDS = {"if", "while", "for", "switch"}
STATEMENT_ENDS = {";", "{", "}", "else", "do"}
BLOCK_BRACE_AFTER = {")", ";", "{", "}", "]", "else", "do", "try", "mutable", "noexcept", "override",
                     "final", "const", "volatile", ":"}
NOT_TYPE_WORDS = {"return", "co_return", "co_await", "case", "goto", "delete", "new", "throw", "else",
                  "do", "sizeof", "alignof", "typeid", "decltype", "not", "and", "or"}
POINTER_WORDS = {"shared_ptr", "unique_ptr", "weak_ptr", "QSharedPointer", "QPointer", "QScopedPointer",
                 "make_shared", "make_unique", "iterator"}
LITERAL_WORDS = {"true", "false", "nullptr"}
LVALUE_ACCESSORS = {"value", "front", "back", "first", "last"}


class Token:
    __slots__ = ("kind", "value", "line")

    def __init__(self, kind, value, line):
        self.kind, self.value, self.line = kind, value, line

    def __repr__(self):
        return f"{self.value!r}@{self.line}"


def tokenize(src):
    """C++ tokens without comments, literals' contents or preprocessor lines, and the comments
    found on each line (line -> list of texts)."""
    tokens, comments = [], {}
    i, line, n, at_line_start = 0, 1, len(src), True
    while i < n:
        c = src[i]
        if c == "\n":
            line += 1
            at_line_start = True
            i += 1
            continue
        if c in " \t\r\f\v\ufeff":
            i += 1
            continue
        if c == "#" and at_line_start:  # a directive, with its continuation lines
            while i < n and src[i] != "\n":
                if src[i] == "\\" and i + 1 < n and src[i + 1] == "\n":
                    line += 1
                    i += 1
                elif src.startswith("//", i):
                    break
                elif src.startswith("/*", i):
                    end = src.find("*/", i + 2)
                    end = n if end < 0 else end
                    line += src.count("\n", i, end)
                    i = end + 1
                i += 1
            continue
        at_line_start = False
        if src.startswith("//", i):
            end = src.find("\n", i)
            end = n if end < 0 else end
            comments.setdefault(line, []).append(src[i + 2:end])
            i = end
            continue
        if src.startswith("/*", i):
            end = src.find("*/", i + 2)
            end = n if end < 0 else end + 2
            comments.setdefault(line, []).append(src[i + 2:end - 2])
            line += src.count("\n", i, end)
            i = end
            continue
        m = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(').match(src, i)
        if m:  # raw string
            close = ")" + m.group(1) + '"'
            end = src.find(close, m.end())
            end = n if end < 0 else end + len(close)
            tokens.append(Token("string", "", line))
            line += src.count("\n", i, end)
            i = end
            continue
        m = re.compile(r"(?:u8|u|U|L)?(['\"])").match(src, i)
        if m and (m.group(1) == '"' or not (tokens and tokens[-1].kind == "number" and i > 0
                                              and src[i - 1].isalnum())):
            quote = m.group(1)
            j = m.end()
            while j < n and src[j] != quote and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            tokens.append(Token("string", "", line))
            i = j + 1
            continue
        if c.isalpha() or c == "_":
            j = i
            while j < n and (src[j].isalnum() or src[j] == "_"):
                j += 1
            tokens.append(Token("ident", src[i:j], line))
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and src[i + 1].isdigit()):
            j = i + 1
            while j < n and (src[j].isalnum() or src[j] in "._'" or
                             (src[j] in "+-" and src[j - 1] in "eEpP")):
                j += 1
            tokens.append(Token("number", src[i:j], line))
            i = j
            continue
        for p in PUNCTS:
            if src.startswith(p, i):
                tokens.append(Token("punct", p, line))
                i += len(p)
                break
        else:
            tokens.append(Token("punct", c, line))
            i += 1
    return tokens, comments


class Scanner:
    def __init__(self, tokens):
        self.t = tokens
        self.match = {}  # opening index <-> closing index for ( [ {
        self.parent = [None] * len(tokens)  # innermost open bracket around each token
        self.block = {}  # "{" index -> True for a block, False for a braced list
        stack = []
        pairs = {")": "(", "]": "[", "}": "{"}
        for k, tok in enumerate(tokens):
            self.parent[k] = stack[-1] if stack else None
            v = tok.value if tok.kind == "punct" else None
            if v in ("(", "[", "{"):
                if v == "{":
                    self.block[k] = self._is_block(k)
                stack.append(k)
            elif v in pairs:
                while stack and tokens[stack[-1]].value != pairs[v]:
                    stack.pop()  # unbalanced text: recover as well as we can
                if stack:
                    o = stack.pop()
                    self.match[o], self.match[k] = k, o

    def v(self, k):
        return self.t[k].value if 0 <= k < len(self.t) else None

    def _is_block(self, k):
        p = self.v(k - 1)
        if p is None or p in BLOCK_BRACE_AFTER:
            return True
        if p in ("=", "(", ",", "return", "co_return", "[", "?"):
            return False
        # A trailing return type ("-> QCoro::Task<int> {") ends a lambda's or function's head.
        j = k - 1
        depth = 0
        while j >= 0:
            w = self.v(j)
            if w == ">":
                depth += 1
            elif w == "<":
                depth -= 1
            elif w == "->" and depth == 0:
                return True
            elif depth == 0 and not (self.t[j].kind == "ident" or w in ("::", "&", "*", "&&")):
                break
            elif depth > 0 and w in (";", "{", "}"):
                break
            j -= 1
        p_tok = self.t[k - 1]
        # "struct X {", "namespace x {", "enum class E : int {": declarations, not lists.
        j = k - 1
        while j >= 0 and (self.t[j].kind == "ident" or self.v(j) in ("::", ":", "<", ">", ",")):
            if self.v(j) in ("struct", "class", "union", "namespace", "enum"):
                return True
            j -= 1
        return p_tok.kind != "ident" and p_tok.value != ">"

    def is_header_paren(self, k):
        """Is the "(" at k the head of an if/while/for/switch?"""
        p = self.v(k - 1)
        if p == "constexpr":
            p = self.v(k - 2)
        return p in HEADER_KEYWORDS

    def skip_template_args(self, k):
        """k at "<" after a name: the index after its matching ">", or None if not a list."""
        depth, j = 0, k
        while j < len(self.t):
            w = self.v(j)
            if w == "<":
                depth += 1
            elif w == ">":
                depth -= 1
                if depth == 0:
                    nxt = self.v(j + 1)
                    return j + 1 if nxt in ("(", "{", "::", ")", ";", ",", ">") else None
            elif w in ("(", "["):
                j = self.match.get(j, j)
            elif w in (";", "{", "}", "&&", "||", ")", "]"):
                return None
            j += 1
        return None

    def operand_end(self, k):
        """The index after the unary expression that starts at k (a co_await's operand)."""
        n = len(self.t)
        while k < n and self.v(k) in ("*", "&", "!", "-", "+", "~", "++", "--", "co_await"):
            k += 1
        if k >= n:
            return k
        if self.v(k) == "(":
            k = self.match.get(k, k) + 1
        elif self.t[k].kind in ("ident", "string", "number") or self.v(k) == "::":
            if self.v(k) == "::":
                k += 1
            k += 1
        elif self.v(k) == "[":  # a lambda: its introducer, head and body
            k = self.match.get(k, k) + 1
            while k < n and self.v(k) != "{" and self.v(k) != ";":
                k = self.match.get(k, k) + 1 if self.v(k) == "(" else k + 1
            if self.v(k) == "{":
                k = self.match.get(k, k) + 1
        while k < n:
            w = self.v(k)
            if w in ("(", "[", "{"):
                k = self.match.get(k, k) + 1
            elif w in (".", "->", "::"):
                k += 1
                if self.v(k) == "template":
                    k += 1
                if k < n and self.t[k].kind == "ident":
                    k += 1
            elif w == "<" and self.t[k - 1].kind == "ident":
                after = self.skip_template_args(k)
                if after is None:
                    break
                k = after
            elif w in ("++", "--"):
                k += 1
            else:
                break
        return k

    def statement_start(self, k):
        """Does a statement begin at token k (inside a block)?"""
        p = self.v(k - 1)
        if p is None or p in STATEMENT_ENDS:
            return p != "{" or self.block.get(k - 1, True)
        if p == ")":
            o = self.match.get(k - 1)
            return o is not None and self.is_header_paren(o)
        if p == ":":  # a case or default label
            j = k - 2
            while j >= 0 and self.v(j) not in (";", "{", "}", "?"):
                if self.v(j) in ("case", "default"):
                    return True
                j -= 1
        return False

    def lambda_in(self, start, end):
        """The first lambda introducer in tokens [start, end)."""
        for j in range(start, end):
            if self.v(j) == "[" and self.v(j - 1) in ("(", ",", "{", "=", "return") \
                    and self.v(j + 1) != "[":
                close = self.match.get(j)
                if close is None:
                    continue
                after = self.v(close + 1)
                if after in ("(", "{", "mutable", "->", "<"):
                    return j
        return None

    def conditional_in(self, start, end):
        """The first `?` of a conditional operator in tokens [start, end) that is not inside a
        block (a lambda's body written there)."""
        for j in range(start, end):
            if self.v(j) != "?":
                continue
            o = self.parent[j]
            while o is not None and o >= start and not (self.v(o) == "{" and self.block.get(o)):
                o = self.parent[o]
            if o is None or o < start:
                return j
        return None

    def reference_declared_before(self, k):
        """Does the `=` before token k end the head of a declaration of a reference
        (`const auto &r =`, `auto &&r =`, `const auto &[a, b] =`)?"""
        j = k - 2
        if self.v(j) == "]":
            j = self.match.get(j, j)
        elif j < 0 or self.t[j].kind != "ident":
            return False
        if self.v(j - 1) not in ("&", "&&"):
            return False
        before = self.t[j - 2] if j >= 2 else None
        return before is not None and (before.value in (">", "const") or
                                       (before.kind == "ident" and before.value not in NOT_TYPE_WORDS))

    def braced_temporary_in(self, start, end, outer):
        """The first braced list in tokens [start, end) that is a call's argument or inside one,
        and not inside a block (a lambda's body written there), below `outer`. The awaited object
        itself (`co_await NextTurn{}`) is not such an argument."""
        for j in range(start, end):
            if self.v(j) != "{" or self.block.get(j, True):
                continue
            o, in_call = self.parent[j], False
            while o is not None and o != outer and not (self.v(o) == "{" and self.block.get(o)):
                in_call = in_call or self.v(o) == "("
                o = self.parent[o]
            if o == outer and in_call:
                return j
        return None

    def function_head(self, k):
        """The index of the "(" of the parameters of the innermost function or lambda around k."""
        o = self.parent[k]
        while o is not None:
            if self.v(o) == "{" and self.block.get(o):
                j = o - 1
                while j >= 0 and self.v(j) in ("mutable", "noexcept", "const", "override", "final"):
                    j -= 1
                if self.v(j) in (">",) or (self.t[j].kind == "ident" and self.v(j) not in ("else", "do", "try")):
                    # trailing return type: walk back to the "->"
                    q = j
                    while q >= 0 and self.v(q) != "->" and self.v(q) not in (";", "{", "}"):
                        q -= 1
                    if self.v(q) == "->":
                        j = q - 1
                        while j >= 0 and self.v(j) in ("mutable", "noexcept", "const"):
                            j -= 1
                if self.v(j) == ")":
                    op = self.match.get(j)
                    if op is not None and not self.is_header_paren(op) and self.v(op - 1) != "catch":
                        return op
                if self.v(j) == "]":  # lambda without parameters
                    return self.match.get(j)
            o = self.parent[o]
        return None

    def declaration_of(self, name, start, end):
        """How `name` is declared in tokens [start, end): "value", "const-ref", "ref", or None
        (the last declaration seen wins)."""
        found = None
        for j in range(start, end):
            if self.t[j].kind != "ident" or self.v(j) != name:
                continue
            nxt, prv = self.v(j + 1), self.v(j - 1)
            if nxt not in ("=", "{", ";", "(", ",", ")", ":", "[", "]"):
                continue
            if prv in ("[", ",") and nxt in (",", "]"):
                q = j  # a structured binding: "auto [a, b] =", "auto& [a, b] ="
                while q > start and self.v(q) != "[":
                    q -= 1
                if self.v(q - 1) == "auto" or (self.v(q - 1) == "const" and self.v(q - 2) == "auto"):
                    found = "value"
                elif self.v(q - 1) == "&":
                    found = "const-ref" if "const" in (self.v(q - 2), self.v(q - 3)) else "ref"
                continue
            if nxt == "]":
                continue
            if prv in ("&", "&&", "*"):
                before = self.t[j - 2] if j >= 2 else None
                if before is None or not (before.value in (">", "const") or
                                          (before.kind == "ident" and before.value not in NOT_TYPE_WORDS)):
                    continue  # "f(&x)", "= *x": a use, not a declaration
            elif not (prv == ">" or (self.t[j - 1].kind == "ident" and prv not in NOT_TYPE_WORDS)):
                continue
            q, const, pointer = j - 1, False, prv == "*"
            while q >= 0 and self.v(q) not in (";", "{", "}", "(", ",", ")"):
                const = const or self.v(q) == "const"
                pointer = pointer or self.v(q) in POINTER_WORDS
                q -= 1
            if prv == "&":
                found = "const-ref" if const else "ref"
            elif const and not pointer and not self._pointer_initializer(j + 1):
                found = "const-value"
            else:
                found = "value"
        return found

    def _pointer_initializer(self, k):
        """Does the initializer that starts at k visibly make a pointer or a mutable iterator?"""
        depth = 0
        while k < len(self.t):
            w = self.v(k)
            if w in ("(", "[", "{"):
                depth += 1
            elif w in (")", "]", "}"):
                depth -= 1
                if depth < 0:
                    return False
            elif w in (";", ",") and depth == 0 and self.v(k) != "=":
                if w == ";" or depth == 0:
                    return False
            if w in POINTER_WORDS or w in ("find", "begin", "end", "lock", "new"):
                return True
            k += 1
        return False

    def capture_of(self, name, intro):
        """How the lambda whose introducer "[" is at intro holds `name`: "copy" (const inside a
        lambda that is not mutable), "mutable", "ref" or None."""
        close = self.match.get(intro)
        if close is None:
            return None
        j = close + 1
        if self.v(j) == "(":
            j = self.match.get(j, j) + 1
        mutable = False
        while j < len(self.t) and self.v(j) not in ("{", "->"):
            mutable = mutable or self.v(j) == "mutable"
            j += 1
        how = None
        for q in range(intro + 1, close):
            w = self.v(q)
            if self.parent[q] != intro:
                continue
            if w == "=" and self.v(q - 1) in ("[", ","):
                how = how or "copy"
            elif w == "&" and self.v(q - 1) in ("[", ",") and self.v(q + 1) in (",", "]"):
                how = how or "ref"
            elif w == name and self.v(q - 1) in ("[", ","):
                how = "copy"
            elif w == name and self.v(q - 1) == "&":
                how = "ref"
        if how == "copy" and mutable:
            return "mutable"
        return how

    def file_scope_const(self, name, end, header=None):
        """Is `name` declared const or constexpr before token end, or in the header?"""
        if header is not None and header.file_scope_const(name, len(header.t)):
            return True
        for j in range(0, end):
            if self.v(j) != name or self.v(j + 1) not in ("=", "{", ";", "("):
                continue
            q, const = j - 1, False
            while q >= 0 and self.v(q) not in (";", "{", "}", ")"):
                const = const or self.v(q) in ("const", "constexpr", "constinit")
                q -= 1
            if const and self.v(j - 1) != "&":
                return True
        return False


def path_of(s, start, end):
    """Split `co_return` operand tokens [start, end) into (deref, base, rest) for an lvalue path,
    or None when the operand is not one (a call, a literal, an operator expression)."""
    t = s.t
    j = start
    deref = False
    if s.v(j) == "*":
        deref, j = True, j + 1
    if j < end and s.v(j) == "(" and s.match.get(j) == end - 1 and deref:
        inner = path_of(s, j + 1, end - 1)
        return (True, inner[1], inner[2]) if inner else None
    if j >= end or t[j].kind != "ident" or s.v(j) in NOT_TYPE_WORDS or s.v(j) in LITERAL_WORDS:
        return None
    base = s.v(j)
    j += 1
    rest = []
    while j < end:
        w = s.v(j)
        if w in (".", "->") and j + 1 < end and t[j + 1].kind == "ident":
            rest.append((w, s.v(j + 1)))
            j += 2
            if s.v(j) == "(":
                close = s.match.get(j)
                if close is None:
                    return None
                if close == j + 1 and rest[-1][1] in LVALUE_ACCESSORS and close + 1 == end:
                    rest[-1] = (w, rest[-1][1] + "()")
                    j = close + 1
                    continue
                return None
        elif w == "[":
            close = s.match.get(j)
            if close is None:
                return None
            rest.append(("[]", ""))
            j = close + 1
        elif w == "::" and not rest:
            return None
        else:
            return None
    return deref, base, rest


def check_tokens(tokens, comments, header_tokens=None):
    s = Scanner(tokens)
    s.header = Scanner(header_tokens) if header_tokens else None
    findings = []

    def report(k, message):
        line = tokens[k].line
        if any(MARKER in c for c in comments.get(line, [])):
            return
        findings.append((line, message))

    for k, tok in enumerate(tokens):
        if tok.kind != "ident":
            continue
        if tok.value == "co_await":
            check_await(s, k, report)
        elif tok.value == "co_return":
            check_return(s, k, report)
    return sorted(set(findings))


def check_await(s, k, report):
    o = s.parent[k]
    end = s.operand_end(k + 1)
    lam = s.lambda_in(k + 1, end)
    if lam is not None:
        report(k, "a lambda is written inside the awaited expression: name the task first "
                  "(auto task = f([...] {...}); co_await std::move(task);)")
    if s.conditional_in(k + 1, end) is not None:
        report(k, "a `?:` inside the awaited expression: its result is a temporary kept across the "
                  "suspension; name it in a local first")
    braced = s.braced_temporary_in(k + 1, end, s.parent[k])
    if braced is not None:
        report(k, "a braced temporary is written inside the awaited expression: name the value "
                  "first (auto request = Request{...}; co_await f(std::move(request));)")
    if o is not None and s.v(o) in ("(", "["):
        if s.v(o) == "(" and s.is_header_paren(o):
            word = s.v(o - 1) if s.v(o - 1) != "constexpr" else "if"
            report(k, f"co_await inside a `{word}` head: await in a statement of its own first")
        else:
            report(k, "co_await inside a larger expression: await in a statement of its own first")
        return
    if o is not None and not s.block.get(o, True):
        report(k, "co_await inside a braced list: await in a statement of its own first")
        return
    p = s.v(k - 1)
    if p == "co_return":
        pass
    elif p == "=":
        if s.reference_declared_before(k):
            report(k, "the awaited result is bound to a reference: a temporary kept across every "
                      "later suspension; declare a value (auto r = co_await f();)")
    elif s.statement_start(k):
        pass
    else:
        report(k, "co_await inside a larger expression: await in a statement of its own first")
        return
    if s.v(end) != ";":
        report(k, "the awaited value is used inside a larger expression: "
                  "await into a local first")


def check_return(s, k, report):
    end = k + 1
    while end < len(s.t) and s.v(end) != ";":
        if s.v(end) in ("(", "[", "{"):
            end = s.match.get(end, end)
        end += 1
    if end == k + 1:
        return
    if returned_kind(s, k, k + 1, end) == "outlives":
        report(k, "co_return of an lvalue that outlives the coroutine: QCoro 0.8 moves from it; "
                  "return a copy, or std::move a local explicitly")


def conditional_sides(s, start, end):
    """The two sides of a conditional operator in tokens [start, end), or None when the tokens are
    not one at their top level."""
    question, depth, j = None, 0, start
    while j < end:
        w = s.v(j)
        if w in ("(", "[", "{"):
            j = s.match.get(j, j) + 1
            continue
        if w == "?":
            if question is None:
                question = j
            depth += 1
        elif w == ":" and question is not None:
            depth -= 1
            if depth == 0:
                return (question + 1, j), (j + 1, end)
        j += 1
    return None


def returned_kind(s, k, start, end):
    """What `co_return` hands QCoro for the operand in tokens [start, end): None for a prvalue,
    "local" for a local it may move from, "const" for a const lvalue (copied), "outlives" for an
    lvalue that outlives the coroutine."""
    while s.v(start) == "(" and s.match.get(start) == end - 1:
        start, end = start + 1, end - 1
    sides = conditional_sides(s, start, end)
    if sides is not None:
        # An lvalue only when both sides are; const when either is.
        kinds = [returned_kind(s, k, a, b) for a, b in sides]
        if None in kinds:
            return None
        if "const" in kinds:
            return "const"
        return "outlives" if "outlives" in kinds else "local"
    path = path_of(s, start, end)
    if path is None:
        return None
    deref, base, rest = path
    if base == "this" and not rest and not deref:
        return None  # the pointer itself
    if base.startswith("m_") or base == "this":
        kind = None
    else:
        head = s.function_head(k)
        kind = s.declaration_of(base, head if head is not None else 0, k)
        if kind is None and head is not None:
            intro = head if s.v(head) == "[" else (s.match.get(head - 1) if s.v(head - 1) == "]" else None)
            if intro is not None:
                capture = s.capture_of(base, intro)
                kind = {"copy": "const-ref", "mutable": "member", "ref": "ref"}.get(capture)
        if kind is None and s.file_scope_const(base, head if head is not None else k, s.header):
            kind = "const-ref"
    through_pointer = deref or any(step == "->" for step, _ in rest)
    if kind == "const-value" and not any(step == "->" for step, _ in rest[1:]):
        # `*x` or `x->y` of a const optional (or other const value): a const lvalue is copied
        return "const"
    if not through_pointer and kind in ("const-ref", "const-value"):
        return "const"
    if not through_pointer and kind == "value":
        # a by-value local or parameter: the language moves it anyway, or only a part of it is
        # moved as it ends
        return "local"
    return "outlives"


def check_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            src = f.read()
    except (OSError, UnicodeDecodeError) as e:
        return [(0, f"cannot read: {e}")]
    if "co_await" not in src and "co_return" not in src:
        return []
    tokens, comments = tokenize(src)
    header_tokens = None
    stem, ext = os.path.splitext(path)
    if ext in (".cpp", ".cc", ".cxx") and os.path.isfile(stem + ".h"):
        try:
            with open(stem + ".h", encoding="utf-8") as f:
                header_tokens = tokenize(f.read())[0]
        except (OSError, UnicodeDecodeError):
            pass
    return check_tokens(tokens, comments, header_tokens)


def files_under(target):
    if os.path.isfile(target):
        yield target
        return
    for root, dirs, names in os.walk(target):
        dirs[:] = sorted(d for d in dirs if d != "fixtures" and not d.startswith("."))
        for name in sorted(names):
            if name.endswith(SOURCE_EXTS):
                yield os.path.join(root, name)


def main(argv):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    targets = argv or [os.path.join(here, d) for d in DEFAULT_FOLDERS if os.path.isdir(os.path.join(here, d))]
    count = 0
    for target in targets:
        if not os.path.exists(target):
            print(f"{target}:0: no such file or folder")
            count += 1
            continue
        for path in files_under(target):
            for line, message in check_file(path):
                print(f"{path}:{line}: {message}")
                count += 1
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
