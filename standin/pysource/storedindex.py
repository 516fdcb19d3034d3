"""The index of stored files in little memory, as a worker process holds it.

Design note
-----------
A worker's secondary scans look up a few hundred stored files each, by URL,
among every file of the project.  The index the main process holds
(``infopersist``: a URL, a tuple and three table entries a file, about 500
bytes) made each worker grow by that much per file of the project.  Here a
file takes 8 bytes: the low 32 bits of its URL's hash above its id, in one
sorted array.  A file asked about is found by bisection and its row read from
the database (by id; its URL compared, since two URLs may share those bits);
the last ``kKeptRows`` answers are kept.  A row is read as it is when asked
(the full index holds it as it was when the index was read): the worker reads
the index again whenever the main process has changed files since, and a
file's data, read by id, is the current one either way.

``CCompactIndex`` answers as the full index's table (URL -> record) does,
``CIds`` as its table of ids, ``CUnread`` as its set of URLs not read; they are
read-only (a worker never writes the database), but for the set of URLs
read.
"""
from __future__ import annotations

import bisect
from array import array
from collections.abc import Callable, Iterator, Mapping, MutableSet
from typing import Any

from pysource import infodb, utils

kIdBits = 32
kIdMask = (1 << kIdBits) - 1
kKeptRows = 8192  # answers kept by URL, and URLs by id


class CIndexTooLarge(Exception):
    """An id does not fit beside the hash (the full index is then read)."""


def _Key(blob: bytes) -> int:
    """The bits of a stored URL's hash kept beside its id."""
    return hash(blob) & kIdMask


class CCompactIndex(Mapping):
    """URL -> record (``make_record(id, scans, number of scopes)``) of every
    file the database holds."""

    def __init__(self, db: infodb.CInfoDatabase,
                 make_record: Callable[[int, dict[str, float], int], tuple]) -> None:
        self._fDb = db
        self._fMakeRecord = make_record
        keys = array('Q')
        for fid, blob in db.IdRows():
            if not 0 <= fid <= kIdMask:
                raise CIndexTooLarge(fid)
            keys.append(_Key(bytes(blob)) << kIdBits | fid)
        self._fKeys = array('Q', sorted(keys))
        self._fAsked: dict[str, tuple | None] = {}   # url -> record, None: not stored
        self._fUrls: dict[int, str | None] = {}     # id -> url, of the rows read

    def _Find(self, url: Any) -> tuple | None:
        if not isinstance(url, str):
            return None
        try:
            return self._fAsked[url]
        except KeyError:
            pass
        keys, key = self._fKeys, _Key(infodb.UrlToBlob(url))
        found = None
        at = bisect.bisect_left(keys, key << kIdBits)
        while at < len(keys) and keys[at] >> kIdBits == key:
            fid = keys[at] & kIdMask
            row = self._fDb.ReadIndexRow(fid)
            if row is not None:
                utils.Bounded(self._fUrls, kKeptRows)[fid] = row[0]
                if row[0] == url:
                    found = self._fMakeRecord(fid, row[1], row[2])
                    break
            at += 1
        utils.Bounded(self._fAsked, kKeptRows)[url] = found
        return found

    def __getitem__(self, url: Any) -> tuple:
        found = self._Find(url)
        if found is None:
            raise KeyError(url)
        return found

    def __contains__(self, url: object) -> bool:
        return self._Find(url) is not None

    def __iter__(self) -> Iterator[str]:
        for key in self._fKeys:
            url = self.UrlOf(key & kIdMask)
            if url is not None:
                yield url

    def __len__(self) -> int:
        return len(self._fKeys)

    def UrlOf(self, fid: int) -> str | None:
        """The URL of the file of id ``fid`` (None when no file has it)."""
        try:
            return self._fUrls[fid]
        except KeyError:
            pass
        row = self._fDb.ReadIndexRow(fid)
        url = row[0] if row is not None else None
        utils.Bounded(self._fUrls, kKeptRows)[fid] = url
        return url


class CIds(Mapping):
    """URL -> id, of the files of a ``CCompactIndex``."""

    def __init__(self, index: CCompactIndex) -> None:
        self._fIndex = index

    def __getitem__(self, url: Any) -> int:
        return self._fIndex[url][0]

    def __contains__(self, url: object) -> bool:
        return url in self._fIndex

    def __iter__(self) -> Iterator[str]:
        return iter(self._fIndex)

    def __len__(self) -> int:
        return len(self._fIndex)


class CUrlsById(Mapping):
    """id -> URL, of the files of a ``CCompactIndex``."""

    def __init__(self, index: CCompactIndex) -> None:
        self._fIndex = index

    def __getitem__(self, fid: Any) -> str:
        url = self._fIndex.UrlOf(fid) if isinstance(fid, int) else None
        if url is None:
            raise KeyError(fid)
        return url

    def __iter__(self) -> Iterator[int]:
        return (key & kIdMask for key in self._fIndex._fKeys)

    def __len__(self) -> int:
        return len(self._fIndex)


class CUnread(MutableSet):
    """The URLs of a ``CCompactIndex`` whose contents are not in memory: all
    but those taken out (``discard``) and not put back (``add``)."""

    def __init__(self, index: CCompactIndex) -> None:
        self._fIndex = index
        self._fRead: set[str] = set()

    def __contains__(self, url: object) -> bool:
        return url not in self._fRead and url in self._fIndex

    def __iter__(self) -> Iterator[str]:
        return (url for url in self._fIndex if url not in self._fRead)

    def __len__(self) -> int:
        return len(self._fIndex) - len(self._fRead)

    def __bool__(self) -> bool:
        # (asked before a lookup, which answers exactly: True while any is stored)
        return len(self._fIndex) > 0

    def add(self, url: str) -> None:
        self._fRead.discard(url)

    def discard(self, url: Any) -> None:
        if url in self._fIndex:
            self._fRead.add(url)
