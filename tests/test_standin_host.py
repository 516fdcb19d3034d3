"""The stand-in host's analysis services: scanners, information cache, locations, managers."""
import gc
import os
import pickle
import time

import hostapp
import pytest
import singleton
from cache import cachemgr, textcache
from edit import editor
from guiutils import ostrelgtk
from ostrelbase import containers, location, mime, remoteclient
from pysource.scopescanner import kFinishedScanning, kScanAbandoned, kTimedOut, kWaitingForData
from scanned import Loc, Scanned

from pysource import analysis, analysismgr, scopeinfo, scopescanner, utils

SAMPLE = '''\
import os.path
import json as js
from pkg import helper as h
from . import sibling
from pkg.sub import *

LIMIT = 10
NAME = h.make("a;b")


class Shape(Base):
    sides = [1, 2]

    def __init__(self, w, h=3):
        self.w = w
        self.label = "x"

    @staticmethod
    def build(x):
        x.ignored = 1

    def area(self):
        def inner():
            return 1
        return inner


def f():
    pass


def f():
    return 2
'''


@pytest.fixture
def project(tmp_path):
    location.ResetForTests()
    (tmp_path / 'pkg').mkdir()
    (tmp_path / 'pkg' / '__init__.py').write_text('')
    (tmp_path / 'pkg' / 'helper.py').write_text('def make(s):\n    return s\n')
    (tmp_path / 'pkg' / 'sub.py').write_text('VALUE = 1\n')
    (tmp_path / 'mod.py').write_text(SAMPLE)
    app = hostapp.CreateApplication(str(tmp_path), db_path=str(tmp_path / 'info.sqlite'),
                                    python_path=[str(tmp_path)])
    yield app
    app.Shutdown()
    remoteclient.UnregisterAll()
    location.ResetForTests()


def loc_of(app, *parts):
    return app.fProjectDir.Join(*parts)


def scan_to_end(scanner, budget=0.0, limit=1000):
    """Run slices (deadline ``budget`` seconds away) until the scan ends."""
    states = []
    for _ in range(limit):
        states.append(scanner.Scan(time.time() + budget))
        if states[-1] in (kFinishedScanning, kScanAbandoned, kWaitingForData):
            return states
    raise AssertionError('scan did not end')


def whole_file_scan(app, loc, incomplete=None):
    scanner = scopescanner.CWholeFilePrimaryScanner(
        loc, app.fAnaMgr.fPrimaryScanName,
        incomplete_scope_set=incomplete if incomplete is not None else set())
    try:
        states = scan_to_end(scanner, budget=10)
    finally:
        scanner.destroy()
    return states


def test_whole_file_scans(project):
    loc = loc_of(project, 'mod.py')
    cache = project.fAnaMgr.fInfoCache
    assert whole_file_scan(project, loc) == [kFinishedScanning]
    infos = cache.GetScopeInfos(loc)
    assert sorted(infos) == ['', 'Shape', 'Shape.__init__', 'Shape.area', 'Shape.area.inner',
                             'Shape.build', 'f', 'f#2']
    top = infos[''].type_equivs
    assert {k: top[k] for k in ('os', 'js', 'h', 'sibling', '*', 'LIMIT', 'NAME', 'f')} == {
        'os': b':ios.path', 'js': b':ijson', 'h': b':fpkg helper', 'sibling': b':f. sibling',
        '*': b':fpkg.sub *', 'LIMIT': b':lint', 'NAME': b'h.make("a;b")',
        'f': b':df|28|29|;:df#2|32|33|'}
    assert infos['Shape.__init__'].type_equivs == {
        'self': b':a0;:si', 'w': b':a1', 'h': b':a2=3', 'self.w': b'w', 'self.label': b':lstr'}
    assert 'x.ignored' not in infos['Shape.build'].type_equivs  # not the instance
    assert sorted(eq for _loc, _scope, eq in cache.GetAllImports([loc])) == [
        b':f. sibling', b':fpkg helper', b':fpkg.sub *', b':ijson', b':ios.path']
    mtime = loc.GetMTime()
    assert cache.GetScansDoneForMultipleFiles({loc: mtime}) == {loc: 'scope-primary'}
    assert cache.GetScansDoneForMultipleFiles({loc: mtime + 1}) == {loc: ''}
    assert (cache.GetDiskMTime(loc), cache.GetDiskMTime(loc_of(project, 'gone.py'))) == (mtime, 0)
    # Slices make progress and give the same result.
    scanner = scopescanner.CWholeFilePrimaryScanner(loc, project.fAnaMgr.fPrimaryScanName)
    states = scan_to_end(scanner, budget=-1)  # every slice starts out of time
    scanner.destroy()
    assert states == [kTimedOut] * 7 + [kFinishedScanning]
    assert all(infos[name].SameContent(cache.GetScopeInfos(loc)[name]) for name in infos)


