"""Arbitrary Python values fed to the dict readers of build_graph and
GraphIndex: wrong types at every level, huge integers, lone surrogates, cycles,
subclasses, sequences that change while they are read and objects whose
protocol methods raise or lie. Every call answers with a result or one of the
system's own exceptions (or the exception a hostile object raised itself),
never a crash, a SystemError or a leaked reference."""
import copy
import dataclasses
import gc
import re
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import srcmesh
from facts_builder import MappingView
from srcmesh import GraphIndex

TIERS = ["name", "scope", "typed"]

PY_SOURCE = '''\
import os
from pkg.mod import thing as alias
@app.get("/x")
def handler(req: Request) -> Response:
    x = alias(req)
    return x.save()
class User(Base):
    name: str = "a"
    def save(self):
        self.name = os.path.join("a")
if __name__ == "__main__":
    handler(None)
'''

RS_SOURCE = '''\
#[no_mangle]
pub extern "C" fn exported(a: i32) -> i32 { helper(a) }
fn helper(a: i32) -> i32 { a }
'''

# Facts with every record kind and every tagged form: entry points of both
# variants, bindings to locals, imports and definitions, an FFI export.
FACTS = [srcmesh.extract("app/main.py", PY_SOURCE), srcmesh.extract("lib/ffi.rs", RS_SOURCE)]
GRAPH = srcmesh.build_graph(FACTS, "scope")
SOME_ID = GRAPH["edges"][0]["to"]


# ---- hostile objects ----

class Hostile(Exception):
    """Raised by the hostile objects below: it must come back to the caller as is."""


class Lies:
    """Counts the calls of methods that lie about the object (a length its
    items don't have, an __index__ of the wrong type): the interpreter's own
    complaint about the lie may then come back instead of a reader message."""
    told = 0


def lie():
    Lies.told += 1


class RaisingIndex:
    def __index__(self):
        raise Hostile("__index__")


class WrongIndex:
    def __index__(self):
        lie()
        return "3"


class HugeIndex:
    def __index__(self):
        return 10**100


class IntLike:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class RaisingBool:
    def __bool__(self):
        raise Hostile("__bool__")


class RaisingEq:
    def __eq__(self, other):
        raise Hostile("__eq__")

    def __hash__(self):
        raise Hostile("__hash__")


class IntSub(int):
    def __index__(self):
        raise Hostile("IntSub.__index__")

    def __eq__(self, other):
        raise Hostile("IntSub.__eq__")

    __hash__ = int.__hash__


class StrSub(str):
    def __eq__(self, other):
        raise Hostile("StrSub.__eq__")

    def __hash__(self):
        return str.__hash__(self)

    def __len__(self):
        raise Hostile("StrSub.__len__")

    def __iter__(self):
        raise Hostile("StrSub.__iter__")


class ListSub(list):
    """Its Python-level protocol raises; its items are still a list's."""

    def __iter__(self):
        raise Hostile("ListSub.__iter__")

    def __getitem__(self, i):
        raise Hostile("ListSub.__getitem__")


class LongList(list):
    """Claims more items than it holds."""

    def __len__(self):
        lie()
        return list.__len__(self) + 3


class WireSized(list):
    """Claims the length of a wire record's list form, and iterates as empty."""

    def __len__(self):
        lie()
        return 4

    def __iter__(self):
        return iter(())


class ShortList(list):
    """Claims fewer items than it holds."""

    def __len__(self):
        lie()
        return 0


class HugeLen(list):
    def __len__(self):
        lie()
        return 2**62


class RaisingLen(list):
    def __len__(self):
        raise Hostile("__len__")


class Growing(list):
    """Appends to itself whenever it is read."""

    def __iter__(self):
        self.append(self[0] if list.__len__(self) else None)
        return list.__iter__(self)

    def __getitem__(self, i):
        if list.__len__(self) < 64:
            self.append(None)
        return list.__getitem__(self, i)

    def __len__(self):
        return list.__len__(self)


class Clearing(list):
    """Empties itself whenever it is read."""

    def __iter__(self):
        items = list(list.__iter__(self))
        self.clear()
        return iter(items)

    def __getitem__(self, i):
        lie()
        self.clear()
        return list.__getitem__(self, i)


