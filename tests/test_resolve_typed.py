"""The typed tier: calls through classes and their bases, receivers of declared
and constructed types, the two bare-name mends, and the path-pointed choice
among several cross-file candidates. Fixtures are small multi-file projects
run through `extract`; the scope tier's answer on the same input is shown
where the typed tier departs from it."""
import textwrap

import pytest

import srcmesh
from facts_builder import binding, edges, facts, gid, ref, scope, sym


def project(sources):
    return [srcmesh.extract(path, textwrap.dedent(text)) for path, text in sources.items()]


def calls(files, tier="typed", role="Call"):
    """(source, target, confidence) of the edges of one role, in graph order."""
    graph = srcmesh.build_graph(files, tier)
    return [(e["from"]["scip"].removeprefix("srcmesh . . . "), e["to"]["scip"].removeprefix("srcmesh . . . "),
             e["confidence"]) for e in graph["edges"] if e["role"] == role]


def targets(files, source, tier="typed", role="Call"):
    return [(to, c) for frm, to, c in calls(files, tier, role) if frm == source]


# ---- self, bases, overrides, super ----

BASE = {
    "pkg/base.py": """
        class Base:
            def save(self):
                pass

            def load(self):
                pass
    """,
    "pkg/job.py": """
        from pkg.base import Base

        class Other:
            def load(self):
                pass

        class Job(Base):
            def save(self):
                super().save()
                super(Job, self).save()

            def run(self):
                self.save()
                self.load()
                self.missing()
    """,
}


def test_self_calls_find_the_method_through_the_class_and_its_bases_across_files():
    files = project(BASE)
    # The override in Job comes before Base's save; load is inherited from the
    # other file, although Other in the same module also defines it.
    assert targets(files, "pkg/job/Job#run().") == [
        ("pkg/job/Job#save().", "Scoped"), ("pkg/base/Base#load().", "Scoped")]
    # The scope tier looks the names up in the module instead.
    assert targets(files, "pkg/job/Job#run().", tier="scope") == [
        ("pkg/job/Job#save().", "Scoped"), ("pkg/job/Other#load().", "Scoped")]


def test_super_calls_skip_the_own_type():
    files = project(BASE)
    assert targets(files, "pkg/job/Job#save().") == [
        ("pkg/base/Base#save().", "Scoped"), ("pkg/base/Base#save().", "Scoped")]
    assert targets(files, "pkg/job/Job#save().", tier="scope") == []


def test_super_without_a_base_in_the_input_gives_nothing():
    files = project({"a.py": """
        class Handler(Exception):
            def __init__(self):
                super().__init__()
                self.helper()

            def helper(self):
                pass
    """})
    assert targets(files, "a/Handler#__init__().") == [("a/Handler#helper().", "Scoped")]


def test_an_override_comes_before_the_method_it_overrides():
    files = project({
        "m/a.py": "class A:\n    def step(self): pass\n",
        "m/bc.py": """
            from m.a import A
            class B(A):
                def run(self): self.step()
            class C(A):
                def step(self): pass
        """,
        "m/d.py": """
            from m.bc import B, C
            class D(B, C):
                def run(self): self.step()
        """,
    })
    # B sees A's step; D, deriving from B and C, sees C's override before A's.
    assert targets(files, "m/bc/B#run().") == [("m/a/A#step().", "Scoped")]
    assert targets(files, "m/d/D#run().") == [("m/bc/C#step().", "Scoped")]


def test_bare_names_in_a_class_body_are_its_members():
    files = project({"v.py": """
        class Visitor:
            def _simple_visit(self, node):
                pass
            visit_Block = _simple_visit
            visit_If = _simple_visit
    """})
    assert targets(files, "v/Visitor#", role="Read") == [
        ("v/Visitor#_simple_visit().", "Scoped"), ("v/Visitor#_simple_visit().", "Scoped")]


def test_a_base_written_in_another_module_is_not_a_namesake_here():
    files = project({"testcases.py": """
        import unittest

        class SimpleTestCase(unittest.TestCase):
            def _pre_setup(self): pass
            def run(self):
                self._pre_setup()
                self.only_below()

        class TestCase(SimpleTestCase):
            def _pre_setup(self): pass
            def only_below(self): pass
    """})
    # unittest.TestCase is not the module's own TestCase: no cycle through it.
    assert targets(files, "testcases/SimpleTestCase#run().") == [("testcases/SimpleTestCase#_pre_setup().", "Scoped")]