def test_names_bound_in_every_kind_of_block_belong_to_the_scope(project):
    # Each kind of statement with blocks of its own, nested, in a module and in a
    # def; what a nested def or class binds stays in its own scope.
    with open(os.path.join(project.fProjectDir.fPath, 'blocks.py'), 'w') as f:
        f.write(
            'if a:\n    i1 = 1\nelif b:\n    i2 = 1\nelse:\n    i3 = 1\n'
            'for x in y:\n    f1 = 1\nelse:\n    f2 = 1\n'
            'while c:\n    w1 = 1\nelse:\n    w2 = 1\n'
            'try:\n    t1 = 1\nexcept E as e:\n    t2 = 1\nelse:\n    t3 = 1\n'
            'finally:\n    t4 = 1\n'
            'try:\n    s1 = 1\nexcept* E:\n    s2 = 1\n'
            'with m() as w:\n    with n():\n        h1 = 1\n'
            'match v:\n    case 1:\n        m1 = 1\n'
            'def outer():\n    if a:\n        for q in r:\n            o1 = 1\n'
            '    if b:\n        def nested():\n            inner_only = 1\n'
            'if d:\n    class K:\n        k1 = 1\n')
    loc = loc_of(project, 'blocks.py')
    whole_file_scan(project, loc)
    infos = project.fAnaMgr.fInfoCache.GetScopeInfos(loc)
    assert set(infos) == {'', 'outer', 'outer.nested', 'K'}
    assert set(infos[''].type_equivs) == {
            'i1', 'i2', 'i3', 'x', 'f1', 'f2', 'w1', 'w2', 't1', 'e', 't2', 't3', 't4',
            's1', 's2', 'w', 'h1', 'm1', 'outer', 'K'}
    assert set(infos['outer'].type_equivs) == {'q', 'o1', 'nested'}
    assert set(infos['outer.nested'].type_equivs) == {'inner_only'}


def test_values_on_lines_with_wider_characters_are_cut_where_they_end(project):
    # The parser's columns count UTF-8 bytes; the recorded text is cut at the
    # characters they stand for, on a line of one-byte characters as on others.
    with open(os.path.join(project.fProjectDir.fPath, 'wide.py'), 'w', encoding='utf-8') as f:
        f.write("for x in f('\u00e9'): pass\nfor y in g('e'): pass\n"
                "def d(a='\u20ac\u00e9', b=2): pass\n")
    loc = loc_of(project, 'wide.py')
    whole_file_scan(project, loc)
    infos = project.fAnaMgr.fInfoCache.GetScopeInfos(loc)
    top, d = infos[''].type_equivs, infos['d'].type_equivs
    assert (top['x'], top['y']) == ("next(iter(f('\u00e9')))".encode(), b"next(iter(g('e')))")
    assert (d['a'], d['b']) == (":a0='\u20ac\u00e9'".encode(), b':a1=2')


def test_syntax_errors_mark_scopes_incomplete(project):
    with open(os.path.join(project.fProjectDir.fPath, 'broken.py'), 'w') as f:
        f.write('X = 1\n\ndef good():\n    return 1\n\ndef bad():\n    y = (1,\n'
                '    return y\n\nclass C:\n    def m(self):\n        pass\n')
    loc = loc_of(project, 'broken.py')
    incomplete = {'stale-name'}
    whole_file_scan(project, loc, incomplete)
    assert incomplete == {'bad'}
    infos = project.fAnaMgr.fInfoCache.GetScopeInfos(loc)
    assert {'', 'good', 'bad', 'C', 'C.m'} <= set(infos)
    assert infos['bad'].incomplete and not infos['good'].incomplete


def test_single_scope_scans(project):
    loc = loc_of(project, 'mod.py')
    needs = []
    project.fAnaMgr.fInfoCache.connect('needs-scan-added', lambda c, t, prio: needs.append(t))

    def scan(scope, notify=False):
        scanner = scopescanner.CSingleScopePrimaryScanner(loc, scope)
        assert scanner.Scan(time.time() + 5) == kFinishedScanning
        result = (scanner.fInfo, scanner.fScopeDef, scanner.fContainingClassDef,
                  scanner.SaveToInfoCache(notify))
        scanner.destroy()
        return result

    _info, scope_def, containing, changed = scan('Shape.area')
    assert changed and scope_def.fType == 'def' and containing.fScopeName == 'Shape'
    assert scan('Shape.area')[3] is False  # nothing changed the second time
    info, scope_def, _containing, _changed = scan('Nope')
    assert info.does_not_exist and scope_def is None and needs == []
    scan('f#2', notify=True)
    assert needs == [[(loc, 'f#2', 'scope-derived')]]


