"""The tolerant, piece-wise parser of Python source, and the parse trees shared
by the scanners of a file.

Design note
-----------
``ParseTolerant`` parses with ``ast`` and tolerates syntax errors: the offending
lines are replaced by ``pass`` until the source parses (the line count never
changes, so positions in the tree match the text), and the caller learns which
lines were replaced.  ``CPieceParse`` gives the same result a piece of about
``kPieceChars`` per step, so that parsing a large file does not hold up the main
loop.  A file over the size limit has its long bracketed spans emptied first
(``ParseLarge``).

``CParseTreeCache`` keeps the newest few parses (``kMaxParseTrees``, of at most
``kMaxParseTreeChars`` of text); the information cache holds one and releases a
file's parse after its secondary scan (``FinishedWithScans``) or on ``Trim``.
A few trees are all that fits: a cold scan runs every primary scan before the
secondary ones, so a file's tree is long gone by its secondary scan.  What that
scan needs of the tree (the uses in each scope, its unguarded imports and its
reads of undefined names, the file's star imports and the like: see
``refscan.WalkScope``) is walked during the primary scan instead and kept,
packed, in a ``CDrawnFromParse`` for the same text only (told by a digest of
the text: a worker process's scan sends it with the walk), up to a bound.
"""
from __future__ import annotations

import ast
import bisect
import collections
import re
from collections.abc import Callable, Generator, Iterator
from typing import Any, NamedTuple

kMaxParseRepairs = 50


class CSyntaxProblem(NamedTuple):
    """A syntax error of a text: 0-based lines, code-point columns (the end
    after the start, on the error's line when the parser gave no end)."""

    line: int
    column: int
    end_line: int
    end_column: int
    message: str


# -- parsing -----------------------------------------------------------------------


def ParseTolerant(text: str, errors: list[CSyntaxProblem] | None = None
                  ) -> tuple[ast.Module, set[int], bool]:
    """Parse ``text``; lines with syntax errors are repaired (see ``_Repair``)
    until it parses.  Returns (tree, repaired line numbers, whether parsing
    failed outright).  The line count never changes, so positions in the tree
    match ``text``.  Lines holding a NUL character (which the parser refuses
    outright) are replaced first.  The errors found are added to ``errors``."""
    attempts = _TolerantAttempts(text, None, errors)
    while True:
        try:
            next(attempts)
        except StopIteration as done:
            return done.value


def SyntaxProblems(text: str) -> list[CSyntaxProblem]:
    """The syntax errors of ``text``, each once (those the repair of an earlier
    one caused left out)."""
    errors: list[CSyntaxProblem] = []
    ParseTolerant(text, errors)
    return errors


def _TolerantAttempts(text: str, error: SyntaxError | None = None,
                      errors: list[CSyntaxProblem] | None = None
                      ) -> Generator[None, None, tuple[ast.Module, set[int], bool]]:
    """``ParseTolerant`` one parse at a time: yields after each attempt that
    failed, returns its result.  ``error``: what parsing ``text`` as it is raised
    (that attempt is then not made again)."""
    lines = text.split('\n')
    original = list(lines)
    inside: set[int] | None = None   # (found at the first error)
    patched: set[int] = set()
    if '\0' in text:
        error = None  # the lines are not the ones it was about
        for i, line in enumerate(lines):
            if '\0' in line:
                lines[i] = _Indent(line) + 'pass'
                patched.add(i + 1)
                if errors is not None:
                    errors.append(CSyntaxProblem(i, line.index('\0'), i, line.index('\0') + 1,
                                                 'source code cannot contain null bytes'))
    for _attempt in range(kMaxParseRepairs + 1):
        if error is None:
            try:
                return ast.parse('\n'.join(lines)), patched, False
            except SyntaxError as exc:
                error = exc
            except (ValueError, RecursionError, MemoryError):
                break
        if inside is None:
            inside = _LinesInBrackets(original)
        caused = _Repair(lines, original, error, patched, inside)
        if caused is None:
            break
        if errors is not None and not caused:
            errors.append(_Problem(original, error))
        error = None
        yield
    return ast.Module(body=[], type_ignores=[]), patched, True


def _Indent(line: str) -> str:
    return line[:len(line) - len(line.lstrip(' \t'))]


def _IsCode(line: str) -> bool:
    text = line.strip()
    return bool(text) and not text.startswith('#')


