"""The Python mutation check (pysource_devkit.pymutants) on a tiny tree of its own: which
changes it makes, that a mutant is caught exactly when a covering test checks
what it breaks, and how the figures are counted."""
import ast
import json
import subprocess
import sys
from argparse import Namespace
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
import pytest
from pysource_devkit import pymutants

CALC = '''\
"""Module docstring: never changed."""


def is_small(x):
    return x < 10


def total(xs):
    n = 0
    for x in xs:
        n += x
    return n


def count_down(n):
    while n > 0:
        n -= 1
    return n


def unused(flag):
    return not flag


def in_child(flag):
    return not flag
'''

BOUNDARY_TEST = '''\
import os
import subprocess
import sys

import calc

# as the suite's own tests do: an environment made at import, its own path
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.abspath('standin'),
                                                   os.environ['PYSOURCE_EXT_DIR']]))


def test_is_small_boundary():
    assert calc.is_small(9) and not calc.is_small(10)


def test_is_small_far_from_it():
    assert calc.is_small(3) and not calc.is_small(30)


def test_total():
    assert calc.total([1, 2]) == 3


def test_count_down():
    assert calc.count_down(3) == 0


def test_in_child():
    code = 'import calc, os; os._exit(calc.in_child(False))'
    assert subprocess.run([sys.executable, '-c', code], env=ENV).returncode == 1
'''


def make_tree(root, tests=BOUNDARY_TEST):
    (root / 'standin').mkdir(parents=True)
    (root / 'standin' / 'calc.py').write_text(CALC)
    (root / 'tests').mkdir()
    (root / 'tests' / 'test_calc.py').write_text(tests)
    (root / 'pyproject.toml').write_text('[tool.pytest.ini_options]\ntestpaths = ["tests"]\n')
    return root


@pytest.fixture
def fast_pytest(monkeypatch):
    """The tiny tree's runs need none of the installed pytest plugins."""
    monkeypatch.setenv('PYTEST_DISABLE_PLUGIN_AUTOLOAD', '1')


def by_change(cands):
    return {(m.op, m.before, m.after): m for m in cands}


def test_changes_made_and_left_alone():
    src = '''\
"""Doc."""
import logging
log = logging.getLogger()


def f(a, b):
    """Doc 2."""
    assert a == b
    log.debug(f"{a == b}")
    print(a + b)
    s = "é" if a else "ü"; c = a == 1
    d = a != 2  # pragma: no mutate
    g(a)
    while a:
        break
    return a and b


if __name__ == "__main__":
    f(1 == 1, 2)
'''
    cands = pymutants.file_candidates('m.py', src)
    changes = {(m.op, m.before, m.after) for m in cands}
    assert changes == {
        ('compare', 'a == 1', '(a != 1)'), ('constant', '1', '2'),
        ('call', 'g(a)', 'pass'), ('loop', 'break', 'continue'),
        ('boolop', 'a and b', '(a or b)'), ('return', 'return a and b', 'return None')}
    for m in cands:
        assert src[m.start:m.end] == m.before  # offsets right after the non-ASCII text
        ast.parse(src[:m.start] + m.after + src[m.end:])


def test_keys_survive_edits_elsewhere_and_sample_follows_seed():
    keys = {m.key: (m.op, m.before) for m in pymutants.file_candidates('calc.py', CALC)}
    moved = CALC.replace('def total', 'def other(y):\n    return y + 1\n\n\ndef total')
    keys2 = {m.key: (m.op, m.before) for m in pymutants.file_candidates('calc.py', moved)}
    assert set(keys) < set(keys2)
    assert all(keys2[k] == v for k, v in keys.items())
    cands = pymutants.file_candidates('calc.py', CALC)
    a = pymutants.choose(cands, 5, seed=1)
    assert a == pymutants.choose(cands, 5, seed=1) != pymutants.choose(cands, 5, seed=2)
    assert [c.start for c in a] == sorted(c.start for c in a)
    # An edit keeps the sample but where a new candidate ranks before an old one.
    b = {m.key for m in pymutants.choose(pymutants.file_candidates('calc.py', moved), 5, seed=1)}
    dropped = {m.key for m in a} - b
    assert len(dropped) <= len(b - set(keys))