def test_secondary_information_dependents_and_the_database(project, tmp_path):
    mod, helper = loc_of(project, 'mod.py'), loc_of(project, 'pkg', 'helper.py')
    whole_file_scan(project, helper)
    whole_file_scan(project, mod)
    cache = project.fAnaMgr.fInfoCache
    scanner = scopescanner.CWholeFileSecondaryScanner(mod, 'scope-derived')
    assert scan_to_end(scanner, budget=5)[-1] == kFinishedScanning
    scanner.destroy()
    derived = cache.GetDerivedInfo(mod, '')
    assert {k: derived[k] for k in ('h', 'LIMIT', 'Shape')} == {
        'h': f'module {helper.fUrl}', 'LIMIT': 'instance int', 'Shape': f'class {mod.fUrl}#Shape'}
    assert cache.GetScansDoneForMultipleFiles({mod: mod.GetMTime()})[mod] == \
        'scope-primary scope-derived'
    assert cache.WriteToDatabase() == 2 and cache.WriteToDatabase() == 0
    fresh = scopeinfo.CInfoCache('scope-primary', 'scope-derived', str(tmp_path / 'info.sqlite'))
    assert fresh.LoadFromDatabase() == 2
    old, new = cache.GetScopeInfos(mod), fresh.GetScopeInfos(mod)
    assert sorted(old) == sorted(new) and all(old[n].SameContent(new[n]) for n in old)
    assert fresh.GetDerivedInfo(mod, '') == derived
    fresh.destroy()
    # Rescanning a changed helper reports the importer's secondary scan as stale.
    needs = []
    cache.connect('needs-scan-added', lambda c, triples, prio: needs.extend(triples))
    with open(os.path.join(project.fProjectDir.fPath, 'pkg', 'helper.py'), 'a') as f:
        f.write('OTHER = 2\n')
    whole_file_scan(project, helper)
    assert needs == [(mod, '*', 'scope-derived')]


def test_who_used_a_file_is_held_until_written_then_read_from_the_database(project):
    """Which files used which is kept in memory until they are written, then
    the database's reverse index answers: the same answers before and after
    each write, and nothing of the written files left in memory."""
    cache = project.fAnaMgr.fInfoCache
    a, b, c, used, other = (loc_of(project, f'{n}.py') for n in ('a', 'b', 'c', 'used', 'other'))
    cache.SetDerivedInfo(a, '', {'x': 'instance int'}, [used, other])
    cache.SetDerivedInfo(b, '', {'y': 'instance int'}, [used])
    cache.SetDerivedInfo(c, '', {'z': 'instance int'}, [other])

    def answers():
        return {loc.fUrl: sorted(cache.GetDependents(loc)) for loc in (a, b, c, used, other)}
    before = answers()
    assert before[used.fUrl] == [a, b] and before[other.fUrl] == [a, c]
    assert cache.WriteToDatabase(1) == 1   # a alone: b and c still in memory
    assert answers() == before and cache._fDependents == {used.fUrl: b, other.fUrl: c}
    assert cache.WriteToDatabase() == 2
    assert answers() == before and cache._fDependents == {}
    # b's secondary scan done again uses another file: once written, the
    # answers are those a new session reads
    cache.ResetDependencies(b)
    cache.SetDerivedInfo(b, '', {'y': 'instance int'}, [other])
    assert cache.WriteToDatabase() == 1 and cache._fDependents == {}
    assert sorted(cache.GetDependents(used)) == [a]
    assert sorted(cache.GetDependents(other)) == [a, b, c]


