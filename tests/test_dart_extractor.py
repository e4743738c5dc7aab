import pytest

import srcmesh


def extract(src, path="lib/models/user.dart"):
    return srcmesh.extract(path, src)


def symbols(facts):
    return [(s["kind"], s["name"]) for s in facts["symbols"]]


def test_class_members_and_segments():
    f = extract("class Point { final int x; Point(this.x); double dist() => 0; int get g => 1; }")
    assert symbols(f) == [("Class", "Point"), ("Static", "x"), ("Method", "Point"),
                          ("Method", "dist"), ("Module", "user")]
    assert f["symbols"][0]["id"]["scip"].endswith("models/user/Point#")
    assert all(s["visibility"] == "Unknown" for s in f["symbols"][:-1])


@pytest.mark.parametrize("src,expected", [
    ("void abc() { repo.save(x); }", [("save", "repo", False)]),
    ("void abc() { this.save(); }", [("save", None, True)]),
    ("void abc() { a.b.run(); }", [("run", ".b", False)]),
    ("void abc() { foo<int>(); x?.mmm(); b..add(1); }", [("foo", None, False)]),
])
def test_calls(src, expected):
    calls = [(r["name"], r["qualifier"], r["self_receiver"])
             for r in extract(src)["references"] if r["role"] == "Call"]
    assert calls == expected


def test_function_unit_scope_and_params():
    f = extract("Map<String, User> find(User? who, x) { final Map<String, User> cache = {}; }")
    assert f["symbols"][0]["signature"] == "Map<String, User> find(User? who, x)"
    kinds = [s["kind"] for s in f["scopes"]]
    assert kinds == ["Module", "Function", "Block"]
    b = [(x["name"], x["kind"], x["type_name"]) for x in f["bindings"] if x["kind"] != "Definition"]
    assert b == [("who", "Param", "User?"), ("cache", "Local", "Map")]
    types = [(r["name"], r["type_ref_ctx"]) for r in f["references"] if r["role"] == "TypeRef"]
    assert types == [("Map", "ReturnType"), ("User", "ParameterType")]


def test_imports():
    f = extract("import 'a.dart' as a show Bee;\nimport 'dart:math' as math;\n")
    imps = [(r["name"], r["from_path"]) for r in f["references"] if r["role"] == "Import"]
    assert imps == [("Bee", "a.dart"), ("math", "dart:math")]


@pytest.mark.parametrize("src", ["", "class", "void f( {", "\x00\xff garbage ((("])
def test_broken_sources_extract(src):
    assert extract(src)["symbols"][-1]["kind"] == "Module"
