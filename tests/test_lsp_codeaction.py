"""Quick fixes importing an undefined name: where the import line goes, which
imports are offered in what order, and the whole round through the server."""
import asyncio

import pytest
from lsp_session import Open, Polled, Pos, Start
from lsprotocol import types as lsp
from pysource_lsp.answers import CSymbol, importfix


@pytest.mark.parametrize(('text', 'line'), [
    ('', 0),
    ('x = y\n', 0),
    ('"""Doc."""\nx = y\n', 1),
    (('"""Doc,\nover lines."""\nfrom __future__ import annotations\nimport os\n'
      'from a import (b,\n    c)\n\nx = y\n'), 6),
    ('from __future__ import annotations\n\nx = y\n', 1),
    ('# a comment\nimport os\n\nx = y\n', 2),
    ('#!/usr/bin/env python\n# -*- coding: utf-8 -*-\nx = y\n', 2),
    ('#!/usr/bin/env python\n"""Doc."""\nx = y\n', 2),
    ('import os\nx = 1\nimport sys\n', 1),       # only the imports at the top
    ('#!/usr/bin/env python', 1),
])
def test_the_import_line_goes_after_the_docstring_and_the_top_imports(text, line):
    assert importfix.ImportLine(text) == line


class _CLoc:
    def __init__(self, url):
        self.fUrl = url


class _CIndex:
    """Entries (URL, scope) as the symbol index holds a project's files."""

    fRoot = 'file:///p/'

    def __init__(self, entries):
        self.fEntries = [(_CLoc(self.fRoot + path), scope) for path, scope in entries]
        self.fByFile = {loc: None for loc, _scope in self.fEntries}

    def Exact(self, name):
        return [(loc, CSymbol(scope.rsplit('.', 1)[-1], 'function', scope, 0, 0))
                for loc, scope in self.fEntries if scope.rsplit('.', 1)[-1] == name]


def Applied(text, fix):
    lines = text.split('\n')
    lines[fix.line] = lines[fix.line][:fix.column] + fix.text + lines[fix.line][fix.column:]
    return '\n'.join(lines)


def test_the_offered_imports_project_first_shorter_paths_first_at_most_five():
    index = _CIndex([('deep/er/mod.py', 'json'), ('a/b.py', 'json'), ('own.py', 'json'),
                     ('c.py', 'K.json'), ('json.py', 'x'), ('x/y/z/w.py', 'json'),
                     ('d/__init__.py', 'json'), ('e2/f.py', 'json')])
    fixes = importfix.ImportFixes(index, 'file:///p/own.py', '', 'json')
    # a method of that name and the file itself are not offered; the module
    # json.py is the project's, and the standard library's json would be a sixth
    assert [f.title for f in fixes] == [
        'from d import json', 'import json', 'from a.b import json', 'from e2.f import json',
        'from deep.er.mod import json']
    assert [f.title for f in importfix.ImportFixes(_CIndex([('a/b.py', 'json')]),
                                                   'file:///p/own.py', '', 'json')] == [
        'from a.b import json', 'import json']
    assert importfix.ImportFixes(_CIndex([('c.py', 'K.clamp')]), 'file:///p/own.py', '',
                                 'clamp') == []


def test_an_import_inserted_keeps_the_text_around_it():
    index = _CIndex([('util.py', 'clamp')])
    for text, want in (
            ('', 'from util import clamp\n'),
            ('import os', 'import os\nfrom util import clamp'),
            ('"""Doc."""\nclamp(1)\n', '"""Doc."""\nfrom util import clamp\nclamp(1)\n')):
        [fix] = importfix.ImportFixes(index, 'file:///p/own.py', text, 'clamp')
        assert Applied(text, fix) == want
    assert importfix.UndefinedName("undefined name 'clamp'") == 'clamp'
    assert importfix.UndefinedName('module not found: clamp') is None


UTIL = 'def clamp(v):\n    return v\n'
MORE = 'class clamp:\n    pass\n'
APP = '"""The app."""\nimport os\n\nprint(clamp(os.sep))\n'


def test_a_quick_fix_through_the_server_imports_the_name(tmp_path):
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    (root / 'pkg' / 'sub').mkdir(parents=True)
    (root / 'util.py').write_text(UTIL)
    (root / 'pkg' / 'sub' / 'more.py').write_text(MORE)
    app = root / 'app.py'
    app.write_text(APP)

    async def session():
        client = await Start(root, db)
        assert list(client.initialized.capabilities.code_action_provider.code_action_kinds) == [
            lsp.CodeActionKind.QuickFix]
        Open(client, app, APP)
        [warning] = await Polled(lambda: client.diagnostics.get(app.as_uri()))
        assert warning.message == "undefined name 'clamp'"
        actions = await Polled(   # (once the other files are indexed)
            lambda: client.text_document_code_action_async(lsp.CodeActionParams(
                text_document=lsp.TextDocumentIdentifier(uri=app.as_uri()),
                range=warning.range, context=lsp.CodeActionContext(diagnostics=[warning]))),
            lambda actions: len(actions) == 2)
        assert [(a.title, a.kind, a.is_preferred, list(a.diagnostics)) for a in actions] == [
            ('from util import clamp', lsp.CodeActionKind.QuickFix, True, [warning]),
            ('from pkg.sub.more import clamp', lsp.CodeActionKind.QuickFix, None, [warning])]
        [edit] = actions[0].edit.changes[app.as_uri()]   # (after the docstring and import)
        assert (edit.range.start, edit.range.end, edit.new_text) == (
            Pos(2, 0), Pos(2, 0), 'from util import clamp\n')
        # another kind asked for, or no undefined name: nothing
        assert list(await client.text_document_code_action_async(lsp.CodeActionParams(
            text_document=lsp.TextDocumentIdentifier(uri=app.as_uri()), range=warning.range,
            context=lsp.CodeActionContext(diagnostics=[warning],
                                          only=[lsp.CodeActionKind.Refactor])))) == []
        await client.shutdown_session()
    asyncio.run(session())
