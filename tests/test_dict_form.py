"""The record dict form as build_graph reads it back: round trips of every
record shape, the three forms of a SymbolId position, and the reader's
messages."""
import dataclasses
import string
from typing import ClassVar

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import srcmesh
from facts_builder import MappingView, facts, gid, ref, sym

SIMPLE = string.ascii_letters + string.digits + "_+-$"

SYMBOL_KINDS = ["Function", "Method", "Struct", "Enum", "Field", "Variant", "Trait", "Interface",
                "Class", "TypeAlias", "Const", "Static", "Module", "Impl", "Table", "View", "Column",
                "Resource", "Other"]
VISIBILITIES = ["Public", "Internal", "Protected", "Private", "Unknown"]
ROLES = ["Call", "IsImplementation", "Import", "ModuleRef", "TypeRef", "Read", "Write"]
CONTEXTS = ["ParameterType", "ReturnType", "Field", "GenericArg", "Attribute", "Other"]
SCOPE_KINDS = ["Module", "Function", "Block", "Type", "Other"]
BINDING_KINDS = ["Local", "Param", "Import", "Definition"]
ABIS = ["C", "Python", "Wasm", "NodeApi", "Jni"]

U32 = st.integers(0, 2**32 - 1)
U64 = st.integers(0, 2**64 - 1)


def ident(name):
    if name and all(c in SIMPLE for c in name):
        return name
    return "`" + name.replace("`", "``") + "`"


@st.composite
def descriptors(draw):
    name = ident(draw(st.text(max_size=6)))
    form = draw(st.sampled_from(["{}/", "{}#", "{}.", "{}({}).", "[{}]", "({})", "{}:", "{}!"]))
    if form == "{}({}).":
        return form.format(name, draw(st.text(SIMPLE, max_size=3)))
    return form.format(name)


@st.composite
def global_ids(draw, min_descriptors=1):
    scheme = draw(st.sampled_from(["srcmesh", "scip-x", "s"]))
    package = [draw(st.sampled_from([".", "npm", "v1.2", "a-b"])) for _ in range(3)]
    descs = "".join(draw(st.lists(descriptors(), min_size=min_descriptors, max_size=4)))
    return {"version": 1, "scip": " ".join([scheme, *package, descs]), "lang": draw(st.text(max_size=5))}


local_ids = st.builds(lambda i, f: {"version": 1, "scip": "local " + i, "file": f},
                      st.text(min_size=1, max_size=8), st.text(max_size=8))
ids = st.one_of(global_ids(min_descriptors=0), local_ids)


def identity(wire):
    return (wire["scip"], wire.get("lang"), wire.get("file"))


occurrences = st.fixed_dictionaries({"file": st.text(max_size=6), "line": U32, "col": U32, "byte": U64})
spans = st.fixed_dictionaries({"start": U64, "end": U64})
entry_points = st.one_of(st.just("Main"), st.builds(lambda m: {"HttpRoute": m}, st.text(max_size=5)))
opt_text = st.none() | st.text(max_size=6)


def symbols(id_strategy=ids):
    return st.fixed_dictionaries({
        "id": id_strategy, "name": st.text(max_size=6), "kind": st.sampled_from(SYMBOL_KINDS),
        "visibility": st.sampled_from(VISIBILITIES), "entry_points": st.lists(entry_points, max_size=2),
        "file": st.text(max_size=6), "line": U32, "span": spans, "signature": st.text(max_size=8),
    })


@st.composite
def file_facts(draw):
    n_scopes = draw(st.integers(0, 4))
    scopes = []
    for i in range(n_scopes):
        parent = draw(st.none() | st.integers(0, i - 1)) if i else None
        scopes.append({"parent": parent, "span": draw(spans), "kind": draw(st.sampled_from(SCOPE_KINDS))})
    scope_index = st.integers(0, n_scopes - 1) if n_scopes else st.nothing()
    references = draw(st.lists(st.fixed_dictionaries(
        {"name": st.text(max_size=4), "occ": occurrences, "role": st.sampled_from(ROLES)},
        optional={
            "source_module": opt_text, "from_path": opt_text, "imported_name": opt_text,
            "is_reexport": st.booleans(), "qualifier": opt_text, "scope": st.none() | scope_index,
            "type_ref_ctx": st.none() | st.sampled_from(CONTEXTS), "cross_artifact": st.booleans(),
            "self_receiver": st.booleans(),
        }), max_size=6))
    targets = st.one_of(st.just("Local"), st.builds(lambda p: {"Import": p}, st.text(max_size=5)),
                        st.builds(lambda i: {"Def": i}, ids))
    bindings = draw(st.lists(st.fixed_dictionaries(
        {"scope": scope_index, "name": st.text(max_size=4), "intro": U64,
         "kind": st.sampled_from(BINDING_KINDS), "target": targets},
        optional={"type_name": opt_text}), max_size=4)) if n_scopes else []
    return {
        "file": draw(st.text(max_size=6)), "lang": draw(st.text(max_size=4)),
        "symbols": draw(st.lists(symbols(), max_size=5, unique_by=lambda s: identity(s["id"]))),
        "references": references, "scopes": scopes, "bindings": bindings,
        "ffi_exports": draw(st.lists(st.fixed_dictionaries(
            {"symbol": ids, "abi": st.sampled_from(ABIS), "export_name": st.text(max_size=4)}), max_size=2)),
    }


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(file_facts(), st.sampled_from(["name", "scope"]))
def test_symbols_round_trip(f, tier):
    graph = srcmesh.build_graph([f], tier)
    assert graph["symbols"] == f["symbols"]
    occs = [r["occ"] for r in f["references"]]
    assert all(e["occ"] in occs for e in graph["edges"])


