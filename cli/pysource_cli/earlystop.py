"""A tool's start-up, before its own handling of SIGINT and SIGTERM is installed
(the imports, opening the database): a signal then ends the process with one line
and 128 + the signal, not a traceback from whatever was being imported.  Nothing
has been scanned or written by then; the tool's own handling replaces this.

Installed as the first thing a tool does, so it imports nothing that is not built
into the interpreter (``signal`` would load ``enum`` first: milliseconds in which a
signal still raises ``KeyboardInterrupt``)."""
import _signal
import gc
import os
import sys


def Install(tool: str) -> None:
    def stopped(signum: int, _frame: object) -> None:
        os.write(2, f'{tool}: stopped by signal {signum}\n'.encode())
        os._exit(128 + signum)

    for signum in (_signal.SIGINT, _signal.SIGTERM):
        _signal.signal(signum, stopped)


def HoldCollector() -> None:
    """No cyclic collection while the tool starts: its imports and the index it
    reads live for the whole run, and the young collections that walked them
    took 7 ms of a scan that finds every file up to date.  Opening the project,
    which every tool does, resumes it (``hostapp.TuneCollector``)."""
    gc.disable()


def InstallForMain() -> None:
    """``Install`` for the tool named on the command line (``-m pysource_cli.TOOL``),
    and ``HoldCollector``."""
    argv = getattr(sys, 'orig_argv', [])
    module = argv[argv.index('-m') + 1] if '-m' in argv[:-1] else 'pysource_cli'
    Install(module.rpartition('.')[2])
    HoldCollector()
