"""Shared set-up: a cache directory of the suite's own; the stand-in host, the
built extensions (also for a bare `pytest` after `./run build`), the dev kit
(reference queue, doubles) and the command-line clients importable; a fresh main
loop and fresh singletons around every test."""
import atexit
import os
import shutil
import sys
import tempfile
from pathlib import Path

# The tools keep their databases in the user's cache directory: the suite's (and
# the commands it starts, which inherit it) go to a directory of its own, never to
# the real one.
os.environ["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="pysource-test-cache-")
atexit.register(shutil.rmtree, os.environ["XDG_CACHE_HOME"], ignore_errors=True)

ROOT = Path(__file__).resolve().parent.parent
_ext = os.environ.get("PYSOURCE_EXT_DIR", str(ROOT / "build" / "ext"))
for p in (str(ROOT / "standin"), str(ROOT / "lsp"), str(ROOT / "devkit"), _ext,
          str(ROOT / "tests"), str(ROOT / "cli")):
    if p not in sys.path:
        sys.path.insert(0 if p.endswith(("standin", "lsp")) else len(sys.path), p)

import pytest

pytest.register_assert_rewrite("queue_helpers", "coord_doubles")

import singleton
from coord_doubles import coord, host  # noqa: F401 - fixtures
from guiutils import ostrelgtk
from queue_helpers import async_probe, data_cache, impl, queue, signals  # noqa: F401 - fixtures


@pytest.fixture
def fresh_loop():
    """A main loop and locations of the test's own; remote agents unregistered after."""
    from ostrelbase import location, remoteclient
    ostrelgtk.reset()
    location.ResetForTests()
    yield
    remoteclient.UnregisterAll()
    ostrelgtk.reset()
    location.ResetForTests()


@pytest.fixture(autouse=True)
def clean_host():
    ostrelgtk.reset()
    singleton.ResetSingletons()
    yield
    ostrelgtk.reset()
    singleton.ResetSingletons()
