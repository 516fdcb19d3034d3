"""Scopes of a file: what the information cache knows of them, and scanning
them now.

A deadline here is an absolute end on ``time.time()``'s clock, the clock the
coordinator's immediate scans (``TryToScanNow``) take; None: ``kDefaultBudget``
seconds from now.
"""
from __future__ import annotations

import contextlib
import operator
import time
import weakref
from collections.abc import Iterator
from typing import Any

from pysource import infoformat, scopebuild, scopescanner, symbolinfo, tolerantparse

from .recent import CRecent

kDefaultBudget = 0.2   # seconds an answer may scan for when its caller names no deadline


def Deadline(deadline: float | None) -> float:
    """``deadline``, or the default one from now."""
    return time.time() + kDefaultBudget if deadline is None else deadline


def Cache(app: Any) -> Any:
    return app.fAnaMgr.fInfoCache


# Within ``OneAnswer``: each file's source as first read (by location).
_gSources: dict[Any, Any] | None = None


@contextlib.contextmanager
def OneAnswer() -> Iterator[None]:
    """While one answer is made: each file's source is read once (``Source``),
    not once per look at the file (an answer looks at its own file a few
    times, and each look would ask the disk for the file's time).  Nothing
    else runs meanwhile, so the editor's buffers stay as they are; a file
    changed on disk meanwhile is seen by the next answer."""
    global _gSources
    if _gSources is not None:   # (within another: that one's)
        yield
        return
    _gSources = {}
    try:
        yield
    finally:
        _gSources = None


def Source(app: Any, loc: Any) -> tuple[str, float | None] | None:
    """The cache manager's source for scanning ``loc`` (``GetSourceForScan``),
    within ``OneAnswer`` as first read there."""
    sources = _gSources
    if sources is None:
        return app.fSingletons.fCacheMgr.GetSourceForScan(loc)
    try:
        return sources[loc]
    except KeyError:
        found = sources[loc] = app.fSingletons.fCacheMgr.GetSourceForScan(loc)
        return found


# The last files' lines (by URL, from a text equal to the one now), their
# definitions (by URL, from the very same scope infos: an info is replaced when
# rescanned, never changed) and the definitions of the last parses (by the
# parse's tree, through a weak reference: a parse is large, and it is the parse
# cache's to keep or let go).
kRecentFiles = 16
_gLines = CRecent(kRecentFiles, lambda kept, text: kept is text or kept == text)
_gDefs = CRecent(kRecentFiles, lambda kept, infos: len(kept) == len(infos) and
                 all(map(operator.is_, kept, infos.values())))
_gParsedDefs = CRecent(kRecentFiles, lambda kept, tree: kept() is tree)


def SourceLines(app: Any, loc: Any) -> list[str]:
    """The file's lines as scanned: the editor's buffer when open, else the
    disk's (shared between callers: not to be changed)."""
    source = Source(app, loc)
    if not source:
        return []
    text = source[0]
    lines = _gLines.Get(loc.fUrl, text)
    return lines if lines is not None else _gLines.Put(loc.fUrl, text, text.splitlines())


def Current(app: Any, loc: Any, scope: str) -> bool:
    """Whether an immediate scan of ``scope`` would find nothing to do: the
    file's primary and secondary scans are done for the time of the text
    scanned now (the disk's, or an open document's unchanged since it was read
    or saved: an unsaved one is never current; the secondary scan only where
    the cache wants one, as the coordinator), and the scope and those around it
    were scanned from that text (not from edits since undone, or closed
    unsaved).  A file used by the secondary scan that changed since, a rescan
    under way, an edit: the file's scans no longer count as done.  An
    instance's scope (made from its class's, not scanned) is never current."""
    if symbolinfo.IsInstanceScope(scope):
        return False
    source = Source(app, loc)
    mtime = source[1] if source else None
    if mtime is None:
        return False
    cache = Cache(app)
    mgr = app.fAnaMgr
    if cache.GetScanDoneTime(loc, mgr.fPrimaryScanName) != mtime or (
            cache.GetScanDoneTime(loc, mgr.fDerivedScanName) != mtime
            and cache.fLocCache.WantDerivedInfo(loc)):
        return False
    while True:
        info = cache.GetScopeInfo(loc, scope)
        if info is None or info.disk_mtime != mtime:
            return False
        if scope == symbolinfo.kModuleScope:
            return True
        scope = symbolinfo.ParentScopeName(scope)


def ScanNow(app: Any, loc: Any, scope: str, deadline: float | None = None) -> Any:
    """The coordinator's immediate scan of ``scope``, unless the scope is
    current (``Current``); the scan's result (None when no coordinator is
    attached or nothing was scanned)."""
    if app.fCoordinator is None or Current(app, loc, scope):
        return None
    return app.fCoordinator.TryToScanNow(loc, scope, None, Deadline(deadline))


