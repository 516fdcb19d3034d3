"""The stored format of the information cache: how a file's scope information,
its imports, its definitions table and its reference rows are encoded for the
database (``infodb``) and decoded back.  Nothing here knows about the database
or the memory in use; ``infopersist`` decides what is written and when.
"""
from __future__ import annotations

import collections
import sys
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any

from ostrelbase import location

from pysource import symbolinfo

if TYPE_CHECKING:
    from pysource.scopeinfo import CScopeInfo

# -- a file's imports ----------------------------------------------------------------
#
# Stored beside its scopes (``infodb``'s import index) so that the whole-file
# check of unchanged files reads nothing else: [[scope name, equivalent], ...].


def EncodeImports(imports: Iterable[tuple[Any, str, bytes]]) -> list[list[str]]:
    """The stored form of (loc, scope name, import equivalent) triples."""
    return [[scope, eq.decode('utf-8', 'surrogateescape')] for _loc, scope, eq in imports]


def DecodeImport(eq: str) -> bytes:
    return eq.encode('utf-8', 'surrogateescape')


# -- a file's definitions table --------------------------------------------------
#
# What a workspace-wide symbol search needs of a file, without reading its
# scopes back: its classes and defs in source order, stored beside its scopes
# (``infodb``'s ``symbols`` table) whenever they are written.
#
# {'n': their names joined by newlines, 's': their scope names so joined,
#  'k': their kinds (one definition-prefix letter each), 'l': [first line, last
#  line, ...] (1-based, two per definition)}


def FileDefs(infos: Iterable[CScopeInfo]) -> list[tuple[str, symbolinfo.CDefInfo]]:
    """(scope, definition info) of the classes and defs among a file's scope
    infos, in source order (a scope's definition info is in its parent's record)."""
    defs = {}
    for info in infos:
        if info.does_not_exist:
            continue
        for value in info.type_equivs.values():
            if b'|' not in value:  # every definition info has its fields so separated
                continue
            for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
                if part.startswith(symbolinfo.kDefPrefixes):
                    d = symbolinfo.UnpackDefInfoStr(part)
                    if symbolinfo.ParentScopeName(d.scope_name) == info.scope_name:
                        defs[d.scope_name] = d
    return sorted(defs.items(), key=lambda d: (d[1].lineno, -d[1].end_lineno))


def DefsTable(defs: list[tuple[str, symbolinfo.CDefInfo]]) -> dict[str, Any]:
    mark = symbolinfo.kRedefinitionMark
    return {'n': '\n'.join(symbolinfo.LeafScopeName(s).partition(mark)[0] for s, _d in defs),
            's': '\n'.join(s for s, _d in defs),
            'k': ''.join(d.prefix[1:].decode() for _s, d in defs),
            'l': [n for _s, d in defs for n in (d.lineno, d.end_lineno)]}


# -- the stored form of a file's information ---------------------------------------
#
# {'t': the most common file time of the scopes,
#  's': [[scope name, flags, {name: equivalents}, {extras}?], ...]}
#
# and apart from it (``infodb``'s ``derived`` column, given back as 'd' when read
# with it) {scope name: {name: description of what it resolves to}}, the
# information of the secondary scan.
#
# Extras hold only what differs from what can be worked out: 'i' the packed
# definition info when it is not the one the parent scope records for the scope
# (or, for an instance scope, its class's), 't' another file time, 'k' another
# scan name, 'u' and 'n' the definition's location and scope when they are not
# the scope's own.  Equivalents are bytes; they are stored decoded with surrogate
# escapes, which gives them back byte for byte.

_kIncomplete = 1
_kDoesNotExist = 2


def _DefInfoFromParent(infos: dict[str, Any], name: str) -> bytes | None:
    """The packed definition of scope ``name`` as its parent scope records it."""
    if name == symbolinfo.kModuleScope:
        return b''
    if symbolinfo.IsInstanceScope(name):
        cls = infos.get(symbolinfo.GetClassForInstanceName(name))
        return cls.def_info if cls is not None else None
    parent = infos.get(symbolinfo.ParentScopeName(name))
    if parent is None:
        return None
    leaf = symbolinfo.LeafScopeName(name)
    value = parent.type_equivs.get(leaf.partition(symbolinfo.kRedefinitionMark)[0])
    if not value:
        return None
    body = name.encode('utf-8', 'surrogateescape') + b'|'
    for part in value.split(symbolinfo.kEquivSeparator):
        if part[:symbolinfo.kPrefixLen] in symbolinfo.kDefPrefixes and \
                part.startswith(body, symbolinfo.kPrefixLen):
            return part
    return None


def _Order(name: str) -> int:
    """Instance scopes after the others: theirs is worked out from their class."""
    return 1 if symbolinfo.IsInstanceScope(name) else 0