def test_locations_and_inspection(project, tmp_path):
    a = location.CreateFromName(str(tmp_path / 'x.py'))
    b = location.CreateFromName('file://' + str(tmp_path / 'sub' / '..' / 'x.py'))
    assert a == b and hash(a) == hash(b) and a.GetParentDir() == project.fProjectDir
    top, root = location.CreateFromName('/x.py'), location.CreateFromName('/')
    assert top.GetParentDir().fUrl == root.GetParentDir().fUrl == 'file:///'
    assert location.CreateFromName('/a/b').GetParentDir().fUrl == 'file:///a'
    remote = location.CreateFromName('remote://host/a/b.py')
    assert remote.GetParentDir().GetParentDir().GetParentDir().fUrl == 'remote://host/'
    assert a.IsReady() and not remote.IsReady() and location.IsAsyncInspectLocation(remote)
    assert not any(location.IsAsyncInspectLocation(o) for o in (None, 'remote://h/x', a))
    remoteclient.RegisterServer('box', str(tmp_path), latency_ms=0)
    locs = [location.CreateFromName('remote://box/mod.py'),
            location.CreateFromName('remote://box/none.py')]
    calls = []
    location._WaitForInspectMultiple(locs, calls.append, False)
    assert calls == [] and not locs[0].IsReady()
    assert ostrelgtk.run_until_idle() and calls == [False]
    assert locs[0].Exists() and locs[1].IsReady() and not locs[1].Exists()
    assert locs[0].ReadBytes() == SAMPLE.encode()
    location._WaitForInspectMultiple(locs + [a], calls.append, False)  # inspected already
    assert calls == [False, False]
    # A remote directory is listed once inspected, not before.
    top = location.CreateFromName('remote://box/')
    assert top.ListDir() == []
    location._WaitForInspectMultiple([top], calls.append, False)
    assert ostrelgtk.run_until_idle() and 'mod.py' in top.ListDir()
    # The location data cache asks for inspections and announces the results.
    ldc = project.fAnaMgr.fLocationDataCache
    ready, failed = [], []
    ldc.connect('now-tree-branch-ready', lambda c, s: ready.append(s))
    ldc.connect('inspect-failed', lambda c, s: failed.append(s))
    loc, bad = (location.CreateFromName(n) for n in ('remote://box/pkg/helper.py',
                                                     'remote://gone/x.py'))
    assert ldc.TreeBranchReady(a, True)
    assert not ldc.TreeBranchReady(loc, False) and not ldc.TreeBranchReady(loc, True)
    assert not ldc.TreeBranchReady(bad, True)
    ostrelgtk.run_until_idle()
    assert ready == [{loc}] and failed == [{bad}] and ldc.TreeBranchReady(loc, True)


def test_a_local_location_holds_its_path_once_in_its_url(tmp_path):
    """A run holds a location for every file of the project: its path is its
    URL's tail, not a second string."""
    made = [location.CLocalFileLocation(str(tmp_path / 'sub' / '..' / 'x.py')),
            location.CreateFromName('file://' + str(tmp_path / 'x.py')),
            location.CLocalFileLocation(str(tmp_path)).Join('sub', '..', 'x.py'),
            location.CLocalFileLocation(str(tmp_path / 'x.py' / 'y')).GetParentDir()]
    for loc in made:
        assert loc.fPath == str(tmp_path / 'x.py') and loc.fUrl == 'file://' + loc.fPath
        assert [r for r in gc.get_referents(loc) if isinstance(r, str)] == [loc.fUrl]
        assert not hasattr(loc, '__dict__')
    root = location.CLocalFileLocation('/')
    assert (root.fPath, root.fUrl, root.GetParentDir()) == ('/', 'file:///', root)
    again = pickle.loads(pickle.dumps(made[0]))
    assert again == made[0] and again.fPath == made[0].fPath


def test_a_remote_scan_waits_for_data_and_inspection_can_abort(project, tmp_path):
    remoteclient.RegisterServer('box', str(tmp_path))
    loc = location.CreateFromName('remote://box/pkg/helper.py')
    scanner = scopescanner.CWholeFilePrimaryScanner(loc, 'scope-primary')
    changes = []
    scanner.connect('scan-state-changed', changes.append)
    assert scanner.Scan(time.time() + 5) == scanner.Scan(time.time() + 5) == kWaitingForData
    ostrelgtk.run_until_idle()
    assert changes == [scanner] and scanner.Scan(time.time() + 5) == kFinishedScanning
    scanner.destroy()
    assert 'make' in project.fAnaMgr.fInfoCache.GetScopeInfo(loc, '').type_equivs
    ostrelgtk.set_clock(ostrelgtk.CFakeClock())
    server = containers.RegisterContainer('ctr', str(tmp_path), latency_ms=500)
    stopped, calls = [], []
    containers.CContainerInspectorManager.class_connect_while_alive(
        'server-stopped', ostrelgtk.NoArgCallback(lambda: stopped.append(1)), project.fAnaMgr)
    location._WaitForInspectMultiple([location.CreateFromName('remote://ctr/mod.py')],
                                     calls.append, False)
    server.Stop()
    location._WaitForInspectMultiple([location.CreateFromName('remote://nohost/x')],
                                     calls.append, False)
    ostrelgtk.run_until_idle()
    assert calls == [True, True] and stopped == [1]