def _Problem(lines: list[str], error: SyntaxError) -> CSyntaxProblem:
    """Where ``error`` is, in the text's lines, 0-based."""
    n = min(max(error.lineno or len(lines), 1), len(lines)) - 1
    col = max((error.offset or 1) - 1, 0)
    col = min(col, len(lines[n]))
    end_n = (error.end_lineno or n + 1) - 1
    end_col = (error.end_offset or 0) - 1
    if not n <= end_n < len(lines) or end_n == n and end_col <= col:
        end_n, end_col = n, col + 1 if col < len(lines[n]) else col
    return CSyntaxProblem(n, col, end_n, min(max(end_col, 0), len(lines[end_n])),
                          error.msg or 'invalid syntax')


_kHeaderLine = re.compile(r'on line (\d+)')
_kUnmatched = re.compile(r'^closing parenthesis .* on line (\d+)')


def _LinesInBrackets(lines: list[str]) -> set[int]:
    """The lines (1-based) that start inside brackets opened on an earlier line
    and closed on a later one (an entry of a literal spread over lines, an
    argument); brackets never closed (at the end, or where another kind of
    bracket closes) count for nothing."""
    text = '\n'.join(lines)
    starts = [0]
    for line in lines[:-1]:
        starts.append(starts[-1] + len(line) + 1)
    inside: set[int] = set()
    stack: list[tuple[str, int]] = []   # (opening bracket, where)
    for m in _kLexical.finditer(text):
        kind = m.lastgroup
        if kind == 'o':
            stack.append((m.group(), m.start()))
            continue
        if kind == 'e':
            # openers another kind of closer meets were never closed
            while stack and _kClosing[stack[-1][0]] != m.group():
                stack.pop()
            if not stack:
                continue
            first = stack.pop()[1]
            if stack:
                continue
        elif kind == 'f' and not stack:
            first = m.start()
        else:
            continue
        k = bisect.bisect_right(starts, first)
        while k < len(starts) and starts[k] < m.end() - 1:
            inside.add(k + 1)
            k += 1
    return inside


def _Repair(lines: list[str], original: list[str], error: SyntaxError,
            patched: set[int], inside: set[int]) -> bool | None:
    """Change one line so that ``error`` goes; returns whether the error was
    one a repair before caused (None: nothing left to change).

    - a line that does not parse becomes ``pass`` (so it stays in its block),
      or empty where it is less indented than the code before and after it
      (a ``pass`` there would end that code's block);
    - a block without a body (a half-typed ``def f():``): its header becomes
      ``pass``;
    - an unexpected indent after a repaired line (the body of a header that did
      not parse): the repaired line becomes ``if 1:``, so the body stays where
      it was; after a line that parsed (a stray indent): the line takes the
      indentation of the line before it;
    - a line already repaired: the nearest earlier code line not repaired yet
      becomes ``pass``."""
    n = min(max(error.lineno or len(lines), 1), len(lines))
    msg = error.msg or ''
    unmatched = _kUnmatched.match(msg)
    if unmatched and 1 <= int(unmatched.group(1)) <= len(lines):
        n = int(unmatched.group(1))
    prev = n - 1
    while prev >= 1 and prev not in patched and not _IsCode(lines[prev - 1]):
        prev -= 1
    after_repair = prev >= 1 and prev in patched
    if isinstance(error, IndentationError) and msg.startswith('expected an indented block'):
        m = _kHeaderLine.search(msg)
        header = int(m.group(1)) if m else prev
        if 1 <= header <= len(lines) and lines[header - 1].strip() != 'pass':
            caused = any(k in patched for k in range(header + 1, n))
            lines[header - 1] = _Indent(lines[header - 1]) + 'pass'
            patched.add(header)
            return caused
    elif isinstance(error, IndentationError) and prev >= 1:
        if after_repair and lines[prev - 1].strip() != 'if 1:':
            lines[prev - 1] = _Indent(original[prev - 1]) + 'if 1:'
            return True
        before = prev - 1
        while before >= 1 and not _IsCode(lines[before - 1]):
            before -= 1
        if not after_repair and before >= 1 and msg.startswith('unexpected indent') and \
                len(_Indent(lines[before - 1])) >= len(_Indent(lines[n - 1])) > \
                len(_Indent(lines[prev - 1])):
            # the line before is the stray one, dedented inside the block
            lines[prev - 1] = _Indent(lines[n - 1]) + lines[prev - 1].lstrip(' \t')
            patched.add(prev)
            return False
        if n not in patched:
            lines[n - 1] = _Indent(lines[prev - 1]) + lines[n - 1].lstrip(' \t')
            patched.add(n)
            return after_repair
    if n in inside and n not in patched:
        lines[n - 1] = ''
        patched.add(n)
        return False
    if n in patched or not _IsCode(lines[n - 1]):
        n = _LineToPatch(lines, n, patched)
        if n is None:
            return None
        lines[n - 1] = _Indent(lines[n - 1]) + 'pass'
        patched.add(n)
        return True
    line = lines[n - 1]
    nxt = n + 1
    while nxt <= len(lines) and not _IsCode(lines[nxt - 1]):
        nxt += 1
    # A line less indented than the code on both sides of it (a half-typed
    # ``class C(`` at the margin inside a class) would end the block it is in.
    island = prev >= 1 and nxt <= len(lines) and \
        len(_Indent(lines[prev - 1])) > len(_Indent(line)) < len(_Indent(lines[nxt - 1]))
    lines[n - 1] = '' if island else _Indent(line) + 'pass'
    patched.add(n)
    return False


