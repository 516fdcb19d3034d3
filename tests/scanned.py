"""A project of the tests' own files, scanned whole by the real host."""
import contextlib

import hostapp


@contextlib.contextmanager
def Scanned(tmp_path, files):
    """A project of ``files`` (name -> text), scanned whole."""
    (tmp_path / 'p').mkdir()
    for name, text in files.items():
        (tmp_path / 'p' / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / 'p' / name).write_text(text)
    app = hostapp.OpenProject(str(tmp_path / 'p'), str(tmp_path / 'db.sqlite'),
                              [str(tmp_path / 'p')])
    try:
        hostapp.CreateScanCoordinator(app)
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
        app.RunUntilIdle()
        yield app
    finally:
        app.Shutdown()
