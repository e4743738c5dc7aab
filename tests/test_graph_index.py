"""GraphIndex: construction and its checks, lookups, edge reads and argument errors."""
import collections.abc
import copy
import dataclasses
import inspect
import types

import pytest
from hypothesis import given, settings, strategies as st

import srcmesh

GraphIndex = srcmesh.GraphIndex

LOSSLESS_ID = "symbol id must be a lossless SymbolId serde dict, not a SCIP string"


# ---- hand-made graphs ----

def gid(path, lang="python"):
    """Wire dict of a global identity; `path` is the descriptor text, e.g. "a/b()."."""
    return {"version": 1, "scip": "srcmesh . . . " + path, "lang": lang}


def lid(name, file="a.py"):
    return {"version": 1, "scip": "local " + name, "file": file}


def sym(ident, name, file="a.py", kind="Function"):
    return {
        "id": ident, "name": name, "kind": kind, "visibility": "Public", "entry_points": [],
        "file": file, "line": 1, "span": {"start": 0, "end": 10}, "signature": "",
    }


def edge(frm, to, confidence="Exact", role="Call", provenance="ScopeGraph", file="a.py", byte=0):
    return {
        "from": frm, "to": to, "role": role, "confidence": confidence, "provenance": provenance,
        "occ": {"file": file, "line": 1, "col": 0, "byte": byte},
    }


def graph(symbols=(), edges=()):
    return {"symbols": list(symbols), "edges": list(edges)}


A, B, C, X = gid("a()."), gid("b()."), gid("c()."), gid("x().")


# ---- the class ----

def test_class_is_registered_last_with_its_docstrings():
    names = [n for n in vars(srcmesh) if not n.startswith("__")]
    assert names[-1] == "GraphIndex"
    assert GraphIndex.__doc__ == "An owned, storage-free index over a resolved graph."
    assert GraphIndex.__text_signature__ == "(graph)"
    methods = {
        "symbol": ("($self, id)", "Return the exact locally-defined symbol for a lossless structural ID."),
        "symbols_named": ("($self, name)", "Return all locally-defined symbols with an exact bare name."),
        "ids_with_scip": ("($self, scip)",
                          "Return every structural ID with this SCIP display string, including endpoints."),
        "incoming": ("($self, id, limit, role=None, min_confidence=None, provenance=None)",
                     "Return stable incoming edges after applying all supplied filters, then `limit`."),
        "outgoing": ("($self, id, limit, role=None, min_confidence=None, provenance=None)",
                     "Return stable outgoing edges after applying all supplied filters, then `limit`."),
        "impact": ("($self, id, max_depth, limit, role=None, min_confidence=None, provenance=None)",
                   "Return bounded reverse-reachability rows and whether a bound omitted a match."),
    }
    assert [m for m in vars(GraphIndex) if m in methods] == list(methods)
    for name, (signature, doc) in methods.items():
        method = getattr(GraphIndex, name)
        assert method.__text_signature__ == signature
        assert method.__doc__ == doc
    assert list(inspect.signature(GraphIndex.impact).parameters)[1:3] == ["id", "max_depth"]


# ---- construction ----

@pytest.mark.parametrize(
    "value, message",
    [
        ([], "graph must be a SrcMesh serde dict"),
        ('{"symbols": [], "edges": []}', "graph must be a SrcMesh serde dict"),
        (graph([sym("srcmesh . . . a().", "a")]),
         "graph symbols.id: must be a lossless SymbolId serde dict, not a SCIP string"),
        (graph([sym(A, "a")], [edge(B, "srcmesh . . . a().")]),
         "graph edges.to: must be a lossless SymbolId serde dict, not a SCIP string"),
        # The wire record's list form is lossless but is not a map.
        (graph([], [edge([1, "srcmesh . . . b().", "python", None], A)]),
         "graph edges.from: must be a lossless SymbolId serde dict, not a SCIP string"),
        # Every "from" is checked before any "to", and both before any record is read.
        (graph([], [edge(A, "srcmesh . . . b()."), {"from": "local x"}]),
         "graph edges.from: must be a lossless SymbolId serde dict, not a SCIP string"),
        (graph([{"name": "no id"}, sym("local q", "q")], [edge(A, B)]),
         "graph symbols.id: must be a lossless SymbolId serde dict, not a SCIP string"),
        ({"symbols": []}, "missing field `edges`"),
        (graph([sym(A, "a")], [{k: v for k, v in edge(B, A).items() if k != "provenance"}]),
         "missing field `provenance`"),
        (graph([], [edge(B, A, confidence="exact")]),
         "unknown variant `exact`, expected one of `Heuristic`, `NameOnly`, `Scoped`, `Exact`"),
        (graph([sym({"version": 2, "scip": "srcmesh . . . a().", "lang": "python"}, "a")]),
         "unsupported SymbolId wire version 2"),
        (graph([sym(A, "a"), sym(B, "b"), sym(A, "a2", kind="Class")]),
         "duplicate symbol id: srcmesh . . . a()."),
        (graph([sym(lid("a\x00b"), "a"), sym(lid("a\x00b"), "a")]), "duplicate symbol id: local a\x00b"),
        # The whole graph is read before the index is built, symbols checked before edges.
        (graph([sym(A, "a"), sym(A, "a")], [edge(B, A), {"from": A}]), "missing field `to`"),
        ({"edges": [edge(B, A), edge(B, A)], "symbols": [sym(B, "b"), sym(B, "b")]},
         "duplicate symbol id: srcmesh . . . b()."),
    ],
)
def test_constructor_refuses(value, message):
    with pytest.raises(ValueError) as err:
        GraphIndex(value)
    assert str(err.value) == message


