"""The analysis manager and its services: module resolution, location data, config.

Design note
-----------
``CAnalysisManager`` owns the analysis engine of one project: the information
cache, the inference engine, the location data cache and the analysis factory.
It names the two scans: ``fPrimaryScanName`` builds scope information from
source, ``fDerivedScanName`` derives further information afterwards.  Neither name
contains the other (the scan coordinator tests scan names as substrings of the
information cache's scans-done strings).

``CAnalysisFactory`` resolves module names to files along the Python path
(``CPyConfig.python_path_locs``), with a per-directory cache (``CModFileCache``)
that emits "suspend" and "unsuspend" around changes of the path; the factory
then emits "import-resolution-changed".  The builtins module has no source, so
the factory serves a stub shipped with the engine (``stubs/builtins.pyi``), as it
does for the compiled modules of the standard library that Python code imports
(``stubs/sys.pyi``, ``stubs/math.pyi``, ...: ``tools/genstubs.py``) where
nothing on the path is found.

``CLocationDataCache`` tells whether a location and all its parent directories
are inspected ("tree branch ready"); for remote locations it starts the
inspection on request and emits "now-tree-branch-ready" (cache, set of
locations) or "inspect-failed" (cache, set of locations) when it completes.
"""
from __future__ import annotations

import importlib.machinery
import os
import sysconfig
from collections.abc import Iterable
from typing import Any

from ostrelbase import destroyable, location

from pysource import inferenceengine, scopeinfo, symbolinfo, utils

kPrimaryScanName = 'scope-primary'
kDerivedScanName = 'scope-derived'
kStubDir = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'stubs')
kBuiltinModuleName = 'builtins'
kTypingModuleNames = ('typing', 'typing_extensions')
kSourceSuffixes = ('.py', '.pyi')
# a compiled module's file names (``m.cpython-311-x86_64-linux-gnu.so``, ``m.abi3.so``,
# ``m.so``), found only where an import's existence is asked
kExtensionSuffixes = tuple(dict.fromkeys([*importlib.machinery.EXTENSION_SUFFIXES, '.so']))


def StdlibDir() -> str:
    return sysconfig.get_paths()['stdlib']


class CPyConfig:
    """The project's Python configuration."""

    def __init__(self, python_path_locs: Iterable[Any] = ()) -> None:
        self.python_path_locs: list[Any] = list(python_path_locs)


class CBuiltinModRecord:
    """What the factory knows about the builtins module."""

    def __init__(self, local_name: str, loc: Any) -> None:
        self.fLocalName = local_name
        self.fLocation = loc

    def __repr__(self) -> str:
        return f'<CBuiltinModRecord {self.fLocalName!r} at {self.fLocation!r}>'


def _Exists(loc: Any) -> bool:
    """Whether a file exists, without waiting: a remote one is looked up in its
    inspected parent directory's listing."""
    if location.IsAsyncInspectLocation(loc):
        parent = loc.GetParentDir()
        return parent.IsReady() and loc.GetBaseName() in parent.ListDir()
    return loc.Exists()


def _NamesEntries(dotted: str) -> bool:
    """Whether each part of a dotted name is a plain directory entry name (as the
    parts of module names are), so candidates need no path normalising."""
    # (no part is empty: no part can be '.' or '..' either)
    return not dotted or (os.sep not in dotted and '..' not in dotted
                          and dotted[0] != '.' and dotted[-1] != '.')


def _NotListed(names: frozenset[str] | None, name: str) -> bool:
    """Whether a directory listing (None: not listed) says that neither module
    ``name`` nor a package of that name is there."""
    if names is None or name in names:
        return False
    for suffix in kSourceSuffixes:  # (a plain loop: this runs for every module looked up)
        if name + suffix in names:
            return False
    return True


kMaxLookups = 32768    # entries kept by each of the module lookup caches
kMaxListings = 8192    # directory listings kept