class DictSub(dict):
    """Its Python-level protocol raises; its items are still a dict's."""

    def __getitem__(self, k):
        raise Hostile("DictSub.__getitem__")

    def __iter__(self):
        raise Hostile("DictSub.__iter__")

    def keys(self):
        raise Hostile("DictSub.keys")

    def items(self):
        raise Hostile("DictSub.items")

    def __len__(self):
        raise Hostile("DictSub.__len__")


class View(MappingView):
    """A well-behaved Mapping over a dict; error messages name it View."""


class RaisingItem(View):
    def __getitem__(self, k):
        raise Hostile("Mapping.__getitem__")


class RaisingIter(View):
    def __iter__(self):
        raise Hostile("Mapping.__iter__")


class PhantomKeys(View):
    """Lists a key it does not have."""

    def __iter__(self):
        lie()
        yield from self._d
        yield "phantom"


class OddItems(View):
    """items() that are no (key, value) pairs."""

    def items(self):
        return [("a", 1, 2), "ab", 3]


class MutatingView(View):
    """Changes the dict it shows while it is read."""

    def __getitem__(self, k):
        lie()  # the keys it listed are gone
        v = self._d[k]
        self._d.clear()
        self._d["late"] = [self]
        return v

    def __iter__(self):
        return iter(list(self._d))


class RaisingClass:
    @property
    def __class__(self):
        raise Hostile("__class__")


@dataclasses.dataclass
class Record:
    a: object = None
    b: object = None


@dataclasses.dataclass
class RaisingField:
    start: int = 0

    def __getattribute__(self, name):
        if name == "start":
            raise Hostile("dataclass field")
        return object.__getattribute__(self, name)


class Evicting:
    """Takes itself out of the container that holds it when it is read, so
    that only the reader's own reference keeps it alive."""
    parent = None

    def evict(self):
        lie()  # a list read by index now ends early
        parent, self.parent = self.parent, None
        if isinstance(parent, (list, dict)):
            parent.clear()
        elif isinstance(parent, View):
            parent._d.clear()
        elif isinstance(parent, Record):
            parent.a = parent.b = None


class EvictingList(Evicting, list):
    def __iter__(self):
        self.evict()
        return iter(list(list.__iter__(self)))

    def __getitem__(self, i):
        self.evict()
        return list.__getitem__(self, i)

    def __len__(self):  # asked for after __iter__, when nothing else holds it
        return list.__len__(self)


class EvictingView(Evicting, View):
    def __getitem__(self, k):
        self.evict()
        return self._d[k]

    def __iter__(self):
        self.evict()
        return iter(list(self._d))


class EvictingIndex(Evicting):
    def __init__(self, v):
        self.v = v

    def __index__(self):
        self.evict()
        return self.v


class EvictingBool(Evicting):
    def __bool__(self):
        self.evict()
        return True


class Make:
    """Makes a value where it is put, so that nothing else holds it."""

    def __init__(self, name, make):
        self.name, self.make = name, make

    def __call__(self):
        return self.make()

    def __repr__(self):
        return f"Make({self.name})"


class ClaimsFields(type):
    @property
    def __dataclass_fields__(cls):
        lie()
        return {"a": 1}


class FakeDataclass(metaclass=ClaimsFields):
    """Claims dataclass fields that dataclasses.fields() cannot read."""


def cyclic_list():
    a = [1]
    a.append(a)
    return a


def cyclic_dict():
    d = {"k": 1}
    d["self"] = d
    return d


def mutual_cycle():
    a, b = [], {}
    a.append(b)
    b["a"] = a
    return a


def cyclic_view():
    d = {}
    v = View(d)
    d["v"] = v
    return v


def headless_cycle():
    """A cycle that only its own members hold, under a fresh list."""
    a, b = [], []
    a.append(b)
    b.append(a)
    return [a]


# ---- strategies ----

HUGE_INTS = [2**64, 2**64 - 1, 2**63, -2**63, -2**63 - 1, 10**100, -(10**100), 2**32, 2**32 - 1, -1, 0, 1]
ODD_TEXTS = ["\ud800", "a\udfffb", "\x00", "a\x00b", "", "Call", "Function", "Local", "Main", "Exact",
             "srcmesh . . . a().", "local x", "local ", "\u2028", "é", "`"]
