"""Python files: symbols, entry points, references of every role, scopes, bindings."""
import textwrap

import pytest

import srcmesh


def py(source, path="pkg/mod.py"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role=None):
    return [
        (r["role"], r["name"])
        for r in facts["references"]
        if role is None or r["role"] == role
    ]


def by_name(facts, name):
    return next(s for s in facts["symbols"] if s["name"] == name)


# --- module path and module symbol -------------------------------------------


@pytest.mark.parametrize(
    "path, name, module_scip",
    [
        ("src/pkg/sub/mod.py", "mod", "srcmesh . . . pkg/sub/mod/"),
        ("pkg/__init__.py", "pkg", "srcmesh . . . pkg/"),
        ("tools/run.pyi", "run", "srcmesh . . . tools/run/"),
        ("lib/src/a.py", "a", "srcmesh . . . lib/src/a/"),
        ("__init__.py", "__init__", "srcmesh . . . __init__/"),
        ("a//b.py", "b", "srcmesh . . . a/b/"),
    ],
)
def test_module_path_segments(path, name, module_scip):
    facts = srcmesh.extract(path, "def run(x):\n    pass\n")
    module = facts["symbols"][-1]
    assert (module["name"], module["kind"], scip(module)) == (name, "Module", module_scip)
    assert module["span"] == {"start": 0, "end": len("def run(x):\n    pass\n")}
    if path != "__init__.py":
        assert scip(facts["symbols"][0]) == module_scip + "run()."
    else:
        # No segments: definitions carry no namespace at all.
        assert scip(facts["symbols"][0]) == "srcmesh . . . run()."


def test_empty_file_has_only_the_module_symbol():
    facts = srcmesh.extract("pkg/empty.py", "")
    assert [s["kind"] for s in facts["symbols"]] == ["Module"]
    assert facts["references"] == [] and facts["bindings"] == []
    assert facts["scopes"] == [{"parent": None, "span": {"start": 0, "end": 0}, "kind": "Module"}]
    assert facts["lang"] == "python" and facts["ffi_exports"] == []


# --- definitions ---------------------------------------------------------------

DEFS = """\
import os

@decorate
class Base(object):
    def save(self, item):
        return item

LIMIT = 10
RATE: float = 0.5
_private = 1
__ = 2
def _():
    pass

if TYPE_CHECKING:
    class Hidden:
        def method(self):
            pass
    def helper(
            a,
            b: int = {1: 2}) -> int:
        return a
try:
    TIMEOUT = 3
except ImportError:
    def fallback(): pass

def outer():
    INNER = 1
    def inner(): pass
"""


def test_definitions_in_order_with_kinds_and_signatures():
    facts = py(DEFS)
    got = [(s["name"], s["kind"], s["signature"]) for s in facts["symbols"]]
    assert got == [
        ("Base", "Class", "class Base(object)"),
        ("LIMIT", "Const", "LIMIT = 10"),
        ("RATE", "Const", "RATE"),
        ("_private", "Const", "_private = 1"),
        ("Hidden", "Class", "class Hidden"),
        ("helper", "Function", "def helper( a, b: int = {1: 2}) -> int"),
        ("TIMEOUT", "Const", "TIMEOUT = 3"),
        ("fallback", "Function", "def fallback()"),
        ("outer", "Function", "def outer()"),
        # methods of module-level classes only (not Hidden.method), then the module
        ("save", "Method", "def save(self, item)"),
        ("mod", "Module", ""),
    ]
    assert all(s["visibility"] == "Public" for s in facts["symbols"])
    assert scip(by_name(facts, "Base")) == "srcmesh . . . pkg/mod/Base#"
    assert scip(by_name(facts, "save")) == "srcmesh . . . pkg/mod/Base#save()."
    assert scip(by_name(facts, "LIMIT")) == "srcmesh . . . pkg/mod/LIMIT."


def test_decorated_symbol_spans_its_decorators():
    src = DEFS
    facts = py(src)
    base = by_name(facts, "Base")
    start = src.index("@decorate")
    assert base["span"]["start"] == start and base["line"] == 3
    assert src[base["span"]["start"]:base["span"]["end"]].endswith("return item")
    limit = by_name(facts, "LIMIT")
    assert src[limit["span"]["start"]:limit["span"]["end"]] == "LIMIT = 10"


