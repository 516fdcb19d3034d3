"""The workspace-symbol index: every class, function and method of the
project's files, by name, for quick queries (``CSymbolIndex``)."""
from __future__ import annotations

import functools
import re
import time
from bisect import bisect_left
from collections.abc import Iterator
from dataclasses import replace
from typing import Any

from pysource import infodb, infoformat, symbolinfo, tolerantparse

from .outline import CSymbol, kDefWords
from .positions import NameLine, kDecoratorLines
from .scopes import Cache, Defs, Parsed, ParsedDefs, SourceLines

kWorkspaceSymbolCap = 200
kMaxCandidates = 20000   # names a workspace query ranks at most
kKeyLetters = 'sarioncldpmu'  # which of them a name holds sorts it into a bucket
kBandEnds = (10, 20)  # the longest name of each band but the last
kMarkPiece = 256   # files read or marked per piece of MarkAllKnown
kUnpackedTables = 1024   # files' definitions tables kept unpacked (recently asked about)
_kKeySet = frozenset(kKeyLetters)
# the key letters a name holds -> their bits: a bucket's key is one of these
# shared numbers (a frozenset per bucket took a ninth of the index's memory)
_kMasks: dict[frozenset[str], int] = {}

class _CFileSymbols:
    """One file's classes and defs, kept as the database keeps them: its
    definitions table packed (about 290 bytes a file on average; unpacked as
    ``_CTable``, about 2.5 KB), unpacked when a query asks about the file."""
    __slots__ = ('loc', 'packed')

    def __init__(self, loc: Any, packed: bytes) -> None:
        self.loc = loc
        self.packed = packed

    def Table(self) -> _CTable:
        return _Unpacked(self.packed)

    def Symbols(self, name: str) -> list[CSymbol]:
        """The entries named ``name`` (lower case)."""
        return _Unpacked(self.packed).Symbols(name)


class _CTable:
    """A file's definitions table unpacked for the search: their names (lower
    case, each after a newline, the last one too), scopes, kinds (definition
    prefix letters) and lines (first and last of each, from 1)."""
    __slots__ = ('kinds', 'lines', 'names', 'scopes')

    def __init__(self, table: dict[str, Any]) -> None:
        """From the file's definitions table (``infoformat.DefsTable``)."""
        self.names = '\n' + table['n'].lower() + '\n'
        self.scopes = table['s']
        self.kinds = table['k']
        self.lines = table['l']

    def Distinct(self) -> set[str]:
        return set(self.names[1:-1].split('\n'))

    def Symbols(self, name: str) -> list[CSymbol]:
        found, sought, at, scopes, lines = [], f'\n{name}\n', 0, None, self.lines
        while (at := self.names.find(sought, at)) >= 0:
            i = self.names.count('\n', 0, at)
            if scopes is None:
                scopes = self.scopes.split('\n')
            scope = scopes[i]
            found.append(CSymbol(symbolinfo.LeafScopeName(scope).split('#')[0],
                                 _kKindNames[self.kinds[i]], scope, lines[2 * i] - 1,
                                 lines[2 * i + 1] - 1))
            at += 1
        return found


@functools.lru_cache(maxsize=kUnpackedTables)
def _Unpacked(packed: bytes) -> _CTable:
    """(the files a query's best names are in, and the next queries' as one
    types: most often the same)"""
    return _CTable(infodb.Unpack(packed))


def _Mask(letters: frozenset[str]) -> int:
    mask = _kMasks.get(letters)
    if mask is None:
        mask = _kMasks[letters] = sum(1 << ord(ch) for ch in letters)
    return mask


# definition-prefix letter -> kind
_kKindNames = {p[1:].decode(): w for p, w in kDefWords.items()}


