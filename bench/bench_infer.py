"""How many definitions through an inferred receiver come out right.

    ./run bench infer [--packages json,email,logging] [--from DIR] [--tree DIR]
                      [--code DIR] [--misses]

Copies the standard library's packages (or ``--tree DIR``, a package kept under
its own name) into a project, scans it, finds with ``ast`` the sites whose
definition a plain reading settles (``lspbench.sites``: by category, from a
module-level name to ``v.m`` after ``v = C(...)``, ``p.m`` for ``p: C``, an
inherited ``self.m``, ``self.a`` assigned in another method, ``super().m``, a
property), then asks the answering layer for each site's definition and counts
those on the def's line (or its decorators', or an assignment of the attribute)
in its file.  ``--from DIR``: the packages are copied from there (a
site-packages directory) instead.  ``--misses``: each wrong answer is printed.
``--code DIR``: the host and the answering layer of another checkout (the same
compiled module), for a before/after.
"""
from __future__ import annotations

import argparse
import shutil
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

from lspbench import sites as S


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog='./run bench infer')
    parser.add_argument('--packages', default='json,email,logging')
    parser.add_argument('--from', dest='source', help='where the packages are copied from')
    parser.add_argument('--code', help='another checkout whose host and answers to measure')
    parser.add_argument('--misses', action='store_true', help='print each wrong answer')
    parser.add_argument('--tree', help='a package directory to copy instead of --packages')
    args = parser.parse_args(argv)
    if args.code:
        code = Path(args.code).resolve()
        sys.path[:0] = [str(code / 'standin'), str(code / 'lsp')]
    import hostapp
    from ostrelbase import location
    from pysource_lsp import answers

    stdlib = Path(args.source or sysconfig.get_paths()['stdlib'])
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / 'proj'
        sources = [Path(args.tree)] if args.tree else \
            [stdlib / name for name in args.packages.split(',')]
        for src in sources:
            shutil.copytree(src, root / src.name, ignore=shutil.ignore_patterns('__pycache__'))
        index = S.Index(root)
        sites = S.DefinitionSites(root, index)
        app = hostapp.OpenProject(str(root), str(Path(tmp) / 'db.sqlite'), [str(root)])
        try:
            hostapp.CreateScanCoordinator(app)
            app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
            started = time.perf_counter()
            app.RunUntilIdle()
            scanned = time.perf_counter() - started
            counts: dict[str, list[int]] = {}
            started = time.perf_counter()
            for site in sites:
                loc = location.CLocalFileLocation(str(site['file']))
                text = site['file'].read_text(encoding='utf-8')
                got = answers.Definition(app, loc, text, site['line'], site['col'], 1e18)
                right = got is not None and got[0].fUrl == location.CLocalFileLocation(
                    str(site['target'])).fUrl and got[1] in site['target_lines']
                counts.setdefault(site['kind'], [0, 0])[0] += right
                if args.misses and not right:
                    rel = site['file'].relative_to(root)
                    print(f"{site['kind']} {rel}:{site['line'] + 1}: "
                          f"{text.splitlines()[site['line']].strip()[:70]}  -> "
                          f"{got and (got[0].fUrl.rsplit('/', 1)[-1], got[1] + 1)}"
                          f" want line {min(site['target_lines']) + 1}")
                counts[site['kind']][1] += 1
            asked = time.perf_counter() - started
        finally:
            app.Shutdown()
    print(f'{args.tree or args.packages}: {len(index)} files scanned in {scanned:.1f} s, '
          f'{len(sites)} sites asked in {asked:.1f} s')
    for kind in S.kCategories:
        right, total = counts.get(kind, [0, 0])
        print(f'  {kind:18} {right:5} / {total:<5} right')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
