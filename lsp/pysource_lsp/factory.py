"""A warm factory of servers: ``./run serve`` starts in milliseconds.

    python -O -m pysource_lsp.factory SOCKET

Importing the server (the protocol's types above all) takes most of a second;
the factory does it once, then waits on the Unix socket SOCKET.  A front
(``./run serve``) connects and sends what it would have run with: its argv,
directory and environment as one JSON line, and its standard input, output and
error (SCM_RIGHTS).  The factory forks a child that takes them as its own and
serves (``pysource_lsp.__main__.Run``); the child writes ``pid N`` on the
connection at once and ``status S`` when it ends, and the front exits with S
(forwarding the signals it gets meanwhile).

The factory holds ``SOCKET.lock`` while it lives (a second factory ends at
once), writes its pid to ``SOCKET.pid``, and ends after ``--idle`` seconds
without a connection, or at a connection when a module it loaded from the
project has changed on disk since (it answers ``stale``: the front then starts
in-process, and a new factory).
"""
from __future__ import annotations

import argparse
import contextlib
import fcntl
import gc
import importlib
import json
import os
import signal
import socket
import sys
import typing

kMaxFds = 3
# What a server imports only once it opens a project (besides the modules the
# server's own import brings).
# An editor's capabilities, as far as they name types of their own.
kEditorCapabilities = {
    'workspace': {'applyEdit': True, 'workspaceEdit': {'documentChanges': True},
                  'didChangeWatchedFiles': {'dynamicRegistration': True},
                  'symbol': {'symbolKind': {'valueSet': [1, 2]}},
                  'workspaceFolders': True, 'configuration': True},
    'textDocument': {'synchronization': {'didSave': True},
                     'completion': {'completionItem': {'snippetSupport': True,
                                                       'documentationFormat': ['markdown']}},
                     'hover': {'contentFormat': ['markdown', 'plaintext']},
                     'definition': {'linkSupport': True},
                     'documentSymbol': {'hierarchicalDocumentSymbolSupport': True,
                                        'symbolKind': {'valueSet': [1, 2]}},
                     'publishDiagnostics': {'relatedInformation': True}},
    'window': {'workDoneProgress': True, 'showMessage': {}},
    'general': {'positionEncodings': ['utf-16']},
}
kOpenImports = ('pysource.scancoordinator', 'pysource.prefs', 'pysource._fastaccess',
                'pysource.usageordereddict', 'ostrelbase.remoteclient', 'ostrelutils.callutils',
                'ostrelbase.containers',
                'shutil', 'sysconfig', 'tracemalloc', 'lzma', 'bz2')
kDefaultIdleSeconds = 1800.0
# What the server sends of its own accord (besides the answers to its features).
kSentMethods = ('textDocument/publishDiagnostics', 'window/logMessage', '$/progress',
                'window/workDoneProgress/create', 'client/registerCapability')


def _WarmConverters(converter: typing.Any, methods: typing.Iterable[str]) -> int:
    """Make the converters' code now for every protocol type the messages of
    ``methods`` can hold, nested ones too (a client's capabilities name about
    two hundred): a child would make it at each type's first use, 0.1 to 0.3 s
    of its first answers (the hooks of the fields' types too: ``Optional[...]``,
    ``Sequence[...]``, unions).  Returns how many types."""
    import attrs
    from lsprotocol import types as lsp

    seen: set[typing.Any] = set()

    def walk(tp: typing.Any) -> None:
        try:
            if tp in seen:
                return
            seen.add(tp)
        except TypeError:  # (not hashable: no hook of its own)
            return
        for make in (converter.get_structure_hook, converter.get_unstructure_hook):
            with contextlib.suppress(Exception):  # (a type no message of ours holds)
                make(tp)
        for arg in typing.get_args(tp):
            walk(arg)
        if isinstance(tp, type) and attrs.has(tp):
            for hint in typing.get_type_hints(tp).values():
                walk(hint)
    from pygls.protocol import json_rpc

    # pygls's envelopes of every message, the lists answers are, each method's types
    roots = [json_rpc.JsonRPCRequestMessage, json_rpc.JsonRPCResponseMessage,
             json_rpc.JsonRPCNotification, list, tuple]
    roots += [tp for m in methods for tp in lsp.METHOD_TO_TYPES.get(m, ()) if tp is not None]
    # Twice: a sequence type's first hook empties the converter's whole cache of
    # hooks (cattrs registers it directly), so the first walk leaves every such
    # type registered and the second makes the rest for good.
    for _ in range(2):
        seen.clear()
        for tp in roots:
            walk(tp)
    return len(seen)


def _WarmFirstAnswers() -> None:
    """What a child's first answers would make at their first use (20 to 30 ms
    of them): the tokenizer's pattern (a definition's header is read with it),
    the listing's default globs, the interpreter's configuration (the standard
    library's place)."""
    import fnmatch
    import io
    import sysconfig
    import tokenize

    import hostapp

    list(tokenize.generate_tokens(io.StringIO('def f(a): pass\n').readline))
    for pattern in hostapp.kDefaultExcludedDirs:
        fnmatch.fnmatchcase('x', pattern)
    sysconfig.get_paths()