def test_duplicate_edge_key_names_the_first_repeat_in_debug_notation():
    m = gid("m/T#run(x).", lang="rust")
    edges = [
        edge(B, A, byte=1),
        edge(m, lid("v q\"", file="m.rs"), role="Read", file="m.rs", byte=7, confidence="NameOnly"),
        edge(B, A, byte=1, confidence="Heuristic"),  # same key as the first: confidence is no part of it
        edge(m, lid("v q\"", file="m.rs"), role="Read", file="m.rs", byte=7),
    ]
    with pytest.raises(ValueError) as err:
        GraphIndex(graph([], edges[1:]))
    assert str(err.value) == (
        "duplicate edge key: EdgeKey { from: SymbolId(Global { scheme: \"srcmesh\", package: "
        "Package { manager: \"\", name: \"\", version: \"\" }, lang: \"rust\", descriptors: "
        "[Namespace(\"m\"), Type(\"T\"), Method { name: \"run\", disambiguator: "
        "MethodDisambiguator(\"x\") }] }), to: SymbolId(Local { file: \"m.rs\", id: \"v q\\\"\" }), "
        "role: Read, occurrence_file: \"m.rs\", occurrence_byte: 7, provenance: ScopeGraph }")
    # The first repeat in input order is reported, not the first key in key order.
    with pytest.raises(ValueError, match=r'^duplicate edge key: .*lang: "python"'):
        GraphIndex(graph([], edges))


def test_constructor_binding_and_subclassed_dict():
    class D(dict):
        pass

    ix = GraphIndex(graph=D(graph([sym(A, "a")])))
    assert ix.symbol(A)["name"] == "a"
    with pytest.raises(TypeError, match=r"^GraphIndex\(\) missing 1 required positional argument: 'graph'$"):
        GraphIndex()
    with pytest.raises(TypeError, match=r"^GraphIndex\(\) got an unexpected keyword argument 'g'$"):
        GraphIndex(g={})


def test_graph_changed_by_its_own_mappings_while_read():
    edges = []

    class Meddling(collections.abc.Mapping):
        def __init__(self, d):
            self.d = d

        def __getitem__(self, key):
            edges.clear()
            return self.d[key]

        def __iter__(self):
            return iter(self.d)

        def __len__(self):
            return len(self.d)

    edges.extend([Meddling(edge(B, A)), edge(X, A, byte=2)])
    g = graph([Meddling(sym(A, "a"))], edges)
    try:
        ix = GraphIndex(g)
    except ValueError:
        return
    assert ix.incoming(A, 9) in ([], [edge(B, A)], [edge(B, A), edge(X, A, byte=2)])


def test_index_owns_a_copy_of_the_graph():
    g = copy.deepcopy(graph([sym(A, "a"), sym(B, "b")], [edge(B, A)]))
    ix = GraphIndex(g)
    before = (ix.symbol(A), ix.incoming(A, 10))
    g["symbols"][0]["name"] = "changed"
    g["symbols"][0]["id"]["scip"] = "srcmesh . . . z()."
    g["edges"].clear()
    assert (ix.symbol(A), ix.incoming(A, 10)) == before
    # Results are fresh objects: changing one does not change the next.
    ix.incoming(A, 10)[0]["from"]["scip"] = "mutated"
    assert ix.incoming(A, 10) == before[1]


