"""What the tests and the benchmark both need to drive a language server.

- ``ServeCommand`` / ``ServeEnv``: our server started as a script of the
  project's Python, the stand-in host and the built modules importable;
  ``InitializeParams``: the ``initialize`` every client here sends (an editor's
  capabilities, one workspace folder).
- ``CSession``: any language server over stdio, driven by a pygls client whose
  answers stay raw JSON (``CLenientProtocol``): the benchmark's client, for our
  server and its peers alike.  The server runs in a session of its own, killed
  whole at the end (``KillSession``).
"""
from __future__ import annotations

import asyncio
import json
import os
import shutil
import signal
import sys
import time
from pathlib import Path
from typing import Any

from lsprotocol import types as lsp
from pygls.io_ import run_async
from pygls.lsp.client import LanguageClient
from pygls.protocol import LanguageServerProtocol
from pygls.protocol.json_rpc import JsonRPCNotification, JsonRPCResponseMessage
from pytest_lsp import client_capabilities

from pysource_devkit import projectenv

ROOT = Path(__file__).resolve().parents[2]
kRawNotifications = {'textDocument/publishDiagnostics', 'window/logMessage',
                     'telemetry/event', 'window/showMessage'}


def ServeEnv() -> dict[str, str]:
    """The environment our server runs in: the import path ``./run`` gives it."""
    return dict(projectenv.ENV)


def ServeCommand(*args: str) -> list[str]:
    """Our server over stdio (``./run serve`` without building first)."""
    return [sys.executable, '-m', 'pysource_lsp', *args]


def InitializeParams(root: Path, **more: Any) -> lsp.InitializeParams:
    """``initialize`` as an editor sends it, ``root`` its one workspace folder."""
    more.setdefault('capabilities', client_capabilities('visual-studio-code'))
    return lsp.InitializeParams(
        workspace_folders=[lsp.WorkspaceFolder(uri=root.as_uri(), name=root.name)], **more)


# -- the server's process session --------------------------------------------------

def SessionPids(sid: int) -> set[int]:
    """The processes of session ``sid`` (from /proc)."""
    pids = set()
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open(f'/proc/{d}/stat') as f:
                stat = f.read()
            if int(stat.rsplit(')', 1)[1].split()[3]) == sid:
                pids.add(int(d))
        except (OSError, ValueError, IndexError):
            continue
    return pids


kLive: set[int] = set()  # session ids of servers still running


def KillSession(sid: int) -> None:
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(sid, sig)
        except ProcessLookupError:
            break
        time.sleep(0.5)
    kLive.discard(sid)


# -- the client -----------------------------------------------------------------------

def Plain(v: Any) -> Any:
    """pygls's JSON objects (named tuples) as dicts and lists."""
    if hasattr(v, '_asdict'):
        return {k: Plain(x) for k, x in v._asdict().items()}
    if isinstance(v, (list, tuple)):
        return [Plain(x) for x in v]
    if isinstance(v, dict):
        return {k: Plain(x) for k, x in v.items()}
    return v


class CTimedWriter:
    """The server's standard input, with the time of the last write: a request's
    clock starts when its bytes are handed to the pipe, not while the client
    builds them."""

    def __init__(self, stream: Any) -> None:
        self.fStream = stream
        self.fLast = 0.0

    def write(self, data: bytes) -> Any:
        self.fLast = time.perf_counter()
        return self.fStream.write(data)

    def close(self) -> Any:
        return self.fStream.close()


class CTimedReader:
    """The server's standard output, with the time the last message body was
    read whole: a response's clock stops when its bytes are in, not after the
    client has decoded and typed them."""

    def __init__(self, stream: Any) -> None:
        self.fStream = stream
        self.fLast = 0.0

    async def readline(self) -> bytes:
        return await self.fStream.readline()

    async def readexactly(self, n: int) -> bytes:
        data = await self.fStream.readexactly(n)
        self.fLast = time.perf_counter()
        return data


