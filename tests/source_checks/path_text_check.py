#!/usr/bin/env python3
"""Narrow text becomes a std::filesystem::path only through path_from_utf8.

On Windows a path built from a std::string, std::string_view or char pointer
reads the ANSI code page, so UTF-8 beyond ASCII comes out garbled (or the
conversion throws). src/platform/ owns the one conversion; everywhere else
this flags a text-typed expression that meets a path:

  path(TEXT)  path name(TEXT)  path name = TEXT  PATH / TEXT  PATH /= TEXT
  PATHNAME = TEXT  PATHNAME += TEXT  a path parameter given TEXT
  return TEXT from a function that returns a path

Types are read from declarations (locals and parameters of the same
function, fields and functions declared anywhere in src/), so expressions
whose type is not known here pass: string literals (ASCII file names like
"launcher.log") and paths.

Usage: path_text_check.py SRC_DIR
       path_text_check.py --fixture SRC_DIR   (reports exactly the lines
       marked "// flagged", or fails)
"""

import re
import sys
from pathlib import Path

TEXT = r"\b(?:std::)?(?:string|string_view)\b(?!\s*::)|\b(?:const\s+)?char\s*(?:const\s*)?\*"
WRAPPED_TEXT = r"(?:std::optional|Result)\s*<\s*(?:const\s+)?(?:std::)?(?:string|string_view)\s*>"
TEXT_LIST = r"std::(?:vector|span)\s*<\s*(?:const\s+)?(?:std::)?(?:string|string_view)\s*>"
PATH = r"(?:std::filesystem::|fs::|filesystem::)path\b"
WRAPPED_PATH = r"(?:std::optional|Result)\s*<\s*" + PATH + r"\s*>"
IDENT = r"[A-Za-z_]\w*"


def strip_comments_and_literals(code):
    """Comments go; string literals keep their prefix and become "S"."""
    out = []
    i = 0
    n = len(code)
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            while i < n and code[i] != "\n":
                i += 1
        elif code.startswith("/*", i):
            end = code.find("*/", i + 2)
            out.append("\n" * code.count("\n", i, end))
            i = end + 2 if end >= 0 else n
        elif c == "R" and code.startswith('R"', i) and (i == 0 or not code[i - 1].isalnum() or code[i - 1] in "uUL8"):
            open_paren = code.find("(", i)
            delim = code[i + 2:open_paren]
            end = code.find(")" + delim + '"', open_paren)
            out.append('"S"' + "\n" * code.count("\n", i, end))
            i = end + len(delim) + 2
        elif c == '"':
            j = i + 1
            while j < n and code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            out.append('"S"')
            i = j + 1
        elif c == "'" and not (i > 0 and code[i - 1].isalnum()):  # not a digit separator
            j = i + 1
            while j < n and code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            out.append("'c'")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(code):
    """(signature, body, offset of body) of each function definition."""
    result = []
    for m in re.finditer(r"\)\s*(?:const\s*)?(?:noexcept\s*)?(?:->\s*[^{;]+)?\{", code):
        start = m.end()
        depth = 1
        j = start
        while j < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[j], 0)
            j += 1
        sig_start = max(code.rfind(";", 0, m.start()), code.rfind("}", 0, m.start()), code.rfind("{", 0, m.start()))
        signature = code[sig_start + 1:m.end() - 1]
        if re.match(r"\s*(?:else\s+)?(?:if|for|while|switch|catch)\b", signature):
            continue  # a statement's block, not a function
        result.append((signature, code[start:j - 1], start))
    return result


class Names:
    """Text-typed and path-typed names declared in one function."""

    def __init__(self, text_funcs, wrapped_funcs):
        self.text_funcs, self.wrapped_funcs = text_funcs, wrapped_funcs
        self.text, self.wrapped_text, self.text_list, self.path = set(), set(), set(), set()

    def read(self, code):
        for m in re.finditer(r"(?:" + TEXT + r")\s*(?:&&?)?\s*(" + IDENT + r")\s*(?=[;=,(){\[:])", code):
            self.text.add(m.group(1))
        for m in re.finditer(WRAPPED_TEXT + r"\s*&?\s*(" + IDENT + r")\s*[;=,(){]", code):
            self.wrapped_text.add(m.group(1))
        for m in re.finditer(TEXT_LIST + r"\s*&?\s*(" + IDENT + r")\s*[;=,(){]", code):
            self.text_list.add(m.group(1))
        for m in re.finditer(r"(?:" + PATH + "|" + WRAPPED_PATH + r")\s*&?\s*(" + IDENT + r")\s*[;=,(){]", code):
            self.path.add(m.group(1))
        # auto name = function(...): the function's declared type.
        for m in re.finditer(r"\bauto\s*&?\s*(" + IDENT + r")\s*=\s*(?:" + IDENT + r"::)*(" + IDENT + r")\s*\(", code):
            if m.group(2) in self.text_funcs:
                self.text.add(m.group(1))
            elif m.group(2) in self.wrapped_funcs:
                self.wrapped_text.add(m.group(1))
        self.path -= self.text | self.wrapped_text
        for name in list(self.text):
            if re.search(r"\b" + PATH + r"\s*&?\s*" + name + r"\b", code):
                self.text.discard(name)  # declared both ways: unknown


