"""Stub of the compiled module grp for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class struct_group(tuple):
    """grp.struct_group: Results from getgr*() routines."""
    @property
    def gr_gid(self): """group id"""
    @property
    def gr_mem(self): """group members"""
    @property
    def gr_name(self): """group name"""
    @property
    def gr_passwd(self): """password"""
    n_fields: int = 4
    n_sequence_fields: int = 4
    n_unnamed_fields: int = 0
def getgrall(): """Return a list of all available group entries, in arbitrary order."""
def getgrgid(id): """Return the group database entry for the given numeric group ID."""
def getgrnam(name): """Return the group database entry for the given group name."""
