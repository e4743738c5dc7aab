"""Call-site references of Python files: callee names, qualifiers, self calls.

The query table of the other languages is covered by tests/cpp/calls_test.cpp
(their extractors are not built yet, so `extract` cannot reach it)."""
import pytest

import srcmesh


def calls(source):
    facts = srcmesh.extract("pkg/mod.py", source)
    return [
        (r["name"], r["qualifier"], r["self_receiver"], r["occ"]["col"])
        for r in facts["references"]
        if r["role"] == "Call"
    ]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("abc()", [("abc", None, False, 0)]),
        ("go(); f(); ab()", []),  # callee names under 3 bytes give nothing
        ("obj.run()", [("run", "obj", False, 4)]),
        ("self.save()", [("save", None, True, 5)]),
        ("cls.save()", [("save", "cls", False, 4)]),
        ("a.b.run()", [("run", None, False, 4)]),  # receiver must be a plain name
        ("get()()", [("get", None, False, 0)]),
        ("xs[0].run()", [("run", None, False, 6)]),
        ("self.db.run()", [("run", None, False, 8)]),
        ("obj.go()", []),
    ],
)
def test_python_call_forms(source, expected):
    assert calls(source) == expected


def test_nested_calls_come_in_match_order():
    assert [c[0] for c in calls("outer(inner(deep()), self.other())")] == [
        "outer", "inner", "deep", "other"
    ]


def test_call_positions_and_scopes():
    src = "def handler(req):\n    return req.reply()\n"
    facts = srcmesh.extract("app.py", src)
    (call,) = [r for r in facts["references"] if r["role"] == "Call"]
    assert call["occ"] == {"file": "app.py", "line": 2, "col": 15, "byte": src.index("reply")}
    assert call["scope"] == 1 and call["qualifier"] == "req"
