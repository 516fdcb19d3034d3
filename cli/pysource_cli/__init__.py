"""The command-line clients.  Started as ``python -m pysource_cli.TOOL``, the early
signal handling (``earlystop``) is installed as this package is imported, before
the tool's module is even found (``sys.argv[0]`` is ``-m`` only while it is)."""
import sys

if sys.argv[:1] == ['-m']:
    from pysource_cli import earlystop

    earlystop.InstallForMain()
