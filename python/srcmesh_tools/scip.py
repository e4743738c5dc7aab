"""The graph as a SCIP index: documents with definition and reference occurrences.

The message types are built here as protobuf descriptors, following the field
numbers of the public SCIP schema (scip.proto, package `scip`), limited to the
fields this export writes; protobuf itself does the encoding.
"""
from __future__ import annotations

import bisect
import re
from importlib import metadata
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Mapping

from google.protobuf import (  # type: ignore[import-untyped, unused-ignore]
    descriptor_pb2,
    descriptor_pool,
    message_factory,
)

from . import names

if TYPE_CHECKING:
    from .workspace import Workspace

_F = descriptor_pb2.FieldDescriptorProto
_STRING, _INT32, _BOOL, _MESSAGE, _ENUM = _F.TYPE_STRING, _F.TYPE_INT32, _F.TYPE_BOOL, _F.TYPE_MESSAGE, _F.TYPE_ENUM
_ONE, _MANY = _F.LABEL_OPTIONAL, _F.LABEL_REPEATED

# SymbolInformation.Kind values of the schema for the kinds the extractors make.
_KINDS = {
    "Function": ("Function", 17), "Method": ("Method", 26), "Struct": ("Struct", 49), "Enum": ("Enum", 11),
    "Field": ("Field", 15), "Variant": ("EnumMember", 12), "Trait": ("Trait", 53),
    "Interface": ("Interface", 21), "Class": ("Class", 7), "TypeAlias": ("TypeAlias", 55),
    "Const": ("Constant", 8), "Static": ("StaticVariable", 82), "Module": ("Module", 29),
    "Column": ("Field", 15),
}

# Document.language takes the names of the schema's Language enumeration.
LANGUAGES = {
    "rust": "Rust", "typescript": "TypeScript", "javascript": "JavaScript", "python": "Python", "go": "Go",
    "shell": "ShellScript", "c": "C", "cpp": "CPP", "java": "Java", "ruby": "Ruby", "php": "PHP",
    "swift": "Swift", "kotlin": "Kotlin", "solidity": "Solidity", "sql": "SQL", "hcl": "HCL",
    "csharp": "CSharp", "scala": "Scala", "dart": "Dart", "lua": "Lua", "luau": "Luau", "pascal": "Pascal",
    "svelte": "Svelte",
}

# SymbolRole bits.
DEFINITION, IMPORT, WRITE, READ = 0x1, 0x2, 0x4, 0x8
_ROLE_BITS = {"Import": IMPORT, "Write": WRITE, "Read": READ}


def _schema() -> descriptor_pb2.FileDescriptorProto:
    f = descriptor_pb2.FileDescriptorProto(name="srcmesh_tools/scip.proto", package="scip", syntax="proto3")

    def enum(parent: Any, name: str, values: list[tuple[str, int]]) -> None:
        e = parent.enum_type.add(name=name)
        for value_name, number in values:
            e.value.add(name=value_name, number=number)

    def message(name: str, fields: list[tuple[str, int, int, int, str]]) -> Any:
        m = f.message_type.add(name=name)
        for field_name, number, kind, label, type_name in fields:
            fd = m.field.add(name=field_name, number=number, type=kind, label=label, json_name=_camel(field_name))
            if type_name:
                fd.type_name = ".scip." + type_name
        return m

    enum(f, "ProtocolVersion", [("UnspecifiedProtocolVersion", 0)])
    enum(f, "TextEncoding", [("UnspecifiedTextEncoding", 0), ("UTF8", 1), ("UTF16", 2)])
    enum(f, "PositionEncoding", [("UnspecifiedPositionEncoding", 0), ("UTF8CodeUnitOffsetFromLineStart", 1),
                                 ("UTF16CodeUnitOffsetFromLineStart", 2), ("UTF32CodeUnitOffsetFromLineStart", 3)])
    message("Index", [("metadata", 1, _MESSAGE, _ONE, "Metadata"),
                      ("documents", 2, _MESSAGE, _MANY, "Document"),
                      ("external_symbols", 3, _MESSAGE, _MANY, "SymbolInformation")])
    message("Metadata", [("version", 1, _ENUM, _ONE, "ProtocolVersion"),
                         ("tool_info", 2, _MESSAGE, _ONE, "ToolInfo"),
                         ("project_root", 3, _STRING, _ONE, ""),
                         ("text_document_encoding", 4, _ENUM, _ONE, "TextEncoding")])
    message("ToolInfo", [("name", 1, _STRING, _ONE, ""), ("version", 2, _STRING, _ONE, ""),
                         ("arguments", 3, _STRING, _MANY, "")])
    message("Document", [("relative_path", 1, _STRING, _ONE, ""),
                         ("occurrences", 2, _MESSAGE, _MANY, "Occurrence"),
                         ("symbols", 3, _MESSAGE, _MANY, "SymbolInformation"),
                         ("language", 4, _STRING, _ONE, ""),
                         ("text", 5, _STRING, _ONE, ""),
                         ("position_encoding", 6, _ENUM, _ONE, "PositionEncoding")])
    info = message("SymbolInformation", [("symbol", 1, _STRING, _ONE, ""),
                                         ("documentation", 3, _STRING, _MANY, ""),
                                         ("relationships", 4, _MESSAGE, _MANY, "Relationship"),
                                         ("kind", 5, _ENUM, _ONE, "SymbolInformation.Kind"),
                                         ("display_name", 6, _STRING, _ONE, ""),
                                         ("signature_documentation", 7, _MESSAGE, _ONE, "Document"),
                                         ("enclosing_symbol", 8, _STRING, _ONE, "")])
    kinds = sorted({v for v in _KINDS.values()} | {("UnspecifiedKind", 0)}, key=lambda kv: kv[1])
    enum(info, "Kind", kinds)
    message("Relationship", [("symbol", 1, _STRING, _ONE, ""), ("is_reference", 2, _BOOL, _ONE, ""),
                             ("is_implementation", 3, _BOOL, _ONE, ""),
                             ("is_type_definition", 4, _BOOL, _ONE, ""),
                             ("is_definition", 5, _BOOL, _ONE, "")])
    message("Occurrence", [("range", 1, _INT32, _MANY, ""), ("symbol", 2, _STRING, _ONE, ""),
                           ("symbol_roles", 3, _INT32, _ONE, ""), ("enclosing_range", 7, _INT32, _MANY, "")])
    return f


