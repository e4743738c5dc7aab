# Types of the srcmesh extension module: every result is made of plain dicts,
# described here as TypedDicts; the same dicts are accepted back.
from collections.abc import Mapping, Sequence, Set as AbstractSet
from typing import Any, Literal, TypedDict, final

from typing_extensions import NotRequired, Self, TypeAlias

LanguageTag: TypeAlias = Literal[
    "rust", "typescript", "javascript", "python", "go", "shell", "c", "cpp", "java", "ruby", "php",
    "swift", "kotlin", "solidity", "sql", "hcl", "csharp", "scala", "dart", "lua", "luau", "pascal",
    "svelte",
]
SymbolKind: TypeAlias = Literal[
    "Function", "Method", "Struct", "Enum", "Field", "Variant", "Trait", "Interface", "Class",
    "TypeAlias", "Const", "Static", "Module", "Impl", "Table", "View", "Column", "Resource", "Other",
]
Visibility: TypeAlias = Literal["Public", "Internal", "Protected", "Private", "Unknown"]
RefRole: TypeAlias = Literal["Call", "IsImplementation", "Import", "ModuleRef", "TypeRef", "Read", "Write"]
TypeRefContext: TypeAlias = Literal["ParameterType", "ReturnType", "Field", "GenericArg", "Attribute", "Other"]
ScopeKind: TypeAlias = Literal["Module", "Function", "Block", "Type", "Other"]
BindingKind: TypeAlias = Literal["Local", "Param", "Import", "Definition"]
FfiAbi: TypeAlias = Literal["C", "Python", "Wasm", "NodeApi", "Jni"]
Confidence: TypeAlias = Literal["Heuristic", "NameOnly", "Scoped", "Exact"]
Provenance: TypeAlias = Literal[
    "SymbolTable", "ScopeGraph", "FfiBridge", "Conformance", "NormalizedName", "External",
    "CrossArtifact", "LocalType",
]

class SymbolIdWire(TypedDict):
    """Lossless identity: the SCIP string plus the language (global) or the file (local)."""

    version: int
    scip: str
    lang: NotRequired[str]
    file: NotRequired[str]

class ByteSpan(TypedDict):
    start: int
    end: int

class Occurrence(TypedDict):
    file: str
    line: int
    col: int
    byte: int

class HttpRoute(TypedDict):
    HttpRoute: str

EntryPoint: TypeAlias = Literal["Main"] | HttpRoute

class Symbol(TypedDict):
    id: SymbolIdWire
    name: str
    kind: SymbolKind
    visibility: Visibility
    entry_points: list[EntryPoint]
    file: str
    line: int
    span: ByteSpan
    signature: str

class Reference(TypedDict):
    name: str
    occ: Occurrence
    role: RefRole
    source_module: str | None
    from_path: str | None
    imported_name: str | None
    is_reexport: bool
    qualifier: str | None
    scope: int | None
    type_ref_ctx: TypeRefContext | None
    cross_artifact: bool
    self_receiver: bool

class Scope(TypedDict):
    parent: int | None
    span: ByteSpan
    kind: ScopeKind

class ImportTarget(TypedDict):
    Import: str

class DefTarget(TypedDict):
    Def: SymbolIdWire

BindingTarget: TypeAlias = Literal["Local"] | ImportTarget | DefTarget

class Binding(TypedDict):
    scope: int
    name: str
    intro: int
    kind: BindingKind
    target: BindingTarget
    type_name: str | None

class FfiExport(TypedDict):
    symbol: SymbolIdWire
    abi: FfiAbi
    export_name: str

class FileFacts(TypedDict):
    file: str
    lang: str
    symbols: list[Symbol]
    references: list[Reference]
    scopes: list[Scope]
    bindings: list[Binding]
    ffi_exports: list[FfiExport]

# "from" is a keyword, hence the functional form.
Edge = TypedDict(
    "Edge",
    {
        "from": SymbolIdWire,
        "to": SymbolIdWire,
        "role": RefRole,
        "confidence": Confidence,
        "provenance": Provenance,
        "occ": Occurrence,
    },
)

class SrcMesh(TypedDict):
    symbols: list[Symbol]
    edges: list[Edge]

class ImpactStep(TypedDict):
    depth: int
    parent: SymbolIdWire
    path_confidence: Confidence
    symbol: SymbolIdWire
    via: Edge

class ImpactResult(TypedDict):
    steps: list[ImpactStep]
    truncated: bool

class BindingRule(TypedDict):
    """A custom query-binding rule for `extract_with_bindings`: SQL in argument `sql_arg`
    of calls to `construct` becomes references to tables and views."""

    lang: LanguageTag
    construct: str
    sql_arg: int

def extract(file: str, source: str) -> FileFacts: ...
def extract_with_bindings(
    file: str,
    source: str,
    custom_rules: Sequence[BindingRule | Mapping[str, Any]] | AbstractSet[Any] | None = None,
) -> FileFacts: ...
def build_graph(files: Sequence[Mapping[str, Any]] | AbstractSet[Any], tier: str = "name") -> SrcMesh: ...
def language_of(path: str) -> LanguageTag | None: ...
@final
class GraphIndex:
    """An owned, storage-free index over a resolved graph."""

    def __new__(cls, graph: SrcMesh | dict[str, Any]) -> Self: ...
    def symbol(self, id: SymbolIdWire) -> Symbol | None: ...
    def symbols_named(self, name: str) -> list[Symbol]: ...
    def ids_with_scip(self, scip: str) -> list[SymbolIdWire]: ...
    def incoming(
        self,
        id: SymbolIdWire,
        limit: int,
        role: RefRole | None = None,
        min_confidence: Confidence | None = None,
        provenance: Provenance | None = None,
    ) -> list[Edge]: ...
    def outgoing(
        self,
        id: SymbolIdWire,
        limit: int,
        role: RefRole | None = None,
        min_confidence: Confidence | None = None,
        provenance: Provenance | None = None,
    ) -> list[Edge]: ...
    def impact(
        self,
        id: SymbolIdWire,
        max_depth: int,
        limit: int,
        role: RefRole | None = None,
        min_confidence: Confidence | None = None,
        provenance: Provenance | None = None,
    ) -> ImpactResult: ...
