"""The faults tools/mutate makes: small, realistic changes to a C++ or CMake
file, one at a time, each with a stable id and a one-line diff.

C++ files are read as tokens, with just enough structure (brackets, template
brackets, statements, declarations, the type a function returns) to place a
fault where a developer could make it; comments, string and character
literals and preprocessor lines are never changed. The operators:
  cmp     a comparison for another (< for <=, == for !=, ...)
  const   an integer off by one (0 for 1 and back), true for false
  flag    one operand left out of A | B | C, | for & and back, a ~ lost, an
          `x &= ~F;` or `x |= F;` left out
  item    one item left out of a list (a signal missing from a set)
  call    a statement that is a call left out
  order   two adjacent statements, one of them a call, swapped
  var     a name for another of its kind: a variable of the same declared
          type in scope, or a name of the same family used in the file (file
          descriptors, signals, termios flags and slots, console modes ...)
  branch  a condition negated, the bodies of an if and its else swapped,
          && for ||
  return  a returned value changed: negated, 0, {} or nullptr by its type
CMake files: a command left out (cm-line), an argument dropped (cm-item), a
value changed (cm-value: ON for OFF, a number off by one), a condition
negated or its NOT, AND or OR changed (cm-cond).
"""

import hashlib
import os
import re
import unittest
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# ---------------------------------------------------------------- C++ tokens

CXX_TOKEN = re.compile(r"""
  (?P<space>\s+)
| (?P<comment>//[^\n]*|/\*.*?\*/)
| (?P<str>(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"
        |(?:u8|[uUL])?"(?:\\.|[^"\\\n])*")
| (?P<chr>(?:u8|[uUL])?'(?:\\.|[^'\\\n])*')
| (?P<num>\.?\d(?:[eEpP][+-]|[\w'.])*)
| (?P<id>[A-Za-z_]\w*)
| (?P<op>>>=|<<=|<=>|->\*|\.\.\.|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^]=|::|\S)
""", re.S | re.X)
INTEGER = re.compile(r"(0[xX][0-9a-fA-F]+|0[bB][01]+|0[0-7]*|[1-9]\d*)([uUlLzZ]*)$")
CONTROL = {"if", "for", "while", "switch", "catch", "do", "else", "return", "break",
           "continue", "goto", "case", "default", "throw", "using", "namespace",
           "typedef", "template", "static_assert", "public", "private", "protected"}
NOT_TYPE = CONTROL | {"sizeof", "new", "delete", "operator", "true", "false", "nullptr",
                      "this", "typename", "decltype", "co_return"}
QUALIFIERS = {"const", "constexpr", "static", "volatile", "inline", "struct", "class",
              "union", "enum", "mutable", "thread_local", "extern", "register"}
BUILTIN = {"unsigned", "signed", "long", "short", "int", "char", "bool", "float",
           "double", "void", "wchar_t", "char8_t", "char16_t", "char32_t"}
INT_TYPE = re.compile(r"(u?int\d+_t|s?size_t|ptrdiff_t|int|long|short|unsigned|signed|"
                      r"char|char\d+_t|wchar_t|DWORD|WORD|SHORT|LONG|UINT|BYTE|pid_t|"
                      r"off_t|cc_t|tcflag_t|speed_t)$")
BOOLS = {"true": "false", "false": "true", "TRUE": "FALSE", "FALSE": "TRUE"}
RELATIONS = {"<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"],
             "==": ["!="], "!=": ["=="]}
# Names of one kind that a developer can mix up: any two of a kind used in
# the same file may be swapped.
FAMILIES = [re.compile(p + "$") for p in [
    r"STD(IN|OUT|ERR)_FILENO", r"SIG[A-Z]+\d*", r"SIG_(BLOCK|UNBLOCK|SETMASK)",
    r"SIG_(DFL|IGN)", r"TCSA(NOW|DRAIN|FLUSH)", r"c_[iocl]flag",
    r"(ISIG|ICANON|ECHO|ECHO[EKL]|ECHONL|ECHOCTL|ECHOKE|NOFLSH|TOSTOP|IEXTEN)",
    r"(IGNBRK|BRKINT|IGNPAR|PARMRK|INPCK|ISTRIP|INLCR|IGNCR|ICRNL|IUCLC|IXON|IXANY|"
    r"IXOFF|IMAXBEL|IUTF8)",
    r"(OPOST|OLCUC|ONLCR|OCRNL|ONOCR|ONLRET|OFILL|OFDEL)", r"V(MIN|TIME|ERASE|INTR|SUSP|"
    r"QUIT|KILL|EOF|EOL|START|STOP|LNEXT|WERASE|REPRINT|DISCARD)",
    r"O_[A-Z]+", r"E(INTR|AGAIN|IO|NOTTY|BADF|INVAL|PIPE|WOULDBLOCK|NOENT|NXIO)",
    r"POLL[A-Z]+", r"(ENABLE|DISABLE)_[A-Z_]+", r"STD_(INPUT|OUTPUT|ERROR)_HANDLE",
    r"CTRL_[A-Z]+_EVENT", r"((LEFT|RIGHT)_(ALT|CTRL)_PRESSED|SHIFT_PRESSED|ENHANCED_KEY)",
    r"VK_[A-Z0-9_]+", r"FILE_TYPE_[A-Z]+", r"(GENERIC|FILE_SHARE)_[A-Z]+"]]
