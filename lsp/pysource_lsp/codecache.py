"""Generated code kept between starts.

The protocol's types are attrs classes, and attrs writes each class's methods
as source text and compiles it when the class is made; the protocol library's
converters do the same for each type on first use.  A server started without
the warm factory compiled that code again every time: about 550 of the
compilations, half of the protocol module's import time.

``Install`` replaces the name ``compile`` in those libraries' modules by a
cache's: code compiled once is written to a file in the user's cache directory
and loaded from it at the next start.  An entry is found by everything that
decides the code (the text, the file name, the mode, the flags, the
optimisation level), and the compilation inherits the ``__future__`` features
of the module that asked, as the built-in's would.  A missing, unreadable or
damaged file is compiled around, never fatal; a library that stops calling
``compile`` by its plain name is simply not helped.
"""
import __future__

import ast
import builtins
import contextlib
import marshal
import os
import sys
import tempfile
import types
from typing import Any

# The modules whose generated code is cached.
kModules = ('attr._make', 'cattrs.gen', 'cattrs.gen.typeddicts')


def DefaultPath() -> str:
    """A file per interpreter bytecode format and optimisation level."""
    from importlib.util import MAGIC_NUMBER

    import hostapp

    return os.path.join(hostapp.CacheDirectory(), f'generated-code-{sys.implementation.cache_tag}'
                        f'-{MAGIC_NUMBER.hex()}-O{sys.flags.optimize}.marshal')


def _FutureFlags(namespace: dict) -> int:
    """The compiler flags of the ``__future__`` features a module imported
    (``from __future__ import x`` binds ``x`` to the feature)."""
    flags = 0
    for name in __future__.all_feature_names:
        feature = getattr(__future__, name)
        if namespace.get(name) is feature:
            flags |= feature.compiler_flag
    return flags


class CCodeCache:
    """Code objects by what they were compiled from, read from and written to
    the file at ``path``."""

    def __init__(self, path: str) -> None:
        self.fPath = path
        self.fCompiled = 0      # compilations this process could not skip
        self.fLoaded = 0        # entries the file gave
        self._fTable: dict[tuple, types.CodeType] = {}
        self._fUsed: set[tuple] = set()
        self._fUnsaved = False
        with contextlib.suppress(OSError, ValueError, EOFError, TypeError):
            with open(path, 'rb') as f:
                table = marshal.loads(f.read())
            if isinstance(table, dict):
                self._fTable = table
                self.fLoaded = len(table)

    def CompileFor(self, namespace: dict) -> Any:
        """A ``compile`` for the module whose globals are ``namespace``."""
        inherited = _FutureFlags(namespace)

        def cached_compile(source: Any, filename: Any, mode: str, flags: int = 0,
                           dont_inherit: bool = False, optimize: int = -1,
                           **rest: Any) -> Any:
            flags |= 0 if dont_inherit else inherited
            if not isinstance(source, str) or rest or flags & ast.PyCF_ONLY_AST:
                return builtins.compile(source, filename, mode, flags, True, optimize,
                                        **rest)   # (a tree is not kept)
            level = sys.flags.optimize if optimize == -1 else optimize
            key = (source, str(filename), mode, flags, level)
            code = self._fTable.get(key)
            if code is None:
                code = self._fTable[key] = builtins.compile(source, filename, mode, flags,
                                                            True, optimize)
                self._fUnsaved = True
                self.fCompiled += 1
            self._fUsed.add(key)
            return code
        return cached_compile

    def Save(self) -> None:
        """Write what this process used, when it compiled something new.

        Only what was used: some generated text differs from process to
        process (a frozen class's ``__hash__`` holds a string's hash), and such
        entries would otherwise pile up.  Atomically: servers starting side by
        side each read a whole file."""
        if not self._fUnsaved:
            return
        table = {key: self._fTable[key] for key in self._fUsed}
        with contextlib.suppress(OSError, ValueError):
            directory = os.path.dirname(self.fPath)
            os.makedirs(directory, mode=0o700, exist_ok=True)
            fd, temp = tempfile.mkstemp(dir=directory, prefix='.generated-code-')
            try:
                with os.fdopen(fd, 'wb') as f:
                    f.write(marshal.dumps(table))
                os.replace(temp, self.fPath)
            except BaseException:
                with contextlib.suppress(OSError):
                    os.unlink(temp)
                raise
            self._fUnsaved = False


_gInstalled: CCodeCache | None = None


def Install(path: str | None = None) -> CCodeCache:
    """Import ``kModules`` and make their ``compile`` the cache's (kept in the
    file at ``path``, by default ``DefaultPath()``); once per process (a server
    forked by the factory has the factory's)."""
    global _gInstalled
    import importlib

    if _gInstalled is not None:
        return _gInstalled
    cache = _gInstalled = CCodeCache(path or DefaultPath())
    for name in kModules:
        try:
            module = importlib.import_module(name)
        except ImportError:
            continue
        module.compile = cache.CompileFor(vars(module))
    return cache