class CLenientProtocol(LanguageServerProtocol):
    """Responses stay raw JSON; one lsprotocol rejects is counted as malformed.

    A request is timed from its bytes written (``CTimedWriter``) to its
    response's bytes read (``CTimedReader``): the server's time and the pipes',
    not this client's own encoding and decoding, which cost a Python client
    about a millisecond a request and would hide the differences between
    servers that answer within one."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.fArrived: dict[Any, float] = {}
        self.fWritten: dict[Any, float] = {}
        self.fReader: CTimedReader | None = None
        self.fMalformed: set[Any] = set()
        self.fTrace = None  # a text file: one JSON line per message, both directions
        self.fOrigin = time.perf_counter()

    def Trace(self, direction: str, data: Any) -> None:
        if self.fTrace is None:
            return
        body = json.loads(json.dumps(data, default=self._serialize_message))
        if isinstance(body, dict) and isinstance(body.get('params'), dict):
            doc = body['params'].get('textDocument')
            if isinstance(doc, dict) and isinstance(doc.get('text'), str):
                doc['text'] = f'<{len(doc["text"])} characters>'
        line = json.dumps({'t': round(time.perf_counter() - self.fOrigin, 4), 'dir': direction,
                           'msg': body})
        self.fTrace.write(line[:4000] + '\n')

    def _send_data(self, data: Any):
        self.Trace('>', data)
        super()._send_data(data)
        if getattr(data, 'method', None) is not None and getattr(data, 'id', None) is not None:
            writer = self.writer
            self.fWritten[data.id] = (writer.fLast if isinstance(writer, CTimedWriter)
                                      else time.perf_counter())

    def structure_message(self, data: dict[str, Any]):
        if 'jsonrpc' in data and 'id' in data and 'method' not in data:
            self.fArrived[data['id']] = (self.fReader.fLast if self.fReader is not None
                                         else time.perf_counter())
        self.Trace('<', data)
        if 'jsonrpc' in data and 'id' in data and 'method' not in data and 'error' not in data:
            typed = self._result_types.pop(data['id'], None)
            if typed is not None:
                try:
                    self._converter.structure(data, typed)
                except Exception:  # noqa: BLE001 - any rejection is a malformed answer
                    self.fMalformed.add(data['id'])
            return self._converter.structure(data, JsonRPCResponseMessage)
        if 'jsonrpc' in data and 'id' not in data and data.get('method') in kRawNotifications:
            return self._converter.structure(data, JsonRPCNotification)
        try:
            return super().structure_message(data)
        except Exception:  # noqa: BLE001 - a request from the server we cannot type
            data = dict(data)
            data.pop('params', None)
            return super().structure_message(data)


class CSession:
    """One server process, its client and what it reported."""

    def __init__(self, name: str, cmd: list[str], env: dict, settings: dict, log: Path,
                 trace: Path | None = None, cancel_dir: Path | None = None):
        self.fName, self.fCmd, self.fEnv, self.fSettings, self.fLog = name, cmd, env, settings, log
        self.fClient = LanguageClient('bench', 'v1', protocol_cls=CLenientProtocol)
        if trace is not None:
            self.fClient.protocol.fTrace = open(trace, 'a', buffering=1)  # noqa: SIM115
        self.fActive: set[Any] = set()
        self.fBegun = 0
        self.fCreated = 0
        self.fLastProgress = 0.0
        self.fProc: asyncio.subprocess.Process | None = None
        self.fTask: asyncio.Task | None = None
        self.fExited: asyncio.Task | None = None
        # a server that reads cancellations from files (it cannot read $/cancelRequest
        # while a long request runs): one file per cancelled request id in this folder
        self.fCancelDir = cancel_dir
        if cancel_dir is not None:
            cancel_dir.mkdir(parents=True, exist_ok=True)
        c = self.fClient

        @c.feature('window/workDoneProgress/create')
        def _create(params):
            # a token created is work announced: analysis is not complete until it ends
            self.fActive.add(params.token)
            self.fCreated += 1
            self.fLastProgress = time.perf_counter()

        @c.feature('client/registerCapability')
        def _register(_params):
            return None

        @c.feature('window/showMessageRequest')
        def _show(_params):
            return None

        # the refreshes the capabilities announce: taken as an editor does
        # (what is shown asked for again later, if at all)
        for method in ('workspace/semanticTokens/refresh', 'workspace/inlayHint/refresh',
                       'workspace/diagnostic/refresh', 'workspace/codeLens/refresh',
                       'workspace/inlineValue/refresh'):
            c.feature(method)(lambda _params: None)

        @c.feature('workspace/configuration')
        def _config(params):
            items = getattr(params, 'items', None) or []
            return [self.Section(getattr(i, 'section', None)) for i in items]

        @c.feature('$/progress')
        def _progress(params):
            value = Plain(params.value)
            kind = value.get('kind') if isinstance(value, dict) else getattr(value, 'kind', None)
            self.fLastProgress = time.perf_counter()
            if kind == 'begin':
                self.fActive.add(params.token)
                self.fBegun += 1
            elif kind == 'end':
                self.fActive.discard(params.token)

        for method in kRawNotifications:
            c.feature(method)(lambda _ls, _params: None)

    def Section(self, section: str | None) -> Any:
        node: Any = self.fSettings
        for part in (section.split('.') if section else []):
            node = node.get(part) if isinstance(node, dict) else None
        return node

    async def Start(self) -> None:
        with open(self.fLog, 'ab') as err:  # noqa: ASYNC230 - once per server start
            self.fProc = await asyncio.create_subprocess_exec(
                *self.fCmd, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                stderr=err, env=self.fEnv, start_new_session=True, limit=1 << 24)
        kLive.add(self.fProc.pid)
        self.fExited = asyncio.create_task(self.fProc.wait())
        self.OnStart(self.fProc.pid)
        proto = self.fClient.protocol
        proto.set_writer(CTimedWriter(self.fProc.stdin))
        proto.fReader = CTimedReader(self.fProc.stdout)
        self.fTask = asyncio.create_task(run_async(
            stop_event=self.fClient._stop_event, reader=proto.fReader, protocol=proto))

    async def Request(self, method: str, params: Any, timeout: float) -> tuple[str, Any, float]:
        """(status, raw result, seconds); status ok / malformed / error / timeout / exited.

        A request not answered within the bound is cancelled with ``$/cancelRequest``, as an
        editor cancels a hover or completion the user no longer waits for."""
        proto = self.fClient.protocol
        sent = time.perf_counter()
        fut = proto.send_request(method, params)
        msg_id = next(k for k, v in proto._request_futures.items() if v is fut)
        sent = proto.fWritten.pop(msg_id, sent)
        answer = asyncio.wrap_future(fut)
        await asyncio.wait({answer, self.fExited}, timeout=timeout,
                           return_when=asyncio.FIRST_COMPLETED)
        if not answer.done():
            answer.cancel()
            proto._request_futures.pop(msg_id, None)
            if self.fExited.done():
                return 'exited', None, time.perf_counter() - sent
            self.Notify('$/cancelRequest', lsp.CancelParams(id=msg_id))
            if self.fCancelDir is not None:
                (self.fCancelDir / f'cancellation-{msg_id}.tmp').write_text('')
            return 'timeout', None, timeout
        try:
            result = answer.result()
        except Exception as exc:  # noqa: BLE001 - an error response
            took = proto.fArrived.pop(msg_id, time.perf_counter()) - sent
            return 'error', str(exc) or type(exc).__name__, took
        took = proto.fArrived.pop(msg_id, time.perf_counter()) - sent
        result = Plain(result)
        status = 'malformed' if msg_id in proto.fMalformed else 'ok'
        return status, result, took

    def Notify(self, method: str, params: Any) -> None:
        self.fClient.protocol.notify(method, params)

    async def Stop(self) -> tuple[str, float | None]:
        """``shutdown``, then ``exit`` and stdin closed, as an editor ends a server; bounded.

        (how it ended, seconds from ``exit`` to the end of the process): whether shutdown was
        answered, and whether the process ended within 5 s of ``exit`` (else it is killed)."""
        after_exit = None
        if self.fProc.returncode is not None:
            how = f'had exited ({self.fProc.returncode})'
        else:
            status, _, _ = await self.Request('shutdown', None, 10.0)
            how = 'shutdown answered' if status in ('ok', 'malformed') else f'shutdown {status}'
            self.Notify('exit', None)
            exited = time.perf_counter()
            try:
                await self.fProc.stdin.drain()
                self.fProc.stdin.close()
            except (ConnectionError, OSError):
                pass
            try:
                await asyncio.wait_for(asyncio.shield(self.fExited), 5)
                after_exit = time.perf_counter() - exited
            except TimeoutError:
                how += '; still running 5 s after exit: killed'
            left = SessionPids(self.fProc.pid) - {self.fProc.pid}
            if left and self.fProc.returncode is not None:
                how += f'; {len(left)} child process(es) left: killed'
        self.fClient._stop_event.set()
        if self.fTask:
            self.fTask.cancel()
        self.OnStop()
        KillSession(self.fProc.pid)
        if self.fCancelDir is not None:
            shutil.rmtree(self.fCancelDir, ignore_errors=True)
        return how, after_exit

    def OnStart(self, pid: int) -> None:
        """The server's process has started (its session id is ``pid``)."""

    def OnStop(self) -> None:
        """The session is about to be killed."""
