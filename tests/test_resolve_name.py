"""The name tier: bare names against one table of all definitions."""
import pytest

import srcmesh
from facts_builder import edges, facts, gid, ref, sym


def name_graph(*files):
    return srcmesh.build_graph(list(files), "name")


def test_call_in_same_file_and_self_call():
    f = facts("a.py", [sym("a/f().", span=(0, 50)), sym("a/g().", span=(50, 100))],
              [ref("f", 60), ref("f", 10)])
    assert edges(name_graph(f), "from", "to", "confidence", "provenance", "role") == [
        ("a/g().", "a/f().", "Scoped", "SymbolTable", "Call")]


def test_source_is_the_smallest_enclosing_definition():
    f = facts("a.py", [
        sym("a/", name="a", kind="Module", span=(0, 500)),
        sym("a/C#", kind="Class", span=(0, 300)),
        sym("a/C#m().", kind="Method", span=(100, 200)),
        sym("a/C#n().", kind="Method", span=(100, 200)),  # same span, listed later
        sym("a/h().", span=(400, 450)),
    ], [ref("h", 150), ref("h", 250), ref("h", 460), ref("h", 500), ref("h", 999)])
    assert edges(name_graph(f), "from", "to") == [
        ("a/C#m().", "a/h()."), ("a/C#", "a/h()."), ("a/", "a/h().")]


def test_one_definition_per_file_gives_name_only_edges_in_file_order():
    defs = [facts(f"d{i}.py", [sym(f"d{i}/run().", file=f"d{i}.py")]) for i in range(3)]
    caller = facts("c.py", [sym("c/main().", file="c.py")], [ref("run", 5, file="c.py")])
    assert edges(name_graph(*defs, caller)) == [
        ("c/main().", f"d{i}/run().", "NameOnly") for i in range(3)]


def many(n, name="get"):
    return [facts(f"m{i}.py", [sym(f"pkg{i}/{name}().", file=f"m{i}.py")]) for i in range(n)]


@pytest.mark.parametrize("n, expected", [(64, 64), (65, 0)])
def test_candidate_limit(n, expected):
    caller = facts("c.py", [sym("c/main().", file="c.py")], [ref("get", 5, file="c.py")])
    graph = name_graph(*many(n), caller)
    assert len(graph["edges"]) == expected
    assert {e["confidence"] for e in graph["edges"]} <= {"NameOnly"}


def test_caller_itself_does_not_count_against_the_limit():
    # 65 definitions, one of which is the caller: 64 eligible.
    defs = many(64)
    caller = facts("c.py", [sym("c/get().", file="c.py")], [ref("get", 5, file="c.py")])
    assert len(name_graph(*defs, caller)["edges"]) == 64


@pytest.mark.parametrize("cross", [False, True])
def test_import_path_singles_out_one_of_too_many(cross):
    caller = facts("c.py", [sym("c/main().", file="c.py")],
                   [ref("get", 5, role="Import", from_path="pkg7", file="c.py", cross_artifact=cross)])
    # The single match beyond the limit always gets Scoped/SymbolTable.
    assert edges(name_graph(*many(65), caller), "to", "confidence", "provenance") == [
        ("pkg7/get().", "Scoped", "SymbolTable")]


@pytest.mark.parametrize("namespaces, grades", [
    (["a/b/", "x/"], ["Scoped", "NameOnly"]),
    (["x/", "a/b/"], ["NameOnly", "Scoped"]),
    (["a/b/", "z/a/b/"], ["NameOnly", "NameOnly"]),
    (["x/", "y/"], ["NameOnly", "NameOnly"]),
    (["a/b/"], ["Scoped"]),
    (["b/"], ["Scoped"]),  # no match, but the only eligible candidate
])
def test_import_from_path_grades(namespaces, grades):
    defs = [facts(f"d{i}.py", [sym(f"{ns}c.", file=f"d{i}.py")]) for i, ns in enumerate(namespaces)]
    caller = facts("u.py", [sym("u/", name="u", kind="Module", file="u.py")],
                   [ref("c", 3, role="Import", from_path="crate::a::b", file="u.py")])
    assert [e[2] for e in edges(name_graph(*defs, caller))] == grades


