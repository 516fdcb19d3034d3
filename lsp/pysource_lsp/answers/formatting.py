"""A document formatted by ruff's formatter (``ruff format``), with the project's
own settings (ruff finds its ``pyproject.toml`` or ``ruff.toml`` from the
file's path), and the change as the few line ranges that differ.

Formatting is the formatter's: this module runs it on the editor's text and
finds what changed; a text it cannot format (a syntax error) is refused with
its one line.
"""
from __future__ import annotations

import difflib
import os
import re
import shutil
import subprocess
import sys
from typing import NamedTuple

from .references import CRefusal

kTimeoutSeconds = 10.0
_kLines = re.compile(r'[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z')


class CEdit(NamedTuple):
    """Lines ``first`` to ``end`` (0-based, ``end`` not included) become ``text``."""
    first: int
    end: int
    text: str


def Formatter() -> str | None:
    """The ruff executable: the one installed beside this Python, else on PATH."""
    here = os.path.join(os.path.dirname(sys.executable), 'ruff')
    return here if os.access(here, os.X_OK) else shutil.which('ruff')


def Format(text: str, path: str) -> str:
    """``text`` (the file ``path``'s) formatted; CRefusal when it cannot be."""
    ruff = Formatter()
    if ruff is None:
        raise CRefusal('no formatter: ruff is not installed')
    try:
        done = subprocess.run([ruff, 'format', '--quiet', '--stdin-filename', path, '-'],
                              input=text.encode('utf-8', 'surrogatepass'), capture_output=True,
                              cwd=os.path.dirname(path) or None, timeout=kTimeoutSeconds,
                              check=False)
    except (OSError, subprocess.TimeoutExpired) as exc:
        raise CRefusal(f'the formatter did not run: {exc}') from None
    if done.returncode != 0:
        why = done.stderr.decode('utf-8', 'replace').strip().splitlines()
        raise CRefusal(f'cannot format: {why[0] if why else f"ruff exited {done.returncode}"}')
    return done.stdout.decode('utf-8', 'surrogatepass')


def Lines(text: str) -> list[str]:
    """The lines of ``text`` with their ends, as the protocol counts lines."""
    return _kLines.findall(text)


def Edits(old: str, new: str) -> list[CEdit]:
    """The line ranges of ``old`` that ``new`` changes, first to last, and their new text."""
    before, after = Lines(old), Lines(new)
    matcher = difflib.SequenceMatcher(None, before, after, autojunk=False)
    return [CEdit(i1, i2, ''.join(after[j1:j2]))
            for op, i1, i2, j1, j2 in matcher.get_opcodes() if op != 'equal']