class CModFileCache(destroyable.CDestroyable):
    """Module name lookups per directory: (name, dir url) -> location or None.

    Local directories' listings are cached too (``Listing``), so that looking for
    a module tries its candidate file names against a set instead of asking the
    file system for each; a listed name that is a symbolic link is still
    confirmed with ``stat`` (a broken link is listed but does not exist).  Both
    caches are emptied by ``Clear`` and ``Suspend``."""

    def __init__(self) -> None:
        super().__init__(('suspend', 'unsuspend'))
        self._fLookups: dict[tuple[str, str], Any] = {}
        # path -> (its names or None, the names of the links among them)
        self._fListings: dict[str, tuple[frozenset[str] | None, frozenset[str]]] = {}
        self._fListingsByUrl: dict[str, frozenset[str] | None] = {}
        self.fStubs: dict[str, Any] = {}   # name -> its compiled module's stub, or None
        self._fFound: dict[tuple[str, str, bool], Any] = {}
        self.fRoots: dict[str, Any] = {}   # dir url -> the root its packages hang from
        self.fOnPath: dict[tuple[str, bool], Any] = {}   # (name, extensions) -> on the path
        self.fSuspendCount = 0

    def Listing(self, path: str) -> frozenset[str] | None:
        """The names in local directory ``path`` (empty when it cannot be listed
        because it is missing or not a directory; None when listing is refused,
        so the caller asks for each name)."""
        kept = self._fListings.get(path)
        if kept is None:
            listing: frozenset[str] | None = frozenset()
            links: frozenset[str] = frozenset()
            try:
                with os.scandir(path) as entries:
                    names, linked = [], []
                    for entry in entries:
                        names.append(entry.name)
                        if entry.is_symlink():   # (told by the listing on most systems)
                            linked.append(entry.name)
                listing, links = frozenset(names), frozenset(linked)
            except (FileNotFoundError, NotADirectoryError):
                pass
            except OSError:
                listing = None
            kept = (listing, links)
            if self.fSuspendCount == 0:
                utils.Bounded(self._fListings, kMaxListings)[path] = kept
        return kept[0]

    def IsListedFile(self, directory: str, name: str) -> bool:
        """Whether ``name`` is in the kept listing of ``directory`` and is no
        symbolic link: it exists (as of the listing) without asking again."""
        names, links = self._fListings.get(directory, (None, None))
        return names is not None and name in names and name not in links

    def ListingOf(self, dirloc: Any) -> frozenset[str] | None:
        """``Listing`` of a local directory's location, kept by its URL too: no
        path is made and hashed for the directories asked about most."""
        url = dirloc.fUrl
        listing = self._fListingsByUrl.get(url, False)
        if listing is False:
            listing = self.Listing(dirloc.fPath)
            if self.fSuspendCount == 0:
                utils.Bounded(self._fListingsByUrl, kMaxListings)[url] = listing
        return listing

    def Get(self, name: str, dirloc: Any) -> tuple[bool, Any]:
        key = (name, dirloc.fUrl)
        if key in self._fLookups:
            return True, self._fLookups[key]
        return False, None

    def Put(self, name: str, dirloc: Any, loc: Any) -> None:
        if self.fSuspendCount == 0:
            utils.Bounded(self._fLookups, kMaxLookups)[(name, dirloc.fUrl)] = loc

    def Clear(self) -> None:
        self._fLookups.clear()
        self._fListings.clear()
        self._fListingsByUrl.clear()
        self._fFound.clear()
        self.fStubs.clear()
        self.fRoots.clear()
        self.fOnPath.clear()

    def Suspend(self) -> None:
        """Stop caching (the file system or the path is changing)."""
        self.fSuspendCount += 1
        if self.fSuspendCount == 1:
            self.Clear()
            self.emit('suspend', self)

    def Unsuspend(self) -> None:
        if self.fSuspendCount <= 0:
            raise RuntimeError('Unsuspend without Suspend')
        self.fSuspendCount -= 1
        if self.fSuspendCount == 0:
            self.emit('unsuspend', self)


