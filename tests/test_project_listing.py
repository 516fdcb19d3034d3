"""What the project's listing leaves out: environments, caches and build outputs by
default, then the project's own [tool.pysource] settings and a front end's."""
import json
import os
import subprocess

import hostapp
import pytest
from pysource_devkit.projectenv import ENV, SCAN

KEPT = ['a.py', 'build.py', '.hidden.py', 'pkg/b.py', 'pkg/environment/c.py',
        'pkg/distance.py', 'src/env_tools/d.py']
LEFT_OUT = ['.git/hooks/x.py', 'venv/lib/x.py', '.venv/x.py', 'env/x.py', 'pkg/.tox/x.py',
            'myenv/lib/x.py', 'node_modules/m/x.py', 'pkg/__pycache__/b.py', 'build/lib/x.py',
            'dist/x.py', 'thing.egg-info/x.py', 'lib/python3/site-packages/y/x.py']


def make(root, paths, config=None):
    for rel in paths:
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text('X = 1\n')
    (root / 'myenv' / 'pyvenv.cfg').write_text('home = /usr/bin\n')  # a venv by its marker
    if config is not None:
        (root / 'pyproject.toml').write_text(config)
    return root


def listed(root, rules=None):
    app = hostapp.CreateApplication(str(root), python_path=[str(root)])
    try:
        return sorted(os.path.relpath(loc.fPath, root) for loc in app.ProjectFiles(rules=rules))
    finally:
        app.Shutdown()


def agrees(root, rules, kept):
    """IsProjectPath (what the server asks of a changed file) agrees with the walk."""
    for rel in (*KEPT, *LEFT_OUT):
        assert hostapp.IsProjectPath(str(root), str(root / rel), rules=rules) == (rel in kept), rel


@pytest.mark.usefixtures('fresh_loop')
def test_environments_caches_and_build_outputs_are_left_out_by_default(tmp_path):
    root = make(tmp_path, [*KEPT, *LEFT_OUT])
    assert listed(root) == sorted(KEPT)
    agrees(root, None, KEPT)   # (the rules IsProjectPath reads itself)


@pytest.mark.usefixtures('fresh_loop')
def test_the_projects_settings_and_a_front_ends_narrow_or_widen_the_listing(tmp_path):
    root = make(tmp_path, [*KEPT, *LEFT_OUT], config='''
[project]
name = "p"

[tool.pysource]
exclude = ["environment", "src/*"]
include = ["build", "node_modules"]
max-files = 5
''')
    rules = hostapp.ListingRules(str(root), extra_excludes=['build.py'])
    kept = ['a.py', '.hidden.py', 'pkg/b.py', 'pkg/distance.py', 'build/lib/x.py',
            'node_modules/m/x.py', 'pyproject.toml']
    assert (rules.fProblem, rules.fConfigFile) == (None, str(root / 'pyproject.toml'))
    assert listed(root, rules) == sorted(kept)
    agrees(root, rules, kept)
    # Only more files than the project allows are a word on how to narrow it.
    assert hostapp.LargeRootLine(rules, 5) is None
    assert hostapp.LargeRootLine(hostapp.ListingRules(str(root), max_files=10), 6) is None
    assert hostapp.ListingRules(str(tmp_path / 'nowhere')).fMaxFiles == 50_000


@pytest.mark.parametrize('config, problem', [
    ('[tool.pysource\nexclude = ["a"]\n', 'Expected'),
    ('[tool.pysource]\nexclude = "pkg"\n', 'exclude must be a list of strings'),
    ('[tool.pysource]\nmax-files = -1\n', 'max-files must be a positive whole number'),
    (b'\xff\xfe', 'codec'),
])
@pytest.mark.usefixtures('fresh_loop')
def test_settings_that_cannot_be_used_are_named_and_the_defaults_hold(tmp_path, config,
                                                                      problem):
    root = make(tmp_path, [*KEPT, *LEFT_OUT])
    path = root / 'pyproject.toml'
    path.write_bytes(config) if isinstance(config, bytes) else path.write_text(config)
    rules = hostapp.ListingRules(str(root))
    assert rules.fProblem.startswith(f'{path}: ') and problem in rules.fProblem
    assert '\n' not in rules.fProblem and rules.fMaxFiles == 50_000
    assert listed(root, rules) == sorted([*KEPT, 'pyproject.toml'])


def test_the_scan_lists_by_the_rules_and_says_how_to_narrow_a_large_root(tmp_path):
    root = make(tmp_path / 'proj', [*KEPT, *LEFT_OUT],
                config='[tool.pysource]\nmax-files = 4\n')
    proc = subprocess.run([*SCAN, str(root), '--db', str(tmp_path / 'db.sqlite'),
                           '--no-follow-stdlib', '--quiet', '--exclude', 'pkg', '--workers', '0',
                           '--json', str(tmp_path / 's.json')],
                          env=ENV, capture_output=True, text=True, timeout=120, check=False)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr.splitlines() == [
        (f'scan: 5 files under {root} (more than 4): leave out what is not the project\'s '
         f'with exclude = ["dir", "path/*"] under [tool.pysource] in {root}/pyproject.toml')]
    assert 'files in the project' in proc.stdout and '5 (4 Python)' in proc.stdout
    listing = json.loads((tmp_path / 's.json').read_text())['listing']
    assert listing | {'config': str(root / 'pyproject.toml'), 'exclude': ['pkg'],
                      'max_files': 4} == listing