def declared_functions(sources):
    """Names of functions returning text or wrapped text (a name also declared
    returning a path counts as neither), and the positions of each function's
    path parameters."""
    text, wrapped, path, path_params = set(), set(), set(), {}
    decl = re.compile(r"(" + TEXT + "|" + WRAPPED_TEXT + "|" + PATH + "|" + WRAPPED_PATH + r")\s*&?\s*(" + IDENT + r")\s*\(([^;{)]*)\)")
    for code in sources:
        for m in decl.finditer(code):
            kind, name, params = m.groups()
            if re.fullmatch(WRAPPED_TEXT, kind):
                wrapped.add(name)
            elif re.fullmatch(TEXT, kind):
                text.add(name)
            else:
                path.add(name)
        for m in re.finditer(r"(" + IDENT + r")\s*\(([^;{}()]*" + PATH + r"[^;{}()]*)\)\s*[;{]", code):
            positions = {i for i, p in enumerate(split_args(m.group(2))) if re.search(PATH + r"\s*&?\s*\w*\s*$", p)}
            if positions:
                path_params.setdefault(m.group(1), set()).update(positions)
    both = (text | wrapped) & path
    return text - both, wrapped - both, path_params


def split_args(text):
    args, depth, current = [], 0, []
    for c in text:
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        if c == "," and depth == 0:
            args.append("".join(current))
            current = []
        else:
            current.append(c)
    args.append("".join(current))
    return [a.strip() for a in args]


def call_args(code, open_paren):
    depth, j = 0, open_paren
    while j < len(code):
        depth += {"(": 1, ")": -1}.get(code[j], 0)
        if depth == 0:
            return split_args(code[open_paren + 1:j])
        j += 1
    return []