def _LineToPatch(lines: list[str], lineno: int | None, patched: set[int]) -> int | None:
    """The error line, or the nearest earlier line with code not yet replaced."""
    n = min(max(lineno or len(lines), 1), len(lines))
    while n >= 1:
        if n not in patched and lines[n - 1].strip() and \
                not lines[n - 1].lstrip().startswith('#'):
            return n
        n -= 1
    return None


# -- large files ----------------------------------------------------------------------
#
# A file over the size limit (``prefs.kPrefMaxFileMB``) is mostly data: a parse
# tree of a 5 MB list literal takes hundreds of megabytes and seconds, for a
# name whose information is "a list".  Before such a file is parsed, every
# bracketed span longer than ``kMaxBracketChars`` is replaced by its empty
# brackets, keeping its line breaks, so the parse costs what the code costs and
# every scope, name and line number comes out as from the whole text (a list
# stays a list; a call's long argument list is dropped from its plain text).
# One pass of a regular expression finds strings, comments and brackets; the
# text between them (numbers, names, commas) is never looked at one character
# at a time.

kMaxBracketChars = 64 * 1024

# Strings are matched a run of plain characters at a time (never one repeat per
# character: the engine's state would grow with the string, 500 MB for a 4 MB
# string literal).
_kLexical = re.compile(
    r"""(?P<s>[rRbBuUfF]{0,2}(?:'''[^'\\]*(?:(?:\\.|'(?!''))[^'\\]*)*'''|"""
    r""""\"\"[^"\\]*(?:(?:\\.|"(?!""))[^"\\]*)*"\"\"|"""
    r"""'[^'\\\n]*(?:\\.[^'\\\n]*)*'|"[^"\\\n]*(?:\\.[^"\\\n]*)*"))|"""
    r"""(?P<c>#[^\n]*)|"""
    # a bracketed span holding no brackets, strings or comments, whole (a row
    # of data is one match, not two)
    r"""(?P<f>\([^()\[\]{}'"#]*\)|\[[^()\[\]{}'"#]*\]|\{[^()\[\]{}'"#]*\})|"""
    r"""(?P<o>[\[({])|(?P<e>[\])}])""",
    re.DOTALL)
_kClosing = {'[': ']', '(': ')', '{': '}'}


def CollapseLargeBrackets(text: str, limit: int = kMaxBracketChars) -> tuple[str, int]:
    """``text`` with the outermost bracketed spans longer than ``limit`` characters
    emptied (line breaks kept); returns (text, number of spans emptied).  Text the
    pass cannot follow (an unbalanced bracket) is left as it is from there."""
    pieces: list[str] = []
    kept = 0  # end of the text copied so far
    depth = 0
    start = 0
    collapsed = 0
    for m in _kLexical.finditer(text):
        kind = m.lastgroup
        if kind == 'f':
            if depth == 0 and m.end() - m.start() > limit:
                pieces.append(text[kept:m.start() + 1])
                pieces.append('\n' * text.count('\n', m.start(), m.end()))
                pieces.append(m.group()[-1])
                kept = m.end()
                collapsed += 1
        elif kind == 'o':
            if depth == 0:
                start = m.start()
            depth += 1
        elif kind == 'e':
            if depth == 0:
                continue  # a stray closer: the parser reports it
            depth -= 1
            if depth == 0 and m.end() - start > limit:
                pieces.append(text[kept:start + 1])
                pieces.append('\n' * text.count('\n', start, m.start()))
                pieces.append(_kClosing.get(text[start], m.group()))
                kept = m.end()
                collapsed += 1
    if not collapsed:
        return text, 0
    pieces.append(text[kept:])
    return ''.join(pieces), collapsed