class _CNames:
    """The index's distinct names (lower case), each with the files holding it,
    sorted into buckets by their length's band (``kBandEnds``) and by which of
    ``kKeyLetters`` they hold: a query's names hold all of the query's, so it
    searches only the buckets that do (8 to 37% of the names for eight queries
    of four letters or more on a 21,467-file tree, in 4,004 sets of letters),
    and a band of shorter names before the longer: a name scores no better than
    its length allows, so the longer bands are often not searched at all.

    A bucket is the text a query searches (its names, each after a newline, the
    last one followed by one too) and, in the same order, what holds each name:
    a file's pack, or a list of those packs.  A name is found in its bucket's
    text (21 names a bucket on average, 1,503 at most, on a 22,366-file tree),
    not in a dictionary: a string and a dictionary entry per name took a third
    of the index's memory."""
    __slots__ = ('fBands', 'fEnds', 'fKeys')

    def __init__(self) -> None:
        self.fKeys = _kKeySet
        self.fEnds = kBandEnds
        # band -> key letters held (their bits) -> [names' text, their holders]
        self.fBands: list[dict[int, list[Any]]] = [{} for _ in range(len(self.fEnds) + 1)]

    def Add(self, pack: _CFileSymbols, names: set[str]) -> None:
        bands = self.fBands
        for name in names:
            band, key = self._Key(name)
            bucket = bands[band].get(key)
            if bucket is None:
                bands[band][key] = [f'\n{name}\n', [pack]]
                continue
            text, holders = bucket
            at = text.find(f'\n{name}\n')
            if at < 0:
                bucket[0] = f'{text}{name}\n'
                holders.append(pack)
                continue
            i = text.count('\n', 0, at)
            held = holders[i]
            if type(held) is list:
                held.append(pack)
            else:
                holders[i] = [held, pack]

    def Remove(self, pack: _CFileSymbols) -> None:
        for name in pack.Table().Distinct():
            band, key = self._Key(name)
            buckets = self.fBands[band]
            bucket = buckets[key]
            text, holders = bucket
            at = text.find(f'\n{name}\n')
            i = text.count('\n', 0, at)
            held = holders[i]
            if held is pack:
                if len(holders) == 1:
                    del buckets[key]
                else:
                    bucket[0] = text[:at] + text[at + len(name) + 1:]
                    del holders[i]
            else:
                held.remove(pack)
                if len(held) == 1:
                    holders[i] = held[0]

    def Texts(self, query: str) -> Iterator[tuple[int, list[str]]]:
        """For each band, shortest first: the length its names have at least, and
        the names of each of its buckets that may hold names matching ``query``
        (each name after a newline)."""
        wanted = _Mask(self.fKeys.intersection(query))
        for band, buckets in enumerate(self.fBands):
            yield (self.fEnds[band - 1] + 1 if band else 0), [
                bucket[0] for key, bucket in buckets.items() if key & wanted == wanted]

    def _Key(self, name: str) -> tuple[int, int]:
        """The band and the key letters of a name's bucket."""
        return bisect_left(self.fEnds, len(name)), _Mask(self.fKeys.intersection(name))

    def Packs(self, name: str) -> list[_CFileSymbols]:
        band, key = self._Key(name)
        text, holders = self.fBands[band][key]
        at = text.find(f'\n{name}\n')
        if at < 0:
            raise KeyError(name)
        held = holders[text.count('\n', 0, at)]
        return held if type(held) is list else [held]


