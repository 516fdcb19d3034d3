"""Stub of the compiled module _queue for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Empty(Exception):
    """Exception raised by Queue.get(block=0)/get_nowait()."""


class SimpleQueue:
    """Simple, unbounded, reentrant FIFO queue."""
    def empty(self, /): """Return True if the queue is empty, False otherwise (not reliable!)."""
    def get(self, /, block=True, timeout=None): """Remove and return an item from the queue."""
    def get_nowait(self, /): """Remove and return an item from the queue without blocking."""
    def put(self, /, item, block=True, timeout=None): """Put the item on the queue."""
    def put_nowait(self, /, item): """Put an item into the queue without blocking."""
    def qsize(self, /): """Return the approximate size of the queue (not reliable!)."""
