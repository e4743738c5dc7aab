"""The saved forms of the index read back as what was saved; SCIP strings read as written."""
import json
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

import srcmesh
from srcmesh_tools import graphio, names

texts = st.text(max_size=12)
u32 = st.integers(0, 2**32 - 1)
u64 = st.integers(0, 2**64 - 1)
global_ids = st.builds(lambda scip, lang: {"version": 1, "scip": scip, "lang": lang}, texts, texts)
local_ids = st.builds(lambda scip, file: {"version": 1, "scip": "local " + scip, "file": file}, texts, texts)
ids = st.one_of(global_ids, local_ids)
occurrences = st.fixed_dictionaries({"file": texts, "line": u32, "col": u32, "byte": u64})
symbols = st.fixed_dictionaries({
    "id": ids, "name": texts, "kind": st.sampled_from(["Function", "Class", "Module"]),
    "visibility": st.sampled_from(["Public", "Private"]),
    "entry_points": st.lists(st.one_of(st.just("Main"), st.builds(lambda m: {"HttpRoute": m}, texts)), max_size=2),
    "file": texts, "line": u32, "span": st.fixed_dictionaries({"start": u64, "end": u64}), "signature": texts,
})
edges = st.fixed_dictionaries({
    "from": ids, "to": ids, "role": st.sampled_from(["Call", "Read", "TypeRef"]),
    "confidence": st.sampled_from(["Exact", "Scoped", "NameOnly"]),
    "provenance": st.sampled_from(["ScopeGraph", "CrossArtifact", "SymbolTable"]), "occ": occurrences,
})
graphs = st.fixed_dictionaries({"symbols": st.lists(symbols, max_size=6), "edges": st.lists(edges, max_size=8)})


@settings(max_examples=200)
@given(graphs)
def test_compact_graph_round_trips_through_json(graph):
    saved = json.loads(json.dumps(graphio.encode_graph(graph)))
    assert graphio.decode_graph(saved) == graph


def test_records_of_unknown_shape_are_saved_plainly():
    graph = {"symbols": [], "edges": [{"from": {}, "to": {}, "role": "Call", "confidence": "Exact",
                                       "provenance": "ScopeGraph", "occ": {}, "weight": 2}]}
    assert graphio.encode_graph(graph) == graph
    assert graphio.decode_graph(graph) == graph


SOURCE = textwrap.dedent("""\
    import os
    from pkg.util import helper as run_helper

    class Store(Base):
        limit: int = 3

        def save(self, item: Item) -> None:
            total = item.count + 1
            self.flush(total)
            run_helper(os.path.join("a", "b"))
    """)


@pytest.mark.parametrize("tier", ["name", "scope"])
def test_stripped_facts_build_the_same_graph(tier):
    facts = [srcmesh.extract_with_bindings("pkg/store.py", SOURCE),
             srcmesh.extract_with_bindings("pkg/util.py", "def helper(x):\n    return x\n")]
    stripped = [graphio.strip_facts(f) for f in facts]
    assert sum(len(json.dumps(f)) for f in stripped) < 0.7 * sum(len(json.dumps(f)) for f in facts)
    assert srcmesh.build_graph(stripped, tier=tier) == srcmesh.build_graph(facts, tier=tier)


def test_duplicate_edges_are_dropped_before_indexing():
    facts = srcmesh.extract("pkg/a.py", "def first():\n    pass\n\ndef second():\n    first()\n")
    graph = srcmesh.build_graph([facts], tier="name")
    assert graph["edges"]
    doubled = {"symbols": graph["symbols"], "edges": graph["edges"] * 2}
    with pytest.raises(ValueError, match="^duplicate edge key"):
        srcmesh.GraphIndex(doubled)
    mended = graphio.without_duplicate_edges(doubled)
    assert mended["edges"] == graph["edges"]
    srcmesh.GraphIndex(mended)


# --- SCIP strings ------------------------------------------------------------------

SUFFIX = {"Namespace": "/", "Type": "#", "Term": ".", "Meta": ":", "Macro": "!"}
simple = st.from_regex(r"[A-Za-z0-9_+$-]+", fullmatch=True)
quoted = st.text(min_size=1, max_size=8).filter(lambda t: not simple_match(t))


def simple_match(text):
    import re

    return re.fullmatch(r"[A-Za-z0-9_+$-]+", text) is not None


def write_name(name):
    return name if simple_match(name) else "`" + name.replace("`", "``") + "`"


def write_descriptor(kind, name):
    if kind == "Method":
        return write_name(name) + "()."
    if kind == "Parameter":
        return "(" + write_name(name) + ")"
    if kind == "TypeParameter":
        return "[" + write_name(name) + "]"
    return write_name(name) + SUFFIX[kind]


descriptor_lists = st.lists(
    st.tuples(st.sampled_from(["Namespace", "Type", "Term", "Method", "Parameter", "TypeParameter", "Meta",
                               "Macro"]), st.one_of(simple, quoted)),
    min_size=1, max_size=5,
)


@given(descriptor_lists)
def test_descriptors_read_back_what_was_written(parts):
    scip = "srcmesh . . . " + "".join(write_descriptor(k, n) for k, n in parts)
    assert [(d.kind, d.name) for d in names.descriptors(scip)] == parts


def test_descriptors_of_extracted_symbols():
    facts = srcmesh.extract("app/models.py", "class User:\n    def save(self):\n        pass\n")
    got = {s["id"]["scip"]: [(d.kind, d.name) for d in names.descriptors(s["id"]["scip"])] for s in facts["symbols"]}
    assert got["srcmesh . . . app/models/User#save()."] == [
        ("Namespace", "app"), ("Namespace", "models"), ("Type", "User"), ("Method", "save")]


@pytest.mark.parametrize("text", ["", "local x", "srcmesh . . .", "srcmesh . . . a", "srcmesh . . . `a",
                                  "srcmesh . . . a(b.c).", "srcmesh  . . a/"])
def test_texts_that_are_no_global_symbol(text):
    assert names.descriptors(text) is None


@pytest.mark.parametrize("text, file, segments", [
    ("click.utils.echo", None, ["click", "utils", "echo"]),
    ("app/models.User.save", None, ["app", "models", "User", "save"]),
    ("app/models.User#save()", None, ["app", "models", "User", "save"]),
    ("crate::net::Client::send", None, ["crate", "net", "Client", "send"]),
    ("app/models.py:User.save", "app/models.py", ["User", "save"]),
    ("save", None, ["save"]),
])
def test_qualified_names_split(text, file, segments):
    assert names.split_qualified(text) == (file, segments)
