"""What results are made of: every dict and list is a new object owned by the
caller, while equal texts inside one result are one str object."""
import textwrap

import pytest

import srcmesh
from facts_builder import binding, facts, gid, local, ref, scope, sym

PYTHON = textwrap.dedent(
    """\
    import os
    from app.models import User as Person

    class Local:
        def save(self, user: Person) -> Person:
            Local = user
            return self.save(Local)

    def main():
        local_name = Person()
        local_name.save(local_name)
        os.path.join(local_name, "Call")

    if __name__ == "__main__":
        main()
    """
)

TYPESCRIPT = textwrap.dedent(
    """\
    import { User } from "./models";
    export class Store { save(u: User): User { return this.save(u); } }
    export function run(u: User) { const s = new Store(); s.save(u); s.save(u); }
    """
)

SQL_IN_PYTHON = 'def q(db):\n    db.execute("SELECT * FROM users JOIN users u ON 1")\n'


def walk(value, seen=None):
    """Every dict, list and str value reachable from `value`, in order, keys excepted."""
    stack, out = [value], []
    while stack:
        v = stack.pop()
        out.append(v)
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
    return out


def containers(value):
    return [v for v in walk(value) if isinstance(v, (dict, list))]


def assert_new_containers_and_shared_texts(result):
    found = containers(result)
    assert len({id(c) for c in found}) == len(found), "a dict or list appears twice in one result"
    by_text = {}
    for v in walk(result):
        if isinstance(v, str):
            assert by_text.setdefault(v, v) is v, f"two objects for the text {v!r}"
    return by_text


@pytest.mark.parametrize(
    "call, path, source, repeated",
    [
        # "Local" and "Call" are both names and variant names here.
        (srcmesh.extract, "pkg/app/main.py", PYTHON, ["Local", "Call", "save", "Person"]),
        (srcmesh.extract_with_bindings, "pkg/app/main.py", PYTHON, ["Local", "save"]),
        (srcmesh.extract_with_bindings, "pkg/q.py", SQL_IN_PYTHON, ["users", "TypeRef", "db"]),
        (srcmesh.extract, "web/src/store.ts", TYPESCRIPT, ["User", "save", "Call"]),
    ],
)
def test_extracted_facts(call, path, source, repeated):
    result = call(path, source)
    texts = assert_new_containers_and_shared_texts(result)
    # The texts the sharing is for are there, several times over.
    everything = walk(result)
    for text in (path, result["lang"], *repeated):
        assert sum(v == text for v in everything if isinstance(v, str)) > 1, text
    assert all(r["occ"]["file"] is result["file"] for r in result["references"])
    assert all(s["file"] is result["file"] for s in result["symbols"])
    # A definition's binding target is the definition's own SCIP text.
    scip = {s["id"]["scip"]: s["id"]["scip"] for s in result["symbols"]}
    targets = [b["target"]["Def"]["scip"] for b in result["bindings"] if isinstance(b["target"], dict)
               and "Def" in b["target"]]
    assert targets and all(scip[t] is t for t in targets)


def test_two_results_share_no_container():
    a = srcmesh.extract("main.py", PYTHON)
    b = srcmesh.extract("main.py", PYTHON)
    assert a == b
    assert not {id(c) for c in containers(a)} & {id(c) for c in containers(b)}
    a["references"][0]["occ"]["line"] = -1
    a["symbols"][0]["id"]["scip"] = "changed"
    a["symbols"][0]["entry_points"].append("Main")
    assert srcmesh.extract("main.py", PYTHON) == b