NAMES = ["Function", "Public", "Call", "Module", "Local", "Import", "Def", "HttpRoute", "Main", "C",
         "Exact", "ScopeGraph", "version", "scip", "lang", "file", "start", "end"]


def fresh(factory):
    """A strategy that calls `factory` anew for every example."""
    return st.builds(factory)


leaves = st.one_of(
    st.none(),
    st.booleans(),
    st.sampled_from(HUGE_INTS),
    st.integers(),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from(ODD_TEXTS),
    st.text(max_size=6),
    st.binary(max_size=4),
    st.sampled_from(NAMES),
    fresh(lambda: copy.deepcopy(SOME_ID)),
    fresh(lambda: [1, copy.deepcopy(SOME_ID)["scip"], "python", None]),
    st.builds(lambda n: {n: "x"}, st.sampled_from(NAMES)),
    fresh(object),
    fresh(RaisingIndex),
    fresh(WrongIndex),
    fresh(HugeIndex),
    st.builds(IntLike, st.sampled_from(HUGE_INTS)),
    fresh(RaisingBool),
    fresh(RaisingEq),
    st.builds(IntSub, st.integers(-3, 2**65)),
    st.builds(StrSub, st.sampled_from(ODD_TEXTS + NAMES)),
    fresh(RaisingClass),
    fresh(RaisingField),
    fresh(FakeDataclass),
    fresh(cyclic_list),
    fresh(cyclic_dict),
    fresh(mutual_cycle),
    fresh(cyclic_view),
    fresh(headless_cycle),
)

keys = st.one_of(st.sampled_from(NAMES), st.text(max_size=4), st.sampled_from(["\ud800", "k\x00"]),
                 st.builds(StrSub, st.sampled_from(NAMES)), st.integers(-2, 2), st.none(), fresh(RaisingEq))


def dict_of(children):
    # Keys whose hash raises cannot go into a dict.
    def build(pairs):
        d = {}
        for k, v in pairs:
            try:
                d[k] = v
            except Hostile:
                pass
        return d

    return st.lists(st.tuples(keys, children), max_size=4).map(build)


def containers(children):
    lists = st.lists(children, max_size=4)
    dicts = dict_of(children)
    list_wrappers = [list, tuple, set, frozenset, ListSub, LongList, WireSized, ShortList, HugeLen, RaisingLen,
                     Growing, Clearing]
    map_wrappers = [dict, DictSub, View, RaisingItem, RaisingIter, PhantomKeys, OddItems, MutatingView]

    def wrap_list(args):
        kind, items = args
        try:
            return kind(items)
        except (TypeError, Hostile):  # unhashable items in a set
            return list(items)

    return st.one_of(
        st.tuples(st.sampled_from(list_wrappers), lists).map(wrap_list),
        st.tuples(st.sampled_from(map_wrappers), dicts).map(lambda a: a[0](a[1])),
        st.builds(Record, children, children),
    )


hostile = st.recursive(leaves, containers, max_leaves=12)


# ---- the outcome of one call ----

INTEGER_MESSAGES = ["can't convert negative int to unsigned", "out of range integral type conversion attempted"]
ID_MESSAGES = [
    "data did not match any variant of untagged enum Input", "empty symbol string",
    "malformed symbol header: not enough tokens", "unterminated backtick-quoted identifier",
    "expected an identifier", "unknown or missing descriptor suffix", "invalid method disambiguator",
    "global symbol has no descriptors", "global SymbolId wire requires lang and forbids file",
    "local SymbolId wire requires file and forbids lang",
]
READER_PATTERNS = [
    r"missing field `\w+`",
    r"dict keys must have type str",
    r"expected either a str or dict for enum",
    r"expected tagged enum dict to have exactly 1 key",
    r"unknown variant `.*`, expected .+",
    r"invalid type: [\w.]+, expected an? (string|integer|sequence|mapping)",
    r"invalid type: unit variant, expected newtype variant",
    r"mapping items must be \(key, value\) pairs",
    r"unsupported SymbolId wire version \d+",
    r"invalid SCIP symbol: .+",
    *map(re.escape, INTEGER_MESSAGES + ID_MESSAGES),
]
BUILD_PATTERNS = READER_PATTERNS + [
    r"malformed file facts for `.*`: .+",
    r'unknown tier ".*"; expected "name" or "scope"',
]
INDEX_PATTERNS = READER_PATTERNS + [
    r"graph must be a SrcMesh serde dict",
    r"graph (symbols\.id|edges\.from|edges\.to): must be a lossless SymbolId serde dict, not a SCIP string",
    r"unsupported type: [\w.]+",
    r"integer out of 64-bit range",
    r"recursive structure: a list or map contains itself",
    r"mappings nested more than 10000 deep",
    r"duplicate (symbol id|edge key) .+",
]
METHOD_PATTERNS = [
    *map(re.escape, ID_MESSAGES),
    r"unsupported SymbolId wire version \d+",
    r"invalid SCIP symbol: .+",
    re.escape("symbol id must be a lossless SymbolId serde dict, not a SCIP string"),
    r"invalid min_confidence .*; expected Heuristic, NameOnly, Scoped, or Exact",
    r"invalid role .*; expected a canonical RefRole string",
    r"invalid provenance .*; expected SymbolTable, ScopeGraph, FfiBridge, Conformance, LocalType, "
    r"NormalizedName, External, or CrossArtifact",
    r"limit must be a positive u32",
]