def test_mime_types_and_buffers(project, tmp_path, monkeypatch):
    (tmp_path / 'script').write_text('#!/usr/bin/env python3\nprint(1)\n')
    (tmp_path / 'locked').write_text('#!/usr/bin/env python3\nprint(1)\n')
    real_read = location.CLocalFileLocation.ReadBytes

    def read(loc):  # (unreadable for root too)
        if loc.fPath.endswith('locked'):
            raise PermissionError(13, 'Permission denied')
        return real_read(loc)
    monkeypatch.setattr(location.CLocalFileLocation, 'ReadBytes', read)
    names = ['mod.py', 'notes.txt', 'script', 'x.PY', 'locked']  # (not readable: not known)
    d = dict.fromkeys(loc_of(project, n) for n in names)
    sing = singleton.GetSingletons()
    sing.fFileAttribMgr.GetMultipleProbableMimeTypes(d)
    assert [v in mime.kAnalyzableMimeTypes for v in d.values()] == [True, False, True, True, False]
    loc, cache_mgr = loc_of(project, 'mod.py'), sing.fCacheMgr
    seen = []
    textcache.CTextCache.class_connect_while_alive(
        'text-modified', lambda buf, *rest: seen.append(buf.fLocation), project.fAnaMgr)
    buf = cache_mgr.OpenBuffer(loc)
    assert cache_mgr.DoesCacheBufferExist(loc, True) is buf and not buf.IsModified()
    buf.SetText('x = 1\r\n')
    assert seen == [loc] and buf.IsModified()
    assert cache_mgr.GetSourceForScan(loc) == ('x = 1\n', None)
    whole_file_scan(project, loc)  # the buffer is scanned instead of the file
    assert sorted(project.fAnaMgr.fInfoCache.GetScopeInfos(loc)) == ['']
    buf.Save()
    assert not buf.IsModified() and buf._GetLastKnownModTime() == loc.GetMTime()
    cache_mgr.CloseBuffer(loc)
    assert cache_mgr.DoesCacheBufferExist(loc, True) is None
    assert buf._CDestroyable__fDestroyed  # its connections dropped


def test_texts_read_for_scans_are_kept_by_most_recent_read(project, monkeypatch):
    monkeypatch.setattr(cachemgr, 'kMaxCachedTexts', 2)
    reads = []
    read = location.CLocalFileLocation.ReadBytes
    monkeypatch.setattr(location.CLocalFileLocation, 'ReadBytes',
                        lambda loc: reads.append(loc.fPath[-4:]) or read(loc))
    cache_mgr = singleton.GetSingletons().fCacheMgr
    a, b, c = (loc_of(project, f'{n}.py') for n in 'abc')
    for loc in (a, b, c):
        with open(loc.fPath, 'w') as f:
            f.write('x = 1\r\n')
    cache_mgr.GetSourceForScan(a)
    cache_mgr.GetSourceForScan(b)
    os.utime(a.fPath, (1, 1))  # changed: read again, and now the newest text
    assert cache_mgr.GetSourceForScan(a) == ('x = 1\n', 1)
    cache_mgr.GetSourceForScan(c)  # one too many: the oldest read, b's, goes
    for loc in (a, c, b):
        cache_mgr.GetSourceForScan(loc)
    assert reads == ['a.py', 'b.py', 'a.py', 'c.py', 'b.py']


def test_bounded_lookup_tables_drop_the_oldest_entries():
    table: dict[int, int] = {}
    for i in range(100):
        utils.Bounded(table, 16)[i] = i
        assert len(table) <= 16 and i in table
    assert list(table) == list(range(100 - len(table), 100)) and len(table) >= 14


def test_the_analysis_factory_and_the_application(project):
    factory = project.fAnaMgr.fAnalysisFactory
    pkg_dir = loc_of(project, 'pkg')
    assert factory._FindPrimaryLocsForNames({'pkg.helper', 'pkg', 'nothere', '.sub'}, pkg_dir,
                                            False) == [
        loc_of(project, 'pkg', 'sub.py'), None, loc_of(project, 'pkg', '__init__.py'),
        loc_of(project, 'pkg', 'helper.py')]
    builtin = factory.FindBuiltinMod()
    assert builtin.fLocalName == 'builtins' and builtin.fLocation.Exists()
    assert factory.GetAllLocsForName('builtins', None, False) == [builtin.fLocation]
    assert factory.GetTypingLocations() == []  # the stdlib is not on this path
    with open(loc_of(project, 'mod.pyi').fPath, 'w'):
        pass
    assert factory.GetSecondaryLocations(loc_of(project, 'mod.py')) == [
        loc_of(project, 'mod.pyi')]
    events = []
    for sig in ('suspend', 'unsuspend'):
        factory._fModFileCache.connect(sig, lambda *a, s=sig: events.append(s))
    factory.connect('import-resolution-changed', lambda *a: events.append('changed'))
    stdlib = location.CLocalFileLocation(analysismgr.StdlibDir())
    factory.SetPythonPath([project.fProjectDir, stdlib])
    assert events == ['suspend', 'unsuspend', 'changed']
    assert factory.GetTypingLocations()[0].GetBaseName() == 'typing.py'
    am = singleton.GetSingletons().fAnalysisMgr
    assert am is project.fAnaMgr and am.fHelperProcessProxy is None
    # Neither scan name contains the other (the coordinator tests substrings).
    assert am.fPrimaryScanName not in am.fDerivedScanName
    assert am.fDerivedScanName not in am.fPrimaryScanName
    assert am.fInfoCache.fLocCache.WantDerivedInfo(loc_of(project, 'mod.py'))
    assert not am.fInfoCache.fLocCache.WantDerivedInfo(stdlib.Join('os.py'))