# ---- the graph read as a value tree ----

def cyclic_list():
    items = []
    items.append(items)
    return items


def shared_nesting(depth):
    # 2**depth paths to the innermost list, through `depth` distinct lists.
    inner = [1]
    for _ in range(depth):
        inner = [inner, inner]
    return inner


def occ(**fields):
    return {"file": "a.py", "line": 1, "col": 0, "byte": 0, **fields}


class Index:
    """An int-like object that is no int."""

    def __index__(self):
        return 1


class Text(str):
    pass


class Number(int):
    pass


class Records(list):
    pass


class Record(dict):
    pass


# Every part of the graph must have a form in the value tree, including parts
# under keys that no record reads.
@pytest.mark.parametrize(
    "extra, exc, message",
    [
        ({"meta": object()}, ValueError, "unsupported type: object"),
        ({"meta": [1, (2,)]}, ValueError, "unsupported type: tuple"),
        ({"meta": {"k": {1}}}, ValueError, "unsupported type: set"),
        ({"meta": b"x"}, ValueError, "unsupported type: bytes"),
        ({"meta": {5: 1}}, ValueError, "dict keys must have type str"),
        ({5: 1}, ValueError, "dict keys must have type str"),
        ({"meta": 2**200}, ValueError, "integer out of 64-bit range"),
        ({"meta": 2**64}, ValueError, "integer out of 64-bit range"),
        ({"meta": -2**63 - 1}, ValueError, "integer out of 64-bit range"),
        ({"meta": cyclic_list()}, ValueError, "recursive structure: a list or map contains itself"),
        ({"meta": ["ok", "\ud800"]}, UnicodeEncodeError, "'utf-8' codec can't encode character '\\ud800' in "
                                                          "position 0: surrogates not allowed"),
        ({"m\udfff": 1}, UnicodeEncodeError, "'utf-8' codec can't encode character '\\udfff' in position 1: "
                                              "surrogates not allowed"),
        # A tuple has no form even where a list of records is expected.
        ({"edges": (edge(B, A),)}, ValueError, "unsupported type: tuple"),
        # Inside the records read, too.
        ({"edges": [edge(B, A) | {"note": (1,)}]}, ValueError, "unsupported type: tuple"),
        ({"edges": [edge(B, A) | {"occ": occ(line=Index())}]}, ValueError, "unsupported type: Index"),
        ({"edges": [edge(B, A, role={"Call": object()})]}, ValueError, "unsupported type: object"),
        ({"edges": [edge(B | {"lang": Text("python"), "x": {1: 2}}, A)]}, ValueError, "dict keys must have type str"),
        ({"symbols": [sym(A, "a") | {"span": {"start": 0, "end": 1, "x": [object()]}}]}, ValueError,
         "unsupported type: object"),
    ],
)
def test_parts_without_a_value_tree_form(extra, exc, message):
    with pytest.raises(exc) as err:
        GraphIndex({**graph([sym(A, "a")], [edge(B, A)]), **extra})
    assert str(err.value) == message


def test_the_value_tree_holds_64_bit_ints_floats_booleans_and_shared_parts():
    meta = {"ints": [-2**63, 2**64 - 1], "floats": [0.5, float("inf")], "flags": [True, None],
            "nested": {"a": [{"b": []}]}, "shared": shared_nesting(200)}
    ix = GraphIndex({**graph([sym(A, "a")], [edge(B, A)]), "meta": meta})
    assert ix.incoming(A, 9) == [edge(B, A)]


class Raising(collections.abc.Mapping):
    def __getitem__(self, key):
        raise LookupError("read me not")

    def __iter__(self):
        return iter(["k"])

    def __len__(self):
        return 1