# What the interpreter raises when an object's protocol lies (a length its
# items don't have, an __index__ of the wrong type, dataclass fields it has
# not), as tuple(obj), operator.index(obj) or dataclasses.fields(obj) would.
LIE_EXCEPTIONS = (IndexError, OverflowError, TypeError, KeyError, RuntimeError, MemoryError, AttributeError)


def answer(call, patterns, also=()):
    """Runs `call`; its result, or the exception it raised when that is one
    the call may raise. Anything else fails the test."""
    told = Lies.told
    try:
        return call()
    except UnicodeEncodeError as err:  # a lone surrogate in a text read
        assert "surrogates not allowed" in str(err)
        return err
    except ValueError as err:
        message = str(err)
        assert any(re.fullmatch(p, message, re.S) for p in patterns), message
        return err
    except Hostile as err:
        return err
    except SystemError:
        raise
    except also as err:
        return err
    except LIE_EXCEPTIONS as err:
        assert Lies.told > told, f"{type(err).__name__}: {err} without a lie told"
        return err


def put(root, path, value):
    """A deep copy of `root` with the value at `path` replaced (or removed
    when `value` is the marker DELETE)."""
    root = copy.deepcopy(root)
    parent = root
    for step in path[:-1]:
        parent = parent[step]
    if value is DELETE:
        del parent[path[-1]]
        return root
    # type(), not isinstance(): the latter asks a hostile object for its __class__.
    if type(value) is Make:
        value = value()
    if issubclass(type(value), Evicting):
        value.parent = parent
    parent[path[-1]] = value
    return root


DELETE = object()


def paths_of(root):
    """Every kind of position inside `root`, as a path of keys and indexes,
    outermost first: one path per shape (list indexes aside)."""
    out, shapes, todo = [], set(), [((), root)]
    while todo:
        path, value = todo.pop(0)
        if isinstance(value, dict):
            items = value.items()
        elif isinstance(value, list):
            items = enumerate(value)
        else:
            continue
        for k, v in items:
            shape = tuple(type(p) if isinstance(p, int) else p for p in path + (k,)), type(v)
            if shape not in shapes:
                shapes.add(shape)
                out.append(path + (k,))
            todo.append((path + (k,), v))
    return out


def at(root, path):
    for step in path:
        root = root[step]
    return root


LIST_TWISTS = [tuple, ListSub, LongList, WireSized, ShortList, HugeLen, RaisingLen, Growing, Clearing]
DICT_TWISTS = [DictSub, View, RaisingItem, RaisingIter, PhantomKeys, OddItems, MutatingView]


def twisted(value):
    """`value` made hostile but kept in shape: its container a subclass or a
    Mapping whose protocol raises, lies or changes it, an int or a str a
    subclass or an __index__ object, an identity its list form."""
    def made(kinds, arg):
        return st.sampled_from(kinds).map(
            lambda kind: Make(getattr(kind, "__name__", "?"), lambda: kind(copy.deepcopy(arg))))

    options = [st.just(copy.deepcopy(value)), made([lambda _: EvictingBool()], None)]
    if isinstance(value, list):
        options.append(made(LIST_TWISTS + [EvictingList], value))
    if isinstance(value, dict):
        options.append(made(DICT_TWISTS + [EvictingView], value))
        if "scip" in value:
            form = [value.get("version"), value["scip"], value.get("lang"), value.get("file")]
            options.append(made([list, EvictingList] + LIST_TWISTS, form))
    if isinstance(value, int) and not isinstance(value, bool):
        options.append(made([IntSub, IntLike, EvictingIndex], value))
        options.append(st.sampled_from([RaisingIndex(), WrongIndex()]))
    if isinstance(value, str):
        options.append(st.just(StrSub(value)))
    return st.one_of(options)