class Checker:
    def __init__(self, src):
        self.src = src
        sources = {p: strip_comments_and_literals(p.read_text(encoding="utf-8")) for p in src.rglob("*") if p.suffix in (".h", ".cpp")}
        self.sources = sources
        self.text_funcs, self.wrapped_funcs, self.path_params = declared_functions(sources.values())
        self.text_fields = set()
        path_fields = set()
        for code in sources.values():
            for m in re.finditer(r"^\s*(?:" + TEXT + "|" + WRAPPED_TEXT + r")\s+(" + IDENT + r")\s*(?:=[^;]*)?;", code, re.M):
                self.text_fields.add(m.group(1))
            for m in re.finditer(r"^\s*(?:" + PATH + "|" + WRAPPED_PATH + r")\s+(" + IDENT + r")\s*(?:=[^;]*)?;", code, re.M):
                path_fields.add(m.group(1))
        self.text_fields -= path_fields

    def is_text(self, expr, names):
        expr = expr.strip()
        while expr.startswith("(") and expr.endswith(")") and call_args(expr, 0) and len(expr) > 2:
            inner = expr[1:-1].strip()
            if "+" in inner and any(self.is_text(part, names) or part.strip().startswith('"') for part in re.split(r"\+(?!\+)", inner)):
                return True
            expr = inner
        m = re.fullmatch(r"(?:std::)?(?:string|string_view)\s*[({].*", expr, re.S)
        if m:
            return True
        m = re.fullmatch(r"(\*?)\s*(" + IDENT + r")\s*(.*)", expr, re.S)
        if not m:
            return False
        star, name, rest = m.groups()
        rest = rest.strip()
        if rest == "" and not star:
            return name in names.text
        if (star and rest == "") or rest == ".value()" or rest.startswith("->"):
            if name in names.wrapped_text:
                return True
        if rest.startswith("[") and name in names.text_list:
            return True
        if rest.startswith("(") and rest.endswith(")") and name in (self.wrapped_funcs if star else self.text_funcs):
            return True
        f = re.fullmatch(r"(?:\.|->)(" + IDENT + r")", rest)
        if f and f.group(1) in self.text_fields:
            return True
        q = re.fullmatch(r"(?:::\w+)*::(" + IDENT + r")\s*(\(.*\))", name + rest, re.S)
        if q and q.group(1) in (self.wrapped_funcs if star else self.text_funcs):
            return True
        return False

    def check_file(self, path):
        code = self.sources[path]
        problems = []
        flagged_lines = set()
        for signature, body, offset in functions(code):
            names = Names(self.text_funcs, self.wrapped_funcs)
            names.read(signature + "\n" + body)
            returns_path = re.search(r"(?:" + PATH + "|" + WRAPPED_PATH + r")\s*(?:" + IDENT + r"::)*" + IDENT + r"\s*\(", signature)

            def flag(pos, what):
                line = code.count("\n", 0, offset + pos) + 1
                if line not in flagged_lines:
                    flagged_lines.add(line)
                    problems.append(f"{path.relative_to(self.src.parent)}:{line}: {what}")

            for m in re.finditer(r"(?<![/*])/=?(?![/*=])\s*", body):
                operand = operand_after(body, m.end())
                if operand and self.is_text(operand, names):
                    flag(m.start(), f"path joined with text '{operand}'")
            for m in re.finditer(PATH + r"\s*(" + IDENT + r")?\s*([({=])", body):
                if m.group(2) == "=":
                    value = body[m.end():body.find(";", m.end())]
                    args = [value]
                else:
                    args = call_args(body, m.end() - 1) if m.group(2) == "(" else split_args(body[m.end():body.find("}", m.end())])
                if args and len(args) == 1 and self.is_text(args[0], names):
                    flag(m.start(), f"path made from text '{args[0]}'")
            for m in re.finditer(r"\b(" + IDENT + r")\s*(\+?=)(?!=)\s*([^;]+);", body):
                if m.group(1) in names.path and self.is_text(m.group(3), names):
                    flag(m.start(), f"path assigned text '{m.group(3).strip()}'")
            for m in re.finditer(r"\b(" + IDENT + r")\s*\(", body):
                positions = self.path_params.get(m.group(1))
                if not positions:
                    continue
                args = call_args(body, m.end() - 1)
                for i in positions:
                    if i < len(args) and self.is_text(args[i], names):
                        flag(m.start(), f"text '{args[i]}' given where {m.group(1)} takes a path")
            if returns_path:
                for m in re.finditer(r"\breturn\s+([^;]+);", body):
                    if self.is_text(m.group(1), names):
                        flag(m.start(), f"text '{m.group(1).strip()}' returned as a path")
        return problems


def operand_after(code, i):
    """The operand that starts at code[i]: a name with its member accesses,
    calls and subscripts, a dereference, or a parenthesised expression."""
    j = i
    if j < len(code) and code[j] == "*":
        j += 1
    if j < len(code) and code[j] == "(":
        depth = 0
        while j < len(code):
            depth += {"(": 1, ")": -1}.get(code[j], 0)
            j += 1
            if depth == 0:
                break
        return code[i:j]
    m = re.match(r"(?:" + IDENT + r"|::)+", code[j:])
    if not m:
        return ""
    j += m.end()
    while j < len(code):
        if code[j] in "([":
            opening, closing = code[j], {"(": ")", "[": "]"}[code[j]]
            depth = 0
            while j < len(code):
                depth += (code[j] == opening) - (code[j] == closing)
                j += 1
                if depth == 0:
                    break
        elif code.startswith("->", j) or code[j] == ".":
            k = j + (2 if code[j] == "-" else 1)
            m = re.match(IDENT, code[k:])
            if not m:
                break
            j = k + m.end()
        else:
            break
    return code[i:j]


def main():
    fixture = sys.argv[1] == "--fixture"
    src = Path(sys.argv[-1]).resolve()
    checker = Checker(src)
    problems = []
    for path in sorted(checker.sources):
        if (src / "platform") in path.parents:
            continue
        problems += checker.check_file(path)
    if fixture:
        return check_fixture(src, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} place(s) turn narrow text into a path; use platform::path_from_utf8", file=sys.stderr)
        return 1
    return 0


def check_fixture(src, problems):
    want = set()
    for path in src.rglob("*.cpp"):
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if line.rstrip().endswith("// flagged"):
                want.add(f"{path.relative_to(src.parent)}:{number}")
    got = {":".join(p.split(":")[:2]) for p in problems}
    for place in sorted(want - got):
        print(f"{place}: not reported")
    for place in sorted(got - want):
        print(f"{place}: reported, but fine")
    return 0 if want == got else 1


if __name__ == "__main__":
    sys.exit(main())
