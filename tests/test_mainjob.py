"""The main job in this process: the database written and read back, module lookup.
The scan command itself is tested in test_scan_command.py."""
import os
import time

import hostapp
from guiutils import ostrelgtk

from pysource import infodb, scopeinfo, scopescanner

SOURCE = '''\
import os.path
from . import helper
from helper import make as mk
from helper import *


class Shape(Base):
    sides = [1, 2]

    def __init__(self, w, h=3):
        self.w = w

    def area(self):
        def inner():
            return mk(1)
        return inner


def f():
    pass


def f():
    return "caf\\u00e9; {x"
'''


def make_tree(root):
    """A small project: imports, classes, redefinitions, a syntax error, odd names."""
    root.mkdir()
    (root / 'helper.py').write_text('def make(s):\n    return s\n')
    (root / 'mod.py').write_text(SOURCE)
    (root / 'broken.py').write_text('def ok():\n    return 1\n\ndef bad(:\n    pass\n')
    (root / 'with space é.py').write_text('import mod\nX = mod.Shape(1)\n')
    return root


def scan_in_process(root, db):
    """The whole job in this process: returns (app, coordinator)."""
    app = hostapp.CreateApplication(str(root), db_path=str(db), python_path=[str(root)])
    coord = hostapp.CreateScanCoordinator(app)
    coord.AddParseablesToQueue(app.ProjectFiles())
    assert ostrelgtk.run_until_idle(100_000)
    return app, coord


def answers(cache, locs):
    """Every answer the coordinator, scanners and query tool get from the cache."""
    out = []
    for loc in locs:
        out.append(('imports', cache.GetAllImports([loc])))
        mtime = loc.GetMTime()
        out.append(('done', cache.GetScansDoneForMultipleFiles({loc: mtime})))
        out.append(('dependents', sorted(cache.GetDependents(loc))))
        infos = cache.GetScopeInfos(loc)
        out.append(('scopes', list(infos)))
        for name in infos:
            info = cache.GetScopeInfo(loc, name)
            k = info.key
            out.append((name, k.loc.fUrl, k.scope_name, k.scan_name, k.def_loc.fUrl,
                        k.def_scope_name, info.def_info, info.disk_mtime, info.incomplete,
                        info.does_not_exist, list(info.type_equivs.items()),
                        cache.GetDerivedInfo(loc, name)))
    return out


def test_database_round_trip_gives_the_same_answers(tmp_path, fresh_loop):
    root = make_tree(tmp_path / 'proj')
    db = tmp_path / 'db.sqlite'
    app, coord = scan_in_process(root, db)
    cache = app.fAnaMgr.fInfoCache
    mod = app.fProjectDir.Join('mod.py')
    # Stored without a whole-file scan: an instance scope, a class known not to
    # exist, and a scope whose definition no longer matches its parent's record.
    assert coord.TryToScanNow(mod, 'Shape()', None, time.time() + 10) is not None
    assert coord.BuildInstanceScopeNoScanning(mod, 'Nope()', 0).does_not_exist
    (root / 'mod.py').write_text(SOURCE.replace('class Shape', '\n\nclass Shape'))
    scanner = scopescanner.CSingleScopePrimaryScanner(mod, 'Shape.area')
    scanner.Scan(time.time() + 10)
    assert scanner.SaveToInfoCache()
    scanner.destroy()
    assert cache.WriteToDatabase() > 0 and cache.fDatabaseError is None
    locs = sorted(cache.GetKnownLocations())
    assert len(locs) == 5  # with the builtins stub
    before = answers(cache, locs)
    spaced = app.fProjectDir.Join('with space é.py')
    assert cache.GetDependents(mod) == {spaced}
    app.Shutdown()

    for _round in range(2):
        fresh = scopeinfo.CInfoCache('scope-primary', 'scope-derived', str(db))
        try:
            assert fresh.LoadFromDatabase() == 5
            # The whole-file check's import query reads nothing but the import index.
            fresh.GetAllImports(locs)
            assert len(fresh.fPersistence.fUnread) == len(fresh.fPersistence._fStored)  # nothing read
            assert answers(fresh, locs) == before
            # A file read back and written again keeps the dependencies it had.
            fresh.SetDerivedInfo(spaced, '', fresh.GetDerivedInfo(spaced, ''))
            assert fresh.WriteToDatabase() == 1
        finally:
            fresh.destroy()


