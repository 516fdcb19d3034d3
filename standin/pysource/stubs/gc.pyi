"""Stub of the compiled module gc for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

DEBUG_COLLECTABLE: int = 2
DEBUG_LEAK: int = 38
DEBUG_SAVEALL: int = 32
DEBUG_STATS: int = 1
DEBUG_UNCOLLECTABLE: int = 4
callbacks: list
def collect(generation=2): """Run the garbage collector."""
def disable(): """Disable automatic garbage collection."""
def enable(): """Enable automatic garbage collection."""
def freeze(): """Freeze all current tracked objects and ignore them for future collections."""
garbage: list
def get_count(): """Return a three-tuple of the current collection counts."""
def get_debug(): """Get the garbage collection debugging flags."""
def get_freeze_count(): """Return the number of objects in the permanent generation."""
def get_objects(generation=None): """Return a list of objects tracked by the collector (excluding the list returned)."""
def get_referents(*args, **kwargs):
    """get_referents(*objs) -> list
Return the list of objects that are directly referred to by objs."""
def get_referrers(*args, **kwargs):
    """get_referrers(*objs) -> list
Return the list of objects that directly refer to any of objs."""
def get_stats(): """Return a list of dictionaries containing per-generation statistics."""
def get_threshold(): """Return the current collection thresholds."""
def is_finalized(obj, /): """Returns true if the object has been already finalized by the GC."""
def is_tracked(obj, /): """Returns true if the object is tracked by the garbage collector."""
def isenabled(): """Returns true if automatic garbage collection is enabled."""
def set_debug(flags, /): """Set the garbage collection debugging flags."""
def set_threshold(*args, **kwargs): """set_threshold(threshold0, [threshold1, threshold2]) -> None"""
def unfreeze(): """Unfreeze all objects in the permanent generation."""
