"""TypeScript and JavaScript files: declarations, members, references of every
role, scopes, bindings and knex SQL."""
import textwrap

import pytest

import srcmesh


def ts(source, path="src/app/mod.ts"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def syms(facts):
    """(kind, visibility, scip) of every symbol but the module's."""
    return [(s["kind"], s["visibility"], scip(s)) for s in facts["symbols"] if s["kind"] != "Module"]


def refs(facts, role):
    return [r for r in facts["references"] if r["role"] == role]


def names(facts, role):
    return [r["name"] for r in refs(facts, role)]


def text_at(source, byte, length):
    return source.encode()[byte:byte + length].decode()


M = "srcmesh . . . src/app/mod/"


# --- module path, grammar and module symbol ---------------------------------


@pytest.mark.parametrize(
    "path, module_scip, name, lang",
    [
        ("src/app/index.ts", "srcmesh . . . src/app/index/", "index", "typescript"),
        ("lib/a.test.ts", "srcmesh . . . lib/`a.test`/", "a.test", "typescript"),
        ("a//b/c.mjs", "srcmesh . . . a/b/c/", "c", "javascript"),
        ("w.cjs", "srcmesh . . . w/", "w", "javascript"),
        ("ui/Button.tsx", "srcmesh . . . ui/Button/", "Button", "typescript"),
        ("ui/Card.jsx", "srcmesh . . . ui/Card/", "Card", "javascript"),
    ],
)
def test_module_symbol_and_segments(path, module_scip, name, lang):
    source = "export function run() {}\n"
    facts = srcmesh.extract(path, source)
    assert facts["lang"] == lang
    module = facts["symbols"][-1]
    assert (module["kind"], module["name"], scip(module)) == ("Module", name, module_scip)
    assert module["span"] == {"start": 0, "end": len(source)}
    assert scip(facts["symbols"][0]) == module_scip + "run()."
    assert facts["symbols"][0]["id"]["lang"] == lang


@pytest.mark.parametrize(
    "path, jsx_read",
    [("a.ts", False), ("a.js", False), ("a.tsx", True), ("a.jsx", True), ("a.JSX", True)],
)
def test_tsx_grammar_only_for_tsx_and_jsx(path, jsx_read):
    # With the TSX grammar `{value}` is an expression inside JSX; the plain
    # TypeScript grammar cannot read the element at all.
    facts = srcmesh.extract(path, "const el = <div>{value}</div>;\n")
    assert ("value" in names(facts, "Read")) == jsx_read
    # And a TypeScript type assertion is only one without JSX.
    facts = srcmesh.extract(path, "let y = <Foo>bar;\n")
    assert ("bar" in names(facts, "Read")) == (not jsx_read)


def test_empty_and_broken_sources_still_give_the_module():
    assert [s["kind"] for s in ts("")["symbols"]] == ["Module"]
    assert ts("")["scopes"] == [{"parent": None, "span": {"start": 0, "end": 0}, "kind": "Module"}]
    broken = ts("export class { ((( function\n;;; } interface")
    assert broken["symbols"][-1]["kind"] == "Module"


# --- declarations ----------------------------------------------------------

DECLS = """\
export class A {
  save() {}
  private hide() {}
  protected guard() {}
  public open() {}
  #secret() {}
  ['computed']() {}
  'quoted'() {}
  field = 1;
  static { init(); }
}
class B extends A {
  run(x: number,
      y: string) { return x; }
}
export default class {
  anon() {}
}
export abstract class C {
  abstract shape(): void;
  area() { return 0; }
}
export interface Shape {
  area(): number;
  name: string;
  [key: string]: unknown;
}
type Pt = { xs: number; move(): void };
type Id = string;
export enum Color { Red }
export function top(a) { function inner() {} }
function* gen() {}
export default function dflt() {}
const {a, b} = obj;
let [p, q] = pair;
let n = 1, m = 2;
var v = () => 1;
export const handler = async (req) => req;
"""


def test_declarations_kinds_visibilities_and_identities():
    facts = ts(DECLS)
    assert syms(facts) == [
        ("Class", "Public", M + "A#"),
        ("Method", "Public", M + "A#save()."),
        ("Method", "Private", M + "A#hide()."),
        ("Method", "Protected", M + "A#guard()."),
        ("Method", "Public", M + "A#open()."),
        ("Method", "Public", M + "A#`#secret`()."),
        ("Class", "Private", M + "B#"),
        ("Method", "Public", M + "B#run()."),
        ("Class", "Public", M + "C#"),
        ("Method", "Public", M + "C#area()."),
        ("Interface", "Public", M + "Shape#"),
        ("Method", "Public", M + "Shape#area()."),
        ("Field", "Public", M + "Shape#name."),
        ("TypeAlias", "Private", M + "Pt#"),
        ("Field", "Public", M + "Pt#xs."),
        ("Method", "Public", M + "Pt#move()."),
        ("TypeAlias", "Private", M + "Id#"),
        ("Enum", "Public", M + "Color#"),
        ("Function", "Public", M + "top()."),
        ("Function", "Private", M + "gen()."),
        ("Function", "Public", M + "dflt()."),
        ("Const", "Private", M + "n."),
        ("Const", "Private", M + "m."),
        ("Const", "Private", M + "v."),
        ("Const", "Public", M + "handler."),
    ]
    by = {s["name"]: s for s in facts["symbols"]}
    assert by["#secret"]["name"] == "#secret"


def test_destructuring_declares_nothing_and_its_value_is_a_read():
    # The declarator's name decides, not its first identifier: `obj` is the value.
    facts = ts("const {a, b} = obj;\nconst [c] = arr;\n")
    assert syms(facts) == []
    assert names(facts, "Read") == ["obj", "arr"]
    assert [b["name"] for b in facts["bindings"]] == []


def test_symbol_spans_lines_and_signatures():
    source = textwrap.dedent(DECLS)
    facts = ts(DECLS)
    by = {s["name"]: s for s in facts["symbols"]}
    # Every declarator of a statement spans the whole statement.
    stmt = "let n = 1, m = 2;"
    start = source.encode().index(stmt.encode())
    for name in ("n", "m"):
        assert by[name]["span"] == {"start": start, "end": start + len(stmt)}
        assert by[name]["signature"] == stmt
    # The exported symbol spans the declaration, not the export keyword.
    cls = by["A"]
    assert text_at(source, cls["span"]["start"], 9) == "class A {"
    assert cls["line"] == 1 and cls["signature"] == "class A"
    # Signatures are cut at the first "{" outside brackets, white space folded.
    assert by["run"]["signature"] == "run(x: number, y: string)"
    assert by["run"]["line"] == 13
    assert by["Pt"]["signature"] == "type Pt ="
    assert by["xs"]["signature"] == "xs: number"
    assert by["top"]["signature"] == "export function top(a)"[7:]


def test_definition_bindings_cover_members_but_not_the_module():
    facts = ts("export class K { go() {} }\nconst z = 1;\n")
    defs = [b for b in facts["bindings"] if b["kind"] == "Definition"]
    assert [(b["name"], b["scope"], b["target"]["Def"]["scip"]) for b in defs] == [
        ("K", 0, M + "K#"),
        ("go", 0, M + "K#go()."),
        ("z", 0, M + "z."),
    ]
    by = {s["name"]: s for s in facts["symbols"]}
    assert [b["intro"] for b in defs] == [by[n]["span"]["start"] for n in ("K", "go", "z")]


def test_duplicate_declarations_keep_the_first():
    facts = ts("function f1() {}\nfunction f1(x) {}\n")
    fs = [s for s in facts["symbols"] if s["name"] == "f1"]
    assert len(fs) == 1 and fs[0]["line"] == 1


# --- calls -----------------------------------------------------------------


def test_call_qualifiers_and_this_receivers():
    facts = ts(
        """\
        class S {
          run() {
            this.save();
            repo.save();
            a.b.save();
            helper();
            go();
          }
        }
        """
    )
    calls = [(r["name"], r["qualifier"], r["self_receiver"]) for r in refs(facts, "Call")]
    assert calls == [
        ("save", None, True),
        ("save", "repo", False),
        ("save", None, False),
        ("helper", None, False),
    ]


# --- inheritance -------------------------------------------------------------


def test_base_types_of_classes_and_interfaces():
    source = textwrap.dedent(
        """\
        class A extends ns.Base<T> implements I, mod.J, K<L> {}
        abstract class P extends Q {}
        interface X extends Y, z.W<V> {}
        """
    )
    facts = ts(source)
    impl = refs(facts, "IsImplementation")
    assert [r["name"] for r in impl] == ["Base", "I", "J", "K", "Q", "Y", "W"]
    # Each sits at the start of the base type's text.
    assert [text_at(source, r["occ"]["byte"], 2) for r in impl] == [
        "ns", "I,", "mo", "K<", "Q ", "Y,", "z.",
    ]


# --- imports -----------------------------------------------------------------


def test_import_names_paths_and_bindings():
    source = textwrap.dedent(
        """\
        import Foo, { bar as baz, type Qux } from './lib.js';
        import * as ns from 'x';
        import './side-effect';
        import def from "../pkg";
        function f() { import('dyn'); }
        """
    )
    facts = ts(source)
    imports = refs(facts, "Import")
    assert [(r["name"], r["from_path"]) for r in imports] == [
        ("Foo", "./lib"),
        ("bar", "./lib"),
        ("Qux", "./lib"),
        ("def", "../pkg"),
    ]
    module_scip = facts["symbols"][-1]["id"]["scip"]
    assert {r["source_module"] for r in imports} == {module_scip}
    # Each at the imported (not the local) name.
    assert [text_at(source, r["occ"]["byte"], len(r["name"])) for r in imports] == [
        "Foo", "bar", "Qux", "def",
    ]
    binds = [(b["name"], b["target"], b["scope"]) for b in facts["bindings"] if b["kind"] == "Import"]
    assert binds == [
        ("Foo", {"Import": "./lib"}, 0),
        ("bar", {"Import": "./lib"}, 0),
        ("Qux", {"Import": "./lib"}, 0),
        ("def", {"Import": "../pkg"}, 0),
    ]
    # No module-path references, and local names are not reads.
    assert names(facts, "ModuleRef") == []
    assert "baz" not in names(facts, "Read") and "Foo" not in names(facts, "Read")


@pytest.mark.parametrize(
    "module, from_path",
    [
        ("./util.js", "./util"),
        ("./util.ts", "./util"),
        ("./c.tsx", "./c"),
        ("./c.jsx", "./c"),
        ("./m.mts", "./m"),
        ("./m.cts", "./m"),
        ("./m.mjs", "./m"),
        ("./m.cjs", "./m"),
        ("./types.d.ts", "./types.d"),
        ("../lib", "../lib"),
        (".env", ".env"),
        ("./style.css", "./style.css"),
        ("@scope/pkg", "@scope/pkg"),
        ("", None),
    ],
)
def test_import_specifier_extensions(module, from_path):
    facts = ts(f"import thing from '{module}';\n")
    (imp,) = refs(facts, "Import")
    assert imp["from_path"] == from_path
    assert imp["source_module"] == M


# --- type references -----------------------------------------------------------


def test_type_references_and_contexts():
    facts = ts(
        """\
        function f(x: ns.Model, y: Model[], z?: A | B & (C)): Promise<User> {}
        class K {
          items: readonly Item[];
          get(k: Map<Key, Array<Val>>): void {}
        }
        interface I { owner: Person; make(): Widget; }
        const g = (u: Unit): Out => u;
        """
    )
    got = [(r["name"], r["type_ref_ctx"]) for r in refs(facts, "TypeRef")]
    assert got == [
        ("Promise", "ReturnType"),
        ("User", "GenericArg"),
        ("Model", "ParameterType"),
        ("Model", "Other"),
        ("A", "ParameterType"),
        ("B", "ParameterType"),
        ("C", "ParameterType"),
        ("Item", "Other"),
        ("Map", "ParameterType"),
        ("Key", "GenericArg"),
        ("Array", "GenericArg"),
        ("Val", "GenericArg"),
        ("Person", "Field"),
        ("Widget", "ReturnType"),
        ("Out", "ReturnType"),
        ("Unit", "ParameterType"),
    ]


# --- reads, property accesses, writes --------------------------------------------


@pytest.mark.parametrize(
    "source, reads",
    [
        ("total = price + tax;", ["price", "tax"]),
        ("count += step;", ["step"]),
        ("const out = {key: value, short};", ["value"]),
        ("compute(arg1);", ["arg1"]),
        ("function fun(param) { return param; }", ["param"]),
        ("const fexp = function named() {};", []),
        ("const v = new Widget(abc);", ["Widget", "abc"]),
        ("enum Color { Red }", []),
        ("xy + abc;", ["abc"]),
        ("x => x + lim;", ["lim"]),
        ("export { local };", ["local"]),
    ],
)
def test_read_references(source, reads):
    assert names(ts(source), "Read") == reads


def test_property_accesses_and_writes():
    source = textwrap.dedent(
        """\
        class R {
          run() {
            this.items;
            repo.items;
            a.b.items;
            this.count = 1;
            repo.go();
            obj.id;
            counter = 0;
            ab = 1;
            total += 2;
          }
        }
        """
    )
    facts = ts(source)
    props = [
        (r["name"], r["qualifier"], r["self_receiver"])
        for r in refs(facts, "Read")
        if r["name"] in ("items", "count", "go", "id", "b")
    ]
    assert props == [
        ("items", None, True),
        ("items", "repo", False),
        ("items", None, False),
        ("count", None, True),
    ]
    writes = refs(facts, "Write")
    assert [w["name"] for w in writes] == ["counter", "total"]
    for w in writes:
        assert text_at(source, w["occ"]["byte"], len(w["name"])) == w["name"]


def test_reference_occurrences_are_byte_positions():
    source = "// café ☕\nconst v = résumé + other;\n"
    facts = srcmesh.extract("a.ts", source)
    (read,) = [r for r in refs(facts, "Read") if r["name"] == "other"]
    line2 = source.encode().index(b"const")
    assert read["occ"]["line"] == 2
    assert read["occ"]["byte"] == source.encode().index(b"other")
    assert read["occ"]["col"] == read["occ"]["byte"] - line2


# --- scopes and bindings -------------------------------------------------------


def test_scopes_nest_in_pre_order():
    source = textwrap.dedent(
        """\
        function outer(a) {
          if (a) { let b = 1; }
          const inner = (c) => c + 1;
          const g = function () { return () => { }; };
        }
        class K { m() { { } } }
        """
    )
    facts = ts(source)
    scopes = [(s["parent"], s["kind"], text_at(source, s["span"]["start"], 6)) for s in facts["scopes"]]
    assert scopes == [
        (None, "Module", "functi"),
        (0, "Function", "functi"),  # outer: its body block opens no second scope
        (1, "Block", "{ let "),  # the if block
        (1, "Function", "(c) =>"),  # an expression body opens nothing more
        (1, "Function", "functi"),
        (4, "Function", "() => "),
        (0, "Function", "m() { "),  # classes open no scope
        (6, "Block", "{ } } "),
    ]


def test_parameter_and_local_bindings():
    source = textwrap.dedent(
        """\
        function f(a: ns.Model, b?: Array<Item>, c, {d}, ...rest) {
          let m = new Map<string, X>();
          let n: Foo | Bar = y;
          const k = new lib.Kit();
          var plain = 1;
        }
        const g = x => x;
        const h = (this_: T) => 0;
        """
    )
    facts = ts(source)
    local = [(b["name"], b["kind"], b["type_name"], b["scope"]) for b in facts["bindings"]
             if b["kind"] in ("Local", "Param")]
    assert local == [
        ("a", "Param", "Model", 1),
        ("b", "Param", "Array", 1),
        ("c", "Param", None, 1),
        ("m", "Local", "Map", 1),
        ("n", "Local", "Foo | Bar", 1),
        ("k", "Local", "Kit", 1),
        ("plain", "Local", None, 1),
        ("g", "Local", None, 0),
        ("x", "Param", None, 2),
        ("h", "Local", None, 0),
        ("this_", "Param", "T", 3),
    ]
    for b in facts["bindings"]:
        if b["kind"] in ("Local", "Param"):
            assert text_at(source, b["intro"], len(b["name"])) == b["name"]
            assert b["target"] == "Local"


def test_references_attach_to_innermost_scope():
    facts = ts("function f() { { inner1(); } outer1(); }\ntop1();\n")
    by = {r["name"]: r["scope"] for r in refs(facts, "Call")}
    assert by == {"inner1": 2, "outer1": 1, "top1": 0}


# --- knex SQL --------------------------------------------------------------------

KNEX = """\
async function load() {
  await knex.raw('select * from users u join shop.orders o on u.id = o.uid');
  await db.knex.raw('select * from ignored');
  await raw('select * from ignored2');
}
"""


@pytest.mark.parametrize("path", ["db/q.ts", "db/q.js", "db/q.tsx"])
def test_knex_sql_only_with_bindings(path):
    source = textwrap.dedent(KNEX)
    assert [r for r in srcmesh.extract(path, source)["references"] if r["cross_artifact"]] == []
    facts = srcmesh.extract_with_bindings(path, source)
    sql = [r for r in facts["references"] if r["cross_artifact"]]
    got = [(r["name"], r["qualifier"], r["role"], r["scope"]) for r in sql]
    assert ("users", None, "TypeRef", 1) in got and ("orders", "shop", "TypeRef", 1) in got
    assert not {"ignored", "ignored2"} & {r["name"] for r in sql}
    for r in sql:
        # At the start of the object reference, its schema included.
        written = (r["qualifier"] + "." if r["qualifier"] else "") + r["name"]
        assert text_at(source, r["occ"]["byte"], len(written)) == written
        assert r["occ"]["line"] == 2


def test_custom_rule_applies_to_its_language_only():
    source = "run.sql('select * from audit');\n"
    rule = [{"lang": "javascript", "construct": "run.sql", "sql_arg": 0}]
    got_js = srcmesh.extract_with_bindings("a.js", source, rule)
    got_ts = srcmesh.extract_with_bindings("a.ts", source, rule)
    assert [r["name"] for r in got_js["references"] if r["cross_artifact"]] == ["audit"]
    assert [r for r in got_ts["references"] if r["cross_artifact"]] == []


# --- whole-file properties ------------------------------------------------------------


def test_facts_build_a_graph_and_are_deterministic():
    source = textwrap.dedent(DECLS) + "import { helper } from './util';\nhelper();\n"
    first = srcmesh.extract("src/app/mod.ts", source)
    assert srcmesh.extract("src/app/mod.ts", source) == first
    util = srcmesh.extract("src/app/util.ts", "export function helper() {}\n")
    graph = srcmesh.build_graph([first, util], "scope")
    assert graph["edges"]
    srcmesh.GraphIndex(graph)
