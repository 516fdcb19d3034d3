"""Standard input as an asyncio stream whose unread bytes can be seen, and
pygls's message loop over it.

Standard input may be a pipe, a socket or a terminal (read as the loop's
stream) or a file, ``/dev/null`` or another device the loop cannot watch (read
to its end by a thread, then the input has ended); ``InputKind`` says which,
or why it cannot be read at all.
"""
from __future__ import annotations

import asyncio
import logging
import os
import select
import signal
import stat
import sys
import threading
from typing import Any

kStream, kFile = 'stream', 'file'


class CInputError(Exception):
    """Standard input cannot be read as the server's input (one line)."""


def InputKind(fd: int = 0) -> str:
    """``kStream`` for what the event loop can watch (a pipe, a socket, a
    terminal), ``kFile`` for what is read to its end (a file, a device such as
    ``/dev/null``); ``CInputError`` when ``fd`` is not readable input."""
    try:
        mode = os.fstat(fd).st_mode
    except OSError:
        raise CInputError('standard input is closed') from None
    if stat.S_ISDIR(mode):
        raise CInputError('standard input is a directory, not a stream of messages')
    if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or os.isatty(fd):
        return kStream
    return kFile


class CInput(asyncio.Protocol):
    """A message that has arrived is parsed at once (pygls's own reader asks a
    thread for each line), and ``Pending`` tells whether input is waiting."""

    def __init__(self) -> None:
        self.fBuffer = bytearray()
        self.fEnded = False
        self._fWaiter: asyncio.Future | None = None
        self._fFd: int | None = None

    def connection_made(self, transport: Any) -> None:
        self._fFd = transport.get_extra_info('pipe').fileno()

    def ReadInThread(self, fd: int) -> None:
        """Read ``fd`` to its end in a thread of its own (input the loop cannot
        watch); what is read arrives through the running loop."""
        loop = asyncio.get_running_loop()

        def read() -> None:
            try:
                while data := os.read(fd, 1 << 16):
                    loop.call_soon_threadsafe(self.data_received, data)
            except OSError as exc:
                logging.getLogger('pysource.serve').warning('standard input: %s', exc)
            finally:
                try:
                    loop.call_soon_threadsafe(self.eof_received)
                except RuntimeError:
                    pass  # the loop has ended already
        threading.Thread(target=read, name='stdin', daemon=True).start()

    def data_received(self, data: bytes) -> None:
        self.fBuffer += data
        self._Wake()

    def eof_received(self) -> bool:
        self.fEnded = True
        self._Wake()
        return False

    def connection_lost(self, _exc: Exception | None) -> None:
        self.fEnded = True
        self._Wake()

    def _Wake(self) -> None:
        if self._fWaiter is not None and not self._fWaiter.done():
            self._fWaiter.set_result(None)

    async def _Wait(self) -> None:
        self._fWaiter = asyncio.get_running_loop().create_future()
        await self._fWaiter

    def Pending(self) -> bool:
        if self.fBuffer:
            return True
        if self._fFd is None or self.fEnded:
            return False
        try:
            return bool(select.select([self._fFd], [], [], 0)[0])
        except (OSError, ValueError):
            return False

    async def readline(self) -> bytes:
        while True:
            i = self.fBuffer.find(b'\n')
            if i >= 0:
                line = bytes(self.fBuffer[:i + 1])
                del self.fBuffer[:i + 1]
                return line
            if self.fEnded:
                return b''
            await self._Wait()

    async def readexactly(self, n: int) -> bytes:
        while len(self.fBuffer) < n:
            if self.fEnded:
                return b''
            await self._Wait()
        data = bytes(self.fBuffer[:n])
        del self.fBuffer[:n]
        return data


async def ServeStdio(server: Any, reader: CInput) -> None:
    """pygls's message loop over ``reader`` until the input ends or the task is
    cancelled; SIGINT and SIGTERM cancel it with 128 + the signal as
    ``server.fExitCode``."""
    from pygls.io_ import StdoutWriter, run_async

    loop = asyncio.get_running_loop()
    main = server.fMain = asyncio.current_task()

    def on_signal(signum: int) -> None:
        server.fExitCode = 128 + signum
        main.cancel()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, on_signal, signum)
    if InputKind(0) == kStream:
        await loop.connect_read_pipe(lambda: reader, sys.stdin.buffer)
    else:
        reader.ReadInThread(0)
    server.protocol.set_writer(StdoutWriter(sys.stdout.buffer))
    await run_async(stop_event=threading.Event(), reader=reader,
                    protocol=server.protocol, logger=logging.getLogger('pygls'),
                    error_handler=server.report_server_error)