FD_NAME = re.compile(r"(.*_)?fd_?$")


@dataclass
class Tok:
    kind: str
    text: str
    start: int
    end: int


def cxx_tokens(text):
    """Tokens without spaces, comments and preprocessor lines."""
    toks, at = [], 0
    while at < len(text):
        if text[at] == "#" and text[text.rfind("\n", 0, at) + 1:at].strip() == "":
            while True:  # the directive, with its continued lines
                end = text.find("\n", at)
                if end < 0 or text[end - 1] != "\\":
                    break
                at = end + 1
            at = len(text) if end < 0 else end
            continue
        m = CXX_TOKEN.match(text, at)
        if m.lastgroup not in ("space", "comment"):
            kind = "str" if m.group("str") else m.lastgroup
            toks.append(Tok(kind, m.group(), m.start(), m.end()))
        at = m.end()
    toks.append(Tok("end", "", len(text), len(text)))
    return toks


class Cxx:
    """A C++ file's tokens with just enough structure to place faults in it:
    brackets, template brackets, statements, declarations."""

    def __init__(self, text):
        self.text, self.t = text, cxx_tokens(text)
        n = len(self.t)
        self.match, self.outer, stack = [-1] * n, [-1] * n, []
        for i, tok in enumerate(self.t):
            self.outer[i] = stack[-1] if stack else -1
            if tok.kind == "op" and tok.text in "([{":
                stack.append(i)
            elif tok.kind == "op" and tok.text in ")]}" and stack:
                j = stack.pop()
                self.match[i], self.match[j] = j, i
        self.tmatch = {}  # template brackets, < to > and back
        for i, tok in enumerate(self.t):
            if tok.text == "<" and i and self.t[i - 1].kind == "id":
                self._template(i)
        self.declarator = set()  # * and & tokens of declarations
        self.decls = self._declarations()
        self.declared = {d[2] for d in self.decls}
        self.uses = {}  # name -> indices of its tokens
        for i, tok in enumerate(self.t):
            if tok.kind == "id":
                self.uses.setdefault(tok.text, []).append(i)
        self.kinds = [{x for x in self.uses if f.match(x)} for f in FAMILIES]
        # Inside template arguments or a list's items no name is swapped: the
        # one needs a constant, and the other loses an item as "item" does.
        self.fixed = set()
        for i, tok in enumerate(self.t):
            if tok.text == "<" and i in self.tmatch or tok.text == "{" and self.s(i - 1) == "=":
                self.fixed.update(range(i, self.tmatch.get(i, self.match[i])))

    def _template(self, i):
        """Pairs the < at i with its >, if what follows reads as template
        arguments (names, numbers, ::, commas, * and &, bracketed groups)
        rather than the rest of a comparison."""
        j, depth = i + 1, 1
        while self.t[j].kind != "end":
            s = self.s(j)
            if s == "<":
                depth += 1
            elif s in (">", ">>"):
                depth -= len(s)
                if depth <= 0:
                    if s == ">":
                        self.tmatch[i], self.tmatch[j] = j, i
                    return
            elif s in "([" and self.t[j].kind == "op" and self.match[j] > j:
                j = self.match[j]
            elif not (self.t[j].kind in ("id", "num") or s in ("::", ",", "*", "&", "&&", "...")):
                return
            j += 1

    def s(self, i):
        return self.t[i].text

    def span(self, i, j):  # the text of tokens i..j
        return self.text[self.t[i].start:self.t[j].end]

    def level(self, i):  # a token at statement level: in a block or at file scope
        return self.outer[i] < 0 or self.s(self.outer[i]) == "{"

    def header_before(self, i):  # token i follows the ) of an if/for/while header
        return (self.s(i - 1) == ")" and self.match[i - 1] > 0 and
                self.s(self.match[i - 1] - 1) in ("if", "for", "while", "switch"))

    def stmt_start(self, i):
        """Whether a statement starts at token i."""
        if not self.level(i) or self.t[i].kind == "end":
            return False
        if i == 0 or self.s(i - 1) in (";", "{", "}"):
            return True
        if self.s(i - 1) == "else" or self.header_before(i):
            return self.s(i) != "{"
        if self.s(i - 1) == ":":
            j = i - 2
            while j >= 0 and self.s(j) not in (";", "{", "}"):
                j -= 1
            return self.s(j + 1) in ("case", "default", "public", "private", "protected")
        return False

    def braceless(self, i):  # a statement that is the whole body of an if, else or loop
        return self.s(i - 1) == "else" or self.header_before(i)

    def stmt_end(self, i):
        """The ; that ends a simple statement from token i, or -1."""
        j = i
        while self.t[j].kind != "end":
            s = self.s(j)
            if self.t[j].kind == "op" and s in "([{":
                if self.match[j] < 0:
                    return -1
                j = self.match[j]
                if s == "{" and self.s(j + 1) not in (";", ",", ")", "."):
                    return -1
            elif s == ";":
                return j
            elif s in (")", "]", "}"):
                return -1
            j += 1
        return -1

    def top(self, i, e):  # tokens i..e-1 outside any bracket within them
        return [k for k in range(i, e) if self.outer[k] == self.outer[i]]

    def is_call(self, i, e):
        k = i
        if [self.s(k), self.s(k + 1), self.s(k + 2)] == ["(", "void", ")"]:
            k += 3
        while k < e:
            s = self.s(k)
            if self.t[k].kind == "id" and s not in NOT_TYPE or s in ("::", ".", "->"):
                k += 1
            elif k in self.tmatch and s == "<":
                k = self.tmatch[k] + 1
            elif s == "(":
                if self.match[k] == e - 1:
                    return True
                if self.s(self.match[k] + 1) not in (".", "->"):
                    return False
                k = self.match[k] + 1
            else:
                return False
        return False

    def stmt_kind(self, i, e):
        if self.s(i) in CONTROL:
            return self.s(i)
        if self.decl_at(i):
            return "decl"
        ops = {self.s(k) for k in self.top(i, e)}
        for op in ("&=", "|=", "^="):
            if op in ops:
                return "mask"
        if ops & {"=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "++", "--"}:
            return "assign"
        return "call" if self.is_call(i, e) else "expr"

    def statements(self):
        """(start, end, kind) of every simple statement."""
        for i in range(len(self.t)):
            if self.stmt_start(i):
                e = self.stmt_end(i)
                if e > i:
                    yield i, e, self.stmt_kind(i, e)

    def decl_at(self, i):
        """(type, name index) when a variable's declaration starts at token i."""
        k = i
        while self.s(k) in QUALIFIERS:
            k += 1
        first = k
        if self.t[k].kind != "id" or self.s(k) in NOT_TYPE:
            return None
        if self.s(k) in BUILTIN:
            while self.s(k) in BUILTIN:
                k += 1
        else:
            k += 1
            while True:
                if self.s(k) == "::" and self.t[k + 1].kind == "id":
                    k += 2
                elif self.s(k) == "<" and k in self.tmatch:
                    k = self.tmatch[k] + 1
                else:
                    break
        kind = " ".join(self.s(j) for j in range(first, k))
        while self.s(k) in ("*", "&", "&&", "const"):
            if self.s(k) != "const":
                self.declarator.add(k)
            kind += "*" if self.s(k) == "*" else ""
            k += 1
        if self.t[k].kind != "id" or self.s(k) in NOT_TYPE:
            return None
        follower = self.s(k + 1)
        if follower not in ("=", ";", ",", ")", "{", "[", ":"):
            return None
        return kind + ("[]" if follower == "[" else ""), k

    def class_body(self, o):
        j = o - 1
        while j >= 0 and self.s(j) not in (";", "{", "}"):
            if self.s(j) in ("class", "struct", "union") and self.t[j + 1].kind == "id" \
                    and self.s(j + 2) in ("{", ":", "final"):
                return True
            j -= 1
        return False

    def body_after(self, q):
        """The { of a function body after the ) at q, or -1."""
        k = q + 1
        while self.s(k) in ("const", "noexcept", "override", "final", "mutable"):
            k += 1
        if self.s(k) == "->":
            while self.s(k) not in ("{", ";") and self.t[k].kind != "end":
                k += 1
        return k if self.s(k) == "{" else -1

    def function_paren(self, o):
        """For a { that opens a function or lambda body, its parameters' (."""
        if o <= 0:
            return -1
        k = o - 1
        while self.s(k) in ("const", "noexcept", "override", "final", "mutable"):
            k -= 1
        if self.s(k) != ")" or self.match[k] <= 0 or self.body_after(k) != o:
            return -1
        p = self.match[k]
        before = self.t[p - 1]
        if before.text == "]" or (before.kind == "id" and before.text not in NOT_TYPE) \
                or self.s(p - 2) == "operator":
            return p
        return -1

    def _declarations(self):
        decls = []  # (name, type, name index, scope start, scope end)
        n = len(self.t)

        def add(found, start, end, stmt=-1):
            if found and not found[0].startswith("auto"):
                decls.append((self.s(found[1]), found[0], found[1], start, end,
                              self.stmt_end(stmt) if stmt >= 0 else found[1]))

        for i in range(n):
            if self.stmt_start(i):
                found = self.decl_at(i)
                if not found:
                    continue
                o = self.outer[i]
                if o < 0 or self.s(o - 1) == "namespace" or self.s(o - 2) == "namespace":
                    add(found, found[1], n, i)
                elif self.class_body(o):
                    add(found, o, self.match[o], i)
                else:
                    add(found, found[1], self.match[o], i)
            elif self.s(i) == "for" and self.s(i + 1) == "(":
                q = self.match[i + 1]
                body = q + 1
                end = self.match[body] if self.s(body) == "{" else self.stmt_end(body)
                add(self.decl_at(i + 2), i + 2, max(end, q))
            elif self.s(i) == "{" and self.function_paren(i) > 0:
                p = self.function_paren(i)
                for k in range(p + 1, self.match[p]):
                    if self.outer[k] == p and self.s(k - 1) in ("(", ","):
                        add(self.decl_at(k), i, self.match[i])
        return decls

    def visible(self, name, at):
        """The declaration of `name` in force at token `at`, or None."""
        best = None
        for d in self.decls:
            if d[0] == name and d[3] <= at < d[4] and (best is None or d[3] >= best[3]):
                best = d
        return best

    # Operands of a binary operator, as token index ranges.
    def ends_operand(self, i):
        tok = self.t[i]
        return (tok.kind in ("num", "str", "chr") or (tok.kind == "id" and tok.text not in
                NOT_TYPE | QUALIFIERS | BUILTIN) or tok.text in (")", "]")
                or tok.text in BOOLS)

    def operand_left(self, j):
        k = j
        while True:
            if self.s(k) in (")", "]") and self.match[k] >= 0:
                k = self.match[k]
            if k and (self.s(k) in ("(", "[") and self.ends_operand(k - 1) or
                      self.s(k) in ("(",) and self.s(k - 1) == ">" and k - 1 in self.tmatch):
                k -= 1
                if self.s(k) == ">":
                    k = self.tmatch[k] - 1
                continue
            if k > 1 and self.s(k - 1) in ("::", ".", "->"):
                k -= 2
                continue
            if k and self.s(k - 1) == "::":
                k -= 1
            break
        while k and self.s(k - 1) in ("~", "!") and not self.ends_operand(k - 2):
            k -= 1
        return k

    def operand_right(self, j):
        k = j
        while self.s(k) in ("~", "!", "-", "+", "*", "&"):
            k += 1
        if self.s(k) == "::":
            k += 1
        while True:
            if self.s(k) in ("(", "[") and self.match[k] > k:
                k = self.match[k]
            elif self.s(k) == "<" and k in self.tmatch:
                k = self.tmatch[k]
                continue
            if self.s(k + 1) in ("(", "[") or (self.s(k + 1) == "<" and k + 1 in self.tmatch):
                k += 1
                continue
            if self.s(k + 1) in ("::", ".", "->"):
                k += 2
                continue
            return k

    def binary(self, i):
        return i > 0 and self.ends_operand(i - 1) and i not in self.declarator

    def return_type(self, i):
        """What the function around token i returns: bool, int, class, ptr,
        void, ref, or None when unknown (a lambda)."""
        o = self.outer[i]
        while o >= 0:
            if self.s(o) == "{":
                p = self.function_paren(o)
                if p > 0:
                    if self.s(p - 1) == "]":
                        return None
                    k = p - 1
                    if self.s(k - 1) == "operator":
                        k -= 1
                    while self.s(k - 1) == "::":
                        k -= 2
                    kind = []
                    while k > 0 and self.s(k - 1) not in (";", "{", "}", "]", ":"):
                        k -= 1
                        if self.s(k) not in QUALIFIERS | {"WINAPI", "CALLBACK", "virtual"}:
                            kind.append(self.s(k))
                    if not kind or "void" in kind or "~" in kind:
                        return "void"
                    if "&" in kind or "&&" in kind:
                        return "ref"
                    if "*" in kind:
                        return "ptr"
                    if kind[0] in ("bool", "BOOL"):
                        return "bool"
                    return "int" if INT_TYPE.match(kind[0]) else "class"
            o = self.outer[o]
        return None

    # ------------------------------------------------------------ the faults
    def candidates(self):
        """(operator, start, end, replacement) for every fault of the file."""
        t, text = self.t, self.text
        for i, tok in enumerate(t):
            s = tok.text
            if tok.kind == "op" and s in RELATIONS and i not in self.tmatch \
                    and self.s(i - 1) != "operator":
                for other in RELATIONS[s]:
                    yield "cmp", tok.start, tok.end, other
            elif tok.kind == "num" and INTEGER.match(s):
                digits, suffix = INTEGER.match(s).groups()
                value = int(digits, 8) if re.match(r"0[0-7]+$", digits) else int(digits, 0)
                for v in (value + 1, value - 1):
                    if v >= 0:
                        yield "const", tok.start, tok.end, number_like(digits, v) + suffix
            elif s in BOOLS and tok.kind == "id":
                yield "const", tok.start, tok.end, BOOLS[s]
            elif s == "|" and self.binary(i):
                yield "flag", tok.start, tok.end, "&"
                left, right = self.operand_left(i - 1), self.operand_right(i + 1)
                yield "flag", t[left].start, t[i + 1].start, ""
                yield "flag", t[i - 1].end, t[right].end, ""
            elif s == "&" and self.binary(i) and self.s(i + 1) not in (")", ",", ">", "="):
                yield "flag", tok.start, tok.end, "|"
            elif s == "~" and not self.stmt_start(i) and self.s(i - 1) != "::":
                yield "flag", tok.start, tok.end, ""
            elif s in ("&&", "||") and self.binary(i):
                yield "branch", tok.start, tok.end, "||" if s == "&&" else "&&"
            elif s == "if" and self.s(i + 1) == "(":
                yield from self.branches(i + 1)
            elif s == "{" and self.s(i - 1) == "=" and self.match[i] > i:
                # One item left out of a list: a signal missing from a set.
                close = self.match[i]
                commas = [k for k in range(i + 1, close) if self.outer[k] == i and self.s(k) == ","]
                bounds = [i] + commas + [close]
                for a, b in zip(bounds, bounds[1:]):
                    if commas and b > a + 1:
                        yield ("item", t[a + 1].start, t[b + 1].start, "") if a == i else \
                            ("item", t[a].start, t[b - 1].end, "")
            if tok.kind == "id":
                yield from self.swaps(i)
        statements = list(self.statements())
        for n, (i, e, kind) in enumerate(statements):
            if kind in ("call", "mask"):
                yield ("call" if kind == "call" else "flag",) + self.removal(i, e)
            if kind == "return" and e > i + 1:
                yield from self.returns(i, e)
            if n + 1 < len(statements) and not self.braceless(i):
                i2, e2, kind2 = statements[n + 1]
                if i2 == e + 1 and self.outer[i2] == self.outer[i] and "call" in (kind, kind2) \
                        and {kind, kind2} <= {"call", "assign", "expr", "mask"}:
                    yield ("order", t[i].start, t[e2].end, self.span(i2, e2) +
                           text[t[e].end:t[i2].start] + self.span(i, e))

    def removal(self, i, e):
        start, end = self.t[i].start, self.t[e].end
        if self.braceless(i):
            return start, end, "{}"
        return drop_span(self.text, start, end)

    def body(self, i):  # the last token of the if/else body starting at i, or -1
        if self.s(i) == "{":
            return self.match[i]
        if self.s(i) in CONTROL and self.s(i) not in ("return", "break", "continue"):
            return -1
        return self.stmt_end(i)

    def branches(self, p):
        q, t = self.match[p], self.t
        if q < 0 or ";" in [self.s(k) for k in self.top(p + 1, q)] or self.decl_at(p + 1):
            return
        yield "branch", t[p + 1].start, t[q - 1].end, self.negated(p + 1, q - 1)
        end1 = self.body(q + 1)
        if end1 > 0 and self.s(end1 + 1) == "else" and self.s(end1 + 2) != "if":
            end2 = self.body(end1 + 2)
            if end2 > 0:
                yield ("branch", t[q + 1].start, t[end2].end, self.span(end1 + 2, end2) +
                       self.text[t[end1].end:t[end1 + 2].start] + self.span(q + 1, end1))

    def negated(self, i, j):
        """The condition of tokens i..j negated: !x for x, x for !x."""
        if self.s(i) == "!" and self.operand_right(i + 1) == j:
            return self.span(i + 1, j)
        if self.operand_right(i) == j and self.s(i) not in ("~", "-", "*", "&"):
            return "!" + self.span(i, j)
        return "!(" + self.span(i, j) + ")"

    def returns(self, i, e):
        expr = self.span(i + 1, e - 1)
        if e == i + 2 and (self.t[i + 1].kind == "num" or expr in BOOLS):
            return  # a literal: the constants' faults change it
        kind = self.return_type(i)
        tops = {self.s(k) for k in self.top(i + 1, e)}
        if kind == "bool" or kind is None and (tops & (set(RELATIONS) | {"&&", "||"}) or
                                               self.s(i + 1) == "!"):
            new = self.negated(i + 1, e - 1)
        else:
            new = {"int": "0", "class": "{}", "ptr": "nullptr"}.get(kind)
        if new and new != expr:
            yield "return", self.t[i + 1].start, self.t[e - 1].end, new

    def swaps(self, i):
        """Another name of the same kind in place of the one at token i: a
        variable of the same declared type in scope there, or a name of the
        same family used in the file (file descriptors, signals, flags)."""
        name, tok = self.s(i), self.t[i]
        if self.s(i + 1) in ("(", "::") or i in self.declared or i in self.fixed:
            return
        member = self.s(i - 1) in (".", "->", "::")
        mine = None if member else self.visible(name, i)
        names = set()
        def here(d):  # in scope at i, and not in its own declaration
            return d[3] <= i < d[4] and not d[2] <= i <= d[5]
        if mine:
            names = {d[0] for d in self.decls if d[1] == mine[1] and here(d)}
        fds = {d[0] for d in self.decls if FD_NAME.match(d[0]) and "int" in d[1] and here(d)}
        for family, used in zip(FAMILIES, self.kinds):
            if family.match(name) or family is FAMILIES[0] and name in fds:
                names |= used | (fds if family is FAMILIES[0] else set())
        # The names nearest in the file: those a developer juggles here.
        def distance(other):
            return min(abs(k - i) for k in self.uses[other]), other
        for other in sorted(names - {name}, key=distance)[:3]:
            yield "var", tok.start, tok.end, other


def number_like(digits, value):
    """`value` written as `digits` is: the same base, case and width."""
    if digits[:2] in ("0x", "0X"):
        body = format(value, "X" if digits[2:].upper() == digits[2:] else "x")
        return digits[:2] + body.rjust(len(digits) - 2, "0")
    if digits[:2] in ("0b", "0B"):
        return digits[:2] + format(value, "b")
    if len(digits) > 1 and digits[0] == "0":
        return "0" + format(value, "o")
    return str(value)


def drop_span(text, start, end):
    """Removes text[start:end], with its line when nothing else is on it."""
    line_start = text.rfind("\n", 0, start) + 1
    line_end = text.find("\n", end)
    line_end = len(text) if line_end < 0 else line_end
    rest = text[end:line_end].strip()
    if text[line_start:start].strip() == "" and (rest == "" or rest.startswith(("//", "#"))):
        return line_start, min(line_end + 1, len(text)), ""
    if text[start - 1] in " \t":
        while text[start - 1] in " \t":
            start -= 1
    else:
        while end < len(text) and text[end] in " \t":
            end += 1
    return start, end, ""


# -------------------------------------------------------------- CMake files

CMAKE_TOKEN = re.compile(r"""
  (?P<space>\s+)
| (?P<comment>\#\[(?P<e1>=*)\[.*?\](?P=e1)\]|\#[^\n]*)
| (?P<bracket>\[(?P<e2>=*)\[.*?\](?P=e2)\])
| (?P<quoted>"(?:\\.|[^"\\])*")
| (?P<paren>[()])
| (?P<word>(?:\\.|[^\s()#"\\])+)
""", re.S | re.X)
BLOCKS = {"if", "elseif", "else", "endif", "foreach", "endforeach", "while", "endwhile",
          "function", "endfunction", "macro", "endmacro", "block", "endblock"}
# Commands whose first argument names what they act on.
NAME_FIRST = {"set", "unset", "option", "list", "string", "foreach", "function", "macro",
              "add_library", "add_executable", "add_custom_target", "target_link_libraries",
              "target_compile_options", "target_link_options", "target_include_directories",
              "target_compile_definitions", "target_sources", "find_program", "find_library",
              "find_path", "find_package", "include", "add_subdirectory", "file", "project",
              "cmake_minimum_required", "message", "math", "separate_arguments",
              "check_cxx_compiler_flag", "configure_file", "gtest_discover_tests",
              "set_property", "get_filename_component"}
DROPPABLE = {"REQUIRED", "VERBATIM", "ALL", "NO_DEFAULT_PATH", "OUTPUT_STRIP_TRAILING_WHITESPACE"}
VALUES = {"ON": "OFF", "OFF": "ON", "TRUE": "FALSE", "FALSE": "TRUE", "YES": "NO", "NO": "YES"}


def cmake_commands(text):
    """(name, start, end, arguments) of each command; an argument is
    (kind, text, start, end, depth)."""
    toks = [(m.lastgroup, m.group(), m.start(), m.end())
            for m in CMAKE_TOKEN.finditer(text) if m.lastgroup not in ("space", "comment")]
    commands, k = [], 0
    while k < len(toks):
        kind, word, start, _ = toks[k]
        if kind == "word" and k + 1 < len(toks) and toks[k + 1][1] == "(":
            depth, args, k = 1, [], k + 2
            while k < len(toks) and depth:
                depth += {"(": 1, ")": -1}.get(toks[k][1], 0) if toks[k][0] == "paren" else 0
                if depth:
                    args.append(toks[k] + (depth,))
                k += 1
            commands.append((word.lower(), start, toks[k - 1][3], args))
        else:
            k += 1
    return commands


def cmake_candidates(text):
    for name, start, end, args in cmake_commands(text):
        if name not in BLOCKS:
            yield ("cm-line",) + drop_span(text, start, end)
        if name in ("if", "elseif", "while"):
            words = [a[1] for a in args]
            if args and not (words[0] == "NOT" and not {"AND", "OR"} & set(words)):
                yield "cm-cond", args[0][2], args[-1][3], \
                    "NOT (" + text[args[0][2]:args[-1][3]] + ")"
            for n, (_, word, a, b, _) in enumerate(args):
                if word == "NOT" and n + 1 < len(args):
                    yield "cm-cond", a, args[n + 1][2], ""
                elif word in ("AND", "OR"):
                    yield "cm-cond", a, b, "OR" if word == "AND" else "AND"
            continue
        if name in BLOCKS - {"foreach"}:
            continue
        words = [a for a in args if a[0] == "word" and a[4] == 1]
        for n, (_, word, a, b, _) in enumerate(words):
            if word in VALUES:
                yield "cm-value", a, b, VALUES[word]
            elif re.fullmatch(r"\d+", word):
                for v in (int(word) + 1, int(word) - 1):
                    yield "cm-value", a, b, str(max(v, 0))
            if n == 0 and name in NAME_FIRST or re.fullmatch(r"[A-Z][A-Z0-9_]*", word) \
                    and word not in DROPPABLE:
                continue
            yield ("cm-item",) + drop_span(text, a, b)


# ------------------------------------------------------------------ mutants

@dataclass
class Mutant:
    path: str
    op: str
    start: int
    end: int
    new: str
    id: str = ""
    line: int = 0
    before: str = ""
    after: str = ""
    status: str = ""
    note: str = ""
    seconds: float = 0.0

    def apply(self, text):
        return text[:self.start] + self.new + text[self.end:]

    def diff(self):
        return f"{self.path}:{self.line}  {self.before} -> {self.after or '(nothing)'}"


def read(path):
    return path.read_bytes().decode("utf-8")


def uncommented(text):  # a line's code, for ids that a comment's edit leaves alone
    return re.sub(r"//.*|/\*.*?\*/|#.*", "", text)


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


def one_line(text, limit=150):
    text = squeeze(text)
    return text if len(text) <= limit else text[:limit - 1] + "…"


def parser_for(path):
    name = os.path.basename(path)
    if name == "CMakeLists.txt" or name.endswith((".cmake", ".cmake.in")):
        return cmake_candidates
    if name.endswith((".cc", ".h", ".cpp", ".hpp")):
        return lambda text: Cxx(text).candidates()
    return None


def mutants_of(path, text):
    """Every distinct mutant of a file, with its stable id and one-line diff."""
    found, seen, keys = [], {hashlib.sha1(squeeze(text).encode()).digest()}, {}
    for op, start, end, new in parser_for(path)(text):
        m = Mutant(path, op, start, end, new)
        mutated = m.apply(text)
        digest = hashlib.sha1(squeeze(mutated).encode()).digest()
        if digest in seen:
            continue  # the original again, or the same as another mutant
        seen.add(digest)
        line_start = text.rfind("\n", 0, start) + 1
        line_end = text.find("\n", max(end - 1, start))
        line_end = len(text) if line_end < 0 else line_end
        m.line = text.count("\n", 0, start) + 1
        m.before = one_line(text[line_start:line_end])
        m.after = one_line(mutated[line_start:max(line_start,
                                                  line_end + len(new) - (end - start))])
        # The id: the file, the operator and the lines changed, with the change
        # marked; the same change on an identical line elsewhere counts on.
        key = squeeze(f"{path}\0{op}\0{uncommented(text[line_start:start])}\0"
                      f"{text[start:end]}\0{new}\0{uncommented(text[end:line_end])}")
        keys[key] = keys.get(key, -1) + 1
        digest = hashlib.sha1(f"{key}\0{keys[key]}".encode()).hexdigest()[:8]
        m.id = f"{os.path.basename(path)}:{op}:{digest}"
        found.append(m)
    return found


def carry(stale, old, new):
    """New ids for the ids in `stale`, which no mutant has any more because
    their file moved (an id names its file's path): each is found among `old`
    (the mutants of the files as they were), and carried to the one mutant of
    `new` (those of the files as they are) that changes the same line the same
    way with the same operator. Where several identical lines make twins,
    they are matched in the order they stand. Returns {stale id: new id} for
    those that could be carried."""
    def change(m):
        return (m.op, m.before, m.after)
    by_change = {}
    for m in sorted(new, key=lambda m: (m.path, m.line)):
        by_change.setdefault(change(m), []).append(m)
    carried = {}
    for m in old:
        if m.id not in stale:
            continue
        twins = sorted((o for o in old if o.path == m.path and change(o) == change(m)),
                       key=lambda o: o.line)
        found = by_change.get(change(m), [])
        if len(found) == len(twins):  # else which twin went is unknown
            carried[m.id] = found[twins.index(m)].id
    return carried


def sample(mutants, limit, seed):
    """`limit` of the mutants, the same for the same seed, taken from each
    operator in turn so that none crowds out the others. Within an operator
    they are ranked by a hash of the seed and the id, so that mutants coming
    or going elsewhere in the file leave the rest of the choice as it was."""
    if not limit or len(mutants) <= limit:
        return list(mutants)
    ops = {}
    for m in sorted(mutants, key=lambda m: hashlib.sha1(f"{seed}:{m.id}".encode()).digest()):
        ops.setdefault(m.op, []).append(m)
    picked, turn = [], [ops[op] for op in sorted(ops)]
    while len(picked) < limit:
        for ranked in turn:
            if ranked and len(picked) < limit:
                picked.append(ranked.pop(0))
    return sorted(picked, key=lambda m: (m.start, m.end))


# ---------------------------------------------------------------- self-test

def changes(path, text):
    return {squeeze(m.apply(text)) for m in mutants_of(path, text)}


class MutationTest(unittest.TestCase):
    def has(self, text, expected, path="a.cc"):
        found = changes(path, text)
        for e in expected:
            self.assertIn(squeeze(e), found, f"no mutant gives: {e}")
        return found

    def test_comments_strings_and_directives_stay(self):
        text = '#include <a>\n#define N 1\nint f() { // 2 < 3\n  g("4 == 5");  /* 6 */\n}\n'
        for m in mutants_of("a.cc", text):
            self.assertNotIn(m.op, ("cmp", "const"), m.diff())

    def test_comparisons_but_not_template_brackets(self):
        text = "bool f(int x) { return static_cast<std::size_t>(x) < std::array<int, 3>{}.size(); }"
        cmps = [m.after for m in mutants_of("a.cc", text) if m.op == "cmp"]
        self.assertEqual(len(cmps), 2)
        self.assertTrue(all("static_cast<std::size_t>(x)" in a for a in cmps))

    def test_constants(self):
        self.has("int f() { g(0x7F, 1, true); }",
                 ["int f() { g(0x80, 1, true); }", "int f() { g(0x7E, 1, true); }",
                  "int f() { g(0x7F, 0, true); }", "int f() { g(0x7F, 2, true); }",
                  "int f() { g(0x7F, 1, false); }"])

    def test_flags_and_masks(self):
        text = "void f() {\n  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);\n" \
               "  raw.c_oflag |= OPOST;\n}\n"
        self.has(text, [text.replace("ICANON | ECHO", "ECHO"),
                        text.replace("ECHO | ISIG", "ECHO"),
                        text.replace("ICANON | ECHO", "ICANON & ECHO"),
                        text.replace("~static", "static"),
                        text.replace("  raw.c_oflag |= OPOST;\n", ""),
                        text.replace("c_lflag", "c_oflag", 1)])

    def test_calls_removed_and_reordered(self):
        text = "void f() {\n  restore();\n  set_handler(n, SIG_DFL);\n  if (x) g();\n}\n"
        self.has(text, ["void f() { set_handler(n, SIG_DFL); if (x) g(); }",
                        "void f() { set_handler(n, SIG_DFL); restore(); if (x) g(); }",
                        "void f() { restore(); set_handler(n, SIG_DFL); if (x) {} }"])

    def test_variables_of_a_kind(self):
        text = ("int tty_fd = -1;\nint echo_fd = STDIN_FILENO;\n"
                "void f(int a, int b, bool c) {\n  write(STDOUT_FILENO, a);\n"
                "  kill(0, SIGTSTP);\n  raise(SIGINT);\n}\n")
        found = self.has(text, [text.replace("STDOUT_FILENO", "tty_fd"),
                                text.replace("write(STDOUT_FILENO, a)", "write(STDOUT_FILENO, b)"),
                                text.replace("SIGTSTP", "SIGINT"),
                                text.replace("echo_fd = STDIN_FILENO", "echo_fd = tty_fd")])
        for wrong in ("write(STDOUT_FILENO, c)", "write(a, a)"):  # a bool; a parameter
            self.assertNotIn(squeeze(text.replace("write(STDOUT_FILENO, a)", wrong)), found)
        self.assertNotIn(squeeze(text.replace("echo_fd = STDIN_FILENO", "echo_fd = echo_fd")),
                         found)

    def test_branches_and_returns(self):
        text = "bool f(int a) {\n  if (a > 1 && a < 5) g(); else h();\n  return a == 2;\n}\n" \
               "Key k() { if (!ok(x)) return make(x); }\nint n() { return count; }\n"
        self.has(text, [text.replace("g(); else h();", "h(); else g();"),
                        text.replace("(a > 1 && a < 5)", "(!(a > 1 && a < 5))"),
                        text.replace("!ok(x)", "ok(x)"),
                        text.replace("&&", "||"), text.replace("a == 2", "!(a == 2)"),
                        text.replace("make(x)", "{}"), text.replace("count", "0")])

    def test_ids_stable_unique_and_every_mutant_changes_the_text(self):
        text = read(ROOT / "src/console/platform/posix_signals.cc")
        before = mutants_of("src/console/platform/posix_signals.cc", text)
        ids = [m.id for m in before]
        self.assertEqual(len(ids), len(set(ids)))
        self.assertTrue(all(squeeze(m.apply(text)) != squeeze(text) for m in before))
        edited = text.replace("namespace {\n", "namespace {\n\nvoid unrelated() { other(); }\n", 1)
        after = {m.id for m in mutants_of("src/console/platform/posix_signals.cc", edited)}
        self.assertEqual(set(ids) - after, set())

    def test_ids_of_a_moved_file_are_carried(self):
        text = "int f(int a) {\n  return a < 2;\n}\nint g(int a) {\n  return a < 2;\n}\n"
        old = mutants_of("src/a.cc", text)
        new = mutants_of("src/core/a.cc", "// moved\n" + text)
        self.assertFalse({m.id for m in old} & {m.id for m in new})  # all gone stale
        carried = carry({m.id for m in old}, old, new)
        self.assertEqual(len(carried), len(old))
        by_id = {m.id: m for m in new}
        for m in old:  # the same change, twins in their order
            self.assertEqual((by_id[carried[m.id]].before, by_id[carried[m.id]].after,
                              by_id[carried[m.id]].line), (m.before, m.after, m.line + 1))
        # A line that changed carries nothing.
        changed = mutants_of("src/core/a.cc", text.replace("a < 2", "a < 3", 1))
        self.assertLess(len(carry({m.id for m in old}, old, changed)), len(old))

    def test_sample_is_repeatable(self):
        path = "src/console/platform/posix_signals.cc"
        text = read(ROOT / path)

        def chosen(seed):
            return [m.id for m in sample(mutants_of(path, text), 20, seed)]
        self.assertEqual(chosen("7"), chosen("7"))
        self.assertEqual(len(set(chosen("7"))), 20)
        self.assertNotEqual(chosen("7"), chosen("8"))

    def test_cmake(self):
        text = ('add_compile_options(-Wall -Wextra)  # flags\nif(WIN32 AND NOT MSVC)\n'
                '  set(X ON)\n  message(STATUS "a 1 ON")\nendif()\n')
        found = self.has(text, [text.replace("-Wall ", ""), text.replace("  set(X ON)\n", ""),
                                text.replace("NOT MSVC", "MSVC"), text.replace("X ON", "X OFF"),
                                text.replace("AND", "OR"),
                                text.replace("WIN32 AND NOT MSVC", "NOT (WIN32 AND NOT MSVC)")],
                         "CMakeLists.txt")
        self.assertFalse(any("a 0 ON" in f or "a 1 OFF" in f for f in found))
