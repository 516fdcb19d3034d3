#!/usr/bin/env python3
"""Mutation check of the Python code: does the suite catch small faults in the
stand-in host, the language server and the command-line tools?

    ./run mutants --python [--sample N] [--seed S] [--timeout SECONDS] [--list]

Candidates are found in standin/**/*.py, lsp/**/*.py and cli/**/*.py (the folders
that exist) by walking each module's syntax tree: a comparison negated (== !=,
< >=, in / not in, is / is not), `and` and `or` exchanged, a `not` dropped,
True and False exchanged, an integer n made n + 1, + and - exchanged (also in
+= and -=), `return EXPR` made `return None`, a statement that only calls
something made `pass`, and break and continue exchanged.  Docstrings, f-strings,
assert statements, calls that only log or print and `if __name__ == ...`
blocks are never changed, nor a line marked `# pragma: no mutate`.

Each candidate has a key that names its file, the function or class holding
it, the change and its rank among equal changes there, so the key survives
edits elsewhere in the file.  Candidates are sorted by file and position and
the sample is the candidates whose keys rank first under the seed (so that an
edit elsewhere leaves it as it was).  Keys listed in
tools/pymutants-equivalent.txt (each with the reason the change cannot be
observed) are reported apart and left out of the kill rate.

At start the sources and the suite are copied to build/pymutants/run-LABEL/tree
and the whole suite runs once there under coverage.py, each test line recorded
in a context named by the test's node id (also inside the Python processes the
suite starts: helpers, the language server, the command-line tools).  Each mutant is then written into that copy only, and only the
tests that ran its lines are run, with `pytest -x`, hypothesis derandomized,
under a timeout derived from those tests' own times.  A mutant no test runs is
"not covered".  A failure is confirmed by running the failing test again on the
unchanged sources: one that fails there too is "flaky", not a kill.
"""

import argparse
import ast
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from collections import Counter, defaultdict
from dataclasses import asdict, dataclass
from pathlib import Path

from rich.console import Console
from rich.table import Table

ROOT = Path(__file__).resolve().parents[2]
PATTERNS = ["standin/**/*.py", "lsp/**/*.py", "cli/**/*.py"]
SNAPSHOT = ["standin", "lsp", "cli", "devkit", "tests", "bench", "tools", "run", "pyproject.toml", "src",
            "CMakeLists.txt", "requirements-dev.txt"]
EQUIVALENT = ROOT / "tools" / "pymutants-equivalent.txt"
PYTHON = ROOT / ".venv" / "bin" / "python"

console = Console(highlight=False, soft_wrap=True, width=None if sys.stdout.isatty() else 160)

# ---- finding candidate changes ----------------------------------------------------

NEGATE = {ast.Eq: ast.NotEq, ast.NotEq: ast.Eq, ast.Lt: ast.GtE, ast.GtE: ast.Lt,
          ast.Gt: ast.LtE, ast.LtE: ast.Gt, ast.In: ast.NotIn, ast.NotIn: ast.In,
          ast.Is: ast.IsNot, ast.IsNot: ast.Is}
ARITH = {ast.Add: ast.Sub, ast.Sub: ast.Add}
# Calls whose only effect is output for a person; removing them cannot be caught.
QUIET_CALLS = re.compile(r"^(print|log|_log|debug|info|warning|warn|error|exception|"
                         r"critical|trace|Log\w*|log_\w+)$")


@dataclass
class Mutant:
    key: str
    file: str
    line: int
    end_line: int
    op: str
    start: int  # character offsets of the replaced text in the file
    end: int
    before: str
    after: str

    def describe(self, width=60):
        def short(s):
            s = " ".join(s.split())
            return s if len(s) <= width else s[:width - 1] + "…"
        return f"{short(self.before)} → {short(self.after)}"


def _offsets(text):
    starts, pos = [0], 0
    for line in text.splitlines(keepends=True):
        pos += len(line)
        starts.append(pos)
    return starts


def _callee(call):
    f = call.func
    return f.id if isinstance(f, ast.Name) else f.attr if isinstance(f, ast.Attribute) else ""


def _is_main_guard(node):
    t = node.test
    return (isinstance(node, ast.If) and isinstance(t, ast.Compare)
            and isinstance(t.left, ast.Name) and t.left.id == "__name__")


