"""Compact saved forms of facts and graphs that read back into the module's dict form.

A graph is written with a table of identities and edges as rows of numbers: reading
it back is several times faster than reading the plain dict form, which matters
because every question loads the whole graph.
"""
from __future__ import annotations

from typing import Any, Mapping

_EDGE_KEYS = ("from", "to", "role", "confidence", "provenance", "occ")
_OCC_KEYS = ("file", "line", "col", "byte")
_SYMBOL_KEYS = ("id", "name", "kind", "visibility", "entry_points", "file", "line", "span", "signature")

COMPACT = "srcmesh-tools/compact-graph/1"


def strip_facts(facts: Mapping[str, Any]) -> dict[str, Any]:
    """Drops the keys whose value reads back as absent anyway (None, False) from the
    references, scopes and bindings: half the size, the same facts for `build_graph`."""
    out = dict(facts)
    for key in ("references", "scopes", "bindings"):
        records = facts.get(key)
        if isinstance(records, list):
            out[key] = [
                {k: v for k, v in r.items() if v is not None and v is not False} if isinstance(r, dict) else r
                for r in records
            ]
    return out


def _id_key(wire: Mapping[str, Any]) -> tuple[Any, ...]:
    return (wire.get("scip"), wire.get("lang"), wire.get("file"), wire.get("version"))


def encode_graph(graph: Mapping[str, Any]) -> dict[str, Any]:
    """The compact form, or the graph itself when a record has a shape this form does not know."""
    symbols = graph["symbols"]
    edges = graph["edges"]
    if any(tuple(s) != _SYMBOL_KEYS for s in symbols) or any(
        tuple(e) != _EDGE_KEYS or tuple(e["occ"]) != _OCC_KEYS for e in edges
    ):
        return dict(graph)
    ids: dict[tuple[Any, ...], int] = {}
    id_list: list[dict[str, Any]] = []
    texts: dict[str, int] = {}
    text_list: list[str] = []

    def id_of(wire: dict[str, Any]) -> int:
        key = _id_key(wire)
        n = ids.get(key)
        if n is None:
            n = ids[key] = len(id_list)
            id_list.append(wire)
        return n

    def text_of(value: str) -> int:
        n = texts.get(value)
        if n is None:
            n = texts[value] = len(text_list)
            text_list.append(value)
        return n

    out_symbols = [
        [id_of(s["id"]), s["name"], text_of(s["kind"]), text_of(s["visibility"]), s["entry_points"],
         text_of(s["file"]), s["line"], s["span"]["start"], s["span"]["end"], s["signature"]]
        for s in symbols
    ]
    out_edges = [
        [id_of(e["from"]), id_of(e["to"]), text_of(e["role"]), text_of(e["confidence"]),
         text_of(e["provenance"]), text_of(e["occ"]["file"]), e["occ"]["line"], e["occ"]["col"],
         e["occ"]["byte"]]
        for e in edges
    ]
    return {"format": COMPACT, "ids": id_list, "texts": text_list, "symbols": out_symbols, "edges": out_edges}


def decode_graph(saved: dict[str, Any]) -> dict[str, Any]:
    """The graph dict (`symbols`, `edges`) of a saved form; raises KeyError, TypeError,
    ValueError or IndexError on a damaged one."""
    if saved.get("format") != COMPACT:
        if not isinstance(saved.get("symbols"), list) or not isinstance(saved.get("edges"), list):
            raise ValueError("not a saved graph")
        return saved
    ids = saved["ids"]
    t = saved["texts"]
    symbols = [
        {"id": ids[i], "name": name, "kind": t[kind], "visibility": t[vis], "entry_points": entries,
         "file": t[file], "line": line, "span": {"start": start, "end": end}, "signature": sig}
        for i, name, kind, vis, entries, file, line, start, end, sig in saved["symbols"]
    ]
    # The identity dicts are shared between edges: the index reads them, never changes them.
    edges = [
        {"from": ids[a], "to": ids[b], "role": t[role], "confidence": t[conf], "provenance": t[prov],
         "occ": {"file": t[file], "line": line, "col": col, "byte": byte}}
        for a, b, role, conf, prov, file, line, col, byte in saved["edges"]
    ]
    return {"symbols": symbols, "edges": edges}


def edge_key(edge: Mapping[str, Any]) -> tuple[Any, ...]:
    """What makes two edges the same edge to the index (confidence, line and column do not)."""
    occ = edge["occ"]
    return (_id_key(edge["from"]), _id_key(edge["to"]), edge["role"], occ["file"], occ["byte"],
            edge["provenance"])


def without_duplicate_edges(graph: dict[str, Any]) -> dict[str, Any]:
    """The graph with only the first of equal edges, which the index refuses to hold twice."""
    seen: set[tuple[Any, ...]] = set()
    edges = []
    for edge in graph["edges"]:
        key = edge_key(edge)
        if key not in seen:
            seen.add(key)
            edges.append(edge)
    return {"symbols": graph["symbols"], "edges": edges}