def test_a_full_collection_runs_once_in_its_interval_and_leaves_what_it_kept_out_of_reach(
        monkeypatch):
    """What a full collection (or, while scans go on, a young one once in its
    interval) leaves is walked by no later collection; a freeze not due yet
    leaves the young objects where they are."""
    def InReach(obj):
        return any(o is obj for o in gc.get_objects())
    monkeypatch.setattr(hostapp, '_gLastFullCollection',
                        [hostapp.time.monotonic() - hostapp.kFullCollectionSeconds - 1])
    monkeypatch.setattr(hostapp, '_gLastFreeze',
                        [hostapp.time.monotonic() - hostapp.kFreezeSeconds - 1])
    kept = [[]]
    try:
        assert hostapp.CollectIfDue() and not InReach(kept)
        assert not hostapp.CollectIfDue()  # just ran: not due
        young = [[]]
        assert not hostapp.FreezeIfDue() and InReach(young)   # (the collection reset it)
        hostapp._gLastFreeze[0] -= hostapp.kFreezeSeconds + 1
        assert hostapp.FreezeIfDue() and not InReach(young)
        assert not hostapp.FreezeIfDue()
    finally:
        gc.unfreeze()


def test_the_documents_listed_visible_and_help_pages_on_request(project):
    gui = singleton.GetSingletons().fGuiMgr
    mod, notes, hidden = (loc_of(project, n) for n in ('mod.py', 'notes.txt', 'x.PY'))
    gui.OpenDocument(mod)
    gui.AddDocument(editor.CHelpDocument('Notes', notes))
    gui.OpenDocument(hidden, visible=False, activate=False)
    assert gui.GetDocuments() == [mod]
    assert gui.GetDocuments(include_help=True) == [mod, notes]
    assert gui.GetDocuments(visible_only=False) == [mod, hidden]


def test_an_analysis_knows_its_scopes_when_made(project):
    loc = loc_of(project, 'mod.py')
    inner = SAMPLE.split('\n').index('            return 1') + 1  # 1-based
    # From the source before any scan, from the information cache after one.
    for scanned in (False, True):
        if scanned:
            whole_file_scan(project, loc)
        ana = analysis.CPySourceAnalysis(loc, project.fAnaMgr)
        assert ana.FindScopeContainingLine(inner) == 'Shape.area.inner', scanned
        assert ana.FindScopeContainingLine(1) == ''
        ana.destroy()


def test_a_preference_set_to_a_new_value_is_announced_once(project):
    prefs = singleton.GetSingletons().fPrefMgr
    heard = []
    prefs.connect('pref-changed', lambda _m, name, value: heard.append((name, value)))
    for value in (7, 7, 8):
        prefs.SetPref('test-only', value)
    assert heard == [('test-only', 7), ('test-only', 8)] and prefs.GetPref('test-only') == 8


def test_a_dangling_link_is_no_module(project, tmp_path):
    (tmp_path / 'dangling.py').symlink_to(tmp_path / 'nowhere.py')
    (tmp_path / 'stubbed.py').symlink_to(tmp_path / 'nowhere.py')
    (tmp_path / 'stubbed.pyi').write_text('X: int\n')
    factory = project.fAnaMgr.fAnalysisFactory
    assert factory.FindModuleLoc('dangling', project.fProjectDir) is None
    assert factory.FindModuleLoc('stubbed', project.fProjectDir) == loc_of(project, 'stubbed.pyi')


def test_a_buffer_edited_reverted_and_saved(tmp_path):
    path = tmp_path / 'm.py'
    path.write_bytes(b'x = 1\r\n')
    buf = textcache.CTextCache.LoadFrom(location.CLocalFileLocation(str(path)))
    seen = []
    for name in textcache.CTextCache.kSignals:
        buf.connect(name, lambda _buf, name=name: seen.append(name))
    assert (buf.GetText(), buf.IsModified()) == ('x = 1\n', False)
    buf.SetText('x = 2\n')
    assert buf.IsModified()
    buf.Revert()  # the unsaved change dropped: the file's text, as saved
    assert (buf.GetText(), buf.IsModified(), seen) == (
        'x = 1\n', False, ['text-modified', 'reverted', 'text-modified'])
    buf.SetText('y = 3\n')
    buf.Save()
    assert (path.read_bytes(), buf.IsModified(), seen[-1]) == (b'y = 3\n', False, 'saved')
    buf.Revert()  # nothing to drop: no text change announced
    assert seen[-2:] == ['saved', 'reverted']