def _camel(name: str) -> str:
    head, *rest = name.split("_")
    return head + "".join(p.title() for p in rest)


def message_classes() -> dict[str, Any]:
    """The generated classes by message name (Index, Document, Occurrence, ...)."""
    pool = descriptor_pool.DescriptorPool()
    pool.Add(_schema())
    out = {}
    for name in ("Index", "Metadata", "ToolInfo", "Document", "SymbolInformation", "Relationship", "Occurrence"):
        desc = pool.FindMessageTypeByName("scip." + name)
        get = getattr(message_factory, "GetMessageClass", None)
        out[name] = get(desc) if get is not None else message_factory.MessageFactory(pool).GetPrototype(desc)
    return out


_IDENT = re.compile(rb"[A-Za-z0-9_$\x80-\xff]+")


class _Text:
    """Byte offsets of one file to SCIP positions (0-based line, byte column)."""

    def __init__(self, data: bytes | None) -> None:
        self.data = data or b""
        self.starts = [0] + [m.end() for m in re.finditer(rb"\n", self.data)]

    def position(self, offset: int) -> tuple[int, int]:
        line = bisect.bisect_right(self.starts, offset) - 1
        return line, offset - self.starts[line]

    def span(self, start: int, end: int) -> list[int]:
        l0, c0 = self.position(start)
        l1, c1 = self.position(max(start, end))
        return [l0, c0, c1] if l0 == l1 else [l0, c0, l1, c1]

    def word_at(self, offset: int) -> int:
        m = _IDENT.match(self.data, offset)
        return m.end() - offset if m else 0

    def find_name(self, name: str, start: int, end: int) -> int | None:
        """Offset of `name` as a whole word inside [start, end), or None."""
        needle = name.encode("utf-8")
        if not needle:
            return None
        i = self.data.find(needle, start, end)
        while i >= 0:
            before = self.data[i - 1:i]
            after = self.data[i + len(needle):i + len(needle) + 1]
            if not (before and _IDENT.fullmatch(before)) and not (after and _IDENT.fullmatch(after)):
                return i
            i = self.data.find(needle, i + 1, end)
        return None


def _local_definition(wire: Mapping[str, Any]) -> tuple[str, int] | None:
    """Name and offset of the binding a local identity stands for (`path@scope:name@intro`)."""
    file = str(wire.get("file", ""))
    scip = str(wire.get("scip", ""))
    prefix = "local " + file + "@"
    if not scip.startswith(prefix):
        return None
    _, colon, rest = scip[len(prefix):].partition(":")
    name, at, intro = rest.rpartition("@")
    if not colon or not at or not intro.isdigit():
        return None
    return name, int(intro)


