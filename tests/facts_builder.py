"""Hand-made FileFacts dictionaries for the resolver tests."""
import collections.abc


class MappingView(collections.abc.Mapping):
    """A well-behaved Mapping over a dict, for readers that must take any Mapping."""

    def __init__(self, d):
        self._d = d

    def __getitem__(self, k):
        return self._d[k]

    def __iter__(self):
        return iter(self._d)

    def __len__(self):
        return len(self._d)


def gid(desc, lang="python"):
    """A global identity's wire dict from its descriptor text, e.g. "app/User#"."""
    return {"version": 1, "scip": "srcmesh . . . " + desc, "lang": lang}


def local(file, id_):
    return {"version": 1, "scip": "local " + id_, "file": file}


def sym(desc, name=None, kind="Function", file="a.py", span=(0, 1000), lang="python"):
    if name is None:
        name = desc.rstrip("/#.!:").rsplit("/", 1)[-1].rsplit("#", 1)[-1].split("(")[0]
    return {
        "id": gid(desc, lang), "name": name, "kind": kind, "visibility": "Public",
        "entry_points": [], "file": file, "line": 1,
        "span": {"start": span[0], "end": span[1]}, "signature": "",
    }


def ref(name, byte, role="Call", file="a.py", **optional):
    r = {"name": name, "occ": {"file": file, "line": 1, "col": byte, "byte": byte}, "role": role}
    r.update(optional)
    return r


def scope(start, end, parent=None, kind="Function"):
    return {"parent": parent, "span": {"start": start, "end": end}, "kind": kind}


def binding(scope_, name, intro, kind="Local", target="Local"):
    return {"scope": scope_, "name": name, "intro": intro, "kind": kind, "target": target}


def facts(file, symbols=(), references=(), scopes=(), bindings=(), lang="python"):
    return {
        "file": file, "lang": lang, "symbols": list(symbols), "references": list(references),
        "scopes": list(scopes), "bindings": list(bindings), "ffi_exports": [],
    }


def edges(graph, *fields):
    """The graph's edges as tuples of SCIP texts and enum names, in order."""
    fields = fields or ("from", "to", "confidence")
    out = []
    for e in graph["edges"]:
        row = []
        for f in fields:
            v = e[f]
            row.append(v["scip"].removeprefix("srcmesh . . . ") if isinstance(v, dict) and "scip" in v else v)
        out.append(tuple(row))
    return out