@settings(max_examples=100, deadline=None)
@given(st.one_of(global_ids(), local_ids))
def test_identity_position_forms(wire):
    def read_back(id_form):
        s = sym("x.")
        s["id"] = id_form
        return srcmesh.build_graph([facts("a.py", [s])])["symbols"][0]["id"]

    assert read_back(wire) == wire
    assert read_back([1, wire["scip"], wire.get("lang"), wire.get("file")]) == wire
    assert read_back(tuple([1, wire["scip"], wire.get("lang"), wire.get("file")])) == wire
    # A bare SCIP text loses what the display omits.
    lossy = {"version": 1, "scip": wire["scip"], **({"file": ""} if "file" in wire else {"lang": ""})}
    assert read_back(wire["scip"]) == lossy


def test_module_symbol_without_descriptors():
    extracted = srcmesh.extract("infra/.tf", "")
    [module] = extracted["symbols"]
    assert module["id"]["scip"] == "srcmesh . . . "
    assert srcmesh.build_graph([extracted])["symbols"] == [module]
    # Only the wire reader accepts that display; as bare text it is no SCIP symbol.
    module = dict(module, id="srcmesh . . . ")
    with pytest.raises(ValueError, match="^malformed symbol header: not enough tokens$"):
        srcmesh.build_graph([dict(extracted, symbols=[module])])


# ---- the reader's messages ----

def base():
    s = sym("a/f().")
    r = ref("f", 3, scope=0, type_ref_ctx="Field")
    sc = {"parent": None, "span": {"start": 0, "end": 9}, "kind": "Module"}
    b = {"scope": 0, "name": "f", "intro": 0, "kind": "Definition", "target": {"Def": gid("a/f().")}}
    e = {"symbol": gid("a/f()."), "abi": "C", "export_name": "f"}
    f = facts("a.py", [s], [r], [sc], [b])
    f["ffi_exports"] = [e]
    return f


# Where each record sits in base(), as a path of keys and indexes.
RECORDS = {
    "FileFacts": (),
    "Symbol": ("symbols", 0),
    "ByteSpan": ("symbols", 0, "span"),
    "Reference": ("references", 0),
    "Occurrence": ("references", 0, "occ"),
    "Scope": ("scopes", 0),
    "Binding": ("bindings", 0),
    "FfiExport": ("ffi_exports", 0),
}
REQUIRED = {
    "FileFacts": ["file", "lang", "symbols", "references", "scopes", "bindings", "ffi_exports"],
    "Symbol": ["id", "name", "kind", "visibility", "entry_points", "file", "line", "span", "signature"],
    "ByteSpan": ["start", "end"],
    "Reference": ["name", "occ", "role"],
    "Occurrence": ["file", "line", "col", "byte"],
    "Scope": ["span", "kind"],
    "Binding": ["scope", "name", "intro", "kind", "target"],
    "FfiExport": ["symbol", "abi", "export_name"],
}


def at(f, path):
    for p in path:
        f = f[p]
    return f


def fails_with(f, message, tier="name"):
    with pytest.raises(ValueError) as e:
        srcmesh.build_graph([f], tier)
    assert str(e.value) == message


@pytest.mark.parametrize("record, key", [(r, k) for r, keys in REQUIRED.items() for k in keys])
def test_missing_required_field(record, key):
    f = base()
    del at(f, RECORDS[record])[key]
    fails_with(f, f"missing field `{key}`")