class _Document:
    """One file's document: its symbol information now, its occurrences when done."""

    def __init__(self, doc: Any, text: _Text) -> None:
        self.doc = doc
        self.text = text
        self.occurrences: dict[tuple[Any, ...], tuple[list[int], str, int, list[int]]] = {}
        self.locals: dict[str, str] = {}

    def add(self, rng: list[int], symbol: str, roles: int, enclosing: list[int] | None = None) -> None:
        self.occurrences.setdefault((tuple(rng), symbol, roles), (rng, symbol, roles, enclosing or []))

    def define(self, s: Mapping[str, Any], bases: Iterable[str]) -> None:
        """A definition: its name in the source when found there, else the start of its span."""
        scip = s["id"]["scip"]
        start, end = s["span"]["start"], s["span"]["end"]
        at = self.text.find_name(s["name"], start, end)
        name_end = start if at is None else at + len(s["name"].encode("utf-8"))
        self.add(self.text.span(start if at is None else at, name_end), scip, DEFINITION, self.text.span(start, end))
        info = self.doc.symbols.add()
        info.symbol = scip
        info.display_name = s["name"]
        info.kind = _KINDS.get(s["kind"], ("", 0))[1]
        if s["signature"]:
            info.signature_documentation.language = self.doc.language
            info.signature_documentation.relative_path = self.doc.relative_path
            info.signature_documentation.text = s["signature"]
        for base in bases:
            info.relationships.add(symbol=base, is_implementation=True)

    def local(self, wire: Mapping[str, Any]) -> str:
        """The document's name (`local N`) for a local binding, defined at its binding
        when the source shows the name there."""
        symbol = self.locals.get(wire["scip"])
        if symbol is None:
            symbol = self.locals[wire["scip"]] = f"local {len(self.locals)}"
            binding = _local_definition(wire)
            if binding is not None:
                name, intro = binding
                size = len(name.encode("utf-8"))
                if self.text.find_name(name, intro, intro + size) == intro:
                    self.add(self.text.span(intro, intro + size), symbol, DEFINITION)
                info = self.doc.symbols.add()
                info.symbol = symbol
                info.display_name = name
        return symbol

    def reference(self, symbol: str, occ: Mapping[str, Any], roles: int) -> None:
        width = self.text.word_at(occ["byte"]) or 1
        self.add(self.text.span(occ["byte"], occ["byte"] + width), symbol, roles)

    def finish(self) -> None:
        # In source order: readers binary-search the occurrences of a document.
        for rng, symbol, roles, enclosing in sorted(self.occurrences.values(), key=lambda o: (o[0], o[1], o[2])):
            o = self.doc.occurrences.add()
            o.range.extend(rng)
            o.symbol = symbol
            o.symbol_roles = roles
            if enclosing:
                o.enclosing_range.extend(enclosing)


def scip_index(ws: Workspace, arguments: list[str] | None = None) -> Any:
    """The SCIP `Index` message of a refreshed workspace."""
    index = message_classes()["Index"]()
    index.metadata.version = 0
    index.metadata.tool_info.name = "srcmesh"
    try:
        index.metadata.tool_info.version = metadata.version("srcmesh")
    except metadata.PackageNotFoundError:
        index.metadata.tool_info.version = "0+unknown"
    index.metadata.tool_info.arguments.extend(arguments or [])
    index.metadata.project_root = Path(ws.root).resolve().as_uri() + "/"
    index.metadata.text_document_encoding = 1

    defined: dict[str, Mapping[str, Any]] = {}
    by_file: dict[str, list[Mapping[str, Any]]] = {}
    for s in ws.graph["symbols"]:
        defined.setdefault(s["id"]["scip"], s)
        by_file.setdefault(s["file"], []).append(s)
    edges_by_file: dict[str, list[Mapping[str, Any]]] = {}
    bases: dict[str, list[str]] = {}
    for e in ws.graph["edges"]:
        edges_by_file.setdefault(e["occ"]["file"], []).append(e)
        sub, base = e["from"]["scip"], e["to"]["scip"]
        # Only within one document: `scip lint` (0.5) checks each document's relationships
        # before it has read the others, in random order, so a base type in another file
        # is reported missing now and then. Such inheritance stays visible as the
        # reference occurrence at the base name.
        if (e["role"] == "IsImplementation" and "lang" in e["to"] and sub in defined and base in defined
                and defined[base]["file"] == defined[sub]["file"] and base not in bases.get(sub, [])):
            bases.setdefault(sub, []).append(base)
    external: dict[str, str] = {}

    for path in sorted(set(by_file) | set(edges_by_file)):
        symbols = by_file.get(path, [])
        doc = index.documents.add()
        doc.relative_path = path
        doc.position_encoding = 1
        doc.language = _language(str(symbols[0]["id"].get("lang", "")) if symbols else "", path)
        writer = _Document(doc, _Text(ws.source(path)))
        seen: set[str] = set()
        for s in symbols:
            if s["id"]["scip"] not in seen:  # one information per symbol string and document
                seen.add(s["id"]["scip"])
                writer.define(s, bases.get(s["id"]["scip"], []))
        for e in edges_by_file.get(path, []):
            to = e["to"]
            if "file" in to:
                if to["file"] != path:
                    continue  # a local of another document cannot be named here
                symbol = writer.local(to)
            else:
                symbol = to["scip"]
                if symbol not in defined and symbol not in external:
                    ds = names.descriptors(symbol)
                    external[symbol] = ds[-1].name if ds else symbol
            writer.reference(symbol, e["occ"], _ROLE_BITS.get(e["role"], 0))
        writer.finish()

    for symbol in sorted(external):
        info = index.external_symbols.add()
        info.symbol = symbol
        info.display_name = external[symbol]
    return index


def _language(tag: str, path: str) -> str:
    if path.endswith(".tsx"):
        return "TypeScriptReact"
    if path.endswith(".jsx"):
        return "JavaScriptReact"
    return LANGUAGES.get(tag, tag)
