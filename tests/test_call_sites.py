"""Calls found at their call sites come in the order a run of the call query
over the whole tree gives: each call at its callee, in source order, whatever
the nesting of receivers and arguments."""
import pytest

import srcmesh


@pytest.mark.parametrize(
    "path, source, expected",
    [
        ("src/A.java", "class A { void f() { first().second(third(fourth())).fifth(); } }",
         ["first", "second", "third", "fourth", "fifth"]),
        ("src/A.java", "class A { void f() { new Outer(new Inner()).run(this.own()); } }",
         ["Outer", "Inner", "run", "own"]),
        ("src/a.c", "void f(void) { outer(inner(deep()), other()); }",
         ["outer", "inner", "deep", "other"]),
        ("src/a.cpp", "void f() { obj.get().put(ns::make(this->own())); }",
         ["get", "put", "make", "own"]),
        ("run.sh", "outer $(inner $(deep)) && other `tick`", ["outer", "inner", "deep", "other", "tick"]),
    ],
)
def test_nested_calls_in_source_order(path, source, expected):
    calls = [r for r in srcmesh.extract(path, source)["references"] if r["role"] == "Call"]
    assert [c["name"] for c in calls] == expected
    assert [c["occ"]["byte"] for c in calls] == sorted(c["occ"]["byte"] for c in calls)


def test_receiver_marks_survive_the_reordering():
    src = "class A { void f() { repo.find().save(this.load(cache.get())); } }"
    calls = {r["name"]: r for r in srcmesh.extract("src/A.java", src)["references"]
             if r["role"] == "Call"}
    assert calls["find"]["qualifier"] == "repo"
    assert calls["save"]["qualifier"] is None and not calls["save"]["self_receiver"]
    assert calls["load"]["self_receiver"] and calls["load"]["qualifier"] is None
    assert calls["get"]["qualifier"] == "cache"