def test_inheritance_cycles_end():
    files = project({"c.py": """
        class A(B):
            def run(self): self.go_on()
        class B(A):
            def go_on(self): pass
    """})
    assert targets(files, "c/A#run().") == [("c/B#go_on().", "Scoped")]


def test_this_calls_in_typescript():
    files = project({
        "src/base.ts": "export class Base { save() {} }\n",
        "src/job.ts": """
            import { Base } from "./base";
            export class Job extends Base {
              run() { this.save(); return this.save; }
            }
        """,
    })
    assert targets(files, "src/job/Job#run().") == [("src/base/Base#save().", "Scoped")]
    assert targets(files, "src/job/Job#run().", role="Read") == [("src/base/Base#save().", "Scoped")]


# ---- receivers of declared and constructed types ----

CONTEXT = {
    "app/context.py": """
        class Context:
            def render(self):
                pass

            def close(self):
                pass

        class Child(Context):
            def close(self):
                pass
    """,
}


@pytest.mark.parametrize("annotation, expected", [
    ("Context", [("app/context/Context#render().", "Exact"), ("app/context/Context#close().", "Scoped")]),
    ("'Context'", [("app/context/Context#render().", "Exact"), ("app/context/Context#close().", "Scoped")]),
    ("Optional[Context]", [("app/context/Context#render().", "Exact"), ("app/context/Context#close().", "Scoped")]),
    ("t.Optional['Context']", [("app/context/Context#render().", "Exact"), ("app/context/Context#close().", "Scoped")]),
    ("Context | None", [("app/context/Context#render().", "Exact"), ("app/context/Context#close().", "Scoped")]),
    ("Child", [("app/context/Context#render().", "Exact"), ("app/context/Child#close().", "Exact")]),
    # A list: a type from outside the input, which has neither.
    ("List[Context]", []),
    # Not one type: as untyped, and only render is a name no runtime
    # container has too.
    ("Context | int", [("app/context/Context#render().", "NameOnly")]),
])
def test_declared_parameter_types(annotation, expected):
    files = project({**CONTEXT, "app/use.py": f"""
        import typing as t
        from typing import List, Optional
        from app.context import Context, Child

        def use(ctx: {annotation}):
            ctx.render()
            ctx.close()
    """})
    # Exact only when the member is the one any object of the type reaches:
    # Child overrides close, so a Context's close may be Child's.
    assert targets(files, "app/use/use().") == expected


def test_declared_type_in_a_module_written_before_it():
    files = project({
        "j/nodes.py": "class Template:\n    def find(self): pass\n",
        "j/env.py": "class Template:\n    def find(self): pass\n",
        "j/compiler.py": """
            from . import nodes

            def visit(node: nodes.Template):
                node.find()
        """,
    })
    assert targets(files, "j/compiler/visit().") == [("j/nodes/Template#find().", "Exact")]


def test_constructed_receivers():
    files = project({
        "s/sessions.py": """
            class Session:
                def mount(self): pass

            class Request:
                def prepare(self): pass
        """,
        "s/api.py": """
            from s import sessions
            from s.sessions import Session

            def request():
                session = Session()
                session.mount()
                req = sessions.Request()
                req.prepare()
                session = make()
                session.mount()
        """,
    })
    # After `session = make()` nothing tells the type: mount is still named by
    # one type only (a name-only edge).
    assert targets(files, "s/api/request().") == [
        ("s/sessions/Session#", "Exact"), ("s/sessions/Session#mount().", "Scoped"),
        ("s/sessions/Request#", "Exact"), ("s/sessions/Request#prepare().", "Scoped"),
        ("s/sessions/Session#mount().", "NameOnly")]