def test_run_counts_killed_timeout_uncovered_and_equivalent(tmp_path, capsys, fast_pytest):
    root = make_tree(tmp_path / 'src')
    cands = pymutants.all_candidates(root)
    assert len(cands) == 15
    n_is_0 = next(m for m in cands if m.line == 9)
    equivalent = tmp_path / 'equivalent.txt'
    equivalent.write_text(f'# a comment line\n{n_is_0.key}  calc.py:9  # set aside on purpose\n')
    only = [m.key for m in cands if m.line in (9, 17, 22)]
    args = Namespace(sample=None, seed=1, label='t', timeout=5.0, suite_timeout=300.0,
                     only=','.join(only))
    doc = pymutants.run(args, root=root, out_dir=tmp_path / 'out', equivalent_path=equivalent)
    status = {(r['line'], r['op'], r['after']): r['status'] for r in doc['results']}
    assert len(status) == len(doc['results']) == 5
    assert status.pop((9, 'constant', '1')) == 'equivalent'
    assert status.pop((17, 'arith', 'n += 1')) == 'timeout'
    assert status.pop((22, 'not', '(flag)')) == 'not covered'
    assert status.pop((22, 'return', 'return None')) == 'not covered'
    assert set(status.values()) == {'killed'}, status
    saved = json.loads((tmp_path / 'out' / 'results-t.json').read_text())
    assert saved['results'] == doc['results']
    out = capsys.readouterr().out
    # kill rate: 1 killed and 1 timed out; the equivalent left out, and from
    # the rate "of covered" the 2 uncovered too
    assert '2/4 = 50.0%' in out and '2/2 = 100.0%' in out
    assert 'calc.py:22' in out  # the survivors' table


def test_mutant_caught_only_by_a_test_that_checks_it(tmp_path, fast_pytest):
    ws = pymutants.Workspace(tmp_path / 'run', root=make_tree(tmp_path / 'src'),
                             python=sys.executable)
    ws.snapshot()
    covering, times = ws.measure(300)
    boundary = 'tests/test_calc.py::test_is_small_boundary'
    assert covering[('standin/calc.py', 5)] == {boundary, 'tests/test_calc.py::test_is_small_far_from_it'}
    assert ('standin/calc.py', 22) not in covering
    # a line run in a process the test starts is covered by that test too, also
    # when the process has its own path and leaves by os._exit
    assert covering[('standin/calc.py', 26)] == {'tests/test_calc.py::test_in_child'}
    m = by_change(pymutants.all_candidates(ws.tree))[('constant', '10', '11')]
    assert pymutants.run_mutant(ws, m, covering, times, timeout=60) == ('killed', boundary, 2)
    without = {k: v - {boundary} for k, v in covering.items()}
    assert pymutants.run_mutant(ws, m, without, times, timeout=60) == ('survived', '', 1)
    assert (ws.tree / m.file).read_text() == CALC  # the copy is restored


def test_the_copy_runs_the_projects_own_commands_on_the_built_modules(tmp_path):
    """Tests start ./run (the server, the scan): in the copy it must find the
    built modules up to date, neither rebuild nor fail."""
    ws = pymutants.Workspace(tmp_path / 'run', ext_dir=ROOT / 'build' / 'ext')
    ws.snapshot()
    proc = subprocess.run([str(ws.tree / 'run'), 'python', '-c', 'import pysource_lsp'],
                          env=ws.env(), capture_output=True, text=True, timeout=300, check=False)
    assert proc.returncode == 0 and 'building' not in proc.stderr, proc.stderr
