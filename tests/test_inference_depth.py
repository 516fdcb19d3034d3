"""Names whose receiver's type is inferred: instances made by calls, annotated
parameters and variables, ``self`` and ``cls``, returns, bases across files,
``super()``, properties, ``with`` and ``for``; through the answering layer, and
the stored results going stale when a base class's file changes."""
import json
import os

import pytest
from pysource_lsp import answers
from pysource_lsp.server import convert
from scanned import Loc, Scanned

BASE = '''\
from typing import Self


class Base:
    """The root of boxes."""
    kind = 'base'

    def __init__(self, size: int):
        self.size = size

    def grow(self) -> 'Base':
        return self

    @property
    def area(self) -> 'Part':
        return Part()

    @classmethod
    def make(cls):
        return cls.kind

    @property
    def first(self):
        return Part()  # a part

    def again(self) -> Self:
        return self


class Part:
    def polish(self):
        pass


class Left(Part):
    pass


class Right(Part):
    def polish(self):
        pass


class Both(Left, Right):
    pass


class Loop(Loop):
    pass


def keep(cls):
    return cls


@keep
class Flags:
    ON = 1


DEFAULT = Flags.ON
'''

BOX = '''\
import functools

from base import Base, Both, Loop, Part


class Box(Base):
    def __init__(self, size):
        super().__init__(size)
        self.lid = Part()
        self.parts: list[Part] = []

    @functools.lru_cache(maxsize=2)
    def open(self, key=None) -> Part | None:
        return self.lid

    def fill(self):
        self.grow()
        for part in self.parts:
            part.polish()
        return self.lid.polish()

    def __enter__(self):
        return self

    def under(self):
        (
            self.top,
            self.bottom,
        ) = (Part(), Part())
        (self.left, self.right) = divmod(1, 2)
        return self.bottom

    @property
    def label(self):
        return self._label or self.right

    @label.setter
    def label(self, value):
        self._label = value


class Crate(Box):
    def refill(self):
        return super(Crate, self).fill()
'''

USE = '''\
from typing import Iterable, List, Optional

import box
from box import Both, Box, Crate, Loop


def build(n):
    v = Box(n)
    v.fill()
    w = v.open()
    w.polish()
    g = v.grow()
    v.area.polish()
    return v.size, v.kind, Crate(1).fill, Both().polish, Loop().polish


def take(p: Box, q: "box.Box", r: Optional[Box] = None, s: Crate | None = None,
         t: List[Box] = ()):
    p.fill()
    q.open()
    r.fill()
    s.grow()
    t.append()


def walk(boxes: Iterable[Box], box: box.Box):
    for b in boxes:
        b.fill()
    with Box(1) as c:
        c.fill()
    box.fill()
    box.again().fill()
    return box.first


def complete():
    v = Box(2)
    v.
'''


@pytest.fixture
def project(tmp_path):
    files = {'base.py': BASE, 'box.py': BOX, 'use.py': USE}
    with Scanned(tmp_path, files, queue=False) as app:
        yield app, {name: Loc(app, name) for name in files}


def Where(app, locs, name, text, line_text, word, nth=0):
    """(file name, line of the definition's text) that the word in the line goes to."""
    lines = text.splitlines()
    line = next(n for n, t in enumerate(lines) if t.strip() == line_text)
    col = lines[line].index(word) + 1
    for _ in range(nth):
        col = lines[line].index(word, col) + 1
    found = answers.Definition(app, locs[name], text, line, col, deadline=None)
    if found is None:
        return None
    at, def_line, _col = found
    names = {loc.fUrl: n for n, loc in locs.items()}
    with open(at.fPath) as f:
        return names.get(at.fUrl, at.fUrl), f.read().splitlines()[def_line].strip()


LAST = 'return v.size, v.kind, Crate(1).fill, Both().polish, Loop().polish'


