"""Dump an information-cache database file by file, or compare two.

    ./run python -m pysource_devkit.dbcompare DB         # the dump, one JSON object per file
    ./run python -m pysource_devkit.dbcompare A.sqlite B.sqlite [--show N]

Design note
-----------
Two databases hold the same index when, file by file, they hold the same URL,
scans recorded and their times, scopes, derived information, imports,
dependencies and reference rows.  Row ids and row order are how one run happened to write them,
so the dump leaves them out: dependencies are given as URLs, and every list
whose order carries no meaning is sorted.  The dump goes through ``infodb`` (the
same reads the information cache makes), so it needs no knowledge of the
tables.  Exit status: 0 equal, 1 different, 2 unusable database.
"""
from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Any

from rich.console import Console

from pysource import infodb


def Dump(path: str) -> dict[str, dict[str, Any]]:
    """url -> the file's information with ids replaced by URLs."""
    db = infodb.CInfoDatabase(path)
    # Read only: a writer would empty a database of another format (it is a
    # cache), the very file one may be comparing with a newer one.
    db.Open(infodb.kReadOnly)
    if db.fEmpty and os.path.exists(path) and os.path.getsize(path) > 0:
        db.Close()
        raise infodb.CDatabaseError(
            f'{path}: damaged' if db.fDamaged else
            f'{path}: not of this format ({infodb.kFormat}): dump it with the code that wrote it')
    try:
        index = db.LoadIndex()
        urls = {fid: url for url, (fid, _scans, _n) in index.items()}
        ids = [fid for fid, _scans, _n in index.values()]
        imports = db.ReadImports(ids)
        result = {}
        for url, (fid, scans, nscopes) in index.items():
            data, dep_ids = db.ReadData(fid)
            if data is None and not scans:
                continue  # a row that only gives a dependency its id
            entry: dict[str, Any] = {'scans': scans, 'nscopes': nscopes}
            if data is not None:
                entry['scopes'] = sorted(data['s'], key=lambda rec: rec[0])
                entry['t'] = data['t']
                entry['derived'] = data.get('d', {})
            entry['imports'] = sorted(map(tuple, imports.get(fid, [])))
            entry['deps'] = sorted(urls.get(i, f'?{i}') for i in dep_ids)
            entry['refs'] = sorted(row for _url, row in db.ReadReferences('url', url))
            result[url] = entry
        return result
    finally:
        db.Close()


def Differences(a: dict[str, dict], b: dict[str, dict]) -> list[str]:
    """One line per difference (file only in one, or a field that differs)."""
    lines = []
    for url in sorted(set(a) | set(b)):
        if url not in b:
            lines.append(f'only in the first: {url}')
        elif url not in a:
            lines.append(f'only in the second: {url}')
        else:
            for field in sorted(set(a[url]) | set(b[url])):
                va, vb = a[url].get(field), b[url].get(field)
                if va != vb:
                    lines.append(f'{url}: {field} differs{_Detail(field, va, vb)}')
    return lines


def _Detail(field: str, va: Any, vb: Any) -> str:
    if field == 'derived' and isinstance(va, dict) and isinstance(vb, dict):
        for scope in sorted(set(va) | set(vb)):
            sa, sb = va.get(scope, {}), vb.get(scope, {})
            for name in sorted(set(sa) | set(sb)):
                if sa.get(name) != sb.get(name):
                    return f' (first in {scope}: {name} = {sa.get(name)!r} / {sb.get(name)!r})'
    if field == 'deps' and isinstance(va, list) and isinstance(vb, list):
        return f' (+{sorted(set(vb) - set(va))} -{sorted(set(va) - set(vb))})'
    text = f' ({va!r} / {vb!r})'
    return text if len(text) < 300 else ''


def Compare(path_a: str, path_b: str) -> list[str]:
    return Differences(Dump(path_a), Dump(path_b))


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog='dbcompare', description=__doc__.split('\n')[0])
    parser.add_argument('db', nargs='+', help='one database to dump, or two to compare')
    parser.add_argument('--show', type=int, default=20, help='differences to list')
    args = parser.parse_args(argv)
    console = Console(highlight=False)
    if len(args.db) > 2:
        parser.error('one or two databases')
    try:
        if len(args.db) == 1:
            for url, entry in sorted(Dump(args.db[0]).items()):
                sys.stdout.write(json.dumps({'url': url, **entry}, sort_keys=True) + '\n')
            return 0
        a, b = Dump(args.db[0]), Dump(args.db[1])
    except (infodb.CDatabaseError, OSError) as exc:
        console.print(f'dbcompare: {exc}', style='red')
        return 2
    lines = Differences(a, b)
    for line in lines[:args.show]:
        console.print(line, markup=False)
    if len(lines) > args.show:
        console.print(f'... and {len(lines) - args.show} more')
    console.print(f'{len(a)} / {len(b)} files: '
                  + ('equal' if not lines else f'{len(lines)} differences'))
    return 1 if lines else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
