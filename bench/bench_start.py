"""Time from starting ``./run serve`` to its answer to ``initialize``.

    ./run bench start [--repeat N] [--no-folder]

Each run starts ``./run serve`` (the runner's checks included) through a real
LSP client and times, from just before the process is started, the answer to an
``initialize`` naming a small project as its workspace folder.  Three rows, each
the median over N runs: ``in-process`` (PYSOURCE_SERVE_FACTORY=0: the server
imports everything itself), ``cold`` (no factory runs: the server starts
in-process and starts one), ``warm`` (the factory forks the server).  The
factories run in a runtime directory of the benchmark's own and are ended at
the end.
"""
import argparse
import asyncio
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time
from pathlib import Path

from lsprotocol import types as lsp
from pygls.lsp.client import LanguageClient

ROOT = Path(__file__).resolve().parent.parent


async def Once(env: dict, params: lsp.InitializeParams) -> float:
    client = LanguageClient('bench-start', '1')
    started = time.perf_counter()
    await client.start_io(str(ROOT / 'run'), 'serve', env=env)
    await client.initialize_async(params)
    answered = time.perf_counter() - started
    await client.shutdown_async(None)
    client.exit(None)
    await client._server.wait()
    await client.stop()
    return answered


def EndFactories(runtime: str) -> None:
    for pid_file in Path(runtime).glob('*.pid'):
        try:
            os.kill(int(pid_file.read_text()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        pid_file.unlink(missing_ok=True)


def main() -> None:
    parser = argparse.ArgumentParser(prog='./run bench start')
    parser.add_argument('--repeat', type=int, default=7)
    parser.add_argument('--no-folder', action='store_true',
                        help='initialize without a workspace folder')
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='pss')
    try:
        root = Path(work) / 'proj'
        root.mkdir()
        for i in range(5):
            (root / f'm{i}.py').write_text(f'class C{i}:\n    def f(self):\n        return {i}\n')
        runtime = os.path.join(work, 'rt')
        os.mkdir(runtime, 0o700)
        folders = None if args.no_folder else [lsp.WorkspaceFolder(uri=root.as_uri(), name='p')]
        params = lsp.InitializeParams(capabilities=lsp.ClientCapabilities(),
                                      workspace_folders=folders)
        base = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        rows: dict[str, list[float]] = {'in-process': [], 'cold': [], 'warm': []}
        for _ in range(args.repeat):
            rows['in-process'].append(asyncio.run(Once(
                dict(base, PYSOURCE_SERVE_FACTORY='0'), params)))
            EndFactories(runtime)
            time.sleep(0.2)
            rows['cold'].append(asyncio.run(Once(base, params)))
            for _ in range(100):  # the factory it started is listening
                if list(Path(runtime).glob('*.pid')):
                    break
                time.sleep(0.1)
            rows['warm'].append(asyncio.run(Once(base, params)))
        EndFactories(runtime)
        print(f'time to the initialize answer, median of {args.repeat} runs '
              f'({"no workspace folder" if args.no_folder else "a workspace folder of 5 files"}; '
              f'load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)')
        for name, times in rows.items():
            print(f'  {name:<11} {statistics.median(times) * 1000:8.1f} ms   '
                  f'(min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f})')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