class _Finder(ast.NodeVisitor):
    def __init__(self, rel, text):
        self.rel, self.text = rel, text
        self.lines = text.splitlines()
        self.starts = _offsets(text)
        self.scope = []
        self.found = []  # (start, end, op, before, after, line, end_line, scope)

    def span(self, node):
        s = self.starts[node.lineno - 1] + node.col_offset
        e = self.starts[node.end_lineno - 1] + node.end_col_offset
        # ast offsets count UTF-8 bytes; convert for lines holding other characters
        line = self.lines[node.lineno - 1]
        if not line.isascii():
            s = self.starts[node.lineno - 1] + len(
                line.encode()[:node.col_offset].decode(errors="ignore"))
        end_line = self.lines[node.end_lineno - 1]
        if not end_line.isascii():
            e = self.starts[node.end_lineno - 1] + len(
                end_line.encode()[:node.end_col_offset].decode(errors="ignore"))
        return s, e

    def add(self, node, op, after, paren=True):
        if any("pragma: no mutate" in self.lines[n - 1]
               for n in range(node.lineno, node.end_lineno + 1)):
            return
        s, e = self.span(node)
        before = self.text[s:e]
        if paren:
            after = f"({after})"
        self.found.append((s, e, op, before, after, node.lineno, node.end_lineno,
                           ".".join(self.scope) or "<module>"))

    # scopes
    def _scoped(self, node):
        self.scope.append(node.name)
        self._body_without_docstring(node)
        self.scope.pop()

    def _body_without_docstring(self, node):
        for field, value in ast.iter_fields(node):
            if field == "body" and value and isinstance(value[0], ast.Expr) and isinstance(
                    value[0].value, ast.Constant) and isinstance(value[0].value.value, str):
                value = value[1:]
            if isinstance(value, list):
                for v in value:
                    if isinstance(v, ast.AST):
                        self.visit(v)
            elif isinstance(value, ast.AST):
                self.visit(value)

    visit_FunctionDef = visit_AsyncFunctionDef = visit_ClassDef = _scoped

    def visit_Module(self, node):
        self._body_without_docstring(node)

    # never changed
    def visit_JoinedStr(self, node):
        pass

    def visit_Assert(self, node):
        pass

    def visit_If(self, node):
        if _is_main_guard(node):
            return
        self.generic_visit(node)

    # changes
    def visit_Compare(self, node):
        for i, op in enumerate(node.ops):
            m = ast.Compare(left=node.left, ops=list(node.ops), comparators=node.comparators)
            m.ops[i] = NEGATE[type(op)]()
            self.add(node, "compare", ast.unparse(m))
        self.generic_visit(node)

    def visit_BoolOp(self, node):
        other = ast.Or() if isinstance(node.op, ast.And) else ast.And()
        self.add(node, "boolop", ast.unparse(ast.BoolOp(op=other, values=node.values)))
        self.generic_visit(node)

    def visit_UnaryOp(self, node):
        if isinstance(node.op, ast.Not):
            self.add(node, "not", ast.unparse(node.operand))
        self.generic_visit(node)

    def visit_Constant(self, node):
        v = node.value
        if v is True or v is False:
            self.add(node, "constant", str(not v), paren=False)
        elif type(v) is int:
            self.add(node, "constant", str(v + 1), paren=False)

    def visit_BinOp(self, node):
        if type(node.op) in ARITH and not (
                isinstance(node.left, ast.Constant) and isinstance(node.left.value, str)):
            m = ast.BinOp(left=node.left, op=ARITH[type(node.op)](), right=node.right)
            self.add(node, "arith", ast.unparse(m))
        self.generic_visit(node)

    def visit_AugAssign(self, node):
        if type(node.op) in ARITH:
            m = ast.AugAssign(target=node.target, op=ARITH[type(node.op)](), value=node.value)
            self.add(node, "arith", ast.unparse(m), paren=False)
        self.generic_visit(node)

    def visit_Return(self, node):
        v = node.value
        if v is not None and not (isinstance(v, ast.Constant) and v.value is None):
            self.add(node, "return", "return None", paren=False)
        self.generic_visit(node)

    def visit_Expr(self, node):
        v = v0 = node.value
        if isinstance(v, ast.Await):
            v = v.value
        if isinstance(v, ast.Call):
            if QUIET_CALLS.match(_callee(v)):
                return  # neither the call nor what it prints
            self.add(node, "call", "pass", paren=False)
        self.visit(v0)

    def visit_Break(self, node):
        self.add(node, "loop", "continue", paren=False)

    def visit_Continue(self, node):
        self.add(node, "loop", "break", paren=False)