def ParseLarge(text: str) -> tuple[ast.Module, set[int], bool]:
    """``ParseTolerant`` of a file over the size limit (see above)."""
    return ParseTolerant(CollapseLargeBrackets(text)[0])


def MaxFileChars() -> int:
    """The size above which a file's long bracketed spans are emptied before it
    is parsed."""
    from pysource import prefs
    return int(prefs.MaxFileMB() * 1024 * 1024)


kPieceChars = 32 * 1024  # a longer file is parsed a piece at a time
# Where a piece may start: a line at column 0 that can open a statement.
_kPieceStart = re.compile(r'^(?!(?:else|elif|except|finally)\b)[A-Za-z_@]', re.MULTILINE)
kMaxPieceMerges = 3  # a piece that fails to parse is joined to the next at most this often
_kClassHead = re.compile(r'(?:@[^\n]*\n)*class\b')
_kIndented = re.compile(r'^([ \t]+)[A-Za-z_@]', re.MULTILINE)
# Triple-quoted strings alone (what is in other strings or in comments can only
# make the cuts worse, never the parse wrong: pieces are checked by parsing).
_kLongStrings = re.compile(r"""'''[^'\\]*(?:(?:\\.|'(?!''))[^'\\]*)*'''|"""
                           r'"""[^"\\]*(?:(?:\\.|"(?!""))[^"\\]*)*"""', re.DOTALL)