class CSymbolIndex:
    """Every scope of the project's files, by name, for quick workspace queries.

    A file is indexed again when its primary scan finishes (``MarkChanged``), a
    bounded amount of work at a time (``Refresh``); its entries are packed
    (``_CFileSymbols``) and its names kept with the others' (``_CNames``).  A
    query is one regular-expression search, from each start of the distinct
    names that may match, for the query's letters in order, case-insensitive,
    within one name: fewest letters skipped, then shortest, first; the names
    are searched in bands by length, shortest first, until no longer name can
    rank among the best; a query matching more than ``kMaxCandidates`` names
    is ranked among the first that many.  Each letter is taken at its first
    place after the last (possessive: nothing is given back), and a match takes
    the rest of its name, so a name matches once; the best names are then found
    in their files' entries."""

    def __init__(self, app: Any) -> None:
        self.fApp = app
        self.fRoot = app.fProjectDir.fUrl.rstrip('/') + '/'
        self.fByFile: dict[Any, _CFileSymbols] = {}
        self.fNames = _CNames()
        self.fDirty: dict[Any, None] = {}
        # URL -> definitions table, or the packed one the database holds
        self._fStored: dict[str, dict[str, Any] | bytes] = {}
        self._fParsedText: dict[Any, str] = {}   # files indexed from a parse: its text
        self._fMarking: Iterator[None] | None = None   # MarkAllKnown, not done yet
        self._fNewer: set[str] = set()   # URLs changed or indexed while it is not done

    def MarkChanged(self, loc: Any, stored: bool = False) -> None:
        if not stored:
            self._fStored.pop(loc.fUrl, None)  # what was stored is out of date
            if self._fMarking is not None:
                self._fNewer.add(loc.fUrl)
        if loc.fUrl.startswith(self.fRoot):
            self.fDirty[loc] = None

    def MarkAllKnown(self) -> None:
        """Every known file to be indexed; from its stored definitions table when
        the database has one for its stored scopes (one query for all: reading
        every file's scopes back took most of a warm start's time).  Done by the
        following ``Refresh`` calls, a piece at a time within their deadlines, not
        now: a server's first answers do not wait for it (most of a second on the
        standard library's index)."""
        self._fMarking = self._MarkingAllKnown()
        self._fNewer = set()

    def _MarkingAllKnown(self) -> Iterator[None]:
        cache, piece = Cache(self.fApp), kMarkPiece
        # (only the project's: the others' would be kept and never used; unpacked
        # when indexed, one at a time)
        for stored in cache.ReadStoredDefsTables(self.fRoot, piece):
            for url, table in stored.items():
                self._fStored.setdefault(url, table)
            yield
        known = cache.GetKnownLocations()
        yield
        newer = self._fNewer   # (their tables, if read, are not used: they are not marked)
        for start in range(0, len(known), piece):
            for loc in known[start:start + piece]:
                if loc.fUrl not in newer:
                    self.MarkChanged(loc, stored=True)
            yield

    def IndexNow(self, loc: Any) -> None:
        """Index the file as it is now (an open document's text, unsaved or just
        saved) from its parse, not waiting for its scans; nothing to do when its
        text is the one last indexed."""
        if not loc.fUrl.startswith(self.fRoot):
            return
        source = self.fApp.fSingletons.fCacheMgr.GetSourceForScan(loc)
        if source is None or self._fParsedText.get(loc) == source[0]:
            return
        parsed = Parsed(self.fApp, loc)
        if parsed is None:
            return
        self._IndexParsed(loc, parsed)

    def _IndexParsed(self, loc: Any, parsed: tolerantparse.CParsedSource) -> None:
        self.fDirty.pop(loc, None)
        self._fStored.pop(loc.fUrl, None)
        if self._fMarking is not None:
            self._fNewer.add(loc.fUrl)
        self._Replace(loc, infoformat.DefsTable(ParsedDefs(parsed)))
        self._fParsedText[loc] = parsed.text

    def Forget(self, loc: Any) -> None:
        if self._fMarking is not None:
            self._fNewer.add(loc.fUrl)
        self._fStored.pop(loc.fUrl, None)
        self._fParsedText.pop(loc, None)
        self._Drop(loc)
        self.fDirty.pop(loc, None)

    def Refresh(self, deadline: float | None = None, first: Any = ()) -> bool:
        """Index the changed files, those in ``first`` before the rest, until
        ``deadline`` (a ``time.perf_counter()``; None: all of them); whether none
        is left (``MarkAllKnown`` done)."""
        end = deadline
        while self._fMarking is not None and (end is None or time.perf_counter() < end):
            if next(self._fMarking, self) is self:
                self._fMarking = None
                self._fNewer = set()
        if self._fMarking is not None:
            return False
        for loc in first:
            if loc in self.fDirty:
                del self.fDirty[loc]
                self._Index(loc)
        while self.fDirty and (end is None or time.perf_counter() < end):
            # the newest first: taking the oldest walked over every entry deleted
            # before it (a third of a 16,352-file index's time)
            loc = self.fDirty.popitem()[0]
            self._Index(loc)
        return not self.fDirty

    def _Drop(self, loc: Any) -> None:
        pack = self.fByFile.pop(loc, None)
        if pack is not None:
            self.fNames.Remove(pack)

    def _Index(self, loc: Any) -> None:
        parsed_text = self._fParsedText.pop(loc, None)
        if parsed_text is not None:
            source = self.fApp.fSingletons.fCacheMgr.GetSourceForScan(loc)
            if source is not None and source[0] == parsed_text:
                # indexed from the parse of this very text: the scan has nothing newer
                self._fParsedText[loc] = parsed_text
                return
        table = self._fStored.pop(loc.fUrl, None)
        if table is None:
            table = infoformat.DefsTable(Defs(self.fApp, loc))
        self._Replace(loc, table)

    def _Replace(self, loc: Any, table: dict[str, Any] | bytes) -> None:
        """``table``: the file's definitions table, or packed as the database
        holds it."""
        self._Drop(loc)
        if type(table) is bytes:
            packed, table = table, infodb.Unpack(table)
        else:
            packed = infodb.Pack(table)
        if table['s']:
            pack = self.fByFile[loc] = _CFileSymbols(loc, packed)
            self.fNames.Add(pack, set(table['n'].lower().split('\n')))

    def Exact(self, name: str) -> list[tuple[Any, CSymbol]]:
        """The entries named exactly ``name`` (case counts), by file."""
        lower = name.lower()
        try:
            packs = self.fNames.Packs(lower)
        except KeyError:
            return []
        return [(pack.loc, sym) for pack in packs for sym in pack.Symbols(lower)
                if sym.name == name]

    def _Worst(self, scored: list[tuple[int, str, str]], cap: int) -> int:
        """Sorts ``scored``; the score of the last of the best ``cap`` entries its
        names have (a name has an entry in each file that holds it, at least)."""
        scored.sort()
        entries = 0
        for score, got, rest in scored:
            entries += len(self.fNames.Packs(got + rest))
            if entries >= cap:
                return score
        return 1 << 30  # too few yet

    def Query(self, query: str, cap: int = kWorkspaceSymbolCap) -> list[tuple[Any, CSymbol]]:
        query = ''.join(query.lower().split())
        # from a name's start (not the text's last newline), each letter at its first
        # place after the last (nothing given back): group 1 up to the last letter,
        # group 2 the rest of the name
        pattern = re.compile('\n(?=.)(' + ''.join(f'[^\n{ch}]*+{ch}' for ch in map(re.escape, query))
                             + ')([^\n]*+)')
        # letters skipped, weighted, then the name's length
        scored: list[tuple[int, str, str]] = []
        for shortest, texts in self.fNames.Texts(query):
            # a name scores its length and four for each letter up to its match's
            # end at least: one no shorter than ``shortest`` may not beat or tie
            # the last of the ``cap`` best entries found so far
            if len(scored) >= kMaxCandidates or len(scored) >= cap and \
                    self._Worst(scored, cap) < shortest + 4 * len(query):
                break
            for text in texts:
                scored += [(len(got) * 5 + len(rest), got, rest)
                           for got, rest in pattern.findall(text)]
                if len(scored) >= kMaxCandidates:
                    break
        scored.sort()
        found: list[tuple[int, Any, CSymbol]] = []
        for k, (score, got, rest) in enumerate(scored):
            # the best ``cap`` entries and every one tied with the last
            if len(found) >= kMaxCandidates or len(found) >= cap and score > scored[k - 1][0]:
                break
            name = got + rest
            for pack in self.fNames.Packs(name):
                found.extend((score, pack.loc, sym) for sym in pack.Symbols(name))
        found.sort(key=lambda f: (f[0], f[2].scope, f[1].fUrl))
        found = found[:cap]
        wanted: dict[Any, set[int]] = {}
        for _score, loc, sym in found:
            wanted.setdefault(loc, set()).update(
                range(sym.first_line, min(sym.last_line, sym.first_line + kDecoratorLines) + 1))
        lines = {loc: _LinesOf(self.fApp, loc, numbers) for loc, numbers in wanted.items()}
        result = []
        for _score, loc, sym in found:
            line, column = NameLine(lines[loc], sym.first_line, sym.last_line, sym.name)
            result.append((loc, replace(sym, column=column, name_line=line,
                                        line_text=lines[loc].get(line))))
        return result


def _LinesOf(app: Any, loc: Any, numbers: set[int]) -> dict[int, str]:
    """Some lines of a file as scanned, read up to the last one wanted only (a
    file without an editor buffer is not decoded whole)."""
    path = getattr(loc, 'fPath', None)
    if path is None or app.fSingletons.fCacheMgr.DoesCacheBufferExist(loc) is not None:
        all_lines = SourceLines(app, loc)
        return {n: all_lines[n] for n in numbers if 0 <= n < len(all_lines)}
    try:
        with open(path, 'rb') as f:
            raw = f.read().split(b'\n', max(numbers) + 1)
    except OSError:
        return {}
    return {n: raw[n].decode('utf-8', 'replace') for n in numbers if n < len(raw)}