def test_typescript_receivers():
    files = project({
        "src/status.ts": "export class ParseStatus { dirty() {} abort() {} }\n",
        "src/use.ts": """
            import { ParseStatus } from "./status";
            export function check(s: ParseStatus | undefined, t: ParseStatus[]) {
              s.dirty();
              const fresh = new ParseStatus();
              fresh.abort();
              t.abort();
            }
        """,
    })
    # t is an array, not a ParseStatus: only its name tells abort's owner.
    assert targets(files, "src/use/check().") == [
        ("src/status/ParseStatus#dirty().", "Exact"), ("src/status/ParseStatus#abort().", "Scoped"),
        ("src/status/ParseStatus#abort().", "NameOnly")]


def test_a_type_named_as_the_receiver():
    files = project({
        "e/exceptions.py": """
            class RequestException(Exception):
                def __init__(self): pass
            class InvalidJSONError(RequestException):
                def __init__(self):
                    RequestException.__init__(self)
                    InvalidJSONError.__init__(self)
        """,
    })
    assert targets(files, "e/exceptions/InvalidJSONError#__init__().") == [
        ("e/exceptions/RequestException#__init__().", "Exact"),
        ("e/exceptions/InvalidJSONError#__init__().", "Exact")]


def test_a_known_type_without_the_member_gives_nothing():
    files = project({"k.py": """
        class Known:
            def there(self): pass
        class Other:
            def elsewhere(self): pass
        def use(k: Known):
            k.elsewhere()
    """})
    assert targets(files, "k/use().") == []


# ---- receivers nothing types ----

def test_calls_on_untyped_receivers_take_a_member_name_only_one_type_declares():
    files = project({
        "p/lexer.py": """
            class TokenStream:
                def expect(self): pass
                def items(self): pass
            class Once:
                def twice(self): pass
            class Again:
                def twice(self): pass
            class Wrapped(Unknown):
                def wrapped_only(self): pass
        """,
        "p/parser.py": """
            class Parser:
                def parse(self, other):
                    self.stream.expect()
                    other.expect()
                    self.stream.items()
                    self.stream.twice()
                    self.stream.wrapped_only()
        """,
    })
    # items is also a name of Python's own containers; twice belongs to two
    # types; Wrapped derives from a type outside the input.
    assert targets(files, "p/parser/Parser#parse().") == [
        ("p/lexer/TokenStream#expect().", "NameOnly"), ("p/lexer/TokenStream#expect().", "NameOnly")]


# ---- the two bare-name mends ----

def test_bare_names_never_resolve_to_members():
    files = project({"src/util.ts": """
        export function deepPartial(x: any) { return x; }
        export class Obj {
          deepPartial() { return 1; }
          partial() { return deepPartial(this); }
        }
    """, "lib/mod.py": """
        class A:
            def helper(self): pass
        def f():
            helper()
    """})
    assert targets(files, "src/util/Obj#partial().") == [("src/util/deepPartial().", "Scoped")]
    assert targets(files, "src/util/Obj#partial().", tier="scope") == [("src/util/Obj#deepPartial().", "Scoped")]
    # A Python call no binding explains is taken for a call on an expression
    # the facts don't record (`x.y.helper()`): at most a name-only edge.
    assert targets(files, "lib/mod/f().") == [("lib/mod/A#helper().", "NameOnly")]
    assert targets(files, "lib/mod/f().", tier="scope") == [("lib/mod/A#helper().", "Scoped")]


def test_a_module_constant_is_preferred_to_its_local_binding():
    files = project({"src/errors.ts": """
        const handler = (x: number) => x;
        export function run() { return handler(1); }
    """, "conf.py": """
        LIMIT = 10
        class Settings:
            LIMIT = 20
        def limit():
            return LIMIT
    """})
    assert targets(files, "src/errors/run().") == [("src/errors/handler.", "Scoped")]
    [(local, _)] = targets(files, "src/errors/run().", tier="scope")  # a local binding instead
    assert local.startswith("local src/errors.ts@0:handler@")
    assert targets(files, "conf/limit().", role="Read") == [("conf/LIMIT.", "Scoped")]
    # The scope tier takes the class body's assignment, a local of the module scope.
    assert targets(files, "conf/limit().", tier="scope", role="Read") == [("local conf.py@0:LIMIT@32", "Exact")]


# ---- uses of the symbol itself ----