def test_redefinition_keeps_the_first():
    facts = py("def run():\n    return 1\ndef run(x):\n    return 2\n")
    runs = [s for s in facts["symbols"] if s["name"] == "run"]
    assert len(runs) == 1 and runs[0]["signature"] == "def run()"


# --- entry points --------------------------------------------------------------


@pytest.mark.parametrize(
    "source, entries",
    [
        ("def main():\n    pass\n", ["Main"]),
        ("@app.post('/run')\ndef main():\n    pass\n", ["Main", {"HttpRoute": "app.post"}]),
        ("@app.get('/items')\ndef items():\n    pass\n", [{"HttpRoute": "app.get"}]),
        ("@route('/x')\ndef x_():\n    pass\n", [{"HttpRoute": "route"}]),
        ("@app.route\ndef plain():\n    pass\n", []),
        ("@app.Get('/x')\ndef upper():\n    pass\n", []),
        ("@a.b.ws('/s')\n@cache()\n@a.delete()\ndef sock():\n    pass\n",
         [{"HttpRoute": "a.b.ws"}, {"HttpRoute": "a.delete"}]),
    ],
)
def test_function_entry_points(source, entries):
    facts = py(source)
    assert facts["symbols"][0]["entry_points"] == entries


def test_methods_get_no_entry_points():
    facts = py("class A:\n    @app.get('/')\n    def main(self):\n        pass\n")
    assert by_name(facts, "main")["entry_points"] == []


@pytest.mark.parametrize(
    "guard, is_main",
    [
        ("if __name__ == '__main__':", True),
        ("if '__main__' == __name__:", True),
        ('if __name__ == "__main__":', True),
        ("if __name__ == '__main__' and debug:", False),
        ("if __name__ != '__main__':", False),
        ("if __name__ == 'main':", False),
    ],
)
def test_main_guard(guard, is_main):
    facts = py(guard + "\n    run()\n" + guard + "\n    run()\n")
    module = facts["symbols"][-1]
    assert module["entry_points"] == (["Main"] if is_main else [])


def test_main_guard_must_be_at_module_level():
    facts = py("def f():\n    if __name__ == '__main__':\n        pass\n")
    assert facts["symbols"][-1]["entry_points"] == []


# --- references ------------------------------------------------------------------


def test_calls_with_receivers():
    facts = py(
        """\
        def f(self, obj, cls):
            self.save()
            obj.run()
            cls.save()
            a.b.run()
            go()
            abc()
        """
    )
    calls = [
        (r["name"], r["qualifier"], r["self_receiver"], r["occ"]["line"])
        for r in facts["references"]
        if r["role"] == "Call"
    ]
    assert calls == [
        ("save", None, True, 2),
        ("run", "obj", False, 3),
        ("save", "cls", False, 4),
        ("run", None, False, 5),
        ("abc", None, False, 7),
    ]
    # Calls open the reference list.
    assert [r["role"] for r in facts["references"][:5]] == ["Call"] * 5


def test_reference_order_by_pass():
    facts = py(
        """\
        import pkg.util
        class Child(Base):
            limit: int = load()
        """
    )
    roles = [r["role"] for r in facts["references"]]
    # calls, inheritance, imports (module paths first), types, reads, writes
    assert roles == ["Call", "IsImplementation", "ModuleRef", "Import", "TypeRef", "Read", "Write"]


