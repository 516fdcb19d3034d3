"""Stub of the compiled module pwd for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class struct_passwd(tuple):
    """pwd.struct_passwd: Results from getpw*() routines."""
    n_fields: int = 7
    n_sequence_fields: int = 7
    n_unnamed_fields: int = 0
    @property
    def pw_dir(self): """home directory"""
    @property
    def pw_gecos(self): """real name"""
    @property
    def pw_gid(self): """group id"""
    @property
    def pw_name(self): """user name"""
    @property
    def pw_passwd(self): """password"""
    @property
    def pw_shell(self): """shell program"""
    @property
    def pw_uid(self): """user id"""
def getpwall(): """Return a list of all available password database entries, in arbitrary order."""
def getpwnam(name, /): """Return the password database entry for the given user name."""
def getpwuid(uidobj, /): """Return the password database entry for the given numeric user ID."""