# Conversion fails before identities are checked, and they before any record
# is read, wherever the parts sit in the graph.
@pytest.mark.parametrize(
    "g, exc, message",
    [
        ({"symbols": [{"id": "x"}], "edges": [], 5: 1}, ValueError, "dict keys must have type str"),
        ({"symbols": [sym(A, "a", kind="x")], "edges": [edge(B, "y")], "z": (1,)}, ValueError,
         "unsupported type: tuple"),
        ({"edges": [edge(B, A, role="x")], "symbols": [], "meta": Raising()}, LookupError, "read me not"),
        ({"symbols": [sym(A, "a", kind="x")], "edges": [edge(B, "y")]}, ValueError,
         "graph edges.to: must be a lossless SymbolId serde dict, not a SCIP string"),
        # A record that fails to read comes after all of that, wherever it is.
        ({"symbols": [], "edges": [edge(B, A, role="x"), edge(B, A) | {"note": (1,)}]}, ValueError,
         "unsupported type: tuple"),
        ({"symbols": [], "edges": [edge(B, A, confidence="y"), edge(B, {**A, "scip": "\ud800"})]},
         UnicodeEncodeError, "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
        ({"symbols": [], "edges": [edge(B, A, role="x"), edge(B, "srcmesh . . . a().")]}, ValueError,
         "graph edges.to: must be a lossless SymbolId serde dict, not a SCIP string"),
        ({"symbols": [sym(A, "a", kind="x"), sym("local s", "s")], "edges": [edge(B, A)]}, ValueError,
         "graph symbols.id: must be a lossless SymbolId serde dict, not a SCIP string"),
    ],
)
def test_conversion_then_identities_then_records(g, exc, message):
    with pytest.raises(exc) as err:
        GraphIndex(g)
    assert str(err.value) == message


ROLE_X = "unknown variant `x`, expected one of `Call`, `IsImplementation`, `Import`, `ModuleRef`, `TypeRef`, " \
         "`Read`, `Write`"
CONFIDENCE_Y = "unknown variant `y`, expected one of `Heuristic`, `NameOnly`, `Scoped`, `Exact`"
KIND_X = "unknown variant `x`, expected one of `Function`, `Method`, `Struct`, `Enum`, `Field`, `Variant`, " \
         "`Trait`, `Interface`, `Class`, `TypeAlias`, `Const`, `Static`, `Module`, `Impl`, `Table`, `View`, " \
         "`Column`, `Resource`, `Other`"


def without(record, *keys):
    return {k: v for k, v in record.items() if k not in keys}


# Maps are read in ascending byte order of their keys, whatever order the
# caller's dicts keep: "edges" before "symbols"; in an edge "confidence",
# "from", "occ", "provenance", "role", "to"; in a symbol "entry_points",
# "file", "id", "kind", "line", "name", "signature", "span", "visibility"; in
# an occurrence "byte", "col", "file", "line". A present field that is wrong
# is reported before any missing one, and missing ones in declaration order.
@pytest.mark.parametrize(
    "g, message",
    [
        (graph([without(sym(A, "a"), "name")], [edge(B, A, role="x")]), ROLE_X),
        (graph([sym(A, "a", kind="x")], [edge(B, A, provenance="p")]),
         "unknown variant `p`, expected one of `SymbolTable`, `ScopeGraph`, `FfiBridge`, `Conformance`, "
         "`NormalizedName`, `External`, `CrossArtifact`, `LocalType`"),
        (graph([], [edge(B, A, role="x", confidence="y")]), CONFIDENCE_Y),
        (graph([], [edge({**B, "version": 2}, A, confidence="y")]), CONFIDENCE_Y),
        (graph([], [dict(edge({**B, "version": 2}, A), occ=occ(line="1"))]), "unsupported SymbolId wire version 2"),
        (graph([], [dict(edge(B, A, provenance="p"), occ=occ(file=1))]), "invalid type: int, expected a string"),
        (graph([], [dict(edge(B, A), occ=occ(line=True, col=-1))]), "can't convert negative int to unsigned"),
        (graph([], [dict(edge(B, A), occ=occ(file=None, byte=2**64 - 1, line=True))]),
         "invalid type: NoneType, expected a string"),
        (graph([], [without(edge(B, {**A, "version": 3}), "from")]), "unsupported SymbolId wire version 3"),
        (graph([], [without(edge(B, A, role="x"), "to", "confidence")]), ROLE_X),
        (graph([], [without(edge(B, A), "to", "confidence", "from")]), "missing field `from`"),
        (graph([sym(A, "a", kind="x") | {"visibility": "v"}], []), KIND_X),
        (graph([sym(A, "a") | {"name": 5, "line": "1"}], []), "invalid type: str, expected an integer"),
        (graph([sym(A, "a") | {"signature": 5, "span": {"start": True, "end": 0}}], []),
         "invalid type: int, expected a string"),
        (graph([sym(A, "a") | {"span": {"start": "0", "end": True}}], []), "invalid type: bool, expected an integer"),
        (graph([sym(A, "a") | {"entry_points": ["Nope"], "file": 3}], []),
         "unknown variant `Nope`, expected `Main` or `HttpRoute`"),
        (graph([without(sym(A, "a", kind="x"), "file", "entry_points")], []), KIND_X),
        # Whatever order the caller's dicts keep.
        (graph([sym(A, "b"), dict(reversed(list((sym(A, "a", kind="x") | {"visibility": "v"}).items())))]),
         KIND_X),
        (dict(reversed(list(graph([without(sym(A, "a"), "name")], [edge(B, A, role="x")]).items()))), ROLE_X),
        (graph([], [edge(B, A), dict(reversed(list(edge(B, A, role="x", confidence="y").items())))]),
         CONFIDENCE_Y),
        (graph([], [edge(B, A) | {"occ": dict(reversed(list(occ(line=-1, col="c").items())))}]),
         "invalid type: str, expected an integer"),
    ],
)
def test_first_failure_in_key_order(g, message):
    with pytest.raises(ValueError) as err:
        GraphIndex(g)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "where, value",
    [(("symbols", 0, "span", "start"), True), (("symbols", 0, "line"), False),
     (("edges", 0, "occ", "line"), True), (("edges", 0, "occ", "byte"), False)],
)
def test_booleans_are_no_numbers(where, value):
    g = graph([sym(A, "a")], [edge(B, A)])
    record = g
    for step in where[:-1]:
        record = record[step]
    record[where[-1]] = value
    with pytest.raises(ValueError) as err:
        GraphIndex(g)
    assert str(err.value) == "invalid type: bool, expected an integer"


