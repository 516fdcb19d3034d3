"""The runner (``./run``): its quick start keeps the build current."""
import json
import os
import subprocess
import time
import types
from importlib.machinery import SourceFileLoader
from importlib.util import module_from_spec, spec_from_file_location
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def Runner(root):
    """The runner's code as a module whose checkout is ``root``."""
    path = str(ROOT / 'run')
    spec = spec_from_file_location('runner', path, loader=SourceFileLoader('runner', path))
    mod = module_from_spec(spec)
    spec.loader.exec_module(mod)
    mod.ROOT = str(root)
    mod.ensure_venv = lambda: None
    return mod


def test_the_build_is_redone_when_a_source_is_newer_than_it_and_only_then(tmp_path):
    for name in ('src/pysource/a.cpp', 'bench/uodbench/b.cpp', 'CMakeLists.txt',
                 'pyproject.toml'):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text('x')
    stamp = tmp_path / 'build' / 'ext' / '.built'
    stamp.parent.mkdir(parents=True)
    stamp.touch()
    runner = Runner(tmp_path)
    built = []
    runner.subprocess = types.SimpleNamespace(run=lambda cmd, **kw: built.append(cmd))

    def at(path, seconds_ago):
        now = time.time_ns()
        os.utime(path, ns=(now, now - seconds_ago * 10**9))
    sources = ('src/pysource/a.cpp', 'bench/uodbench/b.cpp', 'CMakeLists.txt', 'pyproject.toml')
    for name in sources:
        at(tmp_path / name, 100)
    for name in sources:
        at(stamp, 50)
        assert runner.ensure_built() == str(stamp.parent) and not built   # (older than the build)
        at(tmp_path / name, 40)
        assert runner.ensure_built() == str(stamp.parent)
        assert len(built) == 1 and built.pop()[-1] == str(tmp_path), name
        assert runner.ensure_built() == str(stamp.parent) and not built   # (stamped now)
        at(tmp_path / name, 100)
    # A directory's own time does not count, a file's anywhere under it does.
    (tmp_path / 'src' / 'pysource' / 'deeper').mkdir()
    assert runner.ensure_built() == str(stamp.parent) and not built
    at(stamp, 50)
    (tmp_path / 'src' / 'pysource' / 'deeper' / 'c.hpp').write_text('y')
    at(tmp_path / 'src' / 'pysource' / 'deeper' / 'c.hpp', 40)
    runner.ensure_built()
    assert len(built) == 1


def test_the_quick_start_runs_the_runner_as_its_script(tmp_path):
    """Through the shell's part, from any directory and with any arguments; the
    runner's first use of a module it imports late works."""
    done = subprocess.run([str(ROOT / 'run'), 'python', '-c',
                           'import sys; print(sys.argv[1:])', 'a b', '--x'],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0 and done.stdout == "['a b', '--x']\n", done.stderr
    done = subprocess.run([str(ROOT / 'run'), 'nonesuch'], capture_output=True, text=True,
                          timeout=60, check=False)
    assert done.returncode == 2 and "unknown command 'nonesuch'" in done.stderr


def test_the_scan_runs_in_the_runners_process_with_the_import_path_it_would_have(tmp_path):
    """One interpreter for the runner and the scan: the scan's import path is the
    project's, without the current directory (a module there named like one of
    the standard library's is not imported, by the scan nor by its worker
    processes), and its worker processes start."""
    (tmp_path / 'proj').mkdir()
    (tmp_path / 'proj' / 'm.py').write_text('import os\nx = os.sep\n')
    shadow = 'raise SystemExit("imported from the current directory")\n'
    (tmp_path / 'json.py').write_text(shadow)
    (tmp_path / 'multiprocessing').mkdir()
    (tmp_path / 'multiprocessing' / '__init__.py').write_text(shadow)
    done = subprocess.run([str(ROOT / 'run'), 'scan', 'proj', '--db', 'db.sqlite',
                           '--no-follow-stdlib', '--quiet', '--workers', '1',
                           '--workers-after', '1', '--json', 's.json'],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0 and 'current directory' not in done.stderr, done.stderr
    summary = json.loads((tmp_path / 's.json').read_text())
    assert summary['outcome'] == 'complete' and summary['helper']['files_scanned'] > 0
