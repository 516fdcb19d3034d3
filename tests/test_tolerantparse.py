"""The tolerant parser: a text parsed a piece at a time gives the whole text's parse."""
import ast

import pytest

from pysource import scopebuild, tolerantparse


def test_a_long_file_parsed_in_pieces_gives_the_whole_parse(monkeypatch):
    monkeypatch.setattr(tolerantparse, 'kPieceChars', 40)
    block = ('@deco\ndef f{i}(a,\n b):\n    return """\n  s\n"""\n'
             'if a:\n    x = 1\nelse:\n    x = 2\nclass C{i}:  # type: ignore\n    y = (\n1)\n')
    method = '    @staticmethod\n    def m{i}(a):\n        """\nclass X:\n    """\n        return a\n'
    long_class = ('class K(\n        Base):\n' + ''.join(method.format(i=i) for i in range(12))
                  + '    z = [\nitem,\n]\n')
    texts = {
        'pieces': ''.join(block.format(i=i) for i in range(30)),
        'a cut inside a string': block.format(i=0) * 3 + 'S = """\n' + 'def g():\n' * 30
        + '"""\n' + block.format(i=1) * 3,
        'class bodies': block.format(i=0) + long_class + 'x = 1\n' + long_class
        + '(a,\n b) = 1, 2\n' + block.format(i=1) * 3 + long_class,
        'one long method': 'class K:\n    def m(self):\n' + '        x = 1\n' * 40 + 'y = 2\n',
        'syntax error': block.format(i=0) * 5 + 'def broken(:\n' + block.format(i=1) * 5
        + 'x = (\n',
    }
    for label, text in texts.items():
        parser, steps = tolerantparse.CPieceParse(text), 1
        while not parser.Step():
            steps += 1
        whole = tolerantparse.ParseTolerant(text)
        assert (ast.dump(parser.fResult[0], include_attributes=True), *parser.fResult[1:]) == \
            (ast.dump(whole[0], include_attributes=True), *whole[1:]), label
        tolerant = parser._fTolerant is not None
        # Pieces, class bodies' pieces among them, are parsed one per step; a
        # text with syntax errors one repair per step.
        assert tolerant == (label == 'syntax error'), label
        assert steps > {'syntax error': len(whole[1]), 'one long method': 0}.get(label, 5), label
        if label == 'class bodies':
            assert sum(1 for _at, indent in parser._fCuts if indent) > 6
    assert tolerantparse.CPieceParse('x = 1\n').Step()


# One broken statement, as typed: the rest of the file keeps its scopes.
OUTLINE = '''\
import os


class Thing:
    def __init__(self):
        self.value = 1
{method}
    def ok_method(self):
        return self.value
{member}
    def other(self):
        def inner():
            return 1
        return self.ok_method()


def helper():
    t = Thing()
    return t
{top}

def tail_function(x):
    return x
'''
BROKEN = {
    'unclosed parenthesis': 'x = foo(1,',
    'def': 'def broken(:',
    'class': 'class Broken(',
    'lone if': 'if x ==',
    'unterminated string': "s = 'abc",
    'stray indent': '        y = 2',   # deeper than the statement before it
}
BODY = '\n    return 1\n'   # what follows a broken statement that opens a block
# (a stray indent opens none)


def Records(text):
    tree, _patched, failed = tolerantparse.ParseTolerant(text)
    assert not failed
    return scopebuild.CollectScopes(tree)


def Scopes(text):
    return [rec.fName for rec in Records(text)]


# (a line at the margin inside the class: a half-typed statement less indented
# than the code around it; a stray indent is no such line)
@pytest.mark.parametrize('kind,with_body,where,indent', [
    (kind, body, where, indent) for kind in BROKEN for body in (False, True)
    for where, indent in [('method', '        '), ('member', '    '), ('member', ''), ('top', '')]
    if not (body and kind == 'stray indent') and not (kind == 'stray indent' and where == 'member'
                                                       and not indent)])
