"""A project of the tests' own files, scanned whole by the real host."""
import contextlib

import hostapp
from ostrelbase import location


def Opened(tmp_path, files=(), path=(), queue=True, run=True):
    """The project tmp_path/'p' with ``files`` (name -> text) written into it,
    opened on tmp_path/'db.sqlite' with ``path`` after it on the import path,
    a coordinator made; its files queued (``queue``) and scanned whole (``run``)."""
    root = tmp_path / 'p'
    root.mkdir(exist_ok=True)
    for name, text in dict(files).items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    app = hostapp.OpenProject(str(root), str(tmp_path / 'db.sqlite'), [str(root), *path])
    hostapp.CreateScanCoordinator(app)
    if queue:
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
        if run:
            app.RunUntilIdle()
    return app


@contextlib.contextmanager
def Scanned(tmp_path, files, **how):
    """``Opened``, shut down at the end."""
    app = Opened(tmp_path, files, **how)
    try:
        yield app
    finally:
        app.Shutdown()


def Loc(app, rel):
    """The location of ``rel`` in the project of ``app``."""
    return location.CLocalFileLocation(f'{app.fProjectDir.fPath}/{rel}')