class CPieceParse:
    """The parse of a text one piece of about ``kPieceChars`` per ``Step()``, so
    that parsing a large file does not hold up the main loop.

    A piece starts on a line at column 0, or, inside a long top-level class, on
    a line at the indentation of the class's body.  If every piece parses, each
    such line began a statement of the whole text at that level (a piece that
    ended inside a string, a bracket, a continued line or a compound statement
    would not have parsed, and the body's indentation is the one the class's
    parse found), so the pieces' statements are the whole text's.  Each piece is
    parsed behind as many blank lines as precede it (a piece of a class body
    behind ``if 1:`` on the line before it), so positions are the whole text's
    too.  Otherwise the whole text is parsed by ``ParseTolerant``, one attempt
    per step.  Texts with carriage returns (which also end lines) or NUL
    characters (which ``ParseTolerant`` replaces first) are not cut.
    """

    def __init__(self, text: str, errors: list[CSyntaxProblem] | None = None) -> None:
        """``errors``: the syntax errors found are added to it (see
        ``ParseTolerant``)."""
        self.fText = text
        self._fErrors = errors
        self.fResult: tuple[ast.Module, set[int], bool] | None = None
        # (offset, indentation of the statements starting there)
        self._fCuts: list[tuple[int, str]] = [(0, '')]
        self._fStrings: list[tuple[int, int]] = []  # strings of several lines
        self._fStringEnds: list[int] = []
        if len(text) > kPieceChars and '\r' not in text and '\0' not in text:
            self._FindCuts()
        self._fCuts.append((len(text), ''))
        self._fNext = 0
        self._fLine = 0
        self._fBody: list[ast.stmt] = []
        self._fIgnores: list[ast.type_ignore] = []
        self._fClass: ast.ClassDef | None = None  # the class whose body is being cut
        self._fMerges = 0
        self._fTolerant: Generator[None, None, tuple[ast.Module, set[int], bool]] | None = None

    def _FindCuts(self) -> None:
        text, cuts = self.fText, self._fCuts
        # Lines inside strings of several lines are no statements: not cut there.
        # (Anything else that looks like one but is not makes its piece fail to
        # parse; the piece is then joined to the next.)
        self._fStrings = [m.span() for m in _kLongStrings.finditer(text)
                          if text.find('\n', m.start(), m.end()) >= 0]
        self._fStringEnds = [end for _start, end in self._fStrings]
        tops = [m.start() for m in _kPieceStart.finditer(text) if not self._InString(m.start())]
        top_i = 0
        while True:
            want = cuts[-1][0] + kPieceChars
            top_i = bisect.bisect_left(tops, want, top_i)
            nxt = tops[top_i] if top_i < len(tops) else len(text)
            if nxt - want > kPieceChars // 2 and top_i:
                # A long statement holds ``want``: the body of the nearest class up
                # is cut at its own statements.
                j = top_i - 1
                while j >= 0 and tops[j] >= cuts[-1][0] and not _kClassHead.match(text, tops[j]):
                    j -= 1
                if j >= 0 and tops[j] >= cuts[-1][0]:
                    cuts.extend(self._BodyCuts(tops[j], want, nxt))
            if nxt == len(text):
                return
            cuts.append((nxt, ''))

    def _InString(self, at: int) -> bool:
        i = bisect.bisect_right(self._fStringEnds, at)
        return i < len(self._fStrings) and self._fStrings[i][0] < at

    def _BodyCuts(self, start: int, want: int, end: int,
                  indent: str | None = None) -> Iterator[tuple[int, str]]:
        """Cuts in the body of the class at ``start`` (up to ``end``), about
        ``kPieceChars`` apart from ``want`` on; ``indent``: that of its body, when
        known (else the first indented line's)."""
        text = self.fText
        m = _kIndented.search(text, start, end) if indent is None else \
            re.compile(r'^' + re.escape(indent) + r'[^ \t\n#]', re.MULTILINE).search(
                text, start, end)
        if m is None:
            return
        indent = m.group(1) if indent is None else indent
        want = max(want, m.end())  # the class keeps its first statement
        line_start = re.compile(r'^' + re.escape(indent) +
                                r'(?!(?:else|elif|except|finally)\b)[A-Za-z_@]', re.MULTILINE)
        while want < end:
            m = line_start.search(text, want, end)
            while m is not None and (self._InString(m.start()) or text[
                    text.rfind('\n', 0, m.start() - 1) + 1:m.start()].lstrip(' \t').startswith('@')):
                m = line_start.search(text, m.end(), end)  # nor between decorator and def
            if m is None or end - m.start() < kPieceChars // 4:
                return
            yield m.start(), indent
            want = m.start() + kPieceChars

    def _CutAgain(self, i: int, piece: str, cls: ast.ClassDef) -> None:
        """The body of ``cls``, which ends piece ``i``, is indented otherwise than
        its cuts said: cut it again."""
        cuts = self._fCuts
        j = i + 1
        while cuts[j][1]:
            j += 1
        lines = piece.split('\n', cls.body[0].lineno - self._fLine)
        indent = lines[cls.body[0].lineno - self._fLine - 1][:cls.body[0].col_offset]
        start = cuts[i][0] + sum(len(line) + 1 for line in lines[:cls.lineno - self._fLine - 1])
        cuts[i + 1:j] = [] if indent.strip(' \t') else list(self._BodyCuts(
            start, cuts[i][0] + kPieceChars, cuts[j][0], indent))

    def Step(self) -> bool:
        """Parse the next piece; returns whether the parse is complete."""
        if self.fResult is not None:
            return True
        if self._fTolerant is not None:
            try:
                next(self._fTolerant)
            except StopIteration as done:
                self.fResult = done.value
                return True
            return False
        cuts, i = self._fCuts, self._fNext
        (start, indent), (end, next_indent) = cuts[i], cuts[i + 1]
        piece = self.fText[start:end]
        try:
            cls = self._fClass
            if indent:  # more of the body of ``cls``
                tree = ast.parse('\n' * (self._fLine - 1) + 'if 1:\n' + piece)
                block, *top = tree.body
                if cls is None:
                    raise ValueError('not the class body')
            else:
                tree = ast.parse('\n' * self._fLine + piece)
                block, top = None, tree.body
            if top:  # (in a body's piece: a statement at column 0 that no cut is at)
                cls = top[-1] if next_indent else None
                if cls is not None and (not isinstance(cls, ast.ClassDef) or
                                        cls.body[0].lineno == cls.lineno):
                    raise ValueError('not a class body')
                if cls is not None and cls.body[0].col_offset != len(next_indent):
                    self._CutAgain(i, piece, cls)
                    return False
        except (SyntaxError, ValueError, RecursionError, MemoryError) as exc:
            if i + 2 < len(cuts) and self._fMerges < kMaxPieceMerges:
                # Perhaps the next cut is inside a string or brackets: the piece
                # goes on to the one after it.
                self._fMerges += 1
                del cuts[i + 1]
                return False
            whole = isinstance(exc, SyntaxError) and len(cuts) == 2
            self._fTolerant = _TolerantAttempts(self.fText, exc if whole else None,
                                                self._fErrors)
            return False
        if block is not None:
            body = self._fClass
            assert body is not None
            body.body.extend(block.body)  # type: ignore[attr-defined]
            body.end_lineno, body.end_col_offset = block.end_lineno, block.end_col_offset
        self._fBody.extend(top)
        self._fClass = cls
        self._fMerges = 0
        self._fIgnores.extend(tree.type_ignores)
        self._fLine += piece.count('\n')
        self._fNext = i + 1
        if self._fNext + 1 == len(cuts):
            self.fResult = (ast.Module(body=self._fBody, type_ignores=self._fIgnores),
                            set(), False)
            return True
        return False