def proxied(value):
    """`value` with every dict inside it wrapped as a read-only Mapping."""
    if isinstance(value, dict):
        return types.MappingProxyType({k: proxied(v) for k, v in value.items()})
    if isinstance(value, list):
        return [proxied(v) for v in value]
    return value


def test_mappings_and_dataclasses_read_like_dicts_in_identity_positions_and_everywhere_else():
    plain = graph([sym(A, "a"), sym(B, "b")], [edge(B, A), edge(lid("t"), B, role="Read")])
    expected = GraphIndex(plain)
    Occurrence = dataclasses.make_dataclass("Occurrence", ["file", "line", "col", "byte"])
    for g in (dict(plain, symbols=[dict(s, id=types.MappingProxyType(s["id"])) for s in plain["symbols"]]),
              dict(plain, edges=[dict(e, occ=Occurrence(**e["occ"])) for e in plain["edges"]]),
              dict(plain, edges=[dict(e, **{"from": types.MappingProxyType(e["from"]),
                                            "to": types.MappingProxyType(e["to"])}) for e in plain["edges"]]),
              dict(proxied(plain))):
        ix = GraphIndex(g)
        assert ix.symbol(A) == expected.symbol(A)
        assert ix.incoming(A, 9) == expected.incoming(A, 9) == [edge(B, A)]
        assert ix.outgoing(lid("t"), 9) == expected.outgoing(lid("t"), 9)
        assert ix.impact(A, 3, 9) == expected.impact(A, 3, 9)
    # A Mapping that is no wire record, and a non-map, are refused as before.
    with pytest.raises(ValueError, match="^data did not match any variant of untagged enum Input$"):
        GraphIndex(graph([], [edge(types.MappingProxyType({"version": 1}), A)]))
    with pytest.raises(ValueError, match="^graph symbols.id: must be a lossless"):
        GraphIndex(graph([types.MappingProxyType(sym("srcmesh . . . a().", "a"))]))
    # An identity argument is still a dict, not any Mapping.
    with pytest.raises(ValueError, match=f"^{LOSSLESS_ID}$"):
        expected.symbol(types.MappingProxyType(A))


def reordered(value):
    """`value` with the keys of every dict inside it in reverse order."""
    if isinstance(value, dict):
        return {k: reordered(value[k]) for k in reversed(list(value))}
    if isinstance(value, list):
        return [reordered(v) for v in value]
    return value


def outcome(g):
    """What GraphIndex makes of `g`: its failure, or what its lookups return."""
    try:
        ix = GraphIndex(g)
    except (ValueError, TypeError) as err:
        return type(err), str(err)
    ids = [A, B, C, lid("t")]
    return ([ix.symbol(i) for i in ids], [ix.incoming(i, 9) for i in ids], [ix.outgoing(i, 9) for i in ids],
            [ix.impact(i, 3, 9) for i in ids], ix.symbols_named("a"))


