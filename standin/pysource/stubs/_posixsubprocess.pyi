"""Stub of the compiled module _posixsubprocess for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

def fork_exec(*args, **kwargs):
    """fork_exec(args, executable_list, close_fds, pass_fds, cwd, env,
          p2cread, p2cwrite, c2pread, c2pwrite,
          errread, errwrite, errpipe_read, errpipe_write,
          restore_signals, call_setsid, pgid_to_set,
          gid, groups_list, uid,
          preexec_fn)"""
