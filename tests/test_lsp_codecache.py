"""Generated code kept between server starts: the same code as compiling it,
read back by the next process, and never in the way when the file is bad."""
import ast
import marshal
import os
import subprocess
import sys
import types
from pathlib import Path

import pytest
from pysource_lsp import codecache

# A generating module's own future features decide how its code compiles.
kGenerator = '''from __future__ import annotations
def Make(source, **options):
    return compile(source, "<generated>", "exec", **options)
'''
kGenerated = '''def f(x: NotDefinedAnywhere) -> int:
    """doc"""
    assert x
    return 1
'''


def Generator(cache=None):
    module = types.ModuleType('generator')
    exec(compile(kGenerator, 'generator.py', 'exec'), vars(module))  # noqa: S102
    if cache is not None:
        module.compile = cache.CompileFor(vars(module))
    return module


@pytest.mark.parametrize('options', [{}, {'optimize': 0}, {'optimize': 2}])
def test_cached_code_is_the_code_compiling_gives_and_the_next_process_compiles_nothing(
        tmp_path, options):
    path = str(tmp_path / 'cache' / 'code.marshal')
    want = Generator().Make(kGenerated, **options)
    first = codecache.CCodeCache(path)
    code = Generator(first).Make(kGenerated, **options)
    assert code == want
    assert first.fCompiled == 1
    first.Save()

    again = codecache.CCodeCache(path)
    assert again.fLoaded == 1
    code = Generator(again).Make(kGenerated, **options)
    assert again.fCompiled == 0
    assert code == want
    namespace = {}
    exec(code, namespace)  # the annotation is never evaluated: the future feature  # noqa: S102
    assert namespace['f'].__doc__ == (None if options.get('optimize') == 2 else 'doc')
    # Another optimisation level is another entry.
    other = {'optimize': 0 if options.get('optimize') == 2 else 2}
    assert Generator(again).Make(kGenerated, **other) != want
    assert again.fCompiled == 1


def test_a_damaged_or_unwritable_file_is_compiled_around(tmp_path):
    path = tmp_path / 'code.marshal'
    path.write_bytes(marshal.dumps({('x',): 1})[:5])
    cache = codecache.CCodeCache(str(path))
    assert cache.fLoaded == 0
    Generator(cache).Make(kGenerated)
    cache.Save()
    assert codecache.CCodeCache(str(path)).fLoaded == 1

    blocked = tmp_path / 'a-file'
    blocked.write_text('')
    cache = codecache.CCodeCache(str(blocked / 'code.marshal'))
    Generator(cache).Make(kGenerated)
    cache.Save()  # no directory can be made there: nothing written, nothing raised
    assert blocked.read_text() == ''


def test_a_file_keeps_only_what_its_last_process_used(tmp_path):
    path = str(tmp_path / 'code.marshal')
    cache = codecache.CCodeCache(path)
    for n in range(3):
        Generator(cache).Make(f'x = {n}\n')
    cache.Save()
    cache = codecache.CCodeCache(path)
    Generator(cache).Make('x = 1\n')
    cache.Save()   # nothing new: the file stays as it was
    assert codecache.CCodeCache(path).fLoaded == 3
    Generator(cache).Make('y = 1\n')
    assert isinstance(Generator(cache).Make('z = 1\n', flags=ast.PyCF_ONLY_AST), ast.Module)
    # (what is not kept is compiled as the asking module would, futures included)
    assert Generator(cache).Make(kGenerated.encode()) == Generator().Make(kGenerated.encode())
    cache.Save()
    table = marshal.loads(Path(path).read_bytes())
    assert sorted(key[0] for key in table) == ['x = 1\n', 'y = 1\n']


kAttrsProcess = '''
import sys
from pysource_lsp import codecache
cache = codecache.Install(sys.argv[1])
import attrs

@attrs.define
class C:
    x: int
    y: list = attrs.field(factory=list)

@attrs.frozen
class F:
    x: int

c = C(1)
assert c == C(1, []) and c != C(2) and repr(c) == "C(x=1, y=[])", repr(c)
assert F(1) == F(1) and hash(F(1)) == hash(F(1)) and len({F(1), F(2)}) == 2
cache.Save()
print(cache.fLoaded, cache.fCompiled)
'''


def test_classes_the_protocol_library_makes_work_from_the_cache_of_a_previous_process(tmp_path):
    path = str(tmp_path / 'code.marshal')

    def Run():
        proc = subprocess.run([sys.executable, '-c', kAttrsProcess, path], capture_output=True,
                              text=True, env=dict(os.environ, PYTHONHASHSEED='random'),
                              check=True)
        return [int(n) for n in proc.stdout.split()]
    loaded, compiled = Run()
    assert loaded == 0 and compiled > 4
    # A frozen class's hash method holds its name's hash, which differs from
    # process to process (as do the two frozen classes' here): those two only.
    assert Run() == [compiled, 2]