def test_the_index_in_memory_is_the_databases_after_writes_and_after_a_restart(
        tmp_path, fresh_loop):
    """The stored index is kept in a packed form: what it answers (scans done,
    scope counts, the files left to read) is the database's, whether it was made
    by this session's writes or read at start, and a caller's copy of the scans
    done is its own."""
    root = make_tree(tmp_path / 'proj')
    (root / 'empty.py').write_text('')
    db = tmp_path / 'db.sqlite'
    app, _coord = scan_in_process(root, db)
    cache = app.fAnaMgr.fInfoCache
    cache.WriteToDatabase()
    stored = infodb.CInfoDatabase(str(db)).LoadIndex()
    assert len(stored) >= 5 and any(n == 0 for _fid, _scans, n in stored.values())

    def index_of(persist):
        return {url: (persist._fIds[url], persist.StoredScans(url), persist.StoredScopeCount(url))
                for url in persist._fIds}  # (a file used but never scanned has an id only)

    written = cache.fPersistence
    assert index_of(written) == stored
    app.Shutdown()
    fresh = scopeinfo.CInfoCache('scope-primary', 'scope-derived', str(db))
    try:
        assert fresh.LoadFromDatabase() == sum(1 for _f, scans, _n in stored.values() if scans)
        persist = fresh.fPersistence
        assert index_of(persist) == stored
        assert sorted(persist.UnreadUrls()) == sorted(u for u, (_f, _s, n) in stored.items() if n)
        mod = app.fProjectDir.Join('mod.py')
        persist.StoredScans(mod.fUrl)['scope-primary'] = -1.0
        fresh.GetScopeInfos(mod)  # read back: its scans done move to the cache's table
        assert fresh._fScansDone[mod] == stored[mod.fUrl][1]
        fresh._fScansDone[mod]['scope-derived'] = -1.0
        assert persist.StoredScans(mod.fUrl) == stored[mod.fUrl][1]
    finally:
        fresh.destroy()


def test_a_written_file_is_read_back_on_demand_and_its_later_changes_are_written(
        tmp_path, fresh_loop):
    root = make_tree(tmp_path / 'proj')
    (root / 'lazy.py').write_text('def g():\n    import json\n    return json\n')
    db = tmp_path / 'db.sqlite'
    app, _coord = scan_in_process(root, db)
    cache = app.fAnaMgr.fInfoCache
    cache.WriteToDatabase()
    mod, lazy = app.fProjectDir.Join('mod.py'), app.fProjectDir.Join('lazy.py')
    assert list(cache._fInfos[mod]) == ['']  # what other files' secondary scans look up

    def reopened():
        fresh = scopeinfo.CInfoCache('scope-primary', 'scope-derived', str(db))
        fresh.LoadFromDatabase()
        return fresh

    assert [eq for _loc, _scope, eq in cache.GetAllImports([lazy])] == [b':ijson']
    area_derived = cache.GetDerivedInfo(mod, 'Shape.area')
    # After the write: one scope changes, then one scope's secondary information,
    # then a whole-file scan drops a scope; each is written on its own.
    area = cache.GetScopeInfo(mod, 'Shape.area')
    cache.StoreScopeInfo(scopeinfo.CScopeInfo(area.key, area.def_info, area.disk_mtime,
                                              type_equivs={**area.type_equivs, 'x': b':lint'}),
                         notify=False)
    assert cache.WriteToDatabase() >= 1
    cache.SetDerivedInfo(mod, 'Shape', {'sides': 'changed'})
    assert cache.WriteToDatabase() >= 1
    infos = cache.GetScopeInfos(mod)
    del infos['f#2']
    cache.ReplaceFileInfos(mod, infos, 'scope-primary', mod.GetMTime())
    assert cache.WriteToDatabase() >= 1
    fresh = reopened()
    try:
        assert fresh.GetScopeInfo(mod, 'Shape.area').type_equivs['x'] == b':lint'
        assert fresh.GetDerivedInfo(mod, 'Shape') == {'sides': 'changed'}
        assert fresh.GetScopeInfo(mod, 'f#2') is None and fresh.GetDerivedInfo(mod, 'f#2') is None
        assert fresh.GetDerivedInfo(mod, 'Shape.area') == area_derived != {}
        assert answers(fresh, [mod]) == answers(cache, [mod])
    finally:
        fresh.destroy()
    app.Shutdown()


def test_module_lookup_through_listings_finds_what_stat_finds(tmp_path, fresh_loop):
    """The factory tries candidate files against cached directory listings; the
    answers must be those of asking the file system for each candidate."""
    from pysource import analysismgr
    for rel in ('a.py', 'a.pyi', 'p/__init__.py', 'p/q.pyi', 'p/r/__init__.pyi', 's.so',
                'stub_only.pyi', 'd.py/__init__.py', 'p/a.py'):
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / rel).write_text('')
    os.symlink('missing', tmp_path / 'gone.py')
    os.symlink('p', tmp_path / 'linked')
    app = hostapp.CreateApplication(str(tmp_path / 'p'), db_path=None,
                                    python_path=[str(tmp_path)])
    factory = app.fAnaMgr.fAnalysisFactory
    names = ['a', 'p', 'p.q', 'p.r', 'p.a', 's', 'stub_only', 'd', 'd.py', 'gone', 'linked.q',
             'linked', 'nothing', 'p.nothing', '', 'a..b', 'p.r.x']
    for dirloc in (None, app.fProjectDir, app.fProjectDir.Join('r')):
        for name in names:
            for ext in (False, True):
                for base in factory._SearchDirs(dirloc):
                    expected = next((c for c in factory._Candidates(base, name, ext)
                                     if analysismgr._Exists(c)), None)
                    assert factory._FindIn(base, name, ext) == expected, (base, name, ext)
    app.Shutdown()
