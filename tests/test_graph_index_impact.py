"""GraphIndex.impact, and edge reads and impact checked against a plain model on random graphs."""
from collections import defaultdict

import pytest
from hypothesis import given, settings, strategies as st

import srcmesh
from test_graph_index import edge, gid, graph, lid, sym

GraphIndex = srcmesh.GraphIndex

A, B, C, D = gid("a()."), gid("b()."), gid("c()."), gid("d().")


def rows(result):
    """(symbol scip, parent scip, depth, path_confidence) per step."""
    return [(s["symbol"]["scip"][14:], s["parent"]["scip"][14:], s["depth"], s["path_confidence"])
            for s in result["steps"]]


def test_no_callers():
    ix = GraphIndex(graph([sym(A, "a")], [edge(A, B)]))
    assert ix.impact(A, 3, 100) == {"steps": [], "truncated": False}
    assert ix.impact(gid("unknown()."), 0, 1) == {"steps": [], "truncated": False}


@pytest.mark.parametrize(
    "max_depth, expected, truncated",
    [
        (0, [], True),
        (1, [("b().", "a().", 1, "Exact")], True),
        (2, [("b().", "a().", 1, "Exact"), ("c().", "b().", 2, "NameOnly")], False),
        (4_294_967_295, [("b().", "a().", 1, "Exact"), ("c().", "b().", 2, "NameOnly")], False),
    ],
)
def test_chain_depth_bound(max_depth, expected, truncated):
    ix = GraphIndex(graph([], [edge(B, A), edge(C, B, confidence="NameOnly")]))
    result = ix.impact(A, max_depth, 100)
    assert rows(result) == expected
    assert result["truncated"] is truncated


@pytest.mark.parametrize(
    "limit, expected, truncated",
    [(1, ["b()."], True), (2, ["b().", "c()."], False), (3, ["b().", "c()."], False)],
)
def test_row_limit(limit, expected, truncated):
    ix = GraphIndex(graph([], [edge(C, A), edge(B, A)]))
    result = ix.impact(A, 5, limit)
    assert [r[0] for r in rows(result)] == expected
    assert result["truncated"] is truncated


def test_limit_cuts_a_deeper_level():
    ix = GraphIndex(graph([], [edge(B, A), edge(D, B), edge(C, B)]))
    result = ix.impact(A, 5, 2)
    assert rows(result) == [("b().", "a().", 1, "Exact"), ("c().", "b().", 2, "Exact")]
    assert result["truncated"] is True


@pytest.mark.parametrize(
    "d_to_b, d_to_c, parent, confidence",
    [
        ("Scoped", "NameOnly", "b().", "Scoped"),
        ("NameOnly", "Scoped", "c().", "Scoped"),
        ("Exact", "Exact", "b().", "Exact"),  # equal: the smaller edge key, i.e. target b
    ],
)
def test_diamond_takes_the_best_path_once(d_to_b, d_to_c, parent, confidence):
    edges = [edge(B, A), edge(C, A), edge(D, C, confidence=d_to_c), edge(D, B, confidence=d_to_b)]
    result = GraphIndex(graph([], edges)).impact(A, 5, 10)
    assert rows(result) == [("b().", "a().", 1, "Exact"), ("c().", "a().", 1, "Exact"),
                            ("d().", parent, 2, confidence)]
    assert result["steps"][2]["via"]["to"]["scip"].endswith(parent)


def test_best_of_parallel_edges_and_weakest_link():
    edges = [edge(B, A, confidence="NameOnly", byte=1), edge(B, A, confidence="Exact", byte=9),
             edge(C, B, confidence="Heuristic"), edge(D, C, confidence="Exact")]
    result = GraphIndex(graph([], edges)).impact(A, 9, 10)
    assert rows(result) == [("b().", "a().", 1, "Exact"), ("c().", "b().", 2, "Heuristic"),
                            ("d().", "c().", 3, "Heuristic")]
    assert result["steps"][0]["via"]["occ"]["byte"] == 9


def test_cycle_ends_the_walk():
    ix = GraphIndex(graph([], [edge(A, B), edge(B, A), edge(A, A)]))
    assert ix.impact(A, 10, 10) == {"steps": [ix.impact(A, 1, 10)["steps"][0]], "truncated": False}
    assert rows(ix.impact(A, 10, 10)) == [("b().", "a().", 1, "Exact")]


def test_filters_prune_the_walk():
    edges = [edge(B, A, role="TypeRef"), edge(C, A), edge(D, C, provenance="SymbolTable")]
    ix = GraphIndex(graph([], edges))
    assert rows(ix.impact(A, 5, 10, role="Call")) == [("c().", "a().", 1, "Exact"), ("d().", "c().", 2, "Exact")]
    assert rows(ix.impact(A, 5, 10, "Call", None, "ScopeGraph")) == [("c().", "a().", 1, "Exact")]
    assert rows(ix.impact(A, 5, 10, provenance="SymbolTable")) == []
    assert ix.impact(A, 5, 10, min_confidence="Exact")["truncated"] is False


def test_many_callers_in_identity_order():
    callers = [gid(f"c{i:04}().") for i in range(600)]
    edges = [edge(c, A, byte=i) for i, c in enumerate(reversed(callers))]
    ix = GraphIndex(graph([], edges))
    result = ix.impact(A, 1, 1000)
    assert result["truncated"] is False
    assert [s["symbol"] for s in result["steps"]] == callers
    assert ix.impact(A, 1, 600)["truncated"] is False
    assert ix.impact(A, 1, 599)["truncated"] is True