def test_a_stopped_agent_aborts_what_is_in_flight_once_and_reads_nothing(tmp_path):
    ostrelgtk.set_clock(ostrelgtk.CFakeClock())
    (tmp_path / 'mod.py').write_text('x = 1\n')
    server = remoteclient.RegisterServer('slow', str(tmp_path), latency_ms=500)
    try:
        stopped, aborted = [], []
        server.connect('server-stopped', stopped.append)
        server.RequestRead(['/mod.py'], lambda _got, abort: aborted.append(abort))
        server.Stop()
        server.Stop()  # stopped already: nothing to tell
        assert (aborted, stopped) == ([True], [server])
        with pytest.raises(OSError, match='not running'):
            server.ReadFile('/mod.py')
        server.Start()
        assert server.ReadFile('/mod.py') == b'x = 1\n'
        server.Stop()  # what was aborted is not aborted again
        ostrelgtk.run_until_idle()
        assert (aborted, stopped) == ([True], [server, server])
    finally:
        remoteclient.UnregisterAll()


def test_the_inference_engine_scans_on_demand_and_builds_an_instance_scope(project):
    engine, loc = project.fAnaMgr.fInferenceEngine, loc_of(project, 'mod.py')
    ctx = engine.NewContext(time.time() + 60)
    shape = engine.GetScopeInfo(loc, 'Shape', ctx)  # nothing stored: scanned now
    assert ctx.fScansRun == 1 and {'sides', '__init__', 'area'} <= set(shape.type_equivs)
    # an instance: the class's names and what its methods set on self
    instance = engine.GetScopeInfo(loc, 'Shape()', ctx)
    assert {'sides', 'w', 'label'} <= set(instance.type_equivs)
    assert engine.GetScopeInfo(loc, 'Shape', engine.NewContext(0.0)) is shape  # (stored)


def test_a_name_assigned_from_names_resolves_as_deep_as_the_limit_and_no_deeper(
        project, tmp_path):
    from pysource import inferencer
    deep = inferencer.kMaxDepth
    (tmp_path / 'chain.py').write_text(
        'a0 = 1\n' + ''.join(f'a{i} = a{i - 1}\n' for i in range(1, deep + 2)))
    engine = project.fAnaMgr.fInferenceEngine

    def infer(name):
        return engine.InferName(loc_of(project, 'chain.py'), '', name,
                                engine.NewContext(time.time() + 60))
    assert infer(f'a{deep}') == 'instance int'
    assert infer(f'a{deep + 1}') == 'unresolved (too deep)'


def test_modules_and_stubs_that_appear_are_found_once_the_factory_is_told(tmp_path):
    """Lookups are kept per directory, per name and per stub; what appears on disk
    afterwards is found once files are said to have come and gone."""
    stubs, pkg = tmp_path / 'stubs', tmp_path / 'pkg'
    stubs.mkdir()
    pkg.mkdir()
    (pkg / 'user.py').write_text('import later, compiled\n')
    factory = analysismgr.CAnalysisFactory(analysismgr.CPyConfig([]), stub_dir=str(stubs))
    here, there = (location.CLocalFileLocation(str(d)) for d in (pkg, tmp_path))
    for dirloc in (here, there, here):
        assert factory._FindPrimaryLocsForNames(['compiled', 'later'], dirloc) == [None, None]
    (pkg / 'later.py').write_text('x = 1\n')
    (stubs / 'compiled.pyi').write_text('def f() -> int: ...\n')
    factory.FilesCreatedOrDeleted()
    later = location.CLocalFileLocation(str(pkg / 'later.py'))
    stub = location.CLocalFileLocation(str(stubs / 'compiled.pyi'))
    assert factory._FindPrimaryLocsForNames(['later', 'compiled'], here) == [stub, later]
    assert factory._FindPrimaryLocsForNames(['later', 'compiled'], there) == [stub, None]
    (pkg / 'later.py').unlink()
    (stubs / 'compiled.pyi').unlink()
    factory.FilesCreatedOrDeleted()
    assert factory._FindPrimaryLocsForNames(['later', 'compiled'], here) == [None, None]


def test_a_files_time_is_read_once_a_callback_and_anew_after_it(tmp_path):
    """Within one callback of the main loop the time first read is kept; a new
    callback (a nested loop's too) and any call outside callbacks read it again."""
    path = tmp_path / 'm.py'
    path.write_text('x = 1\n')
    loc = location.CLocalFileLocation(str(path))
    cache = scopeinfo.CInfoCache('scope-primary', 'scope-derived', None)

    def stamp(seconds):
        os.utime(path, (seconds, seconds))

    def read():
        seen.append(cache.GetDiskMTime(loc))
    seen = []
    stamp(1000)

    def first():
        read()
        stamp(2000)
        read()

    def nesting():
        read()
        stamp(3000)
        ostrelgtk.idle_add(lambda: read())
        ostrelgtk.iteration()   # a nested loop runs the callback above
        stamp(4000)
        read()   # (after a nested callback: anew)
        stamp(5000)
        read()
        path.unlink()
    for callback in (first, nesting):
        ostrelgtk.idle_add(lambda callback=callback: callback())
        ostrelgtk.iteration()
    assert seen == [1000.0, 1000.0, 2000.0, 3000.0, 4000.0, 4000.0]
    assert cache.GetDiskMTime(loc) == 0.0   # outside callbacks: read every time
    path.write_text('x = 2\n')
    stamp(6000)
    assert cache.GetDiskMTime(loc) == 6000.0
    cache.destroy()


