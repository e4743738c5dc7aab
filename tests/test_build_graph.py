"""build_graph: argument handling, reading the file list, tiers, validation,
file and symbol de-duplication, determinism."""
import collections.abc
import os
import subprocess
import sys
import textwrap

import pytest

import srcmesh
from facts_builder import MappingView, binding, edges, facts, gid, ref, scope, sym

TIERS = ["name", "scope", "typed"]


def two_files():
    a = facts("a.py", [sym("a/f.", file="a.py", span=(0, 50))], [ref("g", 10, file="a.py")])
    b = facts("b.py", [sym("b/g.", file="b.py", span=(0, 50))])
    return a, b


class FrozenMapping(MappingView):
    """A hashable, read-only Mapping, so a frozenset can hold file facts."""

    def __hash__(self):
        return hash(self._d["file"])


class IndexOnly(collections.abc.Sequence):
    """A sequence that is not a list: read by length and index."""

    def __init__(self, items):
        self._items = items

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


class TaggedSet(set):
    pass


@pytest.mark.parametrize("tier", TIERS)
def test_empty_input(tier):
    assert srcmesh.build_graph([], tier) == {"symbols": [], "edges": []}
    assert list(srcmesh.build_graph((), tier=tier)) == ["symbols", "edges"]


@pytest.mark.parametrize("wrap", [list, tuple, IndexOnly], ids=["list", "tuple", "sequence"])
def test_sequences_are_read_in_order(wrap):
    a, b = two_files()
    graph = srcmesh.build_graph(wrap([a, b]))
    assert [s["file"] for s in graph["symbols"]] == ["a.py", "b.py"]
    assert edges(graph) == [("a/f.", "b/g.", "Scoped")]


@pytest.mark.parametrize("wrap", [frozenset, TaggedSet], ids=["frozenset", "set-subclass"])
def test_sets_of_hashable_mappings(wrap):
    a, b = two_files()
    files = wrap([FrozenMapping(a), FrozenMapping(b)])
    graph = srcmesh.build_graph(files, "scope")
    assert sorted(s["file"] for s in graph["symbols"]) == ["a.py", "b.py"]
    # Symbols follow the set's own iteration order.
    assert [s["file"] for s in graph["symbols"]] == [f["file"] for f in files]


@pytest.mark.parametrize("files, message", [
    ({"file": "a.py"}, "invalid type: dict, expected a sequence"),
    ("abc", "invalid type: str, expected a sequence"),
    (iter([]), "invalid type: list_iterator, expected a sequence"),
    ([1], "invalid type: int, expected a mapping"),
    ([{1: 2}], "dict keys must have type str"),
])
def test_unreadable_file_lists(files, message):
    with pytest.raises(ValueError) as e:
        srcmesh.build_graph(files)
    assert str(e.value) == message


class Boastful(collections.abc.Sequence):
    """Claims far more items than it has: the length is only its word."""

    def __init__(self, items):
        self._items = items

    def __len__(self):
        return 2**60

    def __getitem__(self, i):
        return self._items[i]


def test_a_sequence_longer_than_memory_fails_at_its_first_missing_item():
    a, b = two_files()
    with pytest.raises(IndexError):
        srcmesh.build_graph(Boastful([a, b]))


def test_reader_errors_come_before_the_tier():
    good, _ = two_files()
    bad = dict(good)
    del bad["lang"]
    with pytest.raises(ValueError, match=r"^missing field `lang`$"):
        srcmesh.build_graph([good, bad], "bogus")


@pytest.mark.parametrize("tier, shown", [
    ("Name", '"Name"'),
    ("SCOPE", '"SCOPE"'),
    ("", '""'),
    ('a"b\\c', r'"a\"b\\c"'),
    ("tab\there\nnl\x00\x1b", r'"tab\there\nnl\0\u{1b}"'),
    ("é", '"é"'),
])
def test_unknown_tier(tier, shown):
    with pytest.raises(ValueError) as e:
        srcmesh.build_graph([], tier)
    assert str(e.value) == f'unknown tier {shown}; expected "name" or "scope"'