def file_candidates(rel, text):
    """The candidate changes of one module's text, in order of position."""
    finder = _Finder(rel, text)
    finder.visit(ast.parse(text, filename=rel))
    found = sorted(finder.found, key=lambda f: (f[0], f[1], f[4]))
    rank = Counter()
    out = []
    for s, e, op, before, after, line, end_line, scope in found:
        ident = (rel, scope, op, " ".join(before.split()), " ".join(after.split()))
        rank[ident] += 1
        digest = hashlib.sha1(repr((ident, rank[ident])).encode()).hexdigest()[:10]
        out.append(Mutant(digest, rel, line, end_line, op, s, e, before, after))
    return out


def source_files(root):
    files = set()
    for pattern in PATTERNS:
        top = pattern.split("/", 1)[0]
        if (root / top).is_dir():
            # rglob's "**" also matches no folder at all, unlike fnmatch's
            files.update(p for p in (root / top).glob(pattern.split("/", 1)[1])
                         if "__pycache__" not in p.parts)
    return sorted(p.relative_to(root).as_posix() for p in files)


def all_candidates(root):
    out = []
    for rel in source_files(root):
        out.extend(file_candidates(rel, (root / rel).read_text(encoding="utf-8")))
    return out


def choose(cands, sample, seed):
    """The ``sample`` candidates whose keys rank first under the seed, in order of
    position.  A candidate's rank depends on its key and the seed alone, so an
    edit keeps the sample but for the candidates it adds or removes (a sample
    drawn by position would be a new one after any edit that adds one)."""
    if sample is None or sample >= len(cands):
        return list(cands)

    def rank(i):
        return hashlib.sha1(f"{seed}:{cands[i].key}".encode()).digest()

    picked = sorted(range(len(cands)), key=rank)[:sample]
    return [cands[i] for i in sorted(picked)]


def read_equivalent(path):
    """{key: reason} from lines `KEY  file:line op: before -> after  # reason`."""
    out = {}
    if path.exists():
        for line in path.read_text(encoding="utf-8").splitlines():
            if line.strip() and not line.startswith("#"):
                key = line.split()[0]
                out[key] = line.split("#", 1)[1].strip() if "#" in line else ""
    return out


# ---- running the suite ---------------------------------------------------------------

PLUGIN = '''\
"""Loaded with -p by the Python mutation check: each test's lines recorded under
its node id (the processes it starts read that id from PYMUTANTS_CURRENT);
hypothesis derandomized and without its database; each test's time kept."""
import json
import os
import time

import pytest

try:
    from hypothesis import HealthCheck, settings
    settings.register_profile("pymutants", derandomize=True, database=None, deadline=None,
                              suppress_health_check=list(HealthCheck), print_blob=False)
    settings.load_profile("pymutants")
except ImportError:
    pass

_times = {}
# Taken out of the environment: a suite that runs pytest itself must not have
# that inner run write over this file.
_times_path = os.environ.pop("PYMUTANTS_TIMES", None)
_current_path = os.environ.get("PYMUTANTS_CURRENT")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    cov = None
    try:
        import coverage
        cov = coverage.Coverage.current()
    except ImportError:
        pass
    if _current_path:
        with open(_current_path, "w") as f:
            f.write(item.nodeid)
    if cov is not None:
        cov.switch_context(item.nodeid)
    start = time.monotonic()
    yield
    _times[item.nodeid] = time.monotonic() - start
    if cov is not None:
        cov.switch_context("")
    if _current_path:
        with open(_current_path, "w") as f:
            f.write("")


def pytest_sessionfinish(session):
    if _times_path:
        with open(_times_path, "w") as f:
            json.dump(_times, f)
'''

