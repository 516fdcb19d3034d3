"""Utilities of the analysis engine."""
from __future__ import annotations

import importlib.util
import itertools
import sys
from types import ModuleType
from typing import Any

kPythonExtensions = ('.py', '.pyw', '.pyi', '.pi')


def IsPythonSource(loc: Any) -> bool:
    """True when the location holds Python source.

    Decided by the extension; a local file without an extension counts when its
    first line is a ``#!`` line naming python.
    """
    url = getattr(loc, 'fUrl', None)
    if not isinstance(url, str):
        return False
    base = url.rsplit('/', 1)[-1]
    if base.lower().endswith(kPythonExtensions):
        return True
    if '.' in base or not loc.IsReady():
        return False
    try:
        if not loc.GetStat().exists or loc.IsDir():
            return False
        head = loc.ReadBytes()[:200]
    except (OSError, RuntimeError):
        return False
    first = head.split(b'\n', 1)[0]
    return first.startswith(b'#!') and b'python' in first


def Bounded(table: dict, limit: int) -> dict:
    """``table`` with room for one more entry: at ``limit`` its oldest eighth
    goes (a lookup made again is made anew, with the same answer).  In a batch,
    not one entry per insertion: a dict's first live entry is found by walking
    over every entry deleted before it since the table was last rebuilt, so
    dropping them one at a time made each insertion cost thousands of steps."""
    if len(table) >= limit:
        for key in list(itertools.islice(table, max(1, limit // 8))):
            del table[key]
    return table


def LazyModule(name: str) -> ModuleType:
    """The module ``name``, run only when one of its attributes is first read
    (``importlib.util.LazyLoader``; from then on it is a plain module).  For the
    scanners' modules: a run that finds every file up to date scans none, and
    their import was a twentieth of its time."""
    module = sys.modules.get(name)
    if module is not None:
        return module
    spec = importlib.util.find_spec(name)
    if spec is None or spec.loader is None:
        raise ImportError(f'no module named {name!r}', name=name)
    spec.loader = importlib.util.LazyLoader(spec.loader)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module
