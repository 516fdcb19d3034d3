"""The language-server benchmark's definition sites: the truth every server is
scored against, so a read that may be a local name must never be one."""
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))

from lspbench.workload import Sites


def test_a_read_of_a_name_its_function_binds_is_no_site(tmp_path):
    (tmp_path / "m.py").write_text("def marquee(x):\n    return x\n")
    (tmp_path / "use.py").write_text(
        "from m import marquee\n"
        "\n"
        "def assigned(self):\n"
        "    marquee = self.marquee\n"
        "    return marquee(1)\n"
        "\n"
        "def parameter(marquee):\n"
        "    return marquee(2)\n"
        "\n"
        "def nested():\n"
        "    def marquee(y):\n"
        "        return y\n"
        "    return lambda: marquee(3)\n"
        "\n"
        "def imported():\n"
        "    from os import sep as marquee\n"
        "    return marquee\n"
        "\n"
        "def looped(xs):\n"
        "    return [marquee(4) for marquee in xs]\n"
        "\n"
        "def plain():\n"
        "    return marquee(5)\n"
        "\n"
        "top = marquee(6)\n")
    sites = Sites(tmp_path / "use.py", [tmp_path], random.Random(1), 20)
    assert sorted(s["line"] + 1 for s in sites) == [23, 25]
    assert {(Path(s["target"]).name, s["target_line"]) for s in sites} == {("m.py", 0)}


def test_a_method_spelt_as_a_compiled_class_member_has_no_listed_uses(tmp_path):
    # self.fp.peek() may be the socket file's own peek (a compiled class's):
    # the def named peek is no reference target; a name only the tree spells is
    from lspbench.sites import CompiledMemberNames, Index, ReferenceTargets

    assert {"peek", "readline", "recv_into"} <= CompiledMemberNames()
    (tmp_path / "resp.py").write_text(
        "class Response:\n"
        "    def peek(self, n):\n"
        "        return self.fp.peek(n)\n"
        "\n"
        "    def frobnicate(self):\n"
        "        return self.peek(1)\n"
        "\n"
        "def use(r):\n"
        "    return r.frobnicate(), r.peek(2)\n")
    targets = ReferenceTargets(tmp_path, Index(tmp_path), 10, 1)
    by_name = {t["name"]: t for t in targets}
    assert set(by_name) == {"frobnicate"}
    assert [u[1:] for u in by_name["frobnicate"]["uses"]] == [(8, 13)]