def test_one_broken_statement_leaves_the_other_scopes(kind, where, indent, with_body):
    clean = OUTLINE.format(method='', member='', top='')
    body = BODY.replace('\n    ', '\n    ' + indent) if with_body else '\n'
    broken_text = OUTLINE.format(**{w: '' for w in ('method', 'member', 'top')} | {
        where: indent + BROKEN[kind] + body})
    assert Scopes(broken_text) == Scopes(clean)
    broken_line = broken_text.split('\n').index(indent + BROKEN[kind])
    # the line being typed stays in its scope (what is completed there)
    around = [r for r in Records(broken_text)
              if r.LineRange()[0] <= broken_line + 1 <= r.LineRange()[1]]
    innermost = max(around, key=lambda r: r.LineRange()[0]).fName
    if not with_body:  # (with one, a header's body may as well continue the block before)
        # (a stray indent joins the statement before it)
        assert innermost == {'method': 'Thing.__init__', 'member': 'Thing', 'top': ''}[where] \
            if kind != 'stray indent' else \
            {'method': 'Thing.__init__', 'member': 'Thing.ok_method', 'top': 'helper'}[where]
    problems = tolerantparse.SyntaxProblems(broken_text)
    assert [p.line for p in problems] == [broken_line], problems
    if kind == 'unterminated string':  # where on the line: at the quote
        assert problems[0].column == broken_text.split('\n')[broken_line].index("'")
    assert tolerantparse.SyntaxProblems(clean) == []


def test_long_brackets_are_emptied_with_rows_of_data_inside():
    rows = ''.join(f'    ({i}, {i + 1}),\n' for i in range(40))
    text = f'D = [\n{rows}]\nx = (1)\ny = [(1), {{2: [3]}}]\nz = ({"(9,)" * 60})\n'
    collapsed, count = tolerantparse.CollapseLargeBrackets(text, 100)
    assert count == 2
    assert collapsed == 'D = [' + '\n' * 41 + ']\nx = (1)\ny = [(1), {2: [3]}]\nz = ()\n'
    assert tolerantparse.CollapseLargeBrackets(text, 100_000) == (text, 0)


# literals longer than the parser's repairs: a repair that walks back through
# one line at a time runs out before it gets out of them
LITERAL = ('class Table:\n    ROWS = [\n'
           + ''.join(f'        ({i}, {i + 1}, {i + 2}),\n' for i in range(80))
           + '    ]\n    NAMES = {\n'
           + ''.join(f'        "k{i}": "v{i}",\n' for i in range(80))
           + '    }\n\n    def first(self):\n        self.a = 1\n        self.b = 2\n'
           '        return self.a\n'
           + ''.join(f'\n    def method{i}(self):\n        return {i}\n' for i in range(40)))


@pytest.mark.parametrize('line,broken', [
    ('        "k70": "v70",', '        "k7'),         # a string cut inside a literal
    ('        "k70": "v70",', '        "k70": "v70", ('),   # a bracket left open inside it
    ('        (70, 71, 72),', '        (70'),          # a row cut short
    ('        self.b = 2', 'self.b = 2'),              # a line dedented inside a def
])
def test_a_broken_line_inside_brackets_or_a_block_leaves_the_rest(line, broken):
    text = LITERAL.replace(line, broken, 1)
    assert Scopes(text) == Scopes(LITERAL)
    assert [p.line for p in tolerantparse.SyntaxProblems(text)] != []


def test_the_parse_cache_shares_a_parse_until_the_text_changes_newest_kept():
    cache, parsed = tolerantparse.CParseTreeCache(), []

    def parse(text):
        parsed.append(text)
        return tolerantparse.ParseTolerant(text)
    first = cache.Get('a.py', 'x = 1\n', 1.0, parse)
    assert cache.Get('a.py', 'x = 1\n', 1.0, parse) is first and parsed == ['x = 1\n']
    assert cache.Get('a.py', 'x = (\n', 2.0, parse).patched_lines == {1} and len(parsed) == 2
    for n in range(tolerantparse.kMaxParseTrees):
        cache.Get(f'{n}.py', 'y = 2\n', 1.0, parse)
    assert cache.Cached('a.py', 'x = (\n') is None  # the oldest went first
    assert cache.Cached('0.py', 'y = 2\n') is not None


def test_a_nul_character_is_one_problem_and_costs_only_its_line():
    text = 'a = 1\nb = "\0"\n\ndef f():\n    return a\n'
    _tree, patched, failed = tolerantparse.ParseTolerant(text)
    assert (patched, failed) == ({2}, False) and Scopes(text) == Scopes(text.replace('\0', ''))
    assert tolerantparse.SyntaxProblems(text) == [
        tolerantparse.CSyntaxProblem(1, 5, 1, 6, 'source code cannot contain null bytes')]