# Started in every Python process of the measured run, pytest's own included
# (it lies in the built modules' folder, which the suite's own subprocess
# environments keep on the path): coverage with the node id of the test running
# when the process started as its static context.  A process that leaves by
# os._exit saves its data first.
SITECUSTOMIZE = """\
import os

if os.environ.get("PYMUTANTS_COVERAGE_RC"):
    import atexit

    import coverage

    try:
        with open(os.environ["PYMUTANTS_CURRENT"]) as f:
            _context = f.read()
    except (KeyError, OSError):
        _context = ""
    _cov = coverage.Coverage(config_file=os.environ["PYMUTANTS_COVERAGE_RC"],
                             context=_context or None, data_suffix=True)
    _cov.start()

    def _save():
        _cov.stop()
        _cov.save()

    atexit.register(_save)
    _exit = os._exit

    def _save_and_exit(status):
        _save()
        _exit(status)

    os._exit = _save_and_exit
"""

COVERAGERC = """\
[run]
data_file = {data}
source = {sources}
sigterm = true
"""


class Workspace:
    """A copy of the sources and the suite where mutants are written and run."""

    def __init__(self, run_dir, root=ROOT, python=PYTHON, ext_dir=None):
        self.dir = run_dir
        self.tree = run_dir / "tree"
        self.root = root
        self.python = str(python)
        self.ext_dir = ext_dir

    def snapshot(self):
        ignore = shutil.ignore_patterns("__pycache__", ".hypothesis", ".pytest_cache", "*.pyc")
        for name in SNAPSHOT:
            src = self.root / name
            if src.is_dir():
                shutil.copytree(src, self.tree / name, ignore=ignore)
            elif src.is_file():
                (self.tree / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(src, self.tree / name)
        # Tests that start `./run` find the environment and the built modules.
        if (self.root / ".venv").is_dir():
            (self.tree / ".venv").symlink_to(self.root / ".venv")
        # The built modules' folder, which tests put on the path of the
        # processes they start, gets the start-up hook of the measured run.
        ext = self.dir / "ext"
        ext.mkdir(parents=True)
        if self.ext_dir:
            for entry in Path(self.ext_dir).iterdir():
                (ext / entry.name).symlink_to(entry)
        (ext / "sitecustomize.py").write_text(SITECUSTOMIZE)
        (self.tree / "build").mkdir()
        (self.tree / "build" / "ext").symlink_to(ext)
        plugins = self.dir / "plugins"
        plugins.mkdir(parents=True)
        (plugins / "pymutants_plugin.py").write_text(PLUGIN)

    def env(self):
        env = dict(os.environ)
        paths = [str(self.tree / "standin"), str(self.dir / "ext"), str(self.dir / "plugins")]
        for pkg in ("lsp", "cli", "devkit"):
            if (self.tree / pkg).is_dir():
                paths.append(str(self.tree / pkg))
        env["PYSOURCE_EXT_DIR"] = str(self.dir / "ext")
        env["PYTHONPATH"] = os.pathsep.join(paths)
        # No bytecode: a mutant of the same size written within the same second
        # as the original would otherwise be read back from a stale .pyc.
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return env

    def pytest_cmd(self, extra):
        return [self.python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                "-p", "pymutants_plugin", "--tb=no", "-o", "addopts=", "-rfE", *extra]

    def _run(self, cmd, timeout, env=None):
        proc = subprocess.Popen(cmd, cwd=self.tree, env=env or self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            return None, ""
        return proc.returncode, out

    def measure(self, timeout):
        """Run the whole suite once under coverage: ({(file, line): {test ids}},
        {test id: seconds}) or exit when the unchanged suite fails."""
        import coverage

        data = self.dir / "coverage.db"
        rc = self.dir / "coveragerc"
        sources = ",".join(str(self.tree / p.split("/")[0]) for p in PATTERNS
                           if (self.tree / p.split("/")[0]).is_dir())
        rc.write_text(COVERAGERC.format(data=data, sources=sources))
        env = self.env()
        env["PYMUTANTS_TIMES"] = str(self.dir / "times.json")
        env["PYMUTANTS_COVERAGE_RC"] = str(rc)
        env["PYMUTANTS_CURRENT"] = str(self.dir / "current-test")
        (self.dir / "current-test").write_text("")
        cmd = self.pytest_cmd([])
        code, out = self._run(cmd, timeout, env)
        broken = set(re.findall(r"^(?:FAILED|ERROR) (\S+)", out, re.MULTILINE))
        if code not in (0, 1) or (code == 1 and not broken):
            tail = "\n".join(out.strip().splitlines()[-20:])
            sys.exit(f"pymutants: the unchanged suite did not run (exit {code}):\n{tail}")
        if broken:
            # A test failing on the unchanged sources (one timed against a loaded
            # machine, say) cannot judge a mutant: it is left out, and said so.
            console.print(f"pymutants: [yellow]left out, failing on the unchanged sources:"
                          f"[/] {', '.join(sorted(broken))}")
        combine = [self.python, "-m", "coverage", "combine", f"--rcfile={rc}", "-q"]
        subprocess.run(combine, cwd=self.tree, env=env, capture_output=True, check=False)
        cov = coverage.CoverageData(basename=str(data))
        cov.read()
        tests = defaultdict(set)
        for fname in cov.measured_files():
            rel = Path(fname).resolve().relative_to(self.tree.resolve()).as_posix()
            for line, contexts in cov.contexts_by_lineno(fname).items():
                for ctx in contexts:
                    test = ctx.split("|")[0]
                    if test and test not in broken:
                        tests[(rel, line)].add(test)
        times = json.loads((self.dir / "times.json").read_text())
        return tests, times

    def run_tests(self, tests, timeout):
        """('killed', first failure) / ('survived', '') / ('timeout', '')."""
        code, out = self._run(self.pytest_cmd(["-x", *tests]), timeout)
        if code is None:
            return "timeout", ""
        if code == 0:
            return "survived", ""
        failed = re.findall(r"^(?:FAILED|ERROR) (\S+)", out, re.MULTILINE)
        if failed:
            return "killed", failed[0]
        if code < 0:
            return "killed", f"signal {-code}"
        tail = [ln for ln in out.strip().splitlines() if ln.strip()]
        return "killed", f"exit {code}: {tail[-1] if tail else ''}"


def run_mutant(ws, m, covering, times, timeout=None):
    """Status and the test that failed, for one mutant written into ws.tree."""
    path = ws.tree / m.file
    text = path.read_text(encoding="utf-8")
    assert text[m.start:m.end] == m.before, (m.file, m.line, m.before)
    tests = sorted(set().union(*(covering.get((m.file, n), set())
                                 for n in range(m.line, m.end_line + 1))))
    if not tests:
        return "not covered", "", 0
    limit = timeout or max(30.0, 3 * sum(times.get(t, 1.0) for t in tests) + 20)
    try:
        path.write_text(text[:m.start] + m.after + text[m.end:], encoding="utf-8")
        status, why = ws.run_tests(tests, limit)
    finally:
        path.write_text(text, encoding="utf-8")
    if status == "killed" and why in tests:
        # The failure must be the mutant's: the same test passes on the original.
        again, _ = ws.run_tests([why], max(30.0, 3 * times.get(why, 1.0) + 20))
        if again != "survived":
            status = "flaky"
    return status, why, len(tests)


# ---- reporting -------------------------------------------------------------------

STATUSES = ("killed", "timeout", "survived", "not covered", "flaky", "equivalent")


def rates(cnt):
    killed = cnt["killed"] + cnt["timeout"]
    covered = killed + cnt["survived"]
    counted = covered + cnt["not covered"]
    return killed, covered, counted


def pct(a, b):
    return f"{a}/{b} = {100.0 * a / b:.1f}%" if b else "-"


def report(results, out=console):
    per_dir = defaultdict(Counter)
    for r in results:
        per_dir[r["file"].split("/")[0]][r["status"]] += 1
        per_dir["total"][r["status"]] += 1
    table = Table(title="Python mutants")
    table.add_column("folder")
    for s in STATUSES:
        table.add_column(s, justify="right")
    table.add_column("kill rate", justify="right")
    table.add_column("of covered", justify="right")
    for name in sorted(per_dir, key=lambda d: (d == "total", d)):
        cnt = per_dir[name]
        killed, covered, counted = rates(cnt)
        table.add_row(name, *(str(cnt[s]) for s in STATUSES), pct(killed, counted),
                      pct(killed, covered))
    out.print(table)
    left = [r for r in results if r["status"] in ("survived", "not covered")]
    if left:
        t = Table(title=f"Surviving mutants ({len(left)})")
        for col in ("key", "where", "status", "operator", "original → mutant"):
            t.add_column(col)
        for r in left:
            m = Mutant(**{k: r[k] for k in Mutant.__dataclass_fields__})
            t.add_row(r["key"], f"{r['file']}:{r['line']}", r["status"], r["op"],
                      m.describe())
        out.print(t)


# ---- command ---------------------------------------------------------------------


def run(args, root=ROOT, out_dir=None, ext_dir=None, equivalent_path=EQUIVALENT):
    out_dir = out_dir or root / "build" / "pymutants"
    label = args.label or time.strftime("%Y%m%d-%H%M%S")
    run_dir = out_dir / f"run-{label}"
    if run_dir.exists():
        shutil.rmtree(run_dir)
    ws = Workspace(run_dir, root=root, ext_dir=ext_dir)
    ws.snapshot()
    cands = all_candidates(ws.tree)
    if args.only:
        cands = [m for m in cands if m.key in args.only.split(",")]
    chosen = choose(cands, args.sample, args.seed)
    equivalent = read_equivalent(equivalent_path)
    console.print(f"pymutants: {len(cands)} candidates in {len(source_files(ws.tree))} files; "
                  f"running {len(chosen)} (seed {args.seed}); scratch tree {ws.tree}")
    t0 = time.monotonic()
    covering, times = ws.measure(timeout=args.suite_timeout)
    console.print(f"pymutants: suite under coverage {time.monotonic() - t0:.0f} s, "
                  f"{len(times)} tests")
    results_path = out_dir / f"results-{label}.json"
    doc = {"label": label, "seed": args.seed, "sample": args.sample,
           "candidates": len(cands), "results": []}
    started = time.monotonic()
    for n, m in enumerate(chosen, 1):
        t1 = time.monotonic()
        if m.key in equivalent:
            status, why, ntests = "equivalent", equivalent[m.key], 0
        else:
            status, why, ntests = run_mutant(ws, m, covering, times, args.timeout)
        rec = asdict(m) | {"status": status, "why": why, "tests": ntests,
                           "seconds": round(time.monotonic() - t1, 1)}
        doc["results"].append(rec)
        results_path.write_text(json.dumps(doc, indent=1))
        console.print(f"[{n}/{len(chosen)} {(time.monotonic() - started) / 60:.0f} min] "
                      f"{status:<11} {m.key} {m.file}:{m.line} [{m.op}] {m.describe(40)}"
                      + (f"  ← {why}" if why and status != "equivalent" else "")
                      + (f" ({ntests} tests)" if ntests else ""), markup=False)
    doc["minutes"] = round((time.monotonic() - started) / 60, 1)
    results_path.write_text(json.dumps(doc, indent=1))
    report(doc["results"])
    console.print(f"pymutants: {doc['minutes']} min; results in {results_path}")
    return doc


def main(argv):
    p = argparse.ArgumentParser(prog="./run mutants --python",
                                description=__doc__.split("\n\n")[0])
    p.add_argument("--sample", type=int, default=100, help="how many mutants (default 100)")
    p.add_argument("--seed", type=int, default=1, help="seed of the sample (default 1)")
    p.add_argument("--timeout", type=float,
                   help="seconds per mutant (default 3x its tests' own time + 20, at least 30)")
    p.add_argument("--suite-timeout", type=float, default=3600.0,
                   help="seconds for the suite under coverage (default 3600)")
    p.add_argument("--label", help="name of the run's scratch directory and results file")
    p.add_argument("--only", metavar="KEY,...", help="only these mutants (keys as listed)")
    p.add_argument("--list", action="store_true", help="list the sample's candidates and stop")
    args = p.parse_args(argv)
    if args.list:
        cands = all_candidates(ROOT)
        equivalent = read_equivalent(EQUIVALENT)
        for m in choose(cands, args.sample, args.seed):
            mark = " (equivalent)" if m.key in equivalent else ""
            console.print(f"{m.key} {m.file}:{m.line} [{m.op}] {m.describe()}{mark}",
                          markup=False)
        console.print(f"{len(cands)} candidates: {dict(Counter(c.op for c in cands))}")
        return 0
    ext = os.environ.get("PYSOURCE_EXT_DIR")
    run(args, ext_dir=Path(ext) if ext else ROOT / "build" / "ext")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