class CAnalysisFactory(destroyable.CDestroyable):
    """Finds the files of modules."""

    def __init__(self, py_config: CPyConfig, stub_dir: str = kStubDir) -> None:
        super().__init__(('import-resolution-changed',))
        self.fPyConfig = py_config
        self.fStubDir = location.CLocalFileLocation(stub_dir)
        self._fModFileCache = CModFileCache()

    def _destroy_impl(self) -> None:
        self._fModFileCache.destroy()

    def SetPythonPath(self, locs: Iterable[Any]) -> None:
        """Change the Python path; module lookups are redone afterwards."""
        self._fModFileCache.Suspend()
        try:
            self.fPyConfig.python_path_locs = list(locs)
        finally:
            self._fModFileCache.Unsuspend()
        self.emit('import-resolution-changed', self)

    def FilesCreatedOrDeleted(self) -> None:
        """Files or directories appeared or went: module lookups are redone (a
        module imported before it existed is found once it does)."""
        self._fModFileCache.Clear()

    def FindBuiltinMod(self) -> CBuiltinModRecord | None:
        locs = self.GetAllLocsForName(kBuiltinModuleName)
        return CBuiltinModRecord(kBuiltinModuleName, locs[0]) if locs else None

    def GetAllLocsForName(self, name: str, dirloc: Any = None,
                          include_extensions: bool = False) -> list[Any]:
        """Every file that may define module ``name`` (source before stub)."""
        if name == kBuiltinModuleName:
            stub = self.fStubDir.Join('builtins.pyi')
            return [stub] if stub.Exists() else []
        result = []
        for base in self._SearchDirs(dirloc):
            for candidate in self._Candidates(base, name, include_extensions):
                if candidate not in result and _Exists(candidate):
                    result.append(candidate)
        return result

    def GetTypingLocations(self) -> list[Any]:
        locs = []
        for name in kTypingModuleNames:
            found = self.FindModuleLoc(name)
            if found is not None:
                locs.append(found)
        return locs

    def GetSecondaryLocations(self, loc: Any) -> list[Any] | None:
        """The stub next to a source file (scanned after it), if there is one."""
        url = loc.fUrl
        if not url.endswith('.py'):
            return None
        stub = location.CreateFromName(url + 'i')
        return [stub] if _Exists(stub) else None

    def _FindPrimaryLocsForNames(self, names: Iterable[str], dirloc: Any,
                                 include_extensions: bool = False) -> list[Any]:
        """The file of each module name (sorted by name), None where there is none."""
        return [self.FindModuleLoc(name, dirloc, include_extensions) for name in sorted(names)]

    def FindModuleLoc(self, name: str, dirloc: Any = None,
                      include_extensions: bool = False) -> Any:
        """The file of module ``name`` as imported from a file in ``dirloc``.

        A name with leading dots is relative to ``dirloc``; others are looked up
        in ``dirloc`` first (the importing script's directory), then along the path.
        """
        if not name:
            return None
        cache = self._fModFileCache
        cache_dir = dirloc if dirloc is not None else self.fStubDir
        # (a lookup with extensions kept apart: one without may have found none)
        key = name + '\0x' if include_extensions else name
        hit, found = cache.Get(key, cache_dir)
        if hit:
            return found
        if name == kBuiltinModuleName:
            locs = self.GetAllLocsForName(name)
            found = locs[0] if locs else None
        else:
            found = self._Search(name, dirloc, include_extensions) or self._CompiledStub(name)
        cache.Put(key, cache_dir, found)
        return found

    def ModuleNames(self, package: str, dirloc: Any) -> dict[str, Any]:
        """name -> file (None: a compiled module with no stub) of each module an
        import from a file in ``dirloc`` finds as ``package.name`` (``package``
        '': the top-level modules; leading dots: relative to ``dirloc``), the
        first found along the search as the import would; a package's file is
        its ``__init__``.  Local directories only."""
        rel = package.lstrip('.')
        if rel != package:
            if dirloc is None:
                return {}
            base = dirloc
            for _up in range(len(package) - len(rel) - 1):
                base = base.GetParentDir()
            bases = [base]
        else:
            bases = self._SearchDirs(dirloc)
        if rel and not _NamesEntries(rel):
            return {}
        listing = self._fModFileCache.Listing
        found: dict[str, Any] = {}
        for base in bases:
            if not isinstance(base, location.CLocalFileLocation):
                continue
            where = os.path.join(base.fPath, *rel.split('.')) if rel else base.fPath
            for entry in sorted(listing(where) or ()):
                stem, ext = os.path.splitext(entry)
                if ext in kSourceSuffixes:
                    if stem != '__init__' and stem.isidentifier():
                        found.setdefault(stem, location.CLocalFileLocation(
                            os.path.join(where, entry)))
                elif not ext and entry.isidentifier() and entry not in found:
                    inside = listing(os.path.join(where, entry)) or ()
                    init = next((f'__init__{x}' for x in kSourceSuffixes
                                 if f'__init__{x}' in inside), None)
                    if init is not None:
                        found[entry] = location.CLocalFileLocation(
                            os.path.join(where, entry, init))
                elif entry.endswith(kExtensionSuffixes) and entry.split('.')[0].isidentifier():
                    found.setdefault(entry.split('.')[0], None)
        if not package:
            for entry in sorted(listing(self.fStubDir.fPath) or ()):
                stem, ext = os.path.splitext(entry)
                if ext == '.pyi' and found.get(stem) is None:
                    found[stem] = self.fStubDir.Join(entry)
        return found

    def _CompiledStub(self, name: str) -> Any:
        """The stub shipped for a compiled module of the standard library
        (``sys``, ``math``, ``_io``: no source anywhere), found when nothing on
        the path is."""
        cache = self._fModFileCache
        found = cache.fStubs.get(name, False)
        if found is False:
            found = None
            if name.isidentifier() and self._HasEntry(self.fStubDir, name + '.pyi'):
                found = self.fStubDir.Join(name + '.pyi')
            if cache.fSuspendCount == 0:
                utils.Bounded(cache.fStubs, kMaxLookups)[name] = found
        return found

    def _HasEntry(self, dirloc: Any, name: str) -> bool:
        """Whether ``name`` exists in directory ``dirloc`` (a broken link does
        not), told by the kept listing of a local directory where it can be."""
        if isinstance(dirloc, location.CLocalFileLocation):
            cache = self._fModFileCache
            listing = cache.ListingOf(dirloc)
            if listing is not None:
                if name not in listing:
                    return False
                if cache.IsListedFile(dirloc.fPath, name):
                    return True
        return _Exists(dirloc.Join(name))

    def _Search(self, name: str, dirloc: Any, include_extensions: bool) -> Any:
        rel = name.lstrip('.')
        if rel != name:
            if dirloc is None:
                return None
            base = dirloc
            for _up in range(len(name) - len(rel) - 1):
                base = base.GetParentDir()
            return self._FindIn(base, rel, include_extensions)
        entries = _NamesEntries(rel)
        if dirloc is not None:  # the importing file's directory, then its packages' root
            root = self._PackageRoot(dirloc)
            for base in (dirloc,) if root == dirloc else (dirloc, root):
                found = self._FindIn(base, rel, include_extensions, entries)
                if found is not None:
                    return found
        return self._FindOnPath(rel, include_extensions, entries)

    def _FindOnPath(self, dotted: str, include_extensions: bool, entries: bool) -> Any:
        """The first of the path's directories' ``_FindIn``, kept by name: the same
        for every importing directory (where the importing file's directory or
        its root is on the path, it has just been searched in vain), so the
        answers are a few per name instead of one per name and directory."""
        cache = self._fModFileCache
        key = (dotted, include_extensions)
        found = cache.fOnPath.get(key, False)
        if found is False:
            found = None
            for base in self.fPyConfig.python_path_locs:
                found = self._FindIn(base, dotted, include_extensions, entries)
                if found is not None:
                    break
            if cache.fSuspendCount == 0:
                utils.Bounded(cache.fOnPath, kMaxLookups)[key] = found
        return found

    def _FindIn(self, base: Any, dotted: str, include_extensions: bool,
                entries: bool | None = None) -> Any:
        """The first of ``_Candidates(base, dotted)`` that exists, or None.
        ``entries``: ``_NamesEntries(dotted)`` when known."""
        if isinstance(base, location.CLocalFileLocation):
            cache = self._fModFileCache
            key = (base.fUrl, dotted, include_extensions)
            found = cache._fFound.get(key, False)
            if found is not False:
                return found
            if entries or (entries is None and _NamesEntries(dotted)):
                if dotted and not include_extensions and \
                        _NotListed(cache.ListingOf(base), dotted.partition('.')[0]):
                    # Not here, as most names looked for in the importing file's
                    # directory are: told by its listing, and not kept (such
                    # answers would push the path's out of the bounded cache).
                    return None
                found = self._FindInLocalDir(base.fPath, dotted, include_extensions)
                if cache.fSuspendCount == 0:
                    utils.Bounded(cache._fFound, kMaxLookups)[key] = found
                return found
        for candidate in self._Candidates(base, dotted, include_extensions):
            if _Exists(candidate):
                return candidate
        return None

    def _FindInLocalDir(self, base: str, dotted: str, include_extensions: bool) -> Any:
        """``_FindIn`` for a local directory, with its candidates tried against
        directory listings: the same candidates in the same order."""
        cache = self._fModFileCache
        listing = cache.Listing
        if dotted:
            parts = dotted.split('.')
            leaf = parts.pop()
            # Down the packages' directories, each found in its parent's listing:
            # most names looked up in the importing file's own directory are not
            # there, and a directory that is not listed is neither listed itself
            # nor asked about.
            parent = base
            parent_names = listing(parent)
            for part in parts:
                if parent_names is not None and part not in parent_names:
                    return None
                parent = os.path.join(parent, part)
                parent_names = listing(parent)
            if not include_extensions and _NotListed(parent_names, leaf):
                return None  # (the candidates below would all be tried in vain)
            candidates = [(parent, leaf + suffix) for suffix in kSourceSuffixes]
            if parent_names is None or leaf in parent_names:  # else no package dir
                pkg = os.path.join(parent, leaf)
                candidates += [(pkg, '__init__' + suffix) for suffix in kSourceSuffixes]
            if include_extensions:
                candidates += [(parent, leaf + suffix) for suffix in kExtensionSuffixes]
        else:
            candidates = [(base, '__init__' + suffix) for suffix in kSourceSuffixes]
        for directory, name in candidates:
            names = listing(directory)
            if names is not None and name not in names:
                continue
            path = os.path.join(directory, name)
            if not cache.IsListedFile(directory, name):
                try:
                    os.stat(path)
                except OSError:
                    continue
            return location.CLocalFileLocation._FromNormalPath(path)
        return None

    def _SearchDirs(self, dirloc: Any) -> list[Any]:
        """Where an absolute import from a file in ``dirloc`` is looked for: that
        directory, the root its packages hang from (the nearest directory up that
        is not a package, as when the file is imported as ``pkg.sub.mod``), then
        the path."""
        dirs = [] if dirloc is None else [dirloc, self._PackageRoot(dirloc)]
        for d in self.fPyConfig.python_path_locs:
            if d not in dirs:
                dirs.append(d)
        return dirs

    def _PackageRoot(self, dirloc: Any) -> Any:
        roots = self._fModFileCache.fRoots
        root = roots.get(dirloc.fUrl)
        if root is not None:
            return root
        root = dirloc
        while self._HasEntry(root, '__init__.py'):
            parent = root.GetParentDir()
            if parent is None or parent == root:
                break
            root = parent
        if self._fModFileCache.fSuspendCount == 0:
            roots[dirloc.fUrl] = root
        return root

    @staticmethod
    def _Candidates(base: Any, dotted: str, include_extensions: bool) -> list[Any]:
        if not dotted:
            return [base.Join('__init__' + suffix) for suffix in kSourceSuffixes]
        parts = dotted.split('.')
        if not all(parts):
            return []
        pkg = base.Join(*parts)
        parent = base.Join(*parts[:-1]) if len(parts) > 1 else base
        leaf = parts[-1]
        result = [parent.Join(leaf + suffix) for suffix in kSourceSuffixes]
        result += [pkg.Join('__init__' + suffix) for suffix in kSourceSuffixes]
        if include_extensions:
            result += [parent.Join(leaf + suffix) for suffix in kExtensionSuffixes]
        return result