# Places in the graph below, and what may be put there (None in `EDITS`
# removes the key).
PLACES = [("symbols",), ("edges",), ("symbols", 0, "id"), ("symbols", 0, "name"), ("symbols", 0, "kind"),
          ("symbols", 0, "line"), ("symbols", 0, "span"), ("symbols", 0, "span", "end"),
          ("symbols", 0, "entry_points"), ("symbols", 1, "visibility"), ("edges", 0, "from"),
          ("edges", 0, "to"), ("edges", 0, "role"), ("edges", 0, "confidence"), ("edges", 0, "provenance"),
          ("edges", 0, "occ"), ("edges", 0, "occ", "file"), ("edges", 0, "occ", "line"),
          ("edges", 1, "occ", "byte"), ("edges", 1, "to", "version"), ("edges", 1, "from", "scip"),
          ("edges", 1, "from", "note"), ("edges", 0, "note"), ("edges", 0, "occ", "note"),
          ("symbols", 1, "note"), ("meta",)]


VALUES = [None, "x", "Call", "Exact", 5, -1, 2**64 - 1, 2**64, True, 1.5, [], ["Main"], {}, {"k": ()},
          (), lid("t"), "srcmesh . . . a().", object(), Index(), Text("Call"), Number(3), Records([1]),
          Record(occ(line=2)), {"Call": None}, {"Call": ()}, [(1,)]]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.tuples(st.sampled_from(PLACES), st.sampled_from(VALUES)), max_size=4))
def test_outcome_depends_on_content_not_on_key_order_or_mapping_type(edits):
    g = graph([sym(A, "a"), sym(B, "b")], [edge(B, A), edge(lid("t"), B, role="Read", byte=4)])
    g = copy.deepcopy(g)
    for place, value in edits:
        parent = g
        for step in place[:-1]:
            if isinstance(parent, dict) and isinstance(step, str) and step in parent or \
                    isinstance(parent, list) and isinstance(step, int) and step < len(parent):
                parent = parent[step]
            else:
                parent = None
                break
        if isinstance(parent, dict):
            if value is None:
                parent.pop(place[-1], None)
            else:
                parent[place[-1]] = copy.deepcopy(value)
    expected = outcome(g)
    assert outcome(reordered(g)) == expected
    assert outcome(dict(proxied(g))) == expected


# ---- lookups ----

def test_symbol_lookup_by_lossless_identity_only():
    g = graph([sym(A, "a"), sym(B, "b")], [edge(B, X)])
    ix = GraphIndex(g)
    assert ix.symbol(id=A) == g["symbols"][0]
    assert list(ix.symbol(A)) == ["id", "name", "kind", "visibility", "entry_points", "file", "line",
                                  "span", "signature"]
    assert ix.symbol(X) is None  # only an edge endpoint
    assert ix.symbol(gid("a().", lang="go")) is None  # same SCIP text, other language
    for bad, message in [
        ("srcmesh . . . a().", LOSSLESS_ID),
        ([1, "srcmesh . . . a().", "python", None], LOSSLESS_ID),
        ({"scip": "srcmesh . . . a().", "lang": "python"}, "data did not match any variant of untagged enum Input"),
        ({**A, "extra": 1}, "data did not match any variant of untagged enum Input"),
        ({**A, "file": "a.py"}, "global SymbolId wire requires lang and forbids file"),
        ({"version": 1, "scip": "srcmesh . a", "lang": "python"},
         "invalid SCIP symbol: malformed symbol header: not enough tokens"),
    ]:
        with pytest.raises(ValueError) as err:
            ix.symbol(bad)
        assert str(err.value) == message


def test_symbols_named_and_ids_with_scip_follow_identity_order():
    ids = [gid("z().", "python"), gid("a().", "rust"), gid("a().", "python"), gid("a/b().", "go")]
    g = graph([sym(i, "f") for i in ids] + [sym(gid("g()."), "g")],
              [edge(lid("a()."), gid("a().", "go")), edge(gid("a().", "c"), ids[0])])
    ix = GraphIndex(g)
    # The language comes before the descriptors in the order.
    assert [s["id"] for s in ix.symbols_named("f")] == [ids[3], ids[2], ids[0], ids[1]]
    assert ix.symbols_named("F") == [] and ix.symbols_named("") == []
    # Symbols and endpoints alike, globals by language before the local.
    assert ix.ids_with_scip("srcmesh . . . a().") == [
        gid("a().", "c"), gid("a().", "go"), gid("a().", "python"), gid("a().", "rust")]
    assert ix.ids_with_scip("local a().") == [lid("a().")]
    assert ix.ids_with_scip("srcmesh . . . a()") == []
    with pytest.raises(TypeError, match=r"^GraphIndex.symbols_named\(\) argument 'name' must be str, not bytes$"):
        ix.symbols_named(b"f")
    with pytest.raises(TypeError, match=r"^GraphIndex.ids_with_scip\(\) missing 1 required positional argument: 'scip'$"):
        ix.ids_with_scip()


