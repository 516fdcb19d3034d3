"""A tool's start-up, before its own handling of SIGINT and SIGTERM is installed
(the imports, opening the database): a signal then ends the process with one line
and 128 + the signal, not a traceback from whatever was being imported.  Nothing
has been scanned or written by then; the tool's own handling replaces this."""
import os
import signal


def Install(tool: str) -> None:
    def stopped(signum: int, _frame: object) -> None:
        os.write(2, f'{tool}: stopped by signal {signum}\n'.encode())
        os._exit(128 + signum)

    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, stopped)