def EncodeFileData(loc: Any, infos: dict[str, CScopeInfo],
                   primary_scan_name: str) -> dict[str, Any]:
    times = collections.Counter(info.disk_mtime for info in infos.values())
    default_time = times.most_common(1)[0][0] if times else 0.0
    scopes = []
    for name, info in infos.items():
        k = info.key
        flags = (_kIncomplete if info.incomplete else 0) | \
            (_kDoesNotExist if info.does_not_exist else 0)
        equivs = {n: v.decode('utf-8', 'surrogateescape') for n, v in info.type_equivs.items()}
        extras: dict[str, Any] = {}
        if _DefInfoFromParent(infos, name) != info.def_info:
            extras['i'] = info.def_info.decode('utf-8', 'surrogateescape')
        if info.disk_mtime != default_time:
            extras['t'] = info.disk_mtime
        if k.scan_name != primary_scan_name:
            extras['k'] = k.scan_name
        if k.def_loc != loc:
            extras['u'] = k.def_loc.fUrl
        if k.def_scope_name != name:
            extras['n'] = k.def_scope_name
        if k.scope_name != name or k.loc != loc:
            raise ValueError(f'scope information of {k.loc!r} {k.scope_name!r} stored '
                             f'as {loc!r} {name!r}')
        scopes.append([name, flags, equivs, extras] if extras else [name, flags, equivs])
    return {'t': default_time, 's': scopes}


def DecodeFileData(loc: Any, data: dict[str, Any], primary_scan_name: str
                   ) -> tuple[dict[str, CScopeInfo], dict[str, dict[str, str]]]:
    from pysource.scopeinfo import CScopeInfo, CScopeInfoKey  # (which imports this module)
    default_time = data['t']
    infos: dict[str, CScopeInfo] = {}
    unresolved = []
    for rec in data['s']:
        name, flags, equivs = rec[0], rec[1], rec[2]
        extras = rec[3] if len(rec) > 3 else {}
        def_loc = location.CreateFromName(extras['u']) if 'u' in extras else loc
        key = CScopeInfoKey(loc, name, extras.get('k', primary_scan_name), def_loc,
                            extras.get('n', name))
        info = CScopeInfo.__new__(CScopeInfo)
        info.key = key
        info.disk_mtime = extras.get('t', default_time)
        info.incomplete = bool(flags & _kIncomplete)
        info.does_not_exist = bool(flags & _kDoesNotExist)
        info.type_equivs = {sys.intern(n): v.encode('utf-8', 'surrogateescape')
                            for n, v in equivs.items()}
        if 'i' in extras:
            info.def_info = extras['i'].encode('utf-8', 'surrogateescape')
        else:
            info.def_info = b''
            unresolved.append(name)
        infos[name] = info
    for name in sorted(unresolved, key=_Order):
        found = _DefInfoFromParent(infos, name)
        if found is None:
            raise ValueError(f'stored definition of {name!r} in {loc!r} cannot be found')
        infos[name].def_info = found
    return infos, data.get('d', {})


# -- a file's reference rows ----------------------------------------------------
#
# A use's last number is its flags, plus ``kTieStep`` times its place among the
# file's uses at the same line and column (two targets of one name bound in a
# ``try`` and its ``except``): the rows of a file read back in their order.
kTieShift = 16
kTieStep = 1 << kTieShift


def PackUses(refs: Iterable[tuple]) -> tuple[str, dict[str, str]]:
    """A file's reference rows (target, scope, line, col, len, flags) as stored:
    its scope names, one per line, and target -> its uses' numbers (see
    ``infodb``'s module note, ``refs``), in the rows' order."""
    places: dict[str, int] = {}
    by_target: dict[str, list[int]] = {}
    at: dict[tuple[int, int], int] = {}
    for target, scope, line, col, length, flags in refs:
        if not 0 <= flags < kTieStep:
            raise ValueError(f'reference flags out of range: {flags}')
        place = places.get(scope)
        if place is None:
            place = places[scope] = len(places)
        tie = at.get((line, col), 0)
        at[line, col] = tie + 1
        by_target.setdefault(target, []).extend((place, line, col, length,
                                                 flags + tie * kTieStep))
    return '\n'.join(places), {t: ' '.join(map(str, nums)) for t, nums in by_target.items()}


def UnpackUses(target: str, names: list[str], uses: str) -> list[tuple]:
    """The uses of one stored ``uses`` of ``target`` (``names``: its file's
    scope names), each as (line, col, its place among the file's uses there,
    target, scope, len, flags): sorted, a file's uses are in the order written."""
    it = iter(map(int, uses.split()))
    return [(line, col, flags >> kTieShift, target, names[place], length, flags & (kTieStep - 1))
            for place, line, col, length, flags in zip(it, it, it, it, it)]


def ByPlace(keyed: list[tuple]) -> list[tuple]:
    """The reference rows of one file's ``UnpackUses``, by place, in the order written."""
    keyed.sort()   # (line, col and place there are one use's own: nothing more is compared)
    return [(target, scope, line, col, length, flags)
            for line, col, _tie, target, scope, length, flags in keyed]