def test_base_classes():
    facts = py("class A(Base, mod.Mixin, Generic[T], make(), metaclass=Meta):\n    pass\n")
    bases = [
        (r["name"], r["occ"]["col"]) for r in facts["references"] if r["role"] == "IsImplementation"
    ]
    # mod.Mixin names Mixin, positioned at the whole attribute.
    assert bases == [("Base", 8), ("Mixin", 14)]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("import a.b.c\n", [("ModuleRef", "a", None), ("ModuleRef", "b", None), ("Import", "c", "a.b.c")]),
        ("import a.b.c as d\n", [("Import", "c", "a.b.c")]),
        ("import os, sys as system\n", [("Import", "os", "os"), ("Import", "sys", "sys")]),
        ("from . import x\n", [("Import", "x", ".")]),
        ("from ..pkg import x as y, z\n", [("Import", "x", "..pkg"), ("Import", "z", "..pkg")]),
        ("from a.b import (c, d)\n",
         [("ModuleRef", "a", None), ("ModuleRef", "b", None), ("Import", "c", "a.b"), ("Import", "d", "a.b")]),
        ("from m import *\n", [("ModuleRef", "m", None)]),
        ("def f():\n    import json\n", [("Import", "json", "json")]),
    ],
)
def test_imports(source, expected):
    facts = py(source)
    got = [
        (r["role"], r["name"], r["from_path"])
        for r in facts["references"]
        if r["role"] in ("Import", "ModuleRef")
    ]
    assert got == expected
    module_scip = scip(facts["symbols"][-1])
    for r in facts["references"]:
        if r["role"] == "Import":
            assert r["source_module"] == module_scip
        else:
            assert r["source_module"] is None


def test_type_references():
    facts = py(
        """\
        def f(a: int, b: mod.Model = None, *c, d: Optional[int] | None = None) -> Dict[str, List[Item]]:
            cache: Dict[str, Model] = {}
        """
    )
    types = [(r["name"], r["type_ref_ctx"]) for r in facts["references"] if r["role"] == "TypeRef"]
    assert types == [
        ("Dict", "ReturnType"), ("str", "GenericArg"), ("List", "GenericArg"), ("Item", "GenericArg"),
        # `mod.Model` parses as an attribute, which is no type node
        ("int", "ParameterType"),
        ("Optional", "ParameterType"), ("int", "GenericArg"),
        ("Dict", "Field"), ("str", "GenericArg"), ("Model", "GenericArg"),
    ]


def test_reads_and_writes():
    facts = py(
        """\
        import helper
        def compute(value, *rest, flag=True, **options):
            total = value + offset
            total += extra
            xy = obj.attr
            (left, right) = pair
            self.count = 1
            return compute(total)
        """
    )
    assert refs(facts, "Read") == [
        ("Read", n)
        for n in ["value", "offset", "total", "extra", "obj", "left", "right", "pair", "self", "total"]
    ]
    assert refs(facts, "Write") == [("Write", "total")]


# --- scopes and bindings ------------------------------------------------------------


def test_scopes_nest_functions_only():
    src = textwrap.dedent(
        """\
        class A:
            def m(self):
                def inner():
                    return lambda: [y for y in range(3)]
                return inner
        def top(): pass
        """
    )
    facts = srcmesh.extract("pkg/mod.py", src)
    scopes = [(s["parent"], s["kind"], src[s["span"]["start"]:s["span"]["end"]].split("\n")[0])
              for s in facts["scopes"]]
    assert scopes == [
        (None, "Module", "class A:"),
        (0, "Function", "def m(self):"),
        (1, "Function", "def inner():"),
        (0, "Function", "def top(): pass"),
    ]
    by_ref = {r["name"]: r["scope"] for r in facts["references"] if r["role"] == "Call"}
    assert by_ref == {"range": 2}


BINDINGS = """\
from typing import Dict
LIMIT = 1
def f(a, b: mod.Model, *args, c=1, d: int = 2, **kw):
    cache: Dict[str, Model] = {}
    x = 1
    x.y = 2
class C: pass
"""


def test_bindings_locals_params_then_definitions_then_imports():
    facts = py(BINDINGS)
    got = [(b["name"], b["kind"], b["scope"], b["type_name"], b["target"]) for b in facts["bindings"]]
    assert got == [
        ("LIMIT", "Local", 0, None, "Local"),
        ("a", "Param", 1, None, "Local"),
        ("b", "Param", 1, "Model", "Local"),
        ("args", "Param", 1, None, "Local"),
        ("c", "Param", 1, None, "Local"),
        ("d", "Param", 1, "int", "Local"),
        ("kw", "Param", 1, None, "Local"),
        ("cache", "Local", 1, "Dict[str, Model]", "Local"),
        ("x", "Local", 1, None, "Local"),
        ("LIMIT", "Definition", 0, None, {"Def": by_name(facts, "LIMIT")["id"]}),
        ("f", "Definition", 0, None, {"Def": by_name(facts, "f")["id"]}),
        ("C", "Definition", 0, None, {"Def": by_name(facts, "C")["id"]}),
        ("Dict", "Import", 0, None, {"Import": "typing"}),
    ]
    for b in facts["bindings"]:
        if b["kind"] in ("Param", "Local", "Import"):
            assert BINDINGS[b["intro"]:].startswith(b["name"])
    assert by_name(facts, "C")["span"]["start"] == [
        b["intro"] for b in facts["bindings"] if b["name"] == "C"][0]