def test_records_take_new_keys_and_lose_old_ones_each_on_its_own():
    import copy
    import pickle

    result = srcmesh.extract("main.py", PYTHON)
    first, second, third = result["references"][:3]
    order = list(second)
    first["added"] = 1
    third["other"] = 2
    third["more"] = 3
    del second["qualifier"]
    second.pop("scope")
    assert list(first) == order + ["added"] and first["added"] == 1
    assert list(second) == [k for k in order if k not in ("qualifier", "scope")]
    assert list(third) == order + ["other", "more"]
    for record in (first, second, third):
        assert pickle.loads(pickle.dumps(record)) == record == copy.deepcopy(record)
    fresh = srcmesh.extract("main.py", PYTHON)["references"]
    assert all(list(r) == order for r in fresh)
    assert "added" not in fresh[0] and fresh[0].get("added") is None
    first.clear()
    assert first == {} and list(srcmesh.extract("main.py", PYTHON)["references"][0]) == order


def graph_input():
    a = srcmesh.extract("app/models.py", "class User:\n    def save(self):\n        pass\n")
    b = srcmesh.extract("app/main.py", PYTHON)
    c = facts(
        "lib/x.py",
        [sym("lib/x/f().", file="lib/x.py", span=(0, 90)), sym("lib/x/g().", file="lib/x.py", span=(0, 90))],
        [ref("save", 5, file="lib/x.py", scope=1), ref("v", 20, "Read", file="lib/x.py", scope=1)],
        [scope(0, 100, kind="Module"), scope(0, 90, parent=0)],
        [binding(1, "v", 10), binding(0, "f", 0, "Definition", {"Def": gid("lib/x/f().")})],
    )
    return [a, b, c]


@pytest.mark.parametrize("tier", ["name", "scope"])
def test_graph(tier):
    files = graph_input()
    graph = srcmesh.build_graph(files, tier)
    assert graph["edges"]
    texts = assert_new_containers_and_shared_texts(graph)
    assert "lib/x.py" in texts and "python" in texts
    scip = {s["id"]["scip"]: s["id"]["scip"] for s in graph["symbols"]}
    ends = [e[end]["scip"] for e in graph["edges"] for end in ("from", "to")]
    assert all(scip.get(t, t) is t for t in ends)
    # Nothing of the input is handed back, and a second graph is new again.
    inputs = {id(c) for c in containers(files)}
    assert not inputs & {id(c) for c in containers(graph)}
    again = srcmesh.build_graph(files, tier)
    assert again == graph
    assert not {id(c) for c in containers(graph)} & {id(c) for c in containers(again)}


def test_graph_of_local_identities_shares_their_file():
    # Edges into local bindings carry the file path in their wire dict.
    f = facts("m.py", [sym("m/f().", file="m.py", span=(0, 90))], [ref("v", 30, "Read", file="m.py", scope=0)],
              [scope(0, 90)], [binding(0, "v", 10)])
    graph = srcmesh.build_graph([f], "scope")
    (edge,) = graph["edges"]
    assert edge["to"] == local("m.py", "m.py@0:v@10")
    assert edge["to"]["file"] is edge["occ"]["file"] is graph["symbols"][0]["file"]


@pytest.mark.parametrize("tier", ["name", "scope"])
def test_reading_leaves_the_input_as_it_was(tier):
    # Asked for their UTF-8, strs that are not ASCII keep a copy of it for as
    # long as they live; reading the facts must not grow them.
    f = facts(
        "caf\u00e9/m\u00f6d.py",
        [sym("`caf\u00e9`/`f\u00fc`().", name="f\u00fc", file="caf\u00e9/m\u00f6d.py", span=(0, 90))],
        [ref("f\u00fc", 30, file="caf\u00e9/m\u00f6d.py", scope=0, qualifier="\u00e9t\u00e9")],
        [scope(0, 90)],
        [binding(0, "f\u00fc", 0, "Definition", {"Def": "srcmesh . . . `caf\u00e9`/`f\u00fc`()."})],
    )
    texts = [v for v in walk(f) if isinstance(v, str) and not v.isascii()]
    assert len(texts) >= 6
    sizes = [t.__sizeof__() for t in texts]
    srcmesh.build_graph([f], tier)
    assert [t.__sizeof__() for t in texts] == sizes