def _Preload() -> None:
    """Everything a server imports, the protocol's converters warmed up on an
    ``initialize``, and what is loaded kept out of the collector's way (a
    child's full collection then neither walks it nor copies its pages)."""
    import hostapp  # noqa: F401

    from pysource_lsp import codecache
    code = codecache.Install()
    from lsprotocol import types as lsp

    # The converters make their code for a type when first used: make it for
    # this server's initialize answer (its capabilities as pygls builds them)
    # and for an editor's initialize.
    from pygls.capabilities import ServerCapabilitiesBuilder

    import pysource_lsp.__main__  # noqa: F401
    from pysource_lsp.server import protocol

    lsp_protocol = protocol.server.protocol
    converter = lsp_protocol._converter
    params = converter.structure(
        {'processId': None, 'rootUri': 'file:///', 'capabilities': kEditorCapabilities,
         'workspaceFolders': [{'uri': 'file:///', 'name': 'x'}]}, lsp.InitializeParams)
    fm = lsp_protocol.fm
    capabilities = ServerCapabilitiesBuilder(
        params.capabilities, set({**fm.features, **fm.builtin_features}.keys()),
        fm.feature_options, list(fm.commands.keys()),
        protocol.server._text_document_sync_kind, protocol.server._notebook_document_sync,
        lsp.PositionEncodingKind.Utf16).build()
    converter.unstructure(lsp.InitializeResult(capabilities=capabilities,
                                               server_info=lsp.ServerInfo(name='x')))
    converter.unstructure(lsp.LogMessageParams(type=lsp.MessageType.Info, message='x'))
    _WarmConverters(converter, [*fm.features, *fm.builtin_features, *kSentMethods])
    for name in kOpenImports:
        with contextlib.suppress(ImportError):
            importlib.import_module(name)
    _WarmFirstAnswers()
    code.Save()
    gc.collect()
    gc.freeze()


def _Watched(root: str) -> dict[str, int]:
    """The files of the modules loaded from under ``root``, with their mtimes."""
    found = {}
    for module in list(sys.modules.values()):
        path = getattr(module, '__file__', None)
        if path and os.path.abspath(path).startswith(root):
            with contextlib.suppress(OSError):
                found[path] = os.stat(path).st_mtime_ns
    return found


def _Changed(watched: dict[str, int]) -> bool:
    for path, mtime in watched.items():
        try:
            if os.stat(path).st_mtime_ns != mtime:
                return True
        except OSError:
            return True
    return False


def _Receive(conn: socket.socket) -> tuple[dict, list[int]]:
    """The front's request (one JSON line) and its descriptors."""
    data = b''
    fds: list[int] = []
    while not data.endswith(b'\n'):
        chunk, more, _flags, _addr = socket.recv_fds(conn, 1 << 16, kMaxFds)
        if not chunk:
            raise OSError('the front closed the connection')
        data += chunk
        fds += more
    return json.loads(data), fds


def _Child(conn: socket.socket, request: dict, fds: list[int]) -> None:
    """In the forked child: become the server the front would have run."""
    status = 1
    try:
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
            if fd > 2:
                os.close(fd)
        os.chdir(request['cwd'])
        os.environ.clear()
        os.environ.update(request['env'])
        sys.argv = ['pysource_lsp', *request['argv']]
        conn.sendall(f'pid {os.getpid()}\n'.encode())
        from pysource_lsp.__main__ import Run

        status = Run(request['argv'])
    except SystemExit as exc:  # --help, a usage error
        if isinstance(exc.code, str):
            print(exc.code, file=sys.stderr)
        status = exc.code if isinstance(exc.code, int) else int(exc.code is not None)
    except BaseException:  # noqa: BLE001  (the front says the server failed)
        status = 1
    finally:
        for stream in (sys.stdout, sys.stderr):
            with contextlib.suppress(ValueError, OSError):
                stream.flush()
        with contextlib.suppress(OSError):
            conn.sendall(f'status {status}\n'.encode())
        os._exit(status)


def Serve(path: str, idle: float) -> int:
    lock = open(path + '.lock', 'a')  # noqa: SIM115  (held for the factory's life)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return 0  # another factory serves this socket
    _Preload()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    watched = _Watched(root + os.sep)
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o600)
    ours = os.stat(path).st_ino
    listener.listen(16)
    listener.settimeout(idle)
    with open(path + '.pid', 'w') as f:
        f.write(f'{os.getpid()}\n')
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # children are reaped by the kernel
    try:
        while True:
            try:
                conn, _ = listener.accept()
            except TimeoutError:
                return 0
            with conn:
                try:
                    conn.settimeout(5.0)
                    request, fds = _Receive(conn)
                except (OSError, ValueError):
                    continue
                if _Changed(watched):
                    with contextlib.suppress(OSError):
                        conn.sendall(b'stale\n')
                    return 0
                conn.settimeout(None)
                if os.fork() == 0:
                    listener.close()
                    lock.close()  # a factory started after this one ends takes it
                    _Child(conn, request, fds)
                for fd in fds:
                    os.close(fd)
    finally:
        with contextlib.suppress(OSError):
            if os.stat(path).st_ino == ours:
                os.unlink(path)
        listener.close()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog='python -m pysource_lsp.factory')
    parser.add_argument('socket')
    parser.add_argument('--idle', type=float, default=kDefaultIdleSeconds,
                        help='end after this many seconds without a connection')
    args = parser.parse_args(argv)
    return Serve(args.socket, args.idle)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