def test_methods_and_module_get_no_definition_binding():
    facts = py("class A:\n    def m(self): pass\n")
    defs = [b["name"] for b in facts["bindings"] if b["kind"] == "Definition"]
    assert defs == ["A"]


def test_import_binding_scope_follows_the_import():
    facts = py("def f():\n    from .x import y\n")
    (b,) = [b for b in facts["bindings"] if b["kind"] == "Import"]
    assert (b["name"], b["scope"], b["target"]) == ("y", 1, {"Import": ".x"})


# --- embedded SQL -----------------------------------------------------------------------


def test_sql_in_execute_and_text_calls_only_with_bindings():
    src = "def q(cur):\n    cur.execute('SELECT * FROM orders o JOIN shop.items i ON o.x = i.y')\n    text(\"select 1 from t\")\n    execute(sql)\n"
    plain = srcmesh.extract("pkg/q.py", src)
    assert not any(r["cross_artifact"] for r in plain["references"])
    facts = srcmesh.extract_with_bindings("pkg/q.py", src)
    sql = [r for r in facts["references"] if r["cross_artifact"]]
    names = [(r["name"], r["qualifier"]) for r in sql]
    assert names[:2] == [("orders", None), ("items", "shop")]
    assert ("t", None) in names
    orders = sql[0]
    assert src[orders["occ"]["byte"]:].startswith("orders")
    assert (orders["occ"]["line"], orders["scope"], orders["role"]) == (2, 1, "TypeRef")
    # SQL references come after every other reference.
    assert all(r["cross_artifact"] for r in facts["references"][-len(sql):])


def test_syntax_errors_still_extract():
    facts = py("def broken(:\n    return ((\nclass A(:\n")
    assert facts["symbols"][-1]["kind"] == "Module"


# --- invariants over generated sources ------------------------------------------------

from hypothesis import given, settings, strategies as st  # noqa: E402

FRAGMENTS = [
    "def f(a, b: int = 1):\n", "class C(B):\n", "    ", "        ", "x = g(y)\n", "self.run()\n",
    "import a.b\n", "from . import c\n", "return x\n", "if __name__ == '__main__':\n",
    "lambda q: q\n", "pass\n", "@app.get('/')\n", "é = 'ü'\n", "(", ")", ":", "\n",
]


def innermost(scopes, pos):
    best = None
    for i, s in enumerate(scopes):
        start, end = s["span"]["start"], s["span"]["end"]
        if start <= pos < end:
            length = end - start
            if best is None or length <= best[1]:
                best = (i, length)
    return None if best is None else best[0]


@settings(max_examples=100, deadline=None)
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=40))
def test_facts_are_consistent_for_any_source(parts):
    src = "".join(parts)
    data = src.encode()
    facts = srcmesh.extract("pkg/gen.py", src)
    assert facts["symbols"][-1]["kind"] == "Module"
    ids = [s["id"]["scip"] for s in facts["symbols"]]
    assert len(ids) == len(set(ids))
    for s in facts["symbols"]:
        assert s["line"] == data[:s["span"]["start"]].count(b"\n") + 1
    scopes = facts["scopes"]
    assert scopes[0]["parent"] is None
    for i, s in enumerate(scopes[1:], 1):
        assert s["parent"] is not None and s["parent"] < i
    for r in facts["references"]:
        assert r["scope"] == innermost(scopes, r["occ"]["byte"])
        if r["role"] not in ("IsImplementation", "Import"):  # those sit at the whole dotted name
            assert data[r["occ"]["byte"]:].startswith(r["name"].encode())
    for b in facts["bindings"]:
        assert 0 <= b["scope"] < len(scopes)
    assert srcmesh.extract("pkg/gen.py", src) == facts
