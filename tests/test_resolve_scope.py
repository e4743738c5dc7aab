"""The scope tier: lexical scopes and bindings per file, then unique
cross-file stitching of imports, qualified names and re-exports."""
import pytest

import srcmesh
from facts_builder import binding, edges, facts, gid, local, ref, scope, sym


def scope_graph(*files):
    return srcmesh.build_graph(list(files), "scope")


def py_file(references=(), bindings=(), extra_symbols=(), path="src/app.py"):
    """Module app (scope 0, bytes 0..1000) holding f (scope 1, bytes 10..200)."""
    return facts(path,
                 [sym("app/", name="app", kind="Module", file=path, span=(0, 1000)),
                  sym("app/f().", file=path, span=(10, 200)), *extra_symbols],
                 references, [scope(0, 1000, kind="Module"), scope(10, 200, parent=0)], bindings)


def test_parameter_use_points_at_a_local_identity():
    f = py_file([ref("x", 30, role="Read", file="src/app.py", scope=1)],
                [binding(1, "x", 16, kind="Param")])
    graph = scope_graph(f)
    [e] = graph["edges"]
    assert e["from"] == gid("app/f().")
    assert e["to"] == local("src/app.py", "src/app.py@1:x@16")
    assert (e["role"], e["confidence"], e["provenance"]) == ("Read", "Exact", "ScopeGraph")
    assert e["to"] not in [s["id"] for s in graph["symbols"]]


def test_locals_by_introduction_offset():
    f = py_file([
        ref("y", 50, role="Write", file="src/app.py", scope=1),   # its own introduction
        ref("y", 80, role="Read", file="src/app.py", scope=1),
        ref("y", 40, role="Read", file="src/app.py", scope=1),    # before it: the module's y
        ref("z", 60, role="Read", file="src/app.py", scope=1),
        ref("z", 30, role="Read", file="src/app.py", scope=1),
        ref("p", 20, role="Read", file="src/app.py", scope=1),    # a parameter is seen anywhere
    ], [
        binding(1, "y", 50),
        binding(0, "y", 0, kind="Definition", target={"Def": gid("app/y.")}),
        binding(1, "z", 50), binding(1, "z", 10),
        binding(1, "p", 100, kind="Param"),
    ], [sym("app/y.", kind="Const", file="src/app.py", span=(900, 910))])
    assert edges(scope_graph(f), "to", "confidence") == [
        ("local src/app.py@1:y@50", "Exact"),
        ("app/y.", "Scoped"),
        ("local src/app.py@1:z@50", "Exact"),
        ("local src/app.py@1:z@10", "Exact"),
        ("local src/app.py@1:p@100", "Exact"),
    ]


def test_equal_intro_takes_the_later_binding():
    f = py_file([ref("v", 90, role="Read", file="src/app.py", scope=1)],
                [binding(1, "v", 40, kind="Param"),
                 binding(1, "v", 40, kind="Definition", target={"Def": gid("app/v.")})])
    assert edges(scope_graph(f), "to") == [("app/v.",)]


def test_same_file_definitions_and_self_calls():
    f = py_file([ref("g", 30, file="src/app.py", scope=1), ref("f", 40, file="src/app.py", scope=1)],
                [binding(0, "f", 10, kind="Definition", target={"Def": gid("app/f().")}),
                 binding(0, "g", 300, kind="Definition", target={"Def": gid("app/g().")})],
                [sym("app/g().", file="src/app.py", span=(300, 400))])
    assert edges(scope_graph(f), "from", "to", "confidence", "provenance") == [
        ("app/f().", "app/g().", "Scoped", "ScopeGraph")]


def lib(path, *descs, kind="Function"):
    return facts(path, [sym(d, kind=kind, file=path) for d in descs])


@pytest.mark.parametrize("defs, target", [
    (["pkg/mod/f()."], "pkg/mod/f()."),
    (["pkg/mod/f().", "other/f()."], "pkg/mod/f()."),
    (["pkg/mod/f().", "x/pkg/mod/f()."], None),
    (["pkg/f()."], None),
])
def test_import_binding_resolves_uniquely(defs, target):
    f = py_file([ref("f2", 30, file="src/app.py", scope=1)],
                [binding(0, "f2", 5, kind="Import", target={"Import": "pkg.mod"})])
    # The pending name is the binding's name.
    defs = [d.replace("f()", "f2()") for d in defs]
    graph = scope_graph(lib("lib.py", *defs), f)
    expected = [] if target is None else [("app/f().", target.replace("f()", "f2()"), "Exact")]
    assert edges(graph) == expected


