"""The tolerant parser: a text parsed a piece at a time gives the whole text's parse."""
import ast

from pysource import tolerantparse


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