def hostile_part(root):
    """A path into `root` and a value for it: anything, nothing, or the value
    there made hostile."""
    return st.sampled_from(paths_of(root)).flatmap(
        lambda path: st.tuples(st.just(path), st.one_of(hostile, st.just(DELETE), twisted(at(root, path)))))


FACT_PATHS = paths_of(FACTS)
GRAPH_PATHS = paths_of(GRAPH)
HEALTH = [HealthCheck.too_slow, HealthCheck.data_too_large]


# ---- build_graph ----

@settings(max_examples=150, deadline=None, suppress_health_check=HEALTH)
@given(files=hostile, tier=st.sampled_from(TIERS))
def test_build_graph_of_arbitrary_values(files, tier):
    answer(lambda: srcmesh.build_graph(files, tier), BUILD_PATTERNS)
    answer(lambda: srcmesh.build_graph([files], tier), BUILD_PATTERNS)


@settings(max_examples=300, deadline=None, suppress_health_check=HEALTH)
@given(part=hostile_part(FACTS), tier=st.sampled_from(TIERS))
def test_build_graph_of_extracted_facts_with_one_hostile_part(part, tier):
    files = put(FACTS, *part)
    graph = answer(lambda: srcmesh.build_graph(files, tier), BUILD_PATTERNS)
    if isinstance(graph, dict):
        assert list(graph) == ["symbols", "edges"]


@settings(max_examples=100, deadline=None, suppress_health_check=HEALTH)
@given(tier=hostile)
def test_build_graph_tier_of_any_type(tier):
    answer(lambda: srcmesh.build_graph(FACTS, tier), BUILD_PATTERNS, also=TypeError)


# ---- GraphIndex ----

@settings(max_examples=150, deadline=None, suppress_health_check=HEALTH)
@given(graph=hostile)
def test_graph_index_of_arbitrary_values(graph):
    answer(lambda: GraphIndex(graph), INDEX_PATTERNS)
    answer(lambda: GraphIndex({"symbols": [], "edges": [], "meta": graph}), INDEX_PATTERNS)
    answer(lambda: GraphIndex({"symbols": [graph], "edges": [graph]}), INDEX_PATTERNS)


@settings(max_examples=300, deadline=None, suppress_health_check=HEALTH)
@given(part=hostile_part(GRAPH), as_view=st.booleans())
def test_graph_index_of_a_built_graph_with_one_hostile_part(part, as_view):
    graph = put(GRAPH, *part)
    # A Mapping at the top sends the whole graph through the value tree.
    ix = answer(lambda: GraphIndex(View(graph) if as_view else graph), INDEX_PATTERNS)
    if isinstance(ix, GraphIndex):
        for e in GRAPH["edges"]:
            answer(lambda: ix.impact(e["to"], 3, 10), METHOD_PATTERNS)


INDEX = GraphIndex(GRAPH)
METHODS = {
    "symbol": lambda a: INDEX.symbol(a[0]),
    "symbols_named": lambda a: INDEX.symbols_named(a[0]),
    "ids_with_scip": lambda a: INDEX.ids_with_scip(a[0]),
    "incoming": lambda a: INDEX.incoming(a[0], a[1], role=a[2], min_confidence=a[3], provenance=a[4]),
    "outgoing": lambda a: INDEX.outgoing(a[0], a[1], a[2], a[3], a[4]),
    "impact": lambda a: INDEX.impact(a[0], a[1], a[2], a[3], a[4], a[5]),
}
ids = st.one_of(hostile, st.sampled_from([e[k] for e in GRAPH["edges"] for k in ("from", "to")]),
                hostile_part(SOME_ID).map(lambda part: put(SOME_ID, *part)))