@pytest.mark.parametrize("qualifier, expected", [
    ("a::b", [("a/b/g().", "Exact")]),
    ("b", [("a/b/g().", "Exact")]),
    ("c", []),
    ("self", []),
    ("Conn", [("db/Conn#g().", "Exact")]),  # enclosing path, not namespaces
    ("db", []),                            # a/b/g(). does not lie under db; Conn#g(). does, x/db/g(). too
])
def test_qualified_names(qualifier, expected):
    defs = lib("lib.rs", "a/b/g().", "db/Conn#g().", "x/db/g().")
    f = py_file([ref("g", 30, file="src/app.py", scope=1, qualifier=qualifier)])
    assert edges(scope_graph(defs, f), "to", "confidence") == expected


@pytest.mark.parametrize("qualifier, expected", [
    (None, []),                 # two classes T: ambiguous
    ("::", []),
    ("crate", []),
    ("one", [("one/T#",)]),
    ("self", []),
])
def test_typed_type_references(qualifier, expected):
    defs = lib("lib.rs", "one/T#", "two/T#", kind="Class")
    f = py_file([ref("T", 30, role="TypeRef", type_ref_ctx="Field", file="src/app.py", qualifier=qualifier)])
    assert edges(scope_graph(defs, f), "to") == expected


def test_root_type_path_resolves_a_unique_type():
    defs = facts("lib.rs", [sym("one/T#", kind="Class", file="lib.rs"), sym("two/T().", file="lib.rs")])
    f = py_file([ref("T", 30, role="TypeRef", type_ref_ctx="Field", file="src/app.py", qualifier="crate")])
    assert edges(scope_graph(defs, f), "to", "confidence") == [("one/T#", "Exact")]


def test_file_without_scopes_keeps_only_module_and_typed_references():
    defs = facts("d.py", [sym("d/", name="d", kind="Module", file="d.py"),
                          sym("d/K#", kind="Class", file="d.py")])
    f = facts("u.py", [sym("u/main().", file="u.py")], [
        ref("K", 1, file="u.py"),
        ref("K", 2, role="TypeRef", file="u.py"),
        ref("K", 3, role="TypeRef", type_ref_ctx="ReturnType", file="u.py"),
        ref("d", 4, role="ModuleRef", file="u.py"),
    ])
    assert edges(scope_graph(defs, f), "to", "confidence", "occ") == [
        ("d/K#", "Scoped", {"file": "u.py", "line": 1, "col": 3, "byte": 3}),
        ("d/", "Scoped", {"file": "u.py", "line": 1, "col": 4, "byte": 4}),
    ]


def test_unbound_names_are_looked_for_in_the_files_own_module_path():
    # Go-like: every symbol carries its package's namespace.
    other = facts("p/b.go", [sym("p/helper().", file="p/b.go", lang="go"),
                             sym("q/helper().", file="p/b.go", lang="go")], lang="go")
    go = facts("p/a.go", [sym("p/main().", file="p/a.go", span=(0, 100), lang="go")],
               [ref("helper", 10, file="p/a.go", scope=0), ref("main", 20, file="p/a.go", scope=0)],
               [scope(0, 100, kind="Module")], lang="go")
    assert edges(scope_graph(go, other), "to", "confidence") == [("p/helper().", "Scoped")]
    # Without namespaces there is nowhere to look.
    flat = facts("x.sh", [sym("main().", file="x.sh", lang="bash")],
                 [ref("helper", 10, file="x.sh", scope=0)], [scope(0, 100)], lang="bash")
    assert scope_graph(flat, other)["edges"] == []


def test_in_file_edges_come_before_stitched_edges():
    first = py_file([ref("K", 20, role="TypeRef", type_ref_ctx="Field", file="src/app.py"),
                     ref("x", 30, role="Read", file="src/app.py", scope=1)],
                    [binding(1, "x", 16, kind="Param")])
    second = facts("k.py", [sym("k/K#", kind="Class", file="k.py", span=(0, 50)),
                            sym("k/m().", file="k.py", span=(60, 90))],
                   [ref("y", 70, role="Read", file="k.py", scope=0)], [scope(60, 90)], [binding(0, "y", 65)])
    assert edges(scope_graph(first, second), "from", "to") == [
        ("app/f().", "local src/app.py@1:x@16"),
        ("k/m().", "local k.py@0:y@65"),
        ("app/f().", "k/K#"),
    ]