@pytest.mark.parametrize("record, key", [
    ("Reference", k) for k in ["source_module", "from_path", "imported_name", "is_reexport", "qualifier",
                               "scope", "type_ref_ctx", "cross_artifact", "self_receiver"]
] + [("Scope", "parent"), ("Binding", "type_name")])
def test_optional_fields_may_be_left_out(record, key):
    f = base()
    at(f, RECORDS[record]).pop(key, None)
    srcmesh.build_graph([f], "scope")


def listing(names):
    return "one of " + ", ".join(f"`{n}`" for n in names)


@pytest.mark.parametrize("path, value, message", [
    (("symbols", 0, "kind"), "function", "unknown variant `function`, expected " + listing(SYMBOL_KINDS)),
    (("symbols", 0, "visibility"), "public", "unknown variant `public`, expected " + listing(VISIBILITIES)),
    (("references", 0, "role"), "Use", "unknown variant `Use`, expected " + listing(ROLES)),
    (("references", 0, "type_ref_ctx"), "", "unknown variant ``, expected " + listing(CONTEXTS)),
    (("scopes", 0, "kind"), "Fn", "unknown variant `Fn`, expected " + listing(SCOPE_KINDS)),
    (("bindings", 0, "kind"), "Global", "unknown variant `Global`, expected " + listing(BINDING_KINDS)),
    (("bindings", 0, "target"), "local", "unknown variant `local`, expected " + listing(["Local", "Import", "Def"])),
    (("ffi_exports", 0, "abi"), "c", "unknown variant `c`, expected " + listing(ABIS)),
    (("symbols", 0, "entry_points"), ["main"], "unknown variant `main`, expected `Main` or `HttpRoute`"),
    (("symbols", 0, "kind"), 1, "expected either a str or dict for enum"),
    (("symbols", 0, "kind"), None, "expected either a str or dict for enum"),
    (("bindings", 0, "target"), ["Local"], "expected either a str or dict for enum"),
    (("bindings", 0, "target"), {}, "expected tagged enum dict to have exactly 1 key"),
    (("bindings", 0, "target"), {"Import": "a", "Def": "b"}, "expected tagged enum dict to have exactly 1 key"),
    (("symbols", 0, "line"), -1, "can't convert negative int to unsigned"),
    (("symbols", 0, "line"), 2**32, "out of range integral type conversion attempted"),
    (("references", 0, "occ", "col"), 2**32, "out of range integral type conversion attempted"),
    (("symbols", 0, "span", "end"), 2**64, "out of range integral type conversion attempted"),
    (("symbols", 0, "line"), "1", "invalid type: str, expected an integer"),
    (("symbols", 0, "name"), 1, "invalid type: int, expected a string"),
    (("symbols",), {"a": 1}, "invalid type: dict, expected a sequence"),
    (("symbols", 0), [], "invalid type: list, expected a mapping"),
])
def test_reader_messages(path, value, message):
    f = base()
    at(f, path[:-1])[path[-1]] = value
    fails_with(f, message)


def test_integer_bounds_are_inclusive():
    f = base()
    f["symbols"][0]["line"] = 2**32 - 1
    f["symbols"][0]["span"] = {"start": 2**64 - 1, "end": 2**64 - 1}
    assert srcmesh.build_graph([f])["symbols"][0]["span"]["start"] == 2**64 - 1


NO_VARIANT = "data did not match any variant of untagged enum Input"


@pytest.mark.parametrize("value, message", [
    # Neither text nor wire record.
    (5, NO_VARIANT),
    (None, NO_VARIANT),
    ({"scip": "s . . . a."}, NO_VARIANT),
    ({"version": 1}, NO_VARIANT),
    ({"version": 1, "scip": "s . . . a.", "lang": "", "note": 1}, NO_VARIANT),
    ({"version": "1", "scip": "s . . . a.", "lang": ""}, NO_VARIANT),
    ({"version": -1, "scip": "s . . . a.", "lang": ""}, NO_VARIANT),
    ({"version": 2**32, "scip": "s . . . a.", "lang": ""}, NO_VARIANT),
    ({"version": 1, "scip": b"s . . . a.", "lang": ""}, NO_VARIANT),
    ({"version": 1, "scip": "s . . . a.", "lang": 3}, NO_VARIANT),
    ([1, "s . . . a.", ""], NO_VARIANT),
    # SCIP parse errors of a bare text.
    ("", "empty symbol string"),
    ("local ", "expected an identifier"),
    ("local", "malformed symbol header: not enough tokens"),
    ("s . . a.", "malformed symbol header: not enough tokens"),
    ("s .  . . a.", "malformed symbol header: not enough tokens"),
    ("s . . . `a", "unterminated backtick-quoted identifier"),
    ("s . . . a. b.", "expected an identifier"),
    ("s . . . a", "unknown or missing descriptor suffix"),
    ("s . . . (a", "unknown or missing descriptor suffix"),
    ("s . . . a(x.y).", "invalid method disambiguator"),
    # Wire errors.
    ({"version": 2, "scip": "s . . . a.", "lang": ""}, "unsupported SymbolId wire version 2"),
    ({"version": 0, "scip": "s . . . a.", "lang": ""}, "unsupported SymbolId wire version 0"),
    ({"version": 1, "scip": "s . . . a", "lang": ""}, "invalid SCIP symbol: unknown or missing descriptor suffix"),
    ({"version": 1, "scip": "", "lang": ""}, "invalid SCIP symbol: empty symbol string"),
    ({"version": 1, "scip": "s . . . a."}, "global SymbolId wire requires lang and forbids file"),
    ({"version": 1, "scip": "s . . . a.", "lang": "", "file": "f"}, "global SymbolId wire requires lang and forbids file"),
    ([1, "s . . . a.", None, None], "global SymbolId wire requires lang and forbids file"),
    ({"version": 1, "scip": "local x", "lang": "py"}, "local SymbolId wire requires file and forbids lang"),
    ({"version": 1, "scip": "local x", "lang": None}, "local SymbolId wire requires file and forbids lang"),
])
@pytest.mark.parametrize("where", [("symbols", 0, "id"), ("bindings", 0, "target", "Def"),
                                   ("ffi_exports", 0, "symbol")])