def test_type_context_restricts_to_type_like_kinds():
    d = facts("d.py", [sym("d/Thing().", kind="Function", file="d.py"),
                       sym("d/Thing#", kind="Class", file="d.py"),
                       sym("Thing/", name="Thing", kind="Module", file="d.py")])
    u = facts("u.py", [sym("u/f().", file="u.py")], [
        ref("Thing", 1, role="TypeRef", type_ref_ctx="ParameterType", file="u.py"),
        ref("Thing", 2, role="TypeRef", file="u.py")])
    assert edges(name_graph(d, u), "to", "confidence", "occ") == [
        ("d/Thing#", "Scoped", {"file": "u.py", "line": 1, "col": 1, "byte": 1}),
        ("d/Thing().", "NameOnly", {"file": "u.py", "line": 1, "col": 2, "byte": 2}),
        ("d/Thing#", "NameOnly", {"file": "u.py", "line": 1, "col": 2, "byte": 2}),
        ("Thing/", "NameOnly", {"file": "u.py", "line": 1, "col": 2, "byte": 2}),
    ]


def test_module_references_use_the_module_table_only():
    d = facts("d.py", [sym("pkg/util/", name="util", kind="Module", file="d.py", span=(0, 10)),
                       sym("pkg/util().", kind="Function", file="d.py", span=(20, 30))])
    u = facts("u.py", [sym("u/f().", file="u.py")],
              [ref("util", 1, role="ModuleRef", file="u.py"), ref("util", 2, role="Call", file="u.py")])
    assert edges(name_graph(d, u), "to", "role") == [("pkg/util/", "ModuleRef"), ("pkg/util().", "Call")]


def test_implementation_source_from_the_qualifier():
    impl = ref("Trait", 80, role="IsImplementation", qualifier="Point", file="p.rs")
    here = facts("p.rs", [sym("p/Point#", kind="Struct", file="p.rs", span=(0, 50), lang="rust"),
                          sym("p/", name="p", kind="Module", file="p.rs", span=(0, 100), lang="rust")],
                 [impl], lang="rust")
    trait = facts("t.rs", [sym("t/Trait#", kind="Trait", file="t.rs", lang="rust")], lang="rust")
    assert edges(name_graph(here, trait), "from", "to") == [("p/Point#", "t/Trait#")]
    # Point defined once, in another file: the edge starts there.
    elsewhere = facts("p.rs", [sym("p/", name="p", kind="Module", file="p.rs", span=(0, 100), lang="rust")],
                      [impl], lang="rust")
    point = facts("q.rs", [sym("q/Point#", kind="Struct", file="q.rs", lang="rust")], lang="rust")
    assert edges(name_graph(elsewhere, point, trait), "from", "to") == [("q/Point#", "t/Trait#")]
    # Point defined twice elsewhere: back to the enclosing definition.
    point2 = facts("r.rs", [sym("r/Point#", kind="Struct", file="r.rs", lang="rust")], lang="rust")
    assert edges(name_graph(elsewhere, point, point2, trait), "from", "to") == [("p/", "t/Trait#")]


def test_cross_artifact_references():
    table = facts("schema.sql", [sym("db/users#", kind="Table", file="schema.sql", lang="sql")], lang="sql")
    code = facts("c.py", [sym("c/q().", file="c.py")],
                 [ref("users", 4, role="Read", file="c.py", cross_artifact=True)])
    assert edges(name_graph(table, code), "to", "confidence", "provenance") == [
        ("db/users#", "NameOnly", "CrossArtifact")]


def test_equal_references_give_equal_edges_and_runs_repeat():
    f = facts("a.py", [sym("a/f().", span=(0, 50)), sym("a/g().", span=(50, 100))],
              [ref("f", 60), ref("f", 60)])
    g = name_graph(f)
    assert len(g["edges"]) == 2 and g["edges"][0] == g["edges"][1]
    assert name_graph(f) == g


def test_local_identities_and_descriptorless_globals():
    f = facts("a.py", [
        {**sym("a/f().", span=(0, 50)), "id": {"version": 1, "scip": "local tmp", "file": "a.py"}},
        {**sym("x", kind="Module", name="", span=(0, 100)), "id": gid("")},
        sym("a/g().", span=(50, 100)),
    ], [ref("tmp", 60), ref("", 70, role="ModuleRef")])
    assert edges(name_graph(f), "from", "to") == [("a/g().", "local tmp"), ("a/g().", "")]