class CLocationDataCache(destroyable.CDestroyable):
    """Which locations have their data (and their directories') available."""

    def __init__(self) -> None:
        super().__init__(('now-tree-branch-ready', 'inspect-failed', 'cleared'))
        self._fRequested: set[Any] = set()
        self._fGeneration = 0

    @staticmethod
    def _Branch(loc: Any) -> list[Any]:
        branch = [loc]
        while True:
            parent = branch[-1].GetParentDir()
            if parent == branch[-1]:
                return branch
            branch.append(parent)

    def TreeBranchReady(self, loc: Any, start_inspect: bool = True) -> bool:
        """Whether ``loc`` and its parent directories are inspected; if not and
        ``start_inspect``, start inspecting them (signals tell the outcome)."""
        if not location.IsAsyncInspectLocation(loc):
            return True
        unready = [b for b in self._Branch(loc) if not b.IsReady()]
        if not unready:
            return True
        if start_inspect and loc not in self._fRequested:
            self._fRequested.add(loc)
            generation = self._fGeneration

            def done(abort: bool) -> None:
                if generation != self._fGeneration:
                    return
                self._fRequested.discard(loc)
                if abort:
                    self.emit('inspect-failed', self, {loc})
                elif all(b.IsReady() for b in self._Branch(loc)):
                    self.emit('now-tree-branch-ready', self, {loc})
            location._WaitForInspectMultiple(unready, done, False)
        return False

    def Clear(self) -> None:
        """Forget the requests in flight (their outcome is no longer reported)."""
        self._fRequested.clear()
        self._fGeneration += 1
        self.emit('cleared', self)