def test_tuning_the_collector_frees_the_young_cycles_before_moving_the_rest_out_of_reach(
        monkeypatch):
    """A cycle that became garbage after surviving a collection is freed, not
    frozen; what is alive is moved out of the collector's reach."""
    import weakref

    class Node:
        pass
    monkeypatch.setattr(hostapp, '_gLastFullCollection', [0.0])
    monkeypatch.setattr(hostapp, '_gLastFreeze', [0.0])
    thresholds = gc.get_threshold()
    garbage, kept = Node(), [Node()]
    garbage.me = garbage
    dead = weakref.ref(garbage)
    gc.collect(0)   # it survives one: in the middle generation now
    del garbage
    try:
        hostapp.TuneCollector()
        assert dead() is None
        assert not any(o is kept for o in gc.get_objects())
    finally:
        gc.unfreeze()
        gc.set_threshold(*thresholds)


def test_the_coordinators_old_scan_times_are_forgotten_a_piece_at_a_time(tmp_path, monkeypatch):
    """A pass at most once a minute, a piece of it per call, drops the files
    whose every last-scan time is older than a minute; a file with one recent
    time keeps all of them."""
    with Scanned(tmp_path, {f'm{i}.py': f'x{i} = {i}\n' for i in range(5)}) as app:
        recent = app.fCoordinator._fLastScanCompleted
        locs = [Loc(app, f'm{i}.py') for i in range(5)]
        assert set(locs) <= set(recent)
        assert app.ForgetOldScanTimes() == 0 and set(locs) <= set(recent)
        old = time.time() - hostapp.kScanTimesKeptSeconds - 1
        for loc in locs[:3]:
            recent[loc] = dict.fromkeys(recent[loc], old)
        recent[locs[3]][('other', 'scan')] = old
        assert app.ForgetOldScanTimes() == 0   # the next pass is not due yet
        monkeypatch.setattr(hostapp, 'kScanTimesPiece', 2)
        app._fScanTimesDue = 0.0
        known = len(recent)
        gone = [app.ForgetOldScanTimes()]
        while app._fScanTimesPass is not None:
            gone.append(app.ForgetOldScanTimes())
        assert sum(gone) == 3 and len(gone) == known // 2 + 1
        assert [loc for loc in locs if loc in recent] == locs[3:]
        recent[locs[4]] = dict.fromkeys(recent[locs[4]], old)
        assert app.ForgetOldScanTimes() == 0 and locs[4] in recent  # not due again yet


def test_the_coordinators_completed_scans_are_forgotten_past_a_bound(tmp_path, monkeypatch):
    """The coordinator's three records of completed scans are emptied together
    once one holds more than the bound, not before; it records again from
    there, and a file changed afterwards is scanned again."""
    with Scanned(tmp_path, {f'm{i}.py': f'x{i} = {i}\n' for i in range(5)}) as app:
        coord = app.fCoordinator
        triples, per_item = coord._fScanTripleCompletedCount, coord._fScanQueue._fCompletedCount
        derived = coord._CScanCoordinator__fCompletedLocs
        locs = [Loc(app, f'm{i}.py') for i in range(5)]
        assert {t[0] for t in triples} >= set(locs) and len(per_item) >= len(locs)
        assert derived >= set(locs) and len(derived) < len(per_item)
        triples[(locs[0], 'f', 'another scan')] += 1   # one more here than there
        before = dict(triples), dict(per_item), set(derived)
        monkeypatch.setattr(hostapp, 'kCompletionsKept', len(triples))
        assert app.ForgetCompletions() == 0
        assert (dict(triples), dict(per_item), set(derived)) == before
        monkeypatch.setattr(hostapp, 'kCompletionsKept', len(per_item))
        assert app.ForgetCompletions() == sum(map(len, before))
        assert not triples and not per_item and not derived
        (tmp_path / 'p' / 'm2.py').write_text('y = 2\n')
        os.utime(tmp_path / 'p' / 'm2.py', (1, 1))
        coord.ClearLastScanInfo([locs[2]])   # (as a change seen on disk does)
        coord.AddParseablesToQueue([locs[2]])
        app.RunUntilIdle()
        assert {t[0] for t in triples} == {locs[2]} and per_item and derived == {locs[2]}