def Defs(app: Any, loc: Any) -> list[tuple[str, symbolinfo.CDefInfo]]:
    """(scope, definition info) of the file's known classes and defs, in source order
    (a scope's definition info is in its parent's record; shared between
    callers: not to be changed).  A file's scope infos are never changed once
    stored, only replaced: the same objects give the same definitions."""
    infos = Cache(app).ScopeInfosOf(loc)
    defs = _gDefs.Get(loc.fUrl, infos)
    if defs is not None:
        return defs
    kept = tuple(infos.values())
    return _gDefs.Put(loc.fUrl, kept, infoformat.FileDefs(kept))


def DefInfo(app: Any, loc: Any, scope: str) -> symbolinfo.CDefInfo | None:
    """The definition info of the class or def ``scope`` (from its parent's
    record: one lookup, not the file's every scope as ``Defs``); None: unknown."""
    if not scope or symbolinfo.IsInstanceScope(scope):
        return None
    parent, leaf = symbolinfo.ParentAndLeafScopeNames(scope)
    info = Cache(app).GetScopeInfo(loc, parent)
    value = info.type_equivs.get(leaf.split(symbolinfo.kRedefinitionMark)[0]) if info else None
    if not value or not symbolinfo.InfoContains(value, symbolinfo.kDefPrefixes):
        return None
    for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
        if part.startswith(symbolinfo.kDefPrefixes):
            d = symbolinfo.UnpackDefInfoStr(part)
            if d.scope_name == scope:
                return d
    return None


def Parsed(app: Any, loc: Any) -> tolerantparse.CParsedSource | None:
    """The parse of the file as scanned (the editor's buffer when open), shared
    with its scans: the cached one, else parsed now (a file over the size limit
    as its scans parse it); None when the file cannot be read."""
    source = Source(app, loc)
    if not source:
        return None
    text, mtime = source
    parse = tolerantparse.ParseLarge if len(text) > tolerantparse.MaxFileChars() \
        else tolerantparse.ParseTolerant
    return Cache(app).GetParsedSource(
        loc, text, scopescanner.kUnsavedMTime if mtime is None else mtime, parse)


def ParsedDefs(parsed: tolerantparse.CParsedSource) -> list[tuple[str, symbolinfo.CDefInfo]]:
    """(scope, definition info) of every class and def of a parse, nested ones
    too, in source order: what the file's primary scan records (``Defs``), at
    the cost of the parse alone (remembered for the last files' parses:
    shared between callers, not to be changed)."""
    tree = parsed.tree
    known = _gParsedDefs.Get(id(tree), tree)
    if known is not None:
        return known
    records = scopebuild.CollectScopes(parsed.tree, parsed.patched_lines, parsed.parse_failed)
    defs = [(rec.fName, symbolinfo.CDefInfo(rec.DefPrefix(), rec.fName, *rec.LineRange(),
                                             tuple(rec.ArgNames())))
            for rec in records[1:]]
    defs.sort(key=lambda d: (d[1].lineno, -d[1].end_lineno))
    if tree is not None:
        _gParsedDefs.Put(id(tree), weakref.ref(tree), defs)
    return defs


def KnownDef(app: Any, loc: Any, scope: str) -> symbolinfo.CDefInfo | None:
    """The definition info of the class or def ``scope``: as scanned
    (``DefInfo``), else from the file's parse (a file not scanned yet, while
    the project is being indexed); None: there is none."""
    found = DefInfo(app, loc, scope)
    if found is not None or not scope or symbolinfo.IsInstanceScope(scope):
        return found
    parsed = Parsed(app, loc)
    return next((d for s, d in ParsedDefs(parsed) if s == scope), None) if parsed else None


def ScopeAt(app: Any, loc: Any, line: int) -> str:
    """The innermost known scope whose definition spans ``line`` ('' : the module)."""
    best, best_len = symbolinfo.kModuleScope, None
    for scope, d in Defs(app, loc):
        if d.lineno - 1 <= line <= d.end_lineno - 1:
            span = d.end_lineno - d.lineno
            if best_len is None or span <= best_len:
                best, best_len = scope, span
    return best


def ScanScopeAt(app: Any, loc: Any, line: int, deadline: float | None = None) -> str:
    """Scan the scopes down to the innermost one at ``line`` now (each found
    only once its parent is scanned), before ``deadline``; returns that scope."""
    end = Deadline(deadline)
    scope = ScopeAt(app, loc, line)
    if Current(app, loc, scope):   # (and every scope around it): nothing to scan
        return scope
    scope, tried = symbolinfo.kModuleScope, set()
    while scope not in tried and time.time() < end:
        tried.add(scope)
        ScanNow(app, loc, scope, end)
        scope = ScopeAt(app, loc, line)
    return scope