def test_recursion_and_self_construction_are_kept():
    files = project({"src/t.ts": """
        const walk = (n: number): number => (n ? walk(n - 1) : 0);
        export class Node {
          static make = () => new Node();
        }
    """, "r.py": "def fact(n):\n    return n * fact(n - 1)\n\nstr = str\n"})
    assert calls(files) == [("src/t/walk.", "src/t/walk.", "Scoped"), ("r/fact().", "r/fact().", "Scoped")]
    assert calls(files, role="Read") == [("src/t/Node#", "src/t/Node#", "Scoped")]
    assert [to for _, to, _ in calls(files, tier="scope") if not to.startswith("local ")] == []


# ---- choosing among several cross-file candidates ----

@pytest.mark.parametrize("layout, importer, statement, chosen", [
    ("pkg", "pkg/app.py", "from .utils import helper", "pkg/utils/helper()."),
    ("pkg", "pkg/sub/app.py", "from ..utils import helper", "pkg/utils/helper()."),
    ("pkg", "pkg/app.py", "from pkg.utils import helper", "pkg/utils/helper()."),
    ("pkg", "vendor/pkg/app.py", "from pkg.utils import helper", "vendor/pkg/utils/helper()."),
    ("src/pkg", "tests/test_app.py", "from pkg.utils import helper", "pkg/utils/helper()."),
])
def test_the_candidate_the_import_path_points_to(layout, importer, statement, chosen):
    # The same module twice: the project's own and a vendored copy.
    files = project({
        f"{layout}/utils.py": "def helper(): pass\n",
        "vendor/pkg/utils.py": "def helper(): pass\n",
        importer: f"{statement}\n\ndef main():\n    helper()\n",
    })
    main = importer.removesuffix(".py") + "/main()."
    assert targets(files, main) == [(chosen, "Exact")]
    assert targets(files, main, tier="scope") == []


def test_typescript_relative_imports_choose_by_folder():
    files = project({
        "src/v3/util.ts": "export function arrayToEnum() {}\n",
        "src/v4/util.ts": "export function arrayToEnum() {}\n",
        "src/v3/errors.ts": 'import { arrayToEnum } from "./util.js";\nexport function e() { arrayToEnum(); }\n',
        "src/v4/deep/errors.ts": 'import { arrayToEnum } from "../util";\nexport function e() { arrayToEnum(); }\n',
    })
    assert [(frm, to) for frm, to, _ in calls(files)] == [
        ("src/v3/errors/e().", "src/v3/util/arrayToEnum()."),
        ("src/v4/deep/errors/e().", "src/v4/util/arrayToEnum().")]


def test_one_identity_defined_in_several_files_is_one_target():
    files = project({
        "fnmatch.py": "def fnmatchcase(name, pat): pass\n",
        "fnmatch.pyi": "def fnmatchcase(name: str, pat: str) -> bool: ...\n",
        "glob.py": "from fnmatch import fnmatchcase\n\ndef glob():\n    fnmatchcase('a', 'b')\n",
    })
    assert targets(files, "glob/glob().") == [("fnmatch/fnmatchcase().", "Exact")]
    assert targets(files, "glob/glob().", tier="scope") == []


# ---- the same rules on other languages' facts ----

def kt(path, symbols, references, bindings=(), lang="kotlin"):
    return facts(path, [sym(d, kind=k, file=path, span=s, lang=lang) for d, k, s in symbols],
                 references, [scope(0, 1000, kind="Module")], bindings, lang=lang)


def test_receiver_words_and_implicit_members():
    # class Base { fun save() }   class Job : Base() { fun save() { super.save(); this.stop(); stop(); log() } fun stop() }
    base = kt("Base.kt", [("Base#", "Class", (0, 100)), ("Base#save().", "Method", (10, 90))], [])
    job = kt("Job.kt", [
        ("Job#", "Class", (0, 500)), ("Job#save().", "Method", (10, 300)),
        ("Job#stop().", "Method", (310, 400)), ("log().", "Function", (600, 700)),
    ], [
        ref("Base", 5, role="IsImplementation", file="Job.kt", scope=0),
        ref("save", 20, file="Job.kt", scope=0, qualifier="super"),
        ref("stop", 30, file="Job.kt", scope=0, qualifier="this"),
        ref("stop", 40, file="Job.kt", scope=0),
        ref("log", 50, file="Job.kt", scope=0),
    ], [binding(0, "log", 600, kind="Definition", target={"Def": gid("log().", "kotlin")})])
    assert edges(srcmesh.build_graph([base, job], "typed"), "to", "confidence") == [
        ("log().", "Scoped"), ("Base#save().", "Scoped"), ("Job#stop().", "Scoped"), ("Job#stop().", "Scoped")]


