"""Extraction helpers as Python files show them: signatures, type names,
module names, innermost scopes."""
import pytest

import srcmesh


@pytest.mark.parametrize(
    "source, signature",
    [
        ("def f(a,\n      b: int = {1: 2}) -> int:\n    return a\n", "def f(a, b: int = {1: 2}) -> int"),
        ("def f(d: dict = {1: 2}):\n    pass\n", "def f(d: dict = {1: 2})"),
        ("class A(B):\n    pass\n", "class A(B)"),
        ("class   A  (  B ,\n\tC ) :\r\n    pass\r\n", "class A ( B , C )"),
        ("LIMIT = 10\n", "LIMIT = 10"),
        ("LIMIT: int = 10\n", "LIMIT"),
        ("TABLE = {'a': 1,\n         'b': 2}\n", "TABLE = {'a': 1,"),  # no stop: first line
        ("NAMES = 'a' \\\n    'b'\n", "NAMES = 'a' \\"),
    ],
)
def test_one_line_signatures(source, signature):
    facts = srcmesh.extract("m.py", source)
    assert facts["symbols"][0]["signature"] == signature


@pytest.mark.parametrize(
    "annotation, type_name",
    [
        ("typing.Optional", "Optional"),
        ("pkg.Map[str, int]", "Map[str, int]"),
        ("Dict[str, Model]", "Dict[str, Model]"),
        ("a.b.C", "C"),
    ],
)
def test_binding_type_names(annotation, type_name):
    facts = srcmesh.extract("m.py", f"def f(x: {annotation}):\n    y: {annotation} = x\n")
    assert [b["type_name"] for b in facts["bindings"] if b["kind"] != "Definition"] == [
        type_name, type_name
    ]


@pytest.mark.parametrize(
    "path, name, scip",
    [
        ("src/.rs", "", "srcmesh . . . "),
        ("src/lib.rs", "lib", "srcmesh . . . lib/"),
        ("main.rs", "main", "srcmesh . . . main/"),
    ],
)
def test_module_names_without_segments(path, name, scip):
    # A Rust crate root has no module path: its module is named after the file.
    (module,) = srcmesh.extract(path, "// empty\n")["symbols"]
    assert (module["name"], module["id"]["scip"]) == (name, scip)


def test_references_attach_to_the_innermost_scope():
    src = "top()\ndef f():\n    def g():\n        inner()\n    mid()\nlast()\n"
    facts = srcmesh.extract("m.py", src)
    scopes = {r["name"]: r["scope"] for r in facts["references"] if r["role"] == "Call"}
    assert scopes == {"top": 0, "inner": 2, "mid": 1, "last": 0}
    assert [s["parent"] for s in facts["scopes"]] == [None, 0, 1]