def test_definitions_through_inferred_receivers(project):
    # Nothing scanned in the background: what each answer needs is scanned now.
    app, locs = project

    def where(line_text, word, name='use.py', text=USE, nth=0):
        return Where(app, locs, name, text, line_text, word, nth)
    fill = ('box.py', 'def fill(self):')
    grow = ('base.py', "def grow(self) -> 'Base':")
    polish = ('base.py', 'def polish(self):')
    # a name bound to a call of a class; a method decorated by a call
    assert where('v.fill()', 'fill') == fill
    assert where('w = v.open()', 'open') == ('box.py', 'def open(self, key=None) -> Part | None:')
    # annotated parameters: plain, a string, Optional, X | None, a typing alias
    assert where('p.fill()', 'fill') == fill
    assert where('q.open()', 'open')[0] == 'box.py'
    assert where('r.fill()', 'fill') == fill
    assert where('s.grow()', 'grow') == grow
    assert where('t.append()', 'append')[1].startswith('def append(')
    # returns: annotated (Optional), a property's, annotated with a string
    assert where('w.polish()', 'polish') == polish
    assert where('v.area.polish()', 'polish') == polish
    assert where('v.area.polish()', 'area') == ('base.py', "def area(self) -> 'Part':")
    # inherited through the bases, across files: methods, a class attribute,
    # an attribute a base's method assigns on self, a class's call
    assert where('self.grow()', 'grow', 'box.py', BOX) == grow
    assert where(LAST, 'fill') == fill
    # C3: Both(Left, Right) finds Right's before Left's base Part's; a class
    # that is its own base ends its walk
    assert answers.Definition(app, locs['use.py'], USE, *At(USE, LAST, 'polish')) == (
        locs['base.py'], BASE.splitlines().index('class Right(Part):') + 1, 8)
    assert where(LAST, 'polish', nth=1) is None
    hover = answers.Hover(app, locs['use.py'], USE, *At(USE, LAST, 'size'))
    assert hover.signature == '(variable) v.size: int'   # as Base.__init__'s size is
    hover = answers.Hover(app, locs['use.py'], USE, *At(USE, LAST, 'kind'))
    assert (hover.resolves_to, hover.signature) == ('instance str', '(variable) v.kind: str')
    # an attribute its own class's method assigns, then a method of that
    assert where('return self.lid.polish()', 'polish', 'box.py', BOX) == polish
    # super(): the next class of the MRO
    assert where('super().__init__(size)', '__init__', 'box.py', BOX) == (
        'base.py', 'def __init__(self, size: int):')
    assert where('return super(Crate, self).fill()', 'fill', 'box.py', BOX) == fill
    # for over an annotated iterable, with, a parameter shadowing a module
    assert where('b.fill()', 'fill') == fill
    assert where('part.polish()', 'polish', 'box.py', BOX) == polish   # over self.parts
    assert where('c.fill()', 'fill') == fill
    assert where('box.fill()', 'fill') == fill
    assert where('box.again().fill()', 'fill') == fill   # -> Self: the receiver's class


def At(text, line_text, word):
    lines = text.splitlines()
    line = next(n for n, t in enumerate(lines) if t.strip() == line_text)
    return line, lines[line].index(word) + 1


def test_hover_and_completion_of_inferred_members(project):
    app, locs = project
    use = locs['use.py']
    hover = answers.Hover(app, use, USE, *At(USE, 'v.fill()', 'fill'))
    assert (hover.signature, hover.where) == ('def fill(self)', 'box.py, line 16')
    hover = answers.Hover(app, locs['box.py'], BOX, *At(BOX, 'self.grow()', 'grow'))
    assert (hover.signature, hover.doc, hover.where) == (
        "def grow(self) -> 'Base'", '', 'base.py, line 11')
    # a property: its annotation, else what its getter returns
    hover = answers.Hover(app, use, USE, *At(USE, 'v.area.polish()', 'area'))
    assert hover.signature == "(property) area: 'Part'"
    hover = answers.Hover(app, use, USE, *At(USE, 'return box.first', 'first'))
    assert hover.signature == '(property) first: Part'
    hover = answers.Hover(app, locs['base.py'], BASE, *At(BASE, 'return cls.kind', 'cls'))
    assert hover.resolves_to == f'class {locs["base.py"].fUrl}#Base'
    # after an instance: the class's own members, then the bases' in order
    lines = USE.splitlines()
    items = answers.CompletionItems(app, use, USE, len(lines) - 1, len(lines[-1]))
    ranked = [(i.name, i.level) for i in sorted(items, key=lambda i: i.sort_key)
              if not i.name.startswith('_')]
    assert ranked == [('bottom', 0), ('fill', 0), ('label', 0), ('left', 0), ('lid', 0),
                      ('open', 0), ('parts', 0), ('right', 0), ('top', 0), ('under', 0),
                      ('again', 1), ('area', 1), ('first', 1), ('grow', 1), ('kind', 1),
                      ('make', 1), ('size', 1)]
    # after super(): the bases' only
    line = BOX.splitlines().index('        super().__init__(size)')
    col = BOX.splitlines()[line].index('__init__')
    names = answers.Completion(app, locs['box.py'], BOX, line, col)
    assert {'grow', 'area', 'size'} <= set(names) and 'lid' not in names