def test_an_implementation_named_by_its_qualifier():
    # trait Shape { fn area(&self) {} }   impl Shape for Square {}   fn f(s: Square) { s.area() }
    lib = kt("src/lib.rs", [
        ("Shape#", "Trait", (0, 100)), ("Shape#area().", "Method", (10, 90)),
        ("Square#", "Struct", (100, 150)), ("f().", "Function", (300, 400)),
    ], [
        ref("Shape", 160, role="IsImplementation", file="src/lib.rs", scope=0, qualifier="Square"),
        ref("area", 350, file="src/lib.rs", scope=0, qualifier="s"),
    ], [
        {**binding(0, "s", 305, kind="Param"), "type_name": "&Square"},
        binding(0, "Shape", 0, kind="Definition", target={"Def": gid("Shape#", "rust")}),
        binding(0, "Square", 100, kind="Definition", target={"Def": gid("Square#", "rust")}),
    ], lang="rust")
    assert edges(srcmesh.build_graph([lib], "typed"), "from", "to", "confidence") == [
        ("f().", "Shape#area().", "Exact")]


@pytest.mark.parametrize("type_name, found", [
    ("Repo", True), ("&mut Repo", True), ("*Repo", True), ("Repo?", True), ("?Repo", True),
    ("db.Repo", True), ("Repo[Item]", True), ("Union[Repo, None]", True), ("'Repo'", True),
    ("Repo | null | undefined", True),
    ("Repo[]", False), ("Repo | Other", False), ("Repo\"]", False), ("None", False), ("", False),
])
def test_written_types_a_receiver_can_have(type_name, found):
    defs = facts("repo.go", [sym("db/Repo#", kind="Struct", file="repo.go", lang="go"),
                             sym("db/Repo#save().", kind="Method", file="repo.go", lang="go")], lang="go")
    use = facts("use.go", [sym("db/use().", file="use.go", span=(0, 100), lang="go")],
                [ref("save", 50, file="use.go", scope=0, qualifier="r")],
                [scope(0, 100, kind="Module")], [{**binding(0, "r", 10, kind="Param"), "type_name": type_name}],
                lang="go")
    expected = [("db/Repo#save().", "Exact")] if found else []
    assert edges(srcmesh.build_graph([defs, use], "typed"), "to", "confidence") == expected


def test_provenance_tells_how_an_edge_was_found():
    files = project({"p/a.py": """
        class Stream:
            def expect(self): pass

        def helper(): pass

        def use(s: Stream):
            s.expect()
            helper()
            make().expect()
    """})
    graph = srcmesh.build_graph(files, "typed")
    graph["edges"] = [e for e in graph["edges"] if e["role"] == "Call"]
    assert edges(graph, "to", "confidence", "provenance") == [
        ("p/a/helper().", "Scoped", "ScopeGraph"),
        ("p/a/Stream#expect().", "Exact", "LocalType"),
        ("p/a/Stream#expect().", "NameOnly", "SymbolTable"),
    ]


def test_the_index_takes_the_typed_graph():
    files = project({**BASE, "r.py": "def fact(n):\n    return n * fact(n - 1)\n"})
    index = srcmesh.GraphIndex(srcmesh.build_graph(files, "typed"))
    [save] = [s for s in index.symbols_named("save") if s["id"]["scip"].endswith("Base#save().")]
    steps = index.impact(save["id"], 2, 100)["steps"]
    # Job.save reaches Base.save through super, Job.run reaches Job.save.
    assert [(s["depth"], s["symbol"]["scip"].rsplit(" ", 1)[-1]) for s in steps] == [
        (1, "pkg/job/Job#save()."), (2, "pkg/job/Job#run().")]
    # A recursive function is not its own dependent.
    [fact] = index.symbols_named("fact")
    assert index.impact(fact["id"], 3, 100) == {"steps": [], "truncated": False}