# -- the parse-tree cache ----------------------------------------------------------

kMaxParseTrees = 4
# ... and of at most this much source text, the newest apart: a tree takes tens
# of times its text (16 trees kept took 36 MB on the standard library).
kMaxParseTreeChars = 256 * 1024


class CParsedSource(NamedTuple):
    """A parse shared by the scanners of one file."""

    text: str
    mtime: float
    tree: Any
    patched_lines: frozenset[int]
    parse_failed: bool


class CParseTreeCache:
    """The newest parses by location, least recently used first out."""

    def __init__(self) -> None:
        self._fTrees: collections.OrderedDict[Any, CParsedSource] = collections.OrderedDict()

    def Cached(self, loc: Any, text: str) -> CParsedSource | None:
        """The cached parse of ``text`` for ``loc``, or None."""
        cached = self._fTrees.get(loc)
        if cached is None or cached.text != text:
            return None
        self._fTrees.move_to_end(loc)
        return cached

    def Get(self, loc: Any, text: str, mtime: float,
            parse_fn: Callable[[str], tuple[Any, Any, bool]]) -> CParsedSource:
        """The shared parse of ``text``; ``parse_fn(text)`` -> (tree, patched, failed)
        runs only when no parse of the same text is cached."""
        cached = self.Cached(loc, text)
        if cached is not None:
            return cached
        tree, patched, failed = parse_fn(text)
        parsed = CParsedSource(text, mtime, tree, frozenset(patched), failed)
        self._fTrees[loc] = parsed
        self.Trim()
        return parsed

    def Release(self, loc: Any) -> None:
        self._fTrees.pop(loc, None)

    def Clear(self) -> None:
        self._fTrees.clear()

    def Trim(self) -> None:
        trees = self._fTrees
        while len(trees) > kMaxParseTrees or (
                len(trees) > 1 and sum(len(p.text) for p in trees.values()) > kMaxParseTreeChars):
            trees.popitem(last=False)


# -- what was drawn from a parse, kept for a later scan of the same text ---------

# Bytes kept in memory at most, the oldest moved to a temporary file first (the
# walks of a standard library's 1,790 files take about 9 MB all together), and
# bytes kept in that file at most (past it, the oldest in memory are dropped).
# Every primary scan of a cold run comes before the secondary ones, so all the
# walks wait at once: dropped, the secondary scans of all but the last 48 MB's
# files (about 10,000 of 100,000) parsed their files again in the main process.
# Read back from the file, a walk costs a read from the page cache: 16 MB (about
# 3,000 walks) instead of 48 took 30 MB off the main process's peak on a
# 22,366-file tree and nothing off its speed.
kMaxDrawnBytes = 16 * 2**20
kMaxSpilledBytes = 1024 * 2**20


def TextDigest(text: str) -> bytes:
    import hashlib  # (here: OpenSSL's loading is 3 ms of a start that parses nothing)

    return hashlib.blake2b(text.encode('utf-8', 'surrogatepass'), digest_size=16).digest()


