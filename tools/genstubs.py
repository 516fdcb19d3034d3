"""Writes the engine's stubs of the standard library's compiled modules (those
with no Python source: ``sys``, ``math``, ``_io``, ...) into
``standin/pysource/stubs/``, in the style of the builtins stub: names,
signatures where the interpreter knows them, the first paragraph of each
docstring.  Read from this interpreter by introspection; run again for another
Python version:

    .venv/bin/python tools/genstubs.py
"""
from __future__ import annotations

import builtins
import importlib
import inspect
import keyword
import math
import sys
import types
from pathlib import Path

STUBS = Path(__file__).resolve().parent.parent / 'standin' / 'pysource' / 'stubs'

# compiled modules that Python code imports by name (or that the standard
# library's own modules import their names from)
kModules = ('sys', 'time', 'math', 'cmath', 'itertools', 'gc', 'errno', 'marshal', 'atexit',
            'binascii', 'zlib', 'select', 'array', 'posix', 'pwd', 'grp', 'fcntl', 'termios',
            'resource', 'mmap', 'unicodedata', '_thread', '_io', '_collections', '_functools',
            '_operator', '_struct', '_random', '_heapq', '_bisect', '_json', '_weakref',
            '_abc', '_signal', '_socket', '_ssl', '_hashlib', '_sha1', '_sha256', '_md5',
            '_blake2', '_datetime', '_decimal', '_csv', '_pickle', '_locale', '_stat',
            '_string', '_codecs', '_warnings', '_contextvars', '_asyncio', '_queue',
            '_posixsubprocess', '_statistics', '_lzma', '_bz2', '_sqlite3', '_elementtree')
kSimple = (int, float, bool)   # strings are the machine's (paths, versions): typed only


def Doc(obj: object) -> str:
    doc = inspect.getdoc(obj) or ''
    first = doc.strip().split('\n\n', 1)[0].strip()
    if not first or first.startswith(('Signature', 'Initialize self', 'Create and return a new')):
        return ''
    return first.replace('\\', '\\\\').replace('"""', "'''")


def Signature(obj: object, method: bool) -> str:
    try:
        sig = str(inspect.signature(obj))
    except (TypeError, ValueError):
        return '(self, *args, **kwargs)' if method else '(*args, **kwargs)'
    if method and not sig.startswith(('(self', '(cls')):
        sig = '(self, ' + sig[1:] if sig != '()' else '(self)'
    if '<' in sig or '=<' in sig:   # a default that is no expression
        return '(self, *args, **kwargs)' if method else '(*args, **kwargs)'
    return sig


def Def(name: str, obj: object, indent: str, method: bool = False) -> list[str]:
    doc = Doc(obj)
    head = f'{indent}def {name}{Signature(obj, method)}:'
    return [head + (f' """{doc}"""' if doc and '\n' not in doc else ' ...')] \
        if not doc or '\n' not in doc else [head, f'{indent}    """{doc}"""']


def Value(name: str, value: object, indent: str, literal: bool = True) -> str:
    if literal and isinstance(value, kSimple) and len(repr(value)) < 80 and \
            (not isinstance(value, float) or math.isfinite(value)):
        return f'{indent}{name}: {type(value).__name__} = {value!r}'
    kind = type(value)
    if getattr(builtins, kind.__name__, None) is kind:
        return f'{indent}{name}: {kind.__name__}'
    return f'{indent}{name}: object'   # of a type the module does not name


def BaseName(b: type, mod: types.ModuleType, imports: set[str]) -> str:
    if getattr(mod, b.__name__, None) is b or getattr(builtins, b.__name__, None) is b:
        return b.__name__
    imports.add(f'import {b.__module__}')
    return f'{b.__module__}.{b.__name__}'


def Class(name: str, cls: type, mod: types.ModuleType, imports: set[str]) -> list[str]:
    named = [BaseName(b, mod, imports) for b in cls.__bases__ if b is not object]
    out = [f'class {name}' + (f'({", ".join(named)})' if named else '') + ':']
    doc = Doc(cls)
    if doc:
        out.append(f'    """{doc}"""')
    body = []
    for attr, value in sorted(vars(cls).items()):
        if attr.startswith('__') and attr not in ('__init__', '__enter__', '__exit__',
                                                  '__iter__', '__next__', '__call__'):
            continue
        if not attr.isidentifier() or keyword.iskeyword(attr):
            continue
        if isinstance(value, (types.MethodDescriptorType, types.WrapperDescriptorType,
                              types.BuiltinFunctionType, types.FunctionType,
                              types.ClassMethodDescriptorType, classmethod, staticmethod)):
            target = value.__func__ if isinstance(value, (classmethod, staticmethod)) else value
            if isinstance(value, (classmethod, types.ClassMethodDescriptorType)):
                body.append('    @classmethod')
            elif isinstance(value, staticmethod):
                body.append('    @staticmethod')
            body += Def(attr, target, '    ', method=not isinstance(value, staticmethod))
        elif isinstance(value, (types.GetSetDescriptorType, types.MemberDescriptorType, property)):
            doc = Doc(value)
            body += ['    @property', f'    def {attr}(self):' + (f' """{doc}"""' if doc and '\n' not in doc else ' ...')]
        else:
            body.append(Value(attr, value, '    '))
    return out + (body or ([] if doc else ['    ...']))


def Stub(module: str) -> str:
    mod = importlib.import_module(module)
    lines = [(f'"""Stub of the compiled module {module} for the analysis engine (names, '
              f'signatures and the first paragraph of each docstring; made by tools/genstubs.py '
              f'from Python {sys.version.split()[0]})."""'), '']
    names = getattr(mod, '__all__', None) or [n for n in dir(mod) if not n.startswith('__')]
    imports = set()
    body: list[str] = []
    for name in sorted(names, key=lambda n: (not isinstance(getattr(mod, n, None), type), n)):
        if not name.isidentifier() or keyword.iskeyword(name) or not hasattr(mod, name):
            continue
        value = getattr(mod, name)
        if isinstance(value, type):
            body += ['', ''] + Class(name, value, mod, imports)
        elif callable(value) and isinstance(value, (types.BuiltinFunctionType, types.FunctionType)):
            body += Def(name, value, '')
        elif isinstance(value, types.ModuleType):
            imports.add(f'import {value.__name__}' + (f' as {name}' if name != value.__name__ else ''))
        else:
            body.append(Value(name, value, '', literal=module != 'sys'))   # sys: this run's
    return '\n'.join(lines + sorted(imports) + ([''] if imports else []) + body).rstrip() + '\n'


def main() -> int:
    written = 0
    for module in kModules:
        try:
            importlib.import_module(module)
        except ImportError:
            continue
        if getattr(sys.modules[module], '__file__', '') and \
                sys.modules[module].__file__.endswith('.py'):
            continue
        text = Stub(module)
        compile(text, f'{module}.pyi', 'exec')   # every stub parses
        (STUBS / f'{module}.pyi').write_text(text, encoding='utf-8')
        written += 1
    print(f'{written} stubs written to {STUBS}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