# ---- edge reads ----

def test_incoming_in_key_order():
    a, b = gid("a()."), gid("b().")
    edges = [
        edge(b, X, byte=1),
        edge(a, X, byte=40),
        edge(a, X, byte=12),
        edge(a, X, byte=12, file="a.pyi"),
        edge(a, X, byte=12, role="TypeRef"),
        edge(a, X, byte=12, provenance="SymbolTable"),
        edge(lid("t"), X),
        edge(X, a),
    ]
    ix = GraphIndex(graph([], edges))
    got = ix.incoming(X, 100)
    expected = [edges[i] for i in (5, 2, 1, 3, 4, 0, 6)]
    assert got == expected
    assert [list(e) for e in got[:1]] == [["from", "to", "role", "confidence", "provenance", "occ"]]
    assert ix.outgoing(X, 100) == [edges[7]]
    assert ix.outgoing(a, 100) == [edges[i] for i in (5, 2, 1, 3, 4)]


@pytest.mark.parametrize(
    "kwargs, keep",
    [
        ({}, [0, 1, 2, 3, 4]),
        ({"min_confidence": "Heuristic"}, [0, 1, 2, 3, 4]),
        ({"min_confidence": "Scoped"}, [0, 3, 4]),
        ({"min_confidence": "Exact"}, [3]),
        ({"role": "TypeRef"}, [1, 4]),
        ({"role": "TypeRef", "provenance": "ScopeGraph"}, [4]),
        ({"provenance": "ScopeGraph", "min_confidence": "NameOnly", "role": None}, [0, 2, 3, 4]),
        ({"provenance": "External"}, []),
    ],
)
def test_filters_apply_together(kwargs, keep):
    srcs = [gid(f"s{i}().") for i in range(5)]
    edges = [
        edge(srcs[0], X, confidence="Scoped"),
        edge(srcs[1], X, confidence="Heuristic", role="TypeRef", provenance="SymbolTable"),
        edge(srcs[2], X, confidence="NameOnly"),
        edge(srcs[3], X, confidence="Exact"),
        edge(srcs[4], X, confidence="Scoped", role="TypeRef"),
    ]
    ix = GraphIndex(graph([], edges))
    assert ix.incoming(X, 10, **kwargs) == [edges[i] for i in keep]
    flipped = [{**e, "from": e["to"], "to": e["from"]} for e in edges]
    assert GraphIndex(graph([], flipped)).outgoing(X, 10, **kwargs) == [flipped[i] for i in keep]


def test_limit_applies_after_filters():
    edges = [edge(gid(f"s{i}()."), X, confidence="NameOnly" if i < 3 else "Exact") for i in range(6)]
    ix = GraphIndex(graph([], edges))
    assert ix.incoming(X, 1, min_confidence="Exact") == [edges[3]]
    assert ix.incoming(X, 2) == edges[:2]
    assert ix.incoming(X, 4_294_967_295) == edges
    assert ix.outgoing(gid("s0()."), 5) == [edges[0]]
    assert ix.incoming(gid("unknown()."), 5) == [] and ix.outgoing(X, 5) == []


def test_endpoint_identities_have_edges_both_ways():
    local = lid("tmp", file="a.py")
    edges = [edge(A, local, role="Write"), edge(local, B, role="Read")]
    ix = GraphIndex(graph([sym(A, "a"), sym(B, "b")], edges))
    assert ix.incoming(local, 5) == [edges[0]]
    assert ix.outgoing(local, 5) == [edges[1]]
    assert ix.symbol(local) is None
    # The same local text in another file is another identity.
    assert ix.incoming(lid("tmp", file="b.py"), 5) == []


