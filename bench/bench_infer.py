"""How many definitions through an inferred receiver come out right.

    ./run bench infer [--packages json,email,logging] [--from DIR] [--code DIR] [--misses]

Copies the standard library's packages into a project, scans it, finds with
``ast`` the sites whose definition a plain reading settles: ``v.m`` after
``v = C(...)`` in the same function, ``p.m`` for a parameter annotated
``p: C``, and ``self.m`` in a method for an ``m`` the class inherits; C and
its bases are classes of the project (found by name in their module or
through a ``from ... import``), ``m`` a def of C or of a base (depth first).
Then asks the answering layer for each site's definition and counts those at
the def's line in its file.  ``--from DIR``: the packages are copied from
there (a site-packages directory) instead.  ``--misses``: each wrong answer
is printed.  ``--code DIR``: the host and the answering layer
of another checkout (the same compiled module), for a before/after.
"""
from __future__ import annotations

import argparse
import ast
import shutil
import sys
import sysconfig
import tempfile
import time
from pathlib import Path


def Classes(root: Path) -> dict[Path, dict]:
    """file -> {'classes': {name: node}, 'imports': {name: (module, name, level)}}."""
    found = {}
    for path in sorted(root.rglob('*.py')):
        try:
            tree = ast.parse(path.read_text(encoding='utf-8'))
        except (SyntaxError, UnicodeDecodeError):
            continue
        imports = {}
        for node in tree.body:
            if isinstance(node, ast.ImportFrom):
                for alias in node.names:
                    imports[alias.asname or alias.name] = (node.module, alias.name, node.level)
        found[path] = {'tree': tree, 'imports': imports,
                       'classes': {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}}
    return found


def ModuleFile(root: Path, here: Path, module: str | None, level: int) -> Path | None:
    base = here.parent
    for _ in range(max(level - 1, 0)):
        base = base.parent
    if not level:
        base = root
    stem = base.joinpath(*(module.split('.') if module else []))
    for cand in (stem.with_suffix('.py'), stem / '__init__.py'):
        if cand.is_file():
            return cand
    return None


def FindClass(root: Path, index: dict, path: Path, name: str, hops: int = 0):
    entry = index.get(path)
    if entry is None or hops > 4:
        return None
    if name in entry['classes']:
        return path, entry['classes'][name]
    if name in entry['imports']:
        module, orig, level = entry['imports'][name]
        target = ModuleFile(root, path, module, level)
        return FindClass(root, index, target, orig, hops + 1) if target else None
    return None


def FindMethod(root, index, path, cls, name, own=True, seen=None):
    """(file, line) of def ``name`` in the class or its bases, depth first."""
    seen = seen if seen is not None else set()
    if (path, cls.name) in seen:
        return None
    seen.add((path, cls.name))
    if own:
        for node in cls.body:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.name == name:
                return path, node.lineno - 1    # the def's line (decorators before it)
    for base in cls.bases:
        if isinstance(base, ast.Name):
            found = FindClass(root, index, path, base.id)
            if found:
                hit = FindMethod(root, index, found[0], found[1], name, True, seen)
                if hit:
                    return hit
    return None


def Sites(root: Path, index: dict) -> list[dict]:
    sites = []
    for path, entry in index.items():
        lines = path.read_text(encoding='utf-8').splitlines()
        for cls in [None, *entry['classes'].values()]:
            funcs = entry['tree'].body if cls is None else cls.body
            for func in funcs:
                if not isinstance(func, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    continue
                known = {}   # name -> (kind, file, class node)
                args = func.args.posonlyargs + func.args.args
                for a in args:
                    ann = a.annotation
                    if isinstance(ann, ast.Constant) and isinstance(ann.value, str):
                        ann = ast.Name(ann.value) if ann.value.isidentifier() else None
                    if isinstance(ann, ast.Name):
                        found = FindClass(root, index, path, ann.id)
                        if found:
                            known[a.arg] = ('p.m', *found)
                stores: dict[str, int] = {}
                for node in ast.walk(func):
                    if isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
                        stores[node.id] = stores.get(node.id, 0) + 1
                for node in ast.walk(func):
                    if isinstance(node, ast.Assign) and len(node.targets) == 1 \
                            and isinstance(node.targets[0], ast.Name) \
                            and isinstance(node.value, ast.Call) \
                            and isinstance(node.value.func, ast.Name):
                        found = FindClass(root, index, path, node.value.func.id)
                        if found and stores.get(node.targets[0].id) == 1:   # bound once only
                            known.setdefault(node.targets[0].id, ('v.m', *found))
                if cls is not None and args and not func.decorator_list:
                    known[args[0].arg] = ('self.m', path, cls)
                for node in ast.walk(func):
                    if not (isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name)
                            and node.value.id in known):
                        continue
                    kind, cpath, cnode = known[node.value.id]
                    if kind == 'self.m' and node.attr in {
                            t.id for n in cnode.body for t in ast.walk(n)
                            if isinstance(t, ast.Name) and isinstance(t.ctx, ast.Store)} | {
                            t.attr for t in ast.walk(cnode)
                            if isinstance(t, ast.Attribute) and isinstance(t.ctx, ast.Store)} | {
                            getattr(n, 'name', None) for n in cnode.body}:
                        continue   # the class's own
                    hit = FindMethod(root, index, cpath, cnode, node.attr, own=kind != 'self.m')
                    if not hit:
                        continue
                    line = lines[node.end_lineno - 1]
                    col = len(line.encode('utf-8')[:node.end_col_offset].decode('utf-8'))
                    sites.append({'kind': kind, 'file': path, 'line': node.end_lineno - 1,
                                  'col': col - 1, 'target': hit})
    return sites


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog='./run bench infer')
    parser.add_argument('--packages', default='json,email,logging')
    parser.add_argument('--from', dest='source', help='where the packages are copied from')
    parser.add_argument('--code', help='another checkout whose host and answers to measure')
    parser.add_argument('--misses', action='store_true', help='print each wrong answer')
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
        for name in args.packages.split(','):
            shutil.copytree(stdlib / name, root / name,
                            ignore=shutil.ignore_patterns('__pycache__'))
        index = Classes(root)
        sites = Sites(root, index)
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
                want_file, want_line = site['target']
                right = got is not None and got[0].fUrl == location.CLocalFileLocation(
                    str(want_file)).fUrl and got[1] == want_line
                counts.setdefault(site['kind'], [0, 0])[0] += right
                if args.misses and not right:
                    rel = site['file'].relative_to(root)
                    print(f"{site['kind']} {rel}:{site['line'] + 1}: "
                          f"{text.splitlines()[site['line']].strip()[:70]}  -> {got}")
                counts[site['kind']][1] += 1
            asked = time.perf_counter() - started
        finally:
            app.Shutdown()
    print(f'packages {args.packages}: {len(index)} files scanned in {scanned:.1f} s, '
          f'{len(sites)} sites asked in {asked:.1f} s')
    for kind in ('v.m', 'p.m', 'self.m'):
        right, total = counts.get(kind, [0, 0])
        print(f'  {kind:7} {right:4} / {total:<4} right')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