def test_cross_artifact_edges():
    table = facts("s.sql", [sym("db/users#", kind="Table", file="s.sql", lang="sql")], lang="sql")
    f = py_file([ref("users", 30, role="Read", file="src/app.py", cross_artifact=True,
                     qualifier="db"),
                 ref("x", 40, role="Read", file="src/app.py", scope=1, cross_artifact=True)],
                [binding(1, "x", 16, kind="Param")])
    assert edges(scope_graph(table, f), "to", "confidence", "provenance") == [
        ("local src/app.py@1:x@16", "NameOnly", "CrossArtifact"),
        ("db/users#", "NameOnly", "CrossArtifact"),
    ]


# ---- stitching ----

def test_same_identity_in_two_files_is_ambiguous():
    a = lib("a.py", "shared/Thing#")
    b = lib("b.py", "shared/Thing#")
    f = py_file([ref("Thing", 30, role="TypeRef", file="src/app.py", scope=1)])
    assert scope_graph(a, f)["edges"] != []
    assert scope_graph(a, b, f)["edges"] == []


def rust_file(path, module, references, *symbols):
    return facts(path, [sym(module, name=module.rstrip("/").rsplit("/", 1)[-1], kind="Module",
                            file=path, span=(0, 1000), lang="rust"),
                        *[sym(d, kind="Struct", file=path, span=(500, 600), lang="rust") for d in symbols]],
                 references, lang="rust")


def reexport(name, from_path, byte=10, path="src/lib.rs", imported=None):
    return ref(name, byte, role="Import", from_path=from_path, is_reexport=True, file=path,
               imported_name=imported)


@pytest.mark.parametrize("root", ["lib/", "main/"])
def test_reexport_from_the_crate_root(root):
    lib_rs = rust_file("src/lib.rs", root, [reexport("Foo", "crate::a"),
                                            reexport("Bar", "crate::a", byte=11, imported="Foo")])
    a = rust_file("src/a.rs", "a/", [], "a/Foo#")
    b = rust_file("src/b.rs", "b/", [], "b/Foo#")
    user = py_file([ref("Foo", 30, role="TypeRef", file="src/app.py", scope=1),
                    ref("Bar", 31, role="TypeRef", file="src/app.py", scope=1)])
    # Plain lookup of Foo is ambiguous (a and b); the re-export picks a's.
    assert edges(scope_graph(lib_rs, a, b, user), "to") == [("a/Foo#",), ("a/Foo#",)]


@pytest.mark.parametrize("module, from_path, qualifier", [
    ("m/", "super::util", "m"),
    ("m/", "crate::util", "m"),
    ("p/q/", "util", "p::q"),
    ("p/q/", "super::super::util", "p::q"),
])
def test_reexport_targets(module, from_path, qualifier):
    path = "src/" + module.replace("/", "_") + ".rs"
    owner = rust_file(path, module, [reexport("Parser", from_path, path=path)])
    target_ns = {"super::util": "util/", "crate::util": "util/", "util": "p/q/util/",
                 "super::super::util": "util/"}[from_path]
    util = rust_file("src/util.rs", target_ns, [], target_ns + "Parser#")
    decoy = rust_file("src/decoy.rs", "zzz/", [], "zzz/Parser#")
    user = py_file([ref("Parser", 30, file="src/app.py", scope=1, qualifier=qualifier)])
    assert edges(scope_graph(owner, util, decoy, user), "to") == [(target_ns + "Parser#",)]


def test_reexport_cycles_end():
    m = rust_file("src/m.rs", "m/", [reexport("X", "crate::n", path="src/m.rs")])
    n = rust_file("src/n.rs", "n/", [reexport("X", "crate::m", path="src/n.rs")], "n/X#")
    user = py_file([ref("X", 30, file="src/app.py", scope=1, qualifier="m"),
                    ref("Y", 31, file="src/app.py", scope=1, qualifier="m")])
    assert edges(scope_graph(m, n, user), "to") == [("n/X#",)]


def test_reexport_diamond_reaching_one_definition_is_unique():
    # Two chains lead to the same definition: still one instance.
    top = rust_file("src/lib.rs", "lib/", [reexport("X", "crate::a"), reexport("X", "crate::b", byte=11)])
    a = rust_file("src/a.rs", "a/", [reexport("X", "crate::c", path="src/a.rs")])
    b = rust_file("src/b.rs", "b/", [reexport("X", "crate::c", path="src/b.rs")])
    c = rust_file("src/c.rs", "c/", [], "c/X#")
    other = rust_file("src/o.rs", "o/", [], "o/X#")
    user = py_file([ref("X", 30, role="TypeRef", file="src/app.py", scope=1)])
    assert edges(scope_graph(top, a, b, c, other, user), "to") == [("c/X#",)]


def test_stitched_target_equal_to_the_source_gives_no_edge():
    f = py_file([ref("f", 30, file="src/app.py", scope=1)])
    assert scope_graph(f)["edges"] == []