def test_a_base_class_changed_makes_its_users_stale(project):
    app, locs = project
    cache = app.fAnaMgr.fInfoCache
    app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
    app.RunUntilIdle()
    use, box, base = locs['use.py'], locs['box.py'], locs['base.py']
    assert cache.GetDerivedInfo(use, 'build')['g'] == f'instance {base.fUrl}#Base'
    assert cache.GetDerivedInfo(box, 'Crate')['class'] == (
        f'class {box.fUrl}#Box | class {base.fUrl}#Base')
    assert cache.GetDerivedInfo(box, 'Box.fill')['self'] == f'instance {box.fUrl}#Box'
    # use.py does not import base.py: it depends on it all the same
    assert base in cache.GetDependencies(use) and base in cache.GetDependencies(box)
    # grow returns a Part now, and Base gains a base of its own
    changed = BASE.replace("-> 'Base'", "-> 'Part'").replace('class Base:', 'class Base(Part):')
    path = base.fPath
    with open(path, 'w') as f:
        f.write(changed)
    os.utime(path, (os.path.getmtime(path) + 5,) * 2)
    app.fSingletons.fSavableMgr.ReportExternalChanges([base])
    app.fCoordinator.AddParseablesToQueue([base])
    app.RunUntilIdle()
    assert cache.GetDerivedInfo(use, 'build')['g'] == f'instance {base.fUrl}#Part'
    assert cache.GetDerivedInfo(box, 'Crate')['class'] == (
        f'class {box.fUrl}#Box | class {base.fUrl}#Base | class {base.fUrl}#Part')
    lines = changed.splitlines()
    assert answers.Definition(app, use, USE, *At(USE, 'g = v.grow()', 'grow')) == (
        base, lines.index("    def grow(self) -> 'Part':"), 8)


def test_a_parameter_derived_before_its_annotation_was_scanned(project):
    # The editor's immediate scan of one scope comes before its module's: the
    # stored result knows no more than "parameter"; an answer infers again.
    app, locs = project
    use = locs['use.py']
    answers.ScanNow(app, use, 'take')
    assert app.fAnaMgr.fInfoCache.GetDerivedInfo(use, 'take')['p'] == 'parameter'
    hover = answers.Hover(app, use, USE, *At(USE, 'p.fill()', 'p'))
    assert hover.signature == '(parameter) p: Box'


def test_a_data_attribute_goes_to_its_assignment(project):
    # An attribute bound by an assignment (in the class body, or on self in a
    # method) is defined there, not at its value's class; a method stays at its def.
    app, locs = project

    def where(line_text, word, name='use.py', text=USE):
        return Where(app, locs, name, text, line_text, word)
    assert where(LAST, 'size') == ('base.py', 'self.size = size')   # a base's __init__
    assert where(LAST, 'kind') == ('base.py', "kind = 'base'")       # a base's class body
    assert where('return self.lid.polish()', 'lid', 'box.py', BOX) == (
        'box.py', 'self.lid = Part()')
    assert where('for part in self.parts:', 'parts', 'box.py', BOX) == (
        'box.py', 'self.parts: list[Part] = []')                  # annotated
    assert where('return cls.kind', 'kind', 'base.py', BASE) == ('base.py', "kind = 'base'")
    assert where('DEFAULT = Flags.ON', 'ON', 'base.py', BASE) == ('base.py', 'ON = 1')
    assert where('return self.bottom', 'bottom', 'box.py', BOX) == ('box.py', 'self.bottom,')
    # what the scan does not pair with a value: an unpacked call, a property's setter
    line = 'return self._label or self.right'
    assert where(line, 'right', 'box.py', BOX) == ('box.py', '(self.left, self.right) = divmod(1, 2)')
    assert where(line, '_label', 'box.py', BOX) == ('box.py', 'self._label = value')
    # a decorator and a def's own name are read in the class body, not in the def
    assert where('@label.setter', 'label', 'box.py', BOX) == ('box.py', 'def label(self):')
    assert where('def under(self):', 'under', 'box.py', BOX) == ('box.py', 'def under(self):')