def test_result_keys_in_byte_order():
    ix = GraphIndex(graph([], [edge(B, A), edge(lid("v"), B)]))
    result = ix.impact(A, 0, 1)
    assert list(result) == ["steps", "truncated"]
    result = ix.impact(A, 2, 5)
    for step in result["steps"]:
        assert list(step) == ["depth", "parent", "path_confidence", "symbol", "via"]
        assert list(step["via"]) == ["confidence", "from", "occ", "provenance", "role", "to"]
        assert list(step["via"]["occ"]) == ["byte", "col", "file", "line"]
    assert list(result["steps"][0]["symbol"]) == ["lang", "scip", "version"]
    assert list(result["steps"][1]["symbol"]) == ["file", "scip", "version"]
    assert result["steps"][1]["symbol"] == lid("v")


# ---- a plain model of the index, compared on random graphs ----

ROLES = ["Call", "IsImplementation", "Import", "ModuleRef", "TypeRef", "Read", "Write"]
CONFIDENCES = ["Heuristic", "NameOnly", "Scoped", "Exact"]
PROVENANCES = ["SymbolTable", "ScopeGraph", "FfiBridge", "Conformance", "NormalizedName", "External",
               "CrossArtifact", "LocalType"]

# Globals with one method descriptor named [a-z0-9]+ and locals: for these the
# structural order is (global first, lang or file, name) on bytes.
POOL = ([gid(f"{n}().", lang) for n in ("a", "a0", "b", "m1") for lang in ("go", "python")]
        + [lid(n, f) for n in ("t", "t2") for f in ("a.py", "b.py")])


def id_key(w):
    if "lang" in w:
        return (0, w["lang"].encode(), w["scip"][14:-3].encode())
    return (1, w["file"].encode(), w["scip"][6:].encode())


def edge_key(e):
    return (id_key(e["from"]), id_key(e["to"]), ROLES.index(e["role"]), e["occ"]["file"].encode(),
            e["occ"]["byte"], PROVENANCES.index(e["provenance"]))


def passes(e, role, min_confidence, provenance):
    return (CONFIDENCES.index(e["confidence"]) >= CONFIDENCES.index(min_confidence or "Heuristic")
            and role in (None, e["role"]) and provenance in (None, e["provenance"]))


def model_impact(edges, start, max_depth, limit, flt):
    incoming = defaultdict(list)
    for e in sorted(edges, key=edge_key):
        incoming[id_key(e["to"])].append(e)
    visited = {id_key(start)}
    frontier = [(start, "Exact")]
    steps, depth = [], 0
    while True:
        best = {}
        for s, path_conf in frontier:
            for e in incoming[id_key(s)]:
                src = id_key(e["from"])
                if not passes(e, *flt) or src in visited:
                    continue
                conf = min(path_conf, e["confidence"], key=CONFIDENCES.index)
                rank = (-CONFIDENCES.index(conf), edge_key(e), id_key(s))
                if src not in best or rank < best[src][0]:
                    best[src] = (rank, e, s, conf)
        if not best:
            return {"steps": steps, "truncated": False}
        if depth == max_depth:
            return {"steps": steps, "truncated": True}
        remaining = max(limit - len(steps), 0)
        depth += 1
        frontier = []
        for src in sorted(best)[:remaining]:
            _, e, parent, conf = best[src]
            visited.add(src)
            frontier.append((e["from"], conf))
            steps.append({"depth": depth, "parent": parent, "path_confidence": conf,
                          "symbol": e["from"], "via": e})
        if remaining < len(best):
            return {"steps": steps, "truncated": True}


ids = st.sampled_from(POOL)
edges_strategy = st.lists(
    st.builds(edge, ids, ids, st.sampled_from(CONFIDENCES), st.sampled_from(["Call", "TypeRef", "Read"]),
              st.sampled_from(["ScopeGraph", "SymbolTable"]), st.sampled_from(["a.py", "b.py"]),
              st.integers(0, 3)),
    max_size=40,
).map(lambda es: list({edge_key(e): e for e in reversed(es)}.values()))  # unique keys
filters = st.tuples(st.sampled_from([None, "Call", "TypeRef"]), st.sampled_from([None, *CONFIDENCES]),
                    st.sampled_from([None, "ScopeGraph"]))


@settings(max_examples=150, deadline=None)
@given(edges_strategy, ids, filters, st.integers(1, 50))
def test_edge_reads_match_the_model(edges, target, flt, limit):
    ix = GraphIndex(graph([sym(POOL[0], "a")], edges))
    kw = dict(zip(("role", "min_confidence", "provenance"), flt))
    for direction, end in (("incoming", "to"), ("outgoing", "from")):
        want = sorted((e for e in edges if e[end] == target and passes(e, *flt)), key=edge_key)[:limit]
        assert getattr(ix, direction)(target, limit, **kw) == want


@settings(max_examples=200, deadline=None)
@given(edges_strategy, ids, st.integers(0, 4), st.integers(1, 6), filters, st.randoms())
def test_impact_matches_the_model_whatever_the_input_order(edges, start, max_depth, limit, flt, rnd):
    want = model_impact(edges, start, max_depth, limit, flt)
    shuffled = list(edges)
    rnd.shuffle(shuffled)
    assert GraphIndex(graph([], shuffled)).impact(start, max_depth, limit, *flt) == want


@settings(max_examples=100, deadline=None)
@given(st.lists(st.builds(edge, ids, ids, st.sampled_from(CONFIDENCES), st.sampled_from(["Call", "Read"]),
                          st.just("ScopeGraph"), st.just("a.py"), st.integers(0, 2)), min_size=2, max_size=12))
def test_duplicate_keys_refused_exactly_when_present(edges):
    keys = [edge_key(e) for e in edges]
    if len(set(keys)) == len(keys):
        GraphIndex(graph([], edges))
    else:
        with pytest.raises(ValueError, match="^duplicate edge key: EdgeKey { from: SymbolId"):
            GraphIndex(graph([], edges))
