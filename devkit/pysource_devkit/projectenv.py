"""The project as the tests and the benchmarks start its commands: the import
path ``./run`` gives a command, and the command lines of the clients.

``ENV`` is the environment of a child process: its ``PYTHONPATH`` is the stand-in
host first, then the clients, the language server's package, this kit and the built extensions
(``PYSOURCE_EXT_DIR`` when set, as ``./run`` and the mutation check set it).
"""
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
EXT_DIR = os.environ.get('PYSOURCE_EXT_DIR', str(ROOT / 'build' / 'ext'))
SEARCH_PATH = [str(ROOT / 'standin'), str(ROOT / 'cli'), str(ROOT / 'lsp'), str(ROOT / 'devkit'),
               EXT_DIR]
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(SEARCH_PATH))

# -P: the current directory stays off the import path, as under ./run.
SCAN = [sys.executable, '-P', '-m', 'pysource_cli.scan']
QUERY = [sys.executable, '-P', '-m', 'pysource_cli.query']