def test_a_class_body_name_is_not_seen_from_its_methods(project, tmp_path):
    # Inside a method, a name the class body binds (here a property) is not in
    # scope: the module's import of that name is what the method calls.
    app, locs = project
    root = tmp_path / 'p'
    (root / 'sizes.py').write_text('def width(text):\n    return len(text)\n')
    text = ('from sizes import width\n\n\nclass Label:\n    @property\n'
            '    def width(self):\n        return width(self.text)\n\n'
            '    def fits(self):\n        return width(self.text) < 80 and self.width\n')
    (root / 'label.py').write_text(text)
    locs.update({name: Loc(app, name) for name in ('label.py', 'sizes.py')})
    assert Where(app, locs, 'label.py', text, 'return width(self.text)', 'width') == (
        'sizes.py', 'def width(text):')
    line = 'return width(self.text) < 80 and self.width'
    assert Where(app, locs, 'label.py', text, line, 'width') == ('sizes.py', 'def width(text):')
    assert Where(app, locs, 'label.py', text, line, 'width', nth=1) == (
        'label.py', 'def width(self):')


READER = '''\
class Reader:
    """Reads records."""

    def __init__(self, fp, size: int, name='', limit=-1, tags=[], mode=None, keep=...):
        self.fp = fp
        """The file it reads."""
        self.size = size
        self.name = name
        self.chunk = fp.read(limit)
        self.mode = mode

    @property
    def label(self):
        return self.name

    def read(self):
        return self.fp, self.size, self.name, self.chunk, self.label, self.mode

    @property
    def handle(self):
        return self.fp  # the file
'''


@pytest.fixture
def reader(project, tmp_path):
    app, _locs = project
    (tmp_path / 'p' / 'reader.py').write_text(READER)
    return app, Loc(app, 'reader.py')


def test_a_parameter_is_typed_by_its_literal_default(reader):
    # through the parameter and an attribute assigned from it (a property
    # returning that attribute: below); a default of None or ... tells no type
    app, loc = reader

    def signature(line_text, word):
        return answers.Hover(app, loc, READER, *At(READER, line_text, word),
                             deadline=None).signature
    header = 'def __init__(self, fp, size: int, name=\'\', limit=-1, tags=[], mode=None, keep=...):'
    assert [signature(header, w) for w in ('name', 'limit', 'tags', 'mode', 'keep')] == [
        '(parameter) name: str', '(parameter) limit: int', '(parameter) tags: list',
        '(parameter) mode', '(parameter) keep']
    last = 'return self.fp, self.size, self.name, self.chunk, self.label, self.mode'
    assert signature(last, 'size') == '(variable) self.size: int'   # annotated parameter
    assert signature(last, 'name') == '(variable) self.name: str'


def test_an_untyped_attribute_shows_its_assignment_and_docstring(reader):
    app, loc = reader
    last = 'return self.fp, self.size, self.name, self.chunk, self.label, self.mode'

    def hover(word):
        found = answers.Hover(app, loc, READER, *At(READER, last, word), deadline=None)
        return found.signature, found.written, found.written_in, found.doc, found.where
    assert hover('fp') == ('(variable) self.fp', 'self.fp = fp', 'Reader.__init__',
                           'The file it reads.', 'reader.py, line 5')
    assert hover('chunk') == ('(variable) self.chunk', 'self.chunk = fp.read(limit)',
                              'Reader.__init__', '', 'reader.py, line 9')
    assert hover('mode')[1:3] == ('self.mode = mode', 'Reader.__init__')
    # the assignment, not the inferencer's words for what it could not type
    assert answers.Hover(app, loc, READER, *At(READER, last, 'chunk'), deadline=None).note == ''
    assert hover('size')[1] == ''   # typed: the type says it
    # a property whose value's type is not known: what its getter returns, as written
    prop = answers.Hover(app, loc, READER, *At(READER, 'def handle(self):', 'handle'),
                         deadline=None)
    assert (prop.signature, prop.written, prop.written_in) == (
        '(property) handle', 'return self.fp  # the file', 'Reader.handle')
    prop = answers.Hover(app, loc, READER, *At(READER, last, 'label'), deadline=None)
    assert (prop.signature, prop.written) == ('(property) label: str', '')
    # as the editor shows it
    shown = json.loads(convert.HoverText(answers.Hover(
        app, loc, READER, *At(READER, last, 'fp'), deadline=None)).fText)['contents']['value']
    assert shown == ('```python\n(variable) self.fp\n```\n\n`self.fp = fp` in '
                     '`Reader.__init__`\n\nThe file it reads.\n\nDefined in reader.py, line 5')