ARGUMENT_ERRORS = [
    # (method, args, kwargs, exception, message)
    ("incoming", ("x",), {}, TypeError, "GraphIndex.incoming() missing 1 required positional argument: 'limit'"),
    ("incoming", (), {}, TypeError, "GraphIndex.incoming() missing 2 required positional arguments: 'id' and 'limit'"),
    ("outgoing", (A, 1, None, None, None, None), {}, TypeError,
     "GraphIndex.outgoing() takes from 2 to 5 positional arguments but 6 were given"),
    ("incoming", (A, 1), {"roles": "Call"}, TypeError, "GraphIndex.incoming() got an unexpected keyword argument 'roles'"),
    ("incoming", (A, 1), {"id": A}, TypeError, "GraphIndex.incoming() got multiple values for argument 'id'"),
    ("incoming", (A, "1"), {}, TypeError, "GraphIndex.incoming() argument 'limit' must be int, not str"),
    ("incoming", (A, 1.0), {}, TypeError, "GraphIndex.incoming() argument 'limit' must be int, not float"),
    ("incoming", (A, 1, 3), {}, TypeError, "GraphIndex.incoming() argument 'role' must be str or None, not int"),
    ("outgoing", (A, 1), {"provenance": b"x"}, TypeError,
     "GraphIndex.outgoing() argument 'provenance' must be str or None, not bytes"),
    ("impact", (A, None, 1), {}, TypeError, "GraphIndex.impact() argument 'max_depth' must be int, not NoneType"),
    ("incoming", (A, -1), {}, OverflowError, "GraphIndex.incoming() argument 'limit': can't convert negative int to unsigned"),
    ("incoming", (A, 2**32), {}, OverflowError, "GraphIndex.incoming() argument 'limit': int too large to convert to u32"),
    ("impact", (A, 2**64, 1), {}, OverflowError, "GraphIndex.impact() argument 'max_depth': int too large to convert to u32"),
    ("impact", (A, 0, -5), {}, OverflowError, "GraphIndex.impact() argument 'limit': can't convert negative int to unsigned"),
    # Types are bound before the identity is converted ...
    ("incoming", ("srcmesh . . . a().", "1"), {}, TypeError, "GraphIndex.incoming() argument 'limit' must be int, not str"),
    # ... then the identity, then the filter (min_confidence, role, provenance), then the zero limit.
    ("incoming", ("srcmesh . . . a().", 0), {"role": "x"}, ValueError, LOSSLESS_ID),
    ("impact", ({"version": 1}, 0, 0), {}, ValueError, "data did not match any variant of untagged enum Input"),
    ("incoming", (A, 0), {"role": "call", "min_confidence": "exact"}, ValueError,
     'invalid min_confidence "exact"; expected Heuristic, NameOnly, Scoped, or Exact'),
    ("outgoing", (A, 0), {"role": "call", "provenance": "x"}, ValueError,
     'invalid role "call"; expected a canonical RefRole string'),
    ("impact", (A, 1, 0), {"provenance": 'Scope"Graph\n'}, ValueError,
     'invalid provenance "Scope\\"Graph\\n"; expected SymbolTable, ScopeGraph, FfiBridge, Conformance, '
     "LocalType, NormalizedName, External, or CrossArtifact"),
    ("incoming", (A, 0), {}, ValueError, "limit must be a positive u32"),
    ("outgoing", (A, False), {"role": "Call"}, ValueError, "limit must be a positive u32"),
    ("impact", (A, 0, 0), {}, ValueError, "limit must be a positive u32"),
]


@pytest.mark.parametrize("method, args, kwargs, exc, message", ARGUMENT_ERRORS)
def test_argument_errors(method, args, kwargs, exc, message):
    ix = GraphIndex(graph([sym(A, "a")], [edge(B, A)]))
    with pytest.raises(exc) as err:
        getattr(ix, method)(*args, **kwargs)
    assert type(err.value) is exc
    assert str(err.value) == message


def test_a_failed_call_leaves_the_index_unchanged():
    g = graph([sym(A, "a"), sym(B, "b")], [edge(B, A), edge(C, B)])
    ix = GraphIndex(copy.deepcopy(g))
    before = (ix.incoming(A, 9), ix.outgoing(C, 9), ix.impact(A, 5, 9))
    for method, args, kwargs, exc, _ in ARGUMENT_ERRORS:
        with pytest.raises(exc):
            getattr(ix, method)(*args, **kwargs)
    assert (ix.incoming(A, 9), ix.outgoing(C, 9), ix.impact(A, 5, 9)) == before
    # __init__ cannot rebuild an existing index.
    ix.__init__(graph())
    assert ix.incoming(A, 9) == before[0]