class CDrawnFromParse:
    """Packed bytes by location, each for the text it was drawn from: ``Take``
    gives them back only for the same text (as often as asked: a secondary scan
    is done again when a file it used changes, and the walk of a file whose
    text is the same still holds), and drops them for another.  Past
    ``max_bytes`` the oldest go to a temporary file (deleted when closed; its
    space is reused only once it is emptied), up to ``spill_bytes``."""

    def __init__(self, max_bytes: int = kMaxDrawnBytes,
                 spill_bytes: int = kMaxSpilledBytes) -> None:
        self._fKept: collections.OrderedDict[Any, tuple[bytes, bytes]] = \
            collections.OrderedDict()
        self._fBytes = 0
        self._fMaxBytes = max_bytes
        self._fSpill: Any = None   # the temporary file, made at the first use
        self._fSpilled: dict[Any, tuple[bytes, int, int]] = {}   # loc -> digest, offset, size
        self._fSpillEnd = 0
        self._fMaxSpill = spill_bytes

    def Keep(self, loc: Any, text: str, packed: bytes) -> None:
        self.KeepForDigest(loc, TextDigest(text), packed)

    def KeepForDigest(self, loc: Any, digest: bytes, packed: bytes) -> None:
        """``Keep`` for the text whose ``TextDigest`` is ``digest`` (a worker
        process's scan sends the digest of the text it read)."""
        self.Release(loc)
        if len(packed) > self._fMaxBytes:
            return
        self._fKept[loc] = (digest, packed)
        self._fBytes += len(packed)
        while self._fBytes > self._fMaxBytes:
            old, (old_digest, dropped) = self._fKept.popitem(last=False)
            self._fBytes -= len(dropped)
            self._SpillOut(old, old_digest, dropped)

    def _SpillOut(self, loc: Any, digest: bytes, packed: bytes) -> None:
        if self._fSpillEnd + len(packed) > self._fMaxSpill:
            return   # (dropped: parsed again when asked for)
        try:
            if self._fSpill is None:
                import tempfile

                self._fSpill = tempfile.TemporaryFile(prefix='pysource-walks-')  # noqa: SIM115 - open for the run, closed by Close
            self._fSpill.seek(self._fSpillEnd)
            self._fSpill.write(packed)
        except OSError:
            self._fMaxSpill = 0   # (a full or unwritable disk: dropped from now on)
            return
        self._fSpilled[loc] = (digest, self._fSpillEnd, len(packed))
        self._fSpillEnd += len(packed)

    def _SpilledIn(self, loc: Any) -> tuple[bytes, bytes] | None:
        """(digest, packed bytes) of ``loc`` from the temporary file, or None."""
        spilled = self._fSpilled.get(loc)
        if spilled is None:
            return None
        digest, offset, size = spilled
        try:
            self._fSpill.seek(offset)
            packed = self._fSpill.read(size)
        except OSError:
            packed = b''
        if len(packed) != size:
            self._Unspill(loc)
            return None
        return digest, packed

    def _Unspill(self, loc: Any) -> None:
        if self._fSpilled.pop(loc, None) is not None and not self._fSpilled:
            self._fSpillEnd = 0   # (emptied: its space is used again from the start)

    def Take(self, loc: Any, text: str) -> bytes | None:
        kept = self._fKept.get(loc)
        if kept is None:
            spilled = self._fSpilled.get(loc)
            if spilled is None or spilled[0] != TextDigest(text):
                self.Release(loc)
                return None
            found = self._SpilledIn(loc)
            return found[1] if found is not None else None
        if kept[0] != TextDigest(text):
            self.Release(loc)
            return None
        self._fKept.move_to_end(loc)
        return kept[1]

    def Peek(self, loc: Any) -> tuple[bytes, bytes] | None:
        """(digest of the text, packed bytes) kept for ``loc``, left kept; None
        when nothing is."""
        kept = self._fKept.get(loc)
        return kept if kept is not None else self._SpilledIn(loc)

    def TakeWithDigest(self, loc: Any) -> tuple[bytes, bytes] | None:
        """(digest of the text, packed bytes) kept for ``loc``, taken whatever
        the text now is; None when nothing is kept."""
        kept = self._fKept.pop(loc, None)
        if kept is not None:
            self._fBytes -= len(kept[1])
            return kept
        kept = self._SpilledIn(loc)
        self._Unspill(loc)
        return kept

    def Release(self, loc: Any) -> None:
        kept = self._fKept.pop(loc, None)
        if kept is not None:
            self._fBytes -= len(kept[1])
        self._Unspill(loc)

    def Clear(self) -> None:
        self._fKept.clear()
        self._fBytes = 0
        self._fSpilled.clear()
        self._fSpillEnd = 0

    def Close(self) -> None:
        """Let go of the temporary file (``Clear`` first)."""
        self.Clear()
        if self._fSpill is not None:
            self._fSpill.close()
            self._fSpill = None

    def __len__(self) -> int:
        return len(self._fKept) + len(self._fSpilled)