valid_args = st.one_of(st.integers(0, 5), st.none(), st.sampled_from(["Exact", "Call", "ScopeGraph"]))


@settings(max_examples=300, deadline=None, suppress_health_check=HEALTH)
@given(method=st.sampled_from(sorted(METHODS)), args=st.tuples(ids, *[st.one_of(valid_args, hostile)] * 5))
def test_graph_index_methods_with_arbitrary_arguments(method, args):
    # Non-str texts and non-int bounds are argument errors, bounds outside u32 overflow.
    answer(lambda: METHODS[method](args), METHOD_PATTERNS, also=(TypeError, OverflowError))


# ---- custom query-binding rules, read by the same reader ----

@settings(max_examples=100, deadline=None, suppress_health_check=HEALTH)
@given(rules=st.one_of(hostile, st.lists(hostile, max_size=3),
                       st.builds(lambda v: [{"lang": "python", "construct": "q", "sql_arg": v}], hostile)))
def test_custom_rules_of_arbitrary_values(rules):
    answer(lambda: srcmesh.extract_with_bindings("a.py", "q('select 1')\n", rules),
           READER_PATTERNS + [r"unknown language tag .*", r"duplicate field `\w+`"])


# ---- reference counts ----

# Values that run no Python code while read, so that the references they hold
# stay what they were unless a call leaks or drops one.
quiet_leaves = st.one_of(
    st.none(), st.booleans(), st.sampled_from(HUGE_INTS), st.floats(), st.sampled_from(ODD_TEXTS),
    st.text(min_size=2, max_size=6), fresh(object), st.builds(IntSub, st.integers(-3, 2**65)),
    fresh(lambda: copy.deepcopy(SOME_ID)), fresh(cyclic_list), fresh(cyclic_dict), fresh(headless_cycle),
)
quiet = st.recursive(
    quiet_leaves,
    lambda c: st.one_of(st.lists(c, max_size=4), dict_of(c).map(lambda d: {k: v for k, v in d.items()
                                                                          if type(k) is str}),
                        st.builds(View, dict_of(c)), st.builds(Record, c, c)),
    max_leaves=10,
)


def reachable(root):
    """Every object inside `root` that no one but the test shares."""
    seen, todo, out = set(), [root], []
    while todo:
        v = todo.pop()
        if id(v) in seen:
            continue
        seen.add(id(v))
        if isinstance(v, (bool, type(None))) or (isinstance(v, int) and -5 <= v <= 256):
            continue
        # Interned strs are everyone's: their counts move with unrelated code.
        if type(v) is str and sys.intern(v) is v:
            continue
        out.append(v)
        if isinstance(v, dict):
            todo.extend(v.keys())
            todo.extend(v.values())
        elif isinstance(v, (list, tuple)):
            todo.extend(v)
        elif isinstance(v, View):
            todo.append(v._d)
        elif isinstance(v, Record):
            todo.extend([v.a, v.b])
    return out


@settings(max_examples=50, deadline=None, suppress_health_check=HEALTH)
@given(path=st.sampled_from(GRAPH_PATHS + [("meta",)]), value=quiet, facts_path=st.sampled_from(FACT_PATHS),
       tier=st.sampled_from(TIERS))
def test_reading_holds_no_reference_after_the_call(path, value, facts_path, tier):
    graph = put(GRAPH, path, value)
    files = put(FACTS, facts_path, value)
    calls = [lambda: GraphIndex(graph), lambda: GraphIndex(View(graph)),
             lambda: srcmesh.build_graph(files, tier), lambda: INDEX.symbol(value),
             lambda: INDEX.incoming(value, 3)]
    patterns = INDEX_PATTERNS + BUILD_PATTERNS + METHOD_PATTERNS
    objects = reachable(graph) + reachable(files)
    for call in calls:  # first calls fill the process's own caches
        answer(call, patterns)
    gc.collect()
    gc.disable()  # no collection of unrelated garbage in between
    try:
        before = [sys.getrefcount(o) for o in objects]
        for call in calls * 3:
            answer(call, patterns)
        assert [sys.getrefcount(o) for o in objects] == before
    finally:
        gc.enable()


# ---- depth ----

DEPTH = 100_000


def nested(depth, make):
    value = "leaf"
    for _ in range(depth):
        value = make(value)
    return value


