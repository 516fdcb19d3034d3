"""Type definitions and implementations, answered from what the scans keep
(the inferencer's resolutions, the reverse index) on a small project."""
import pytest
from pysource_lsp.answers import implementations
from scanned import Loc, Scanned

BASE = '''\
from typing import Generic, TypeVar

T = TypeVar('T')


class Shape:
    def area(self):
        return 0

    def name(self):
        return 'shape'


class Polygon(Shape):
    def area(self):
        return 1


class Box(Generic[T]):
    pass
'''

SUB = '''\
from base import Polygon, Shape
import base


class Square(Polygon):
    side: Polygon

    def area(self):
        return self.side


class Circle(base.Shape):
    pass


def make() -> Square:
    return Square()


def use(p: Shape, q):
    v = Square()
    w = make()
    x = 1
    return p, q, v, w, x, make
'''

DEEP = '''\
from base import Box
from sub import Square


class Meta(type):
    pass


class Cube(Square, metaclass=Meta):
    Meta = Square   # a use of both, not as a base


class IntBox(Box[int]):
    class Lid(Box[str]):   # nested: named in IntBox's scope
        pass
'''


@pytest.fixture
def project(tmp_path):
    with Scanned(tmp_path, {'base.py': BASE, 'sub.py': SUB, 'deep.py': DEEP}) as app:
        yield app


def Spots(refs):
    return [(r.loc.fUrl.rsplit('/', 1)[1], r.line, r.column, r.length) for r in refs]


def At(text, line, word):
    return line, text.splitlines()[line].index(word) + 1


def test_type_definition_of_instances_parameters_self_and_classes(project):
    app = project
    sub = Loc(app, 'sub.py')

    def typedef(line, word):
        return Spots(implementations.TypeDefinition(app, sub, SUB, *At(SUB, line, word)))
    square, polygon, shape = ('sub.py', 4, 6, 6), ('base.py', 13, 6, 7), ('base.py', 5, 6, 5)
    # an instance made by a call of the class, and by a call of a def annotated to return it
    assert typedef(23, 'v,') == typedef(23, 'w,') == [square]
    # an annotated parameter; self; an attribute annotated in the class body
    assert typedef(23, 'p,') == [shape]
    assert typedef(8, 'self') == [square]
    assert typedef(8, 'side') == typedef(5, 'side') == [polygon]
    # a class is its own type, whether named at its definition or as a base
    assert typedef(4, 'Square') == [square]
    assert typedef(4, 'Polygon') == [polygon]
    # a literal's class is the builtins stub's
    [(stub, _line, _col, length)] = typedef(23, 'x,')
    assert (stub, length) == ('builtins.pyi', 3)
    # unknown: a parameter with no annotation; a function's own name; no name at all
    assert typedef(23, 'q,') == typedef(23, 'make') == []
    assert implementations.TypeDefinition(app, sub, SUB, 2, 0) == []


def test_implementations_are_subclasses_and_overrides_at_any_depth(project):
    app = project

    def implementations_(rel, text, line, word):
        return Spots(implementations.Implementations(app, Loc(app, rel), text,
                                                     *At(text, line, word)))
    polygon, square, circle, cube = (('base.py', 13, 6, 7), ('sub.py', 4, 6, 6),
                                     ('sub.py', 11, 6, 6), ('deep.py', 8, 6, 4))
    # direct (one named through its module), then indirect, across files; asked
    # from the class's definition or from its name as a base
    assert implementations_('base.py', BASE, 5, 'Shape') == [polygon, cube, square, circle]
    assert implementations_('sub.py', SUB, 4, 'Polygon') == [cube, square]
    assert implementations_('base.py', BASE, 18, 'Box') == [('deep.py', 12, 6, 6),
                                                           ('deep.py', 13, 10, 3)]
    # a metaclass, a class used in a subclass's body: not bases; none below the leaf
    assert implementations_('deep.py', DEEP, 4, 'Meta') == []
    assert implementations_('deep.py', DEEP, 8, 'Cube') == []
    # a method: overridden one and two levels down (not where a subclass inherits
    # it); one never overridden; a function
    assert implementations_('base.py', BASE, 6, 'area') == [('base.py', 14, 8, 4),
                                                           ('sub.py', 7, 8, 4)]
    assert implementations_('base.py', BASE, 9, 'name') == []
    assert implementations_('sub.py', SUB, 15, 'make') == []
