"""The engine as a language server over stdio: ``./run serve``.

    ./run serve [--project DIR] [--db FILE] [--workers N | --helper]
                [--worker-delay SECONDS] [--log FILE]

The project is the client's workspace folder, or DIR when the client gives
none; the database is the one ``./run scan`` uses for it.
"""
import argparse
import contextlib
import logging
import os
import signal
import sys


def _StopEarly(signum: int, _frame: object) -> None:
    """Until the server's own handling is installed (the imports, opening the
    database), a signal ends the process with one line and 128 + the signal."""
    os.write(2, f'serve: stopped by signal {signum}\n'.encode())
    os._exit(128 + signum)


class COneLineFormatter(logging.Formatter):
    def format(self, record: logging.LogRecord) -> str:
        record.exc_info = record.exc_text = None
        record.stack_info = None
        return super().format(record).splitlines()[0]


kTerminalNotice = ('serve: this is the language server; it speaks LSP on standard input and '
                   'output, for an editor to start.\n'
                   'serve: attach an editor by making "./run serve" its Python language server '
                   'command (see docs/language-server.md); Ctrl-D ends.\n')


def CheckInput() -> int | None:
    """None when standard input can be served; else the exit status, after one
    line saying why.  A terminal is told what this is first."""
    from pysource_lsp.server.stdio import CInputError, InputKind

    try:
        if sys.stdin is None:  # closed when the process started
            raise CInputError('standard input is closed')
        InputKind(0)
    except CInputError as exc:
        print(f'serve: {exc}', file=sys.stderr)
        return 2
    if os.isatty(0):
        sys.stderr.write(kTerminalNotice)
        sys.stderr.flush()
    return None


def WorkerCount(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f'{text!r}: give a number of worker processes (0: none)')
    return value


def Seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0 <= value <= 3600:
        raise argparse.ArgumentTypeError(f'{text!r}: give a number of seconds from 0 to 3600')
    return value


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog='./run serve',
                                     description='Language server over stdio.')
    parser.add_argument('--project', help='project directory when the client names none')
    parser.add_argument('--db', help='database (default: the one ./run scan uses)')
    parser.add_argument('--workers', type=WorkerCount, metavar='N',
                        help='scan whole files in N worker processes as well, started once '
                        'enough files need a scan (default: one per core; 0: none)')
    parser.add_argument('--helper', action='store_true', help='the same as --workers 1')
    parser.add_argument('--worker-delay', type=Seconds, metavar='SECONDS', default=None,
                        help='start the worker processes no sooner than this into the session, '
                        'leaving the first answers the machine (default: 1)')
    parser.add_argument('--log', help='write the server log to FILE (with a line per scan done)')
    args = parser.parse_args(argv)
    if args.helper and args.workers not in (None, 1):
        parser.error('--helper is --workers 1: give one of them')
    status = CheckInput()
    if status is not None:
        return status
    import hostapp

    from pysource import helperproc
    workers = 1 if args.helper else \
        helperproc.CoreCount() if args.workers is None else args.workers

    from pysource_lsp import codecache
    code = codecache.Install()
    from pysource_lsp.server import protocol
    if not code.fLoaded:  # a first start: kept at once, whatever ends this process
        code.Save()

    try:
        if args.project:
            args.project = str(hostapp.CheckDirectory(args.project))
        if args.db:
            hostapp.CheckDatabasePath(args.db)
    except hostapp.CUsageError as exc:
        print(f'serve: {exc}', file=sys.stderr)
        return 2
    if args.log:
        try:
            logging.basicConfig(filename=args.log, level=logging.INFO)
        except OSError as exc:
            print(f'serve: cannot write the log to {args.log}: {exc.strerror or exc}',
                  file=sys.stderr)
            return 2
        # The protocol library's warnings and errors, not every message it writes.
        logging.getLogger('pygls').setLevel(logging.WARNING)
    else:  # one line per problem on standard error, no tracebacks
        handler = logging.StreamHandler()
        handler.setFormatter(COneLineFormatter('serve: %(message)s'))
        logging.basicConfig(handlers=[handler], level=logging.WARNING)
    status = protocol.Serve(args.project, args.db, workers, args.worker_delay)
    code.Save()  # with the converters' code made during the session
    return status


def Run(argv: list[str]) -> int:
    """The server's process from its start (here or in a factory's child) to
    its end; the exit status, everything written."""
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, _StopEarly)
    status = main(argv)
    logging.shutdown()
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(ValueError, OSError):  # closed with the connection
            stream.flush()
    return status


if __name__ == '__main__':
    # Everything is written and closed by now: end without tearing the heap down
    # object by object (0.6 s on the standard library's index).
    os._exit(Run(sys.argv[1:]))
