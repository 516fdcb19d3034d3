"""Whether an import can be found, as the engine looks modules up."""
from __future__ import annotations

from typing import Any


def ModuleFound(app: Any, loc: Any, name: str) -> bool:
    """Whether module ``name`` (leading dots: relative) imported from ``loc``
    is found along the engine's path (the file's directory, the workspace
    folders, the standard library), compiled extensions included."""
    factory = app.fAnaMgr.fAnalysisFactory
    return factory.FindModuleLoc(name, loc.GetParentDir(), include_extensions=True) is not None