@pytest.mark.parametrize("call, message", [
    (lambda: srcmesh.build_graph(), "build_graph() missing 1 required positional argument: 'files'"),
    (lambda: srcmesh.build_graph([], None), "build_graph() argument 'tier' must be str, not NoneType"),
    (lambda: srcmesh.build_graph([], tier=b"name"), "build_graph() argument 'tier' must be str, not bytes"),
    (lambda: srcmesh.build_graph([], level="name"), "build_graph() got an unexpected keyword argument 'level'"),
    (lambda: srcmesh.build_graph([], "name", "x"), "build_graph() takes from 1 to 2 positional arguments but 3 were given"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_tier_type_is_checked_before_the_files():
    with pytest.raises(TypeError):
        srcmesh.build_graph(42, tier=1)


def test_keywords_and_signature():
    a, b = two_files()
    assert srcmesh.build_graph(files=[a, b], tier="scope") == srcmesh.build_graph([a, b], "scope")
    assert srcmesh.build_graph.__text_signature__ == '(files, tier="name")'
    names = [n for n in vars(srcmesh) if not n.startswith("__")]
    assert names.index("build_graph") == names.index("language_of") - 1


# ---- validation ----

def _with(**parts):
    base = dict(symbols=[sym("m/f.", file="v.py")])
    base.update(parts)
    return facts("v.py", **base)


S = scope(0, 10)
VALIDATION = [
    (_with(symbols=[sym("m/f.", file="v.py"), sym("m/g.", file="v.py"),
                    sym("m/f.", name="other", kind="Class", file="v.py", span=(3, 4))]),
     "symbol 2 duplicates structural identity `srcmesh . . . m/f.`"),
    (_with(scopes=[S, scope(0, 5, parent=2)]), "scope 1 has invalid parent 2"),
    (_with(scopes=[S, scope(0, 5, parent=1)]), "scope 1 has a parent cycle"),
    (_with(scopes=[scope(0, 5, parent=2), S, scope(0, 5, parent=0)]), "scope 0 has a parent cycle"),
    (_with(scopes=[S, scope(0, 5, parent=0), scope(0, 5, parent=3), scope(0, 5, parent=2)]),
     "scope 2 has a parent cycle"),
    # A chain into a cycle fails at its own start, before the cycle's members.
    (_with(scopes=[S, scope(0, 5, parent=2), scope(0, 5, parent=3), scope(0, 5, parent=2)]),
     "scope 1 has a parent cycle"),
    (_with(scopes=[S], references=[ref("x y", 1, scope=1)]), "reference x y has invalid scope 1"),
    (_with(bindings=[binding(0, "x", 1)]), "binding x has invalid scope 0"),
    # Check order: the parent check runs before the reference check, and so on.
    (_with(scopes=[scope(0, 5, parent=7)], references=[ref("r", 1, scope=9)],
           bindings=[binding(9, "b", 1)]), "scope 0 has invalid parent 7"),
    (_with(references=[ref("r", 1, scope=0)], bindings=[binding(0, "b", 1)]),
     "reference r has invalid scope 0"),
]


@pytest.mark.parametrize("tier", TIERS)
@pytest.mark.parametrize("bad, detail", VALIDATION)
def test_validation_messages(tier, bad, detail):
    with pytest.raises(ValueError) as e:
        srcmesh.build_graph([bad], tier)
    assert str(e.value) == f"malformed file facts for `v.py`: {detail}"


@pytest.mark.parametrize("good", [
    _with(),
    _with(scopes=[S, scope(0, 5, parent=0), scope(1, 2, parent=1)],
          references=[ref("r", 1)], bindings=[binding(2, "x", 1)]),
])
def test_valid_structures_pass(good):
    srcmesh.build_graph([good], "scope")


def test_long_scope_chain_validates_quickly():
    n = 20000
    chain = [scope(0, 10)] + [scope(0, 10, parent=i) for i in range(n - 1)]
    srcmesh.build_graph([_with(scopes=chain)], "scope")
    chain[0] = scope(0, 10, parent=n - 1)
    with pytest.raises(ValueError, match="scope 0 has a parent cycle"):
        srcmesh.build_graph([_with(scopes=chain)], "scope")


# ---- duplicates ----

@pytest.mark.parametrize("tier", TIERS)
def test_last_file_per_path_wins_but_all_are_validated(tier):
    old = facts("a.py", [sym("a/old.", file="a.py")])
    other = facts("b.py", [sym("b/g.", file="b.py")])
    new = facts("a.py", [sym("a/new.", file="a.py")])
    graph = srcmesh.build_graph([old, other, new], tier)
    assert [s["id"]["scip"][-4:] for s in graph["symbols"]] == ["b/g.", "new."]
    broken = facts("a.py", bindings=[binding(0, "x", 0)])
    with pytest.raises(ValueError, match="malformed file facts for `a.py`: binding x"):
        srcmesh.build_graph([broken, other, new], tier)


@pytest.mark.parametrize("tier", TIERS)
def test_first_symbol_per_identity_wins_across_files(tier):
    one = facts("one.py", [sym("shared/f.", file="one.py")])
    two = facts("two.py", [sym("shared/f.", file="two.py"), sym("two/g.", file="two.py")])
    graph = srcmesh.build_graph([one, two], tier)
    assert [(s["file"], s["id"]["scip"]) for s in graph["symbols"]] == [
        ("one.py", "srcmesh . . . shared/f."), ("two.py", "srcmesh . . . two/g.")]


# ---- real inputs ----

@pytest.mark.parametrize("tier", TIERS)
@pytest.mark.parametrize("wrap", [list, tuple])
def test_extracted_facts_go_back_unchanged(tier, wrap):
    extracted = [srcmesh.extract(p, src) for p, src in [
        ("app/models.py", "class User:\n    def save(self):\n        return helper()\n"),
        ("infra/.tf", 'resource "x" "y" {}\n'),
        ("web/app.ts", "export function f() { return g(); }\n"),
    ]]
    graph = srcmesh.build_graph(wrap(extracted), tier)
    assert graph["symbols"] == [s for f in extracted for s in f["symbols"]]
    # The module symbol of "infra/.tf" has no descriptors: its SCIP text ends in
    # a blank, which only the wire form reads back.
    tf = next(s for s in graph["symbols"] if s["file"] == "infra/.tf" and s["kind"] == "Module")
    assert tf["id"] == {"version": 1, "scip": "srcmesh . . . ", "lang": "hcl"}


# ---- determinism ----

DETERMINISM_SCRIPT = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    import srcmesh
    from facts_builder import facts, gid, sym, ref, scope, binding
    files = []
    for i in range(40):
        path = f"p{i % 7}/m{i}.py"
        syms = [sym(f"p{i % 7}/m{i}/", name=f"m{i}", kind="Module", file=path, span=(0, 900))]
        syms += [sym(f"p{i % 7}/m{i}/f{j}().", file=path, span=(j * 100, j * 100 + 90)) for j in range(8)]
        syms += [sym(f"p{i % 7}/m{i}/C{j}#", kind="Class", file=path, span=(800 + j, 801 + j)) for j in range(3)]
        refs = [ref(f"f{(i + j) % 5}", j * 100 + 5, file=path, scope=1) for j in range(8)]
        refs += [ref(f"C{j % 3}", j * 100 + 7, role="TypeRef", type_ref_ctx="ParameterType", file=path) for j in range(8)]
        refs += [ref(f"f{j}", 20 + j, role="Import", from_path=f"p{j}.m{j}", file=path, scope=0) for j in range(5)]
        refs += [ref(f"m{j}", 30 + j, role="ModuleRef", file=path) for j in range(0, 40, 9)]
        files.append(facts(path, syms, refs, [scope(0, 900), scope(0, 900, parent=0)],
                           [binding(0, f"f{j}", 20 + j, kind="Import", target={"Import": f"p{j}.m{j}"}) for j in range(5)]
                           + [binding(1, "f1", 150, kind="Local")]))
    # Types with members and bases for the typed tier: C0 <- C1 <- C2 in every
    # file, calls through self and through a parameter typed C2.
    for i, f in enumerate(files):
        path = f["file"]
        for j in range(3):
            f["symbols"].append(sym(f"p{i % 7}/m{i}/C{j}#run{j}().", kind="Method", file=path,
                                    span=(800 + j, 801 + j)))
        f["references"] += [ref(f"C{j - 1}", 800 + j, role="IsImplementation", file=path, scope=0)
                            for j in (1, 2)]
        f["references"] += [ref(f"run{j}", 801 + j, file=path, scope=0, self_receiver=True) for j in range(3)]
        f["references"] += [ref(f"run{j}", 805, file=path, scope=1, qualifier="c") for j in range(3)]
        f["bindings"] += [dict(binding(1, "c", 3, kind="Param"), type_name="C2")]
        f["bindings"] += [binding(0, f"C{j}", 800 + j, kind="Definition", target={"Def": gid(f"p{i % 7}/m{i}/C{j}#")})
                          for j in range(3)]
    out = {t: srcmesh.build_graph(files, t) for t in ("name", "scope", "typed")}
    print(json.dumps(out))
""")


def test_same_graph_whatever_the_hash_seed():
    here = os.path.dirname(os.path.abspath(__file__))
    runs = []
    for seed in ("1", "2", "random"):
        env = dict(os.environ, PYTHONHASHSEED=seed)
        runs.append(subprocess.run([sys.executable, "-c", DETERMINISM_SCRIPT, here], env=env,
                                   capture_output=True, text=True, check=True).stdout)
    assert runs[0] == runs[1] == runs[2]
    import json
    graph = json.loads(runs[0])
    assert len(graph["name"]["edges"]) > 100 and len(graph["scope"]["edges"]) > 50
    assert len(graph["typed"]["edges"]) > len(graph["scope"]["edges"])


class Emptier(collections.abc.Mapping):
    """A record whose reading empties the list that holds it."""

    def __init__(self, d, victim):
        self._d, self._victim = d, victim

    def __getitem__(self, k):
        self._victim.clear()
        return self._d[k]

    def __iter__(self):
        return iter(self._d)

    def __len__(self):
        return len(self._d)


def test_lists_changed_while_they_are_read():
    f = facts("a.py", [sym("a/f().", span=(0, 1000)), sym("a/g().", span=(2000, 3000))])
    refs = f["references"]
    refs.extend([Emptier(ref("f", 1), refs)] + [ref("g", 2) for _ in range(100)])
    # The references read are those the list held when reading began.
    assert len(srcmesh.build_graph([f])["edges"]) == 100
    files = []
    files.extend([Emptier(facts("b.py"), files), facts("c.py")])
    with pytest.raises(IndexError):
        srcmesh.build_graph(files)
