"""Preferences of the analysis engine: names and defaults.

Values are read through the application's preference manager
(``GetSingletons().fPrefMgr``) and fall back to the defaults here.
"""
from __future__ import annotations

import os
from typing import Any

import singleton

kPrefAnalyzeImports = 'pysource.analyze-imports'
kPrefIdleScanning = 'pysource.idle-scanning'
kPrefDatabaseDir = 'pysource.database-dir'
# Files larger than this (MB) have their long bracketed spans emptied before they
# are parsed (scopescanner); the default comes from PYSOURCE_MAX_FILE_MB when
# set, so that a helper process started by the host uses the same limit.
kPrefMaxFileMB = 'pysource.max-file-mb'

kDefaults: dict[str, Any] = {
    kPrefAnalyzeImports: True,
    kPrefIdleScanning: True,
    kPrefDatabaseDir: None,
    kPrefMaxFileMB: None,
}
kDefaultMaxFileMB = 2.0


def GetPref(name: str) -> Any:
    """The preference's value (its default when unset or no manager exists)."""
    mgr = singleton.GetSingletons().fPrefMgr
    default = kDefaults.get(name)
    if mgr is None:
        return default
    return mgr.GetPref(name, default)


def MaxFileMB() -> float:
    """The size limit of ``kPrefMaxFileMB``: the preference, else the environment's
    PYSOURCE_MAX_FILE_MB, else ``kDefaultMaxFileMB``."""
    value = GetPref(kPrefMaxFileMB)
    if value is None:
        value = os.environ.get('PYSOURCE_MAX_FILE_MB') or kDefaultMaxFileMB
    return float(value)
