"""The compact index of stored files a worker process reads: every answer the
information cache gives from it is the one it gives from the full index, with
files read back and dropped again, and whatever URLs share the bits of their
hash the compact index keeps."""
import sqlite3

import hostapp
import pytest
from ostrelbase import location
from test_mainjob import answers, make_tree, scan_in_process

from pysource import infodb, storedindex


def stored_urls(db):
    with sqlite3.connect(db) as conn:
        return sorted(infodb.BlobToUrl(u) for (u,) in conn.execute('SELECT url FROM files'))


def session(root, db, urls, compact, budget):
    """What a new cache over ``db`` answers about ``urls``, read ``compact`` or
    not; its memory budget ``budget`` bytes (None: the default)."""
    app = hostapp.CreateApplication(str(root), db_path=str(db), python_path=[str(root)],
                                    load_database=False)
    try:
        cache = app.fAnaMgr.fInfoCache
        if budget is not None:
            cache.SetMemoryBudget(budget)
        persist = cache.fPersistence
        cache.LoadFromDatabase(compact=compact)
        found = [len(persist._fStored)]
        locs = [location.CreateFromName(url) for url in urls]
        found.append([(persist.IsStored(loc), persist.StoredScans(loc.fUrl),
                       persist.StoredScopeCount(loc.fUrl), loc.fUrl in persist.fUnread)
                      for loc in locs])
        found.append(answers(cache, locs))
        found.append(sorted(u for u in urls if u in persist.fUnread))
        found.append(len(persist.fUnread))
        cache.Clear()
        found.append(len(persist.fUnread))
        found.append(answers(cache, locs[:3]))
        return found
    finally:
        app.Shutdown()


@pytest.mark.parametrize('budget', [None, 1])
@pytest.mark.parametrize('collide', [False, True])
def test_a_compact_index_answers_as_the_full_one(tmp_path, fresh_loop, monkeypatch, budget,
                                                 collide):
    root = make_tree(tmp_path / 'proj')
    (root / 'pkg').mkdir()
    (root / 'pkg' / '__init__.py').write_text('from helper import make\n')
    db = tmp_path / 'db.sqlite'
    app, _coord = scan_in_process(root, db)
    app.Shutdown()
    urls = stored_urls(db)
    assert len(urls) > 5
    urls += [url + 'x' for url in urls[:3]]   # (not stored)
    full = session(root, db, urls, False, budget)
    if collide:   # (every lookup meets every file: each found by its URL)
        monkeypatch.setattr(storedindex, '_Key', lambda _blob: 5)
    compact = session(root, db, urls, True, budget)
    assert compact == full
    assert full[0] == len(urls) - 3 == sum(is_stored for is_stored, *_rest in full[1])
