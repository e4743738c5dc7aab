"""Names as people write them: bare, dotted or slashed paths, file-qualified, or SCIP strings."""
from __future__ import annotations

import re
from dataclasses import dataclass
from typing import TYPE_CHECKING, Iterable, Mapping

import srcmesh

from .walk import compile_globs

if TYPE_CHECKING:
    from srcmesh import Symbol, SymbolIdWire

_SIMPLE = re.compile(r"[A-Za-z0-9_+\-$]+")
_SUFFIXES = {"/": "Namespace", "#": "Type", ".": "Term", ":": "Meta", "!": "Macro"}


@dataclass(frozen=True)
class Descriptor:
    kind: str  # Namespace, Type, Term, Method, TypeParameter, Parameter, Meta, Macro
    name: str


def _ident(text: str, i: int) -> tuple[str, int] | None:
    if i < len(text) and text[i] == "`":
        out = []
        i += 1
        while i < len(text):
            if text[i] == "`":
                if i + 1 < len(text) and text[i + 1] == "`":
                    out.append("`")
                    i += 2
                    continue
                return "".join(out), i + 1
            out.append(text[i])
            i += 1
        return None
    m = _SIMPLE.match(text, i)
    return (m.group(), m.end()) if m else None


def descriptors(scip: str) -> list[Descriptor] | None:
    """The descriptors of a global SCIP symbol string; None for a local or malformed one."""
    parts = scip.split(" ", 4)
    if scip.startswith("local ") or len(parts) < 5 or not all(parts):
        return None
    text = parts[4]
    out: list[Descriptor] = []
    i = 0
    while i < len(text):
        if text[i] in "([":
            close = ")" if text[i] == "(" else "]"
            got = _ident(text, i + 1)
            if got is None or got[1] >= len(text) or text[got[1]] != close:
                return None
            out.append(Descriptor("Parameter" if close == ")" else "TypeParameter", got[0]))
            i = got[1] + 1
            continue
        got = _ident(text, i)
        if got is None or got[1] >= len(text):
            return None
        name, i = got
        c = text[i]
        if c in _SUFFIXES:
            out.append(Descriptor(_SUFFIXES[c], name))
            i += 1
        elif c == "(":
            end = text.find(")", i)
            if end < 0 or end + 1 >= len(text) or text[end + 1] != ".":
                return None
            if end > i + 1 and not _SIMPLE.fullmatch(text, i + 1, end):
                return None
            out.append(Descriptor("Method", name))
            i = end + 2
        else:
            return None
    return out or None


def display(wire: Mapping[str, object]) -> str:
    """A SCIP string without the package header every srcmesh symbol shares."""
    scip = str(wire.get("scip", ""))
    if scip.startswith("srcmesh . . . "):
        return scip[len("srcmesh . . . "):]
    return scip


def qualified(wire: Mapping[str, object]) -> str:
    """Dotted path of descriptor names: `app.models.User.save`."""
    ds = descriptors(str(wire.get("scip", "")))
    if ds is None:
        return display(wire)
    return ".".join(d.name for d in ds)


def looks_like_scip(text: str) -> bool:
    if text.startswith("local ") and len(text) > 6:
        return True
    return descriptors(text) is not None


def split_qualified(text: str) -> tuple[str | None, list[str]]:
    """Splits `app/models.py:User.save` into a file and name segments, `click.utils.echo`
    and `app/models.User#save()` into segments only."""
    file = None
    head, sep, tail = text.rpartition(":")
    if sep and head and tail and not head.endswith(":") and srcmesh.language_of(head) is not None:
        file, text = head, tail
    text = re.sub(r"\(\)\.?$|\.$", "", text)
    segments = [s for s in re.split(r"::|[./#:]", text) if s]
    return file, segments


@dataclass
class Target:
    """One identity a name stands for; `symbol` is None for an edge endpoint that is no definition."""

    wire: SymbolIdWire
    symbol: Symbol | None

    @property
    def where(self) -> str:
        if self.symbol is None:
            return str(self.wire.get("file", ""))
        return f"{self.symbol['file']}:{self.symbol['line']}"


def lookup(index: srcmesh.GraphIndex, text: str) -> list[Target]:
    """Every identity `text` can name, in the index's order."""
    if looks_like_scip(text):
        return [Target(w, index.symbol(w)) for w in index.ids_with_scip(text)]
    found = index.symbols_named(text)
    if found:
        return [Target(s["id"], s) for s in found]
    file, segments = split_qualified(text)
    if not segments:
        return []
    out = []
    for s in index.symbols_named(segments[-1]):
        if file is not None and s["file"] != file and not s["file"].endswith("/" + file):
            continue
        ds = descriptors(s["id"]["scip"])
        names = [d.name for d in ds] if ds else [s["name"]]
        if file is not None:
            # The file names the module; what follows it is the path inside the file.
            if len(segments) == 1 or names[-len(segments):] == segments:
                out.append(Target(s["id"], s))
        elif names[-len(segments):] == segments:
            out.append(Target(s["id"], s))
    return out


def narrow(targets: Iterable[Target], paths: Iterable[str] = (), langs: Iterable[str] = (),
           kinds: Iterable[str] = ()) -> list[Target]:
    """Keeps the targets in matching files (gitignore-style globs, `!` to leave out),
    languages and symbol kinds."""
    spec = compile_globs(paths, select=True)
    lang_set = set(langs)
    kind_set = {k.lower() for k in kinds}
    out = []
    for t in targets:
        file = t.symbol["file"] if t.symbol else str(t.wire.get("file", ""))
        if spec is not None and not spec.match_file(file):
            continue
        if lang_set and t.wire.get("lang") not in lang_set:
            continue
        if kind_set and (t.symbol is None or str(t.symbol["kind"]).lower() not in kind_set):
            continue
        out.append(t)
    return out