class CAnalysisManager(destroyable.CDestroyable):
    """The analysis engine of one project (see the module note)."""

    def __init__(self, python_path_locs: Iterable[Any], project_dirs: Iterable[Any] = (),
                 db_path: str | None = None) -> None:
        super().__init__(())
        self.fPrimaryScanName = kPrimaryScanName
        self.fDerivedScanName = kDerivedScanName
        self.fPyConfig = CPyConfig(python_path_locs)
        self.fLocCache = scopeinfo.CLocCache(project_dirs)
        self.fInfoCache = scopeinfo.CInfoCache(self.fPrimaryScanName, self.fDerivedScanName,
                                               db_path, self.fLocCache)
        self.fLocationDataCache = CLocationDataCache()
        self.fAnalysisFactory = CAnalysisFactory(self.fPyConfig)
        self.fInferenceEngine = inferenceengine.CInferenceEngine(self)
        self.fHelperProcessProxy: Any = None
        self._fHelperProcessSupport: Any = None
        self.fScanCoordinator: Any = None
        builtin = self.fAnalysisFactory.FindBuiltinMod()
        self.fLocCache.fBuiltinLoc = builtin.fLocation if builtin is not None else None

    def GetScopeInfo(self, loc: Any, scope_name: str = symbolinfo.kModuleScope) -> Any:
        return self.fInfoCache.GetScopeInfo(loc, scope_name)

    def _destroy_impl(self) -> None:
        if self.fScanCoordinator is not None:
            self.fScanCoordinator.destroy()
            self.fScanCoordinator = None
        for obj in (self.fAnalysisFactory, self.fLocationDataCache, self.fInfoCache):
            obj.destroy()
