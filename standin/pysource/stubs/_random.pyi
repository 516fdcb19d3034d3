"""Stub of the compiled module _random for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Random:
    """Random() -> create a random number generator with its own internal state."""
    def __init__(self, /, *args, **kwargs): ...
    def getrandbits(self, k, /): """getrandbits(k) -> x.  Generates an int with k random bits."""
    def getstate(self, /): """getstate() -> tuple containing the current state."""
    def random(self, /): """random() -> x in the interval [0, 1)."""
    def seed(self, n=None, /): """seed([n]) -> None."""
    def setstate(self, state, /): """setstate(state) -> None.  Restores generator state."""