DEEP = {
    "lists": lambda: nested(DEPTH, lambda v: [v]),
    "dicts": lambda: nested(DEPTH, lambda v: {"k": v}),
    "mixed": lambda: nested(DEPTH, lambda v: [{"k": v}] if isinstance(v, dict) else {"k": v}),
    "Mappings": lambda: nested(DEPTH, lambda v: View({"k": v})),
    "dataclasses": lambda: nested(DEPTH, Record),
    "list subclasses": lambda: nested(DEPTH, lambda v: ListSub([v])),
}


@pytest.mark.parametrize("make", DEEP.values(), ids=DEEP.keys())
def test_values_nested_deeper_than_any_stack(make):
    deep = make()
    answer(lambda: GraphIndex({"symbols": [], "edges": [], "meta": deep}), INDEX_PATTERNS)
    answer(lambda: GraphIndex({"symbols": [], "edges": [{"note": deep}]}), INDEX_PATTERNS)
    answer(lambda: GraphIndex(View({"symbols": [], "edges": [], "meta": deep})), INDEX_PATTERNS)
    for path in [(0, "symbols"), (0, "symbols", 0), (0, "symbols", 0, "id"), (0, "symbols", 0, "note"),
                 (0, "references", 0, "occ"), (1, "bindings", 0, "target"), (1, "ffi_exports", 0, "symbol")]:
        for tier in TIERS:
            answer(lambda: srcmesh.build_graph(put(FACTS, path, deep), tier), BUILD_PATTERNS)
    answer(lambda: INDEX.symbol({**SOME_ID, "lang": deep}), METHOD_PATTERNS)
    answer(lambda: srcmesh.extract_with_bindings("a.py", "", [deep]), READER_PATTERNS)


def test_deep_values_convert_in_full():
    deep = nested(DEPTH, lambda v: [{"k": v}])
    ix = GraphIndex({**GRAPH, "meta": deep})
    assert ix.symbols_named("handler") == INDEX.symbols_named("handler")
    with pytest.raises(ValueError, match="^mappings nested more than 10000 deep$"):
        GraphIndex({**GRAPH, "meta": nested(DEPTH, lambda v: View({"k": v}))})


# ---- faults found, kept as cases ----

def wire_list(kind):
    return kind([1, SOME_ID["scip"], SOME_ID["lang"], None])


NO_VARIANT = "data did not match any variant of untagged enum Input"


@pytest.mark.parametrize("path, value, message", [
    # A list subclass that claims the four items of an identity's list form
    # but has none was read past its end.
    ((0, "symbols", 0, "id"), WireSized([]), NO_VARIANT),
    ((1, "bindings", 3, "target", "Def"), WireSized([]), NO_VARIANT),
    ((1, "ffi_exports", 0, "symbol"), WireSized(["x"]), NO_VARIANT),
    # The items decide, whatever length is claimed.
    ((0, "symbols", 0, "id"), wire_list(LongList), None),
    ((0, "symbols", 0, "id"), wire_list(ShortList), None),
    ((0, "symbols", 0, "id"), wire_list(tuple), None),
    # A payload that takes itself out of its one-key dict while it is read
    # was used after it was freed.
    ((1, "bindings", 3, "target", "Def"), Make("EvictingList", lambda: wire_list(EvictingList)), None),
    # A Mapping is no list of records: its keys were read as records.
    ((0, "symbols"), View({"a": 1}), "invalid type: View, expected a sequence"),
    ((0, "symbols", 0, "entry_points"), View({}), "invalid type: View, expected a sequence"),
])
def test_hostile_parts_of_facts(path, value, message):
    files = put(FACTS, path, value)
    if message is None:
        assert srcmesh.build_graph(files) == srcmesh.build_graph(FACTS)
    else:
        with pytest.raises(ValueError) as err:
            srcmesh.build_graph(files)
        assert str(err.value) == message


@pytest.mark.parametrize("call", [
    # A Mapping was asked for items 0, 1, ... and its KeyError came back.
    lambda: srcmesh.build_graph(View({"a": FACTS[0]})),
    lambda: srcmesh.extract_with_bindings("a.py", "", View({"lang": "python"})),
])
def test_a_mapping_is_no_sequence_of_records(call):
    with pytest.raises(ValueError, match="^invalid type: View, expected a sequence$"):
        call()