def test_identity_messages(value, message, where):
    f = base()
    at(f, where[:-1])[where[-1]] = value
    fails_with(f, message)


# ---- other mapping types ----

class ReadOnly(MappingView):
    pass


@dataclasses.dataclass
class Span:
    start: int
    end: int


@dataclasses.dataclass
class Occ:
    file: str
    line: int
    col: int
    byte: int
    comment: str = "ignored"


def test_mappings_and_dataclasses_are_records_and_unknown_keys_are_ignored():
    plain = base()
    fancy = base()
    fancy["symbols"][0] = ReadOnly({**fancy["symbols"][0], "span": Span(0, 1000), "extra": object()})
    fancy["references"][0]["occ"] = Occ("a.py", 1, 3, 3)
    fancy["references"][0]["comment"] = "whatever"
    fancy["note"] = [1, 2, 3]
    fancy = ReadOnly(fancy)
    for tier in ("name", "scope"):
        assert srcmesh.build_graph([fancy], tier) == srcmesh.build_graph([plain], tier)


@dataclasses.dataclass
class SpanWithClassVarEnd:
    start: int
    end: ClassVar[int] = 9


@dataclasses.dataclass
class SpanWithInitVarEnd:
    start: int
    end: dataclasses.InitVar[int] = 9


@dataclasses.dataclass
class SpanWithUnsetEnd:
    start: int
    end: int = dataclasses.field(init=False)


@dataclasses.dataclass
class RuleWithClassVarSqlArg:
    lang: str
    construct: str
    sql_arg: ClassVar[int] = 0


def span_in_build_graph(span):
    f = base()
    f["symbols"][0]["span"] = span
    srcmesh.build_graph([f])


def span_in_graph_index(span):
    srcmesh.GraphIndex({"symbols": [dict(sym("a/f()."), span=span)], "edges": []})


# Only the fields of a dataclass are its keys: not a ClassVar or an InitVar,
# though the class has an attribute of that name, nor a field never set.
@pytest.mark.parametrize("read, record, message", [
    (span_in_build_graph, SpanWithClassVarEnd(0), "missing field `end`"),
    (span_in_build_graph, SpanWithInitVarEnd(0), "missing field `end`"),
    (span_in_build_graph, SpanWithUnsetEnd(0), "missing field `end`"),
    (span_in_graph_index, SpanWithClassVarEnd(0), "missing field `end`"),
    (span_in_graph_index, SpanWithInitVarEnd(0), "missing field `end`"),
    (span_in_graph_index, SpanWithUnsetEnd(0), "missing field `end`"),
    (lambda rule: srcmesh.extract_with_bindings("a.py", "", [rule]), RuleWithClassVarSqlArg("python", "q"),
     "missing field `sql_arg`"),
])
def test_dataclass_fields_are_the_keys(read, record, message):
    with pytest.raises(ValueError) as err:
        read(record)
    assert str(err.value) == message


def test_a_mapping_that_raises_passes_its_exception_on():
    class Broken(ReadOnly):
        def __getitem__(self, k):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        srcmesh.build_graph([Broken(base())])


def test_messages_keep_nul_characters():
    f = base()
    f["symbols"][0]["kind"] = "a\x00b"
    fails_with(f, "unknown variant `a\x00b`, expected " + listing(SYMBOL_KINDS))
