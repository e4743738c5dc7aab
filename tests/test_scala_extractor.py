"""Scala: packages, types with their members, enum cases, entry points, and the
file's calls, extends clauses, imports, type uses, reads, writes, scopes and
bindings."""
import pytest

import srcmesh

SHOP = """package com.acme
package shop

import java.util.List
import a.b.{Cart, D => E, _}
import scala.io

object Main {
  def main(args: Array[String]): Unit = {
    val client = new Client(url)
    this.run(args)
    that.run(args)
    total = total + 1
    class Hidden
  }
  private[acme] val limit: Int = 1
  protected var count = 0
  private type Id = String
}
class Dog(name: String) extends Animal(name) with Pet[Dog] with pkg.Base[x.T] {
  def bark(times: Int): Seq[pkg.Sound] = noise[Int](times)
}
trait Walker { def walk(): Unit = () }
enum Color { case Red, Green; case Rgb(r: Int); def hex = 1 }
@main def hello(n: Int): Unit = println(n)
val (a, b) = pair
"""


@pytest.fixture(scope="module")
def shop():
    return srcmesh.extract("src/shop.scala", SHOP)


def short(scip):
    return scip.removeprefix("srcmesh . . . ")


def test_symbols_in_pre_order(shop):
    got = [(short(s["id"]["scip"]), s["kind"], s["visibility"], s["entry_points"])
           for s in shop["symbols"]]
    assert got == [
        ("com/acme/shop/Main#", "Module", "Public", []),
        ("com/acme/shop/Main#main().", "Method", "Public", ["Main"]),
        ("com/acme/shop/Main#limit.", "Const", "Internal", []),
        ("com/acme/shop/Main#count.", "Static", "Protected", []),
        ("com/acme/shop/Main#Id#", "TypeAlias", "Private", []),
        ("com/acme/shop/Dog#", "Class", "Public", []),
        ("com/acme/shop/Dog#bark().", "Method", "Public", []),
        ("com/acme/shop/Walker#", "Trait", "Public", []),
        ("com/acme/shop/Walker#walk().", "Method", "Public", []),
        ("com/acme/shop/Color#", "Enum", "Public", []),
        ("com/acme/shop/Color#Red.", "Const", "Public", []),
        ("com/acme/shop/Color#Green.", "Const", "Public", []),
        ("com/acme/shop/Color#Rgb.", "Const", "Public", []),
        ("com/acme/shop/Color#hex().", "Method", "Public", []),
        ("com/acme/shop/hello().", "Method", "Public", ["Main"]),
        ("com/acme/shop/", "Module", "Public", []),
    ]
    sig = {short(s["id"]["scip"]): s["signature"] for s in shop["symbols"]}
    assert sig["com/acme/shop/Main#main()."] == "def main(args: Array[String]): Unit"
    assert sig["com/acme/shop/Dog#"] == (
        "class Dog(name: String) extends Animal(name) with Pet[Dog] with pkg.Base[x.T]")
    assert sig["com/acme/shop/Main#limit."] == "private[acme] val limit: Int"
    assert sig["com/acme/shop/Color#Rgb."] == "Rgb(r: Int)"
    assert sig["com/acme/shop/hello()."] == "@main def hello(n: Int): Unit"


@pytest.mark.parametrize("path, src, module", [
    ("x/a.scala", "package com.acme\npackage util\nobject A\n", "com/acme/util/"),
    ("src/main/scala/com/acme/Api.scala", "object A\n", "main/scala/com/acme/Api/"),
    ("src/Util.scala", "object A\n", "Util/"),
    ("scripts/build.test.sc", "println(1)\n", "scripts/`build.test`/"),
    ("src/.sc", "", "srcmesh . . . "),
    # A package block at the top names segments too; a clause nested in a
    # definition does not.
    ("lib/p.scala", "package outer {\n  object A\n}\n", "outer/"),
    ("lib/q.scala", "object O {\n  package inner\n}\n", "lib/q/"),
])
def test_module_segments(path, src, module):
    scip = srcmesh.extract(path, src)["symbols"][-1]["id"]["scip"]
    assert scip == module if module.startswith("srcmesh") else short(scip) == module


def test_package_blocks_and_members_only_in_templates():
    src = """package outer {
  package object util { val shared = 1 }
  class A {
    def f() = { class InDef; val local = 1 }
    val init = { val nested = 2; nested }
    class Inner { def g() = 1 }
    package object nope
  }
}
{ object InScriptBlock }
"""
    got = [short(s["id"]["scip"]) for s in srcmesh.extract("p.scala", src)["symbols"]]
    assert got == ["outer/util#", "outer/util#shared.", "outer/A#", "outer/A#f().", "outer/A#init.",
                   "outer/A#Inner#", "outer/A#Inner#g().", "outer/InScriptBlock#", "outer/"]


@pytest.mark.parametrize("decl, visibility", [
    ("private[acme] class Repo", "Internal"),
    ("protected[this] def f = 1", "Internal"),
    ("protected def f = 1", "Protected"),
    ("private val f = 1", "Private"),
    ("@deprecated(\"x\") private def f = 1", "Private"),
    ("final case class Repo(a: Int)", "Public"),
    ("def f = 1", "Public"),
])
def test_visibility(decl, visibility):
    [sym, _module] = srcmesh.extract("v.scala", decl + "\n")["symbols"]
    assert sym["visibility"] == visibility


@pytest.mark.parametrize("src, names", [
    ("val (a, b) = pair", []),
    ("val a, b = 1", []),
    ("val Some(x) = opt", []),
    ("var counter: Int = 0", [("counter", "Static")]),
    ("object O:\n  def main(args: Array[String]): Unit =\n    run()\n",
     [("O", "Module"), ("main", "Method")]),
])
def test_value_patterns_and_braceless_bodies(src, names):
    got = [(s["name"], s["kind"]) for s in srcmesh.extract("v.scala", src)["symbols"][:-1]]
    assert got == names


def test_calls_with_this_marking(shop):
    calls = [(r["name"], r["qualifier"], r["self_receiver"]) for r in shop["references"]
             if r["role"] == "Call"]
    assert calls == [("run", None, True), ("run", "that", False), ("noise", None, False),
                     ("println", None, False)]
    # Calls come first, then the other passes in their order.
    roles = [r["role"] for r in shop["references"]]
    order = ["Call", "IsImplementation", "Import", "TypeRef", "Read", "Write"]
    assert roles == sorted(roles, key=order.index)


def test_inheritance(shop):
    got = [r["name"] for r in shop["references"] if r["role"] == "IsImplementation"]
    # Constructor arguments are no supertypes; a qualified generic keeps its
    # type arguments whole.
    assert got == ["Animal", "Pet[Dog]", "Base[x.T]"]


@pytest.mark.parametrize("src, imports", [
    ("import java.util.List", [("List", "java.util")]),
    ("import scala.io", [("io", "scala")]),
    ("import a.b._", [("b", "a")]),
    ("import a.b.*", [("b", "a")]),
    ("import a.b.{C, D}", [("C", "a.b"), ("D", "a.b")]),
    ("import a.b.{C => D, E, _}", [("E", "a.b")]),
    ("import a.b.{C => D}", []),
    ("import a.b, c.d", [("d", "a.b.c")]),
    ("import x.y.Z as W", [("y", "x")]),
    ("import Foo", [("Foo", None)]),
])
def test_imports(src, imports):
    facts = srcmesh.extract("m/i.scala", src + "\n")
    refs = [r for r in facts["references"] if r["role"] == "Import"]
    assert [(r["name"], r["from_path"]) for r in refs] == imports
    assert all(r["source_module"] == "srcmesh . . . m/i/" for r in refs)
    assert [(b["name"], b["target"]) for b in facts["bindings"] if b["kind"] == "Import"] == [
        (n, {"Import": p or ""}) for n, p in imports]


def test_type_references(shop):
    got = [(r["name"], r["type_ref_ctx"]) for r in shop["references"] if r["role"] == "TypeRef"]
    # A def's return type is met before its parameters (the def comes first
    # in the walk); the pattern of `val (a, b)` has no type.
    assert got == [("Unit", "ReturnType"), ("Array[String]", "ParameterType"), ("Int", "Field"),
                   ("String", "ParameterType"), ("Seq[pkg.Sound]", "ReturnType"),
                   ("Int", "ParameterType"), ("Unit", "ReturnType"), ("Int", "ParameterType"),
                   ("Unit", "ReturnType"), ("Int", "ParameterType")]


@pytest.mark.parametrize("decl, types", [
    ("def f(a: (Int, String), g: Int => Int) = 1", []),
    ("def f(a: A with B, b: => Lazy, c: Rep*) = 1", ["A", "B", "Lazy", "Rep"]),
    ("def f(a: scala.collection.Map[K, V]): pkg.Out = 1", ["Out", "Map[K, V]"]),
])
def test_type_leaves(decl, types):
    refs = srcmesh.extract("t.scala", decl + "\n")["references"]
    assert [r["name"] for r in refs if r["role"] == "TypeRef"] == types


def test_reads_and_writes(shop):
    reads = [r["name"] for r in shop["references"] if r["role"] == "Read"]
    # Declared names, called names, members after a dot, assignment targets
    # and import paths are no reads; receivers and arguments are.
    for name in ("Main", "main", "client", "limit", "run", "bark", "println", "java", "util",
                 "scala", "noise"):
        assert name not in reads
    assert reads.count("args") == 2 and reads.count("total") == 1
    for name in ("url", "that", "this", "times", "pair"):
        assert name in reads
    assert [r["name"] for r in shop["references"] if r["role"] == "Write"] == ["total"]


def test_writes_need_a_plain_name_of_three_bytes():
    src = "def f() = { total = 1; ab = 2; this.total = 3; arr(0) = 4 }\n"
    refs = srcmesh.extract("w.scala", src)["references"]
    assert [r["name"] for r in refs if r["role"] == "Write"] == ["total"]


def test_scopes(shop):
    scopes = shop["scopes"]
    got = [(s["kind"], s["parent"]) for s in scopes]
    # Main, its main (whose block body opens no second scope) holding the
    # bodiless Hidden, Dog, bark, Walker, walk, Color, hex, hello.
    assert got == [("Module", None), ("Type", 0), ("Function", 1), ("Type", 2), ("Type", 0),
                   ("Function", 4), ("Type", 0), ("Function", 6), ("Type", 0), ("Function", 8),
                   ("Function", 0)]
    main = scopes[2]["span"]
    assert SHOP.encode()[main["start"]:main["end"]].decode().startswith("def main(")


def test_blocks_open_scopes_below_defs():
    src = "def f(xs: Int) = xs match { case 1 => { val inner = 1 } }\nval top = { 1 }\n"
    facts = srcmesh.extract("b.scala", src)
    assert [(s["kind"], s["parent"]) for s in facts["scopes"]] == [
        ("Module", None), ("Function", 0), ("Block", 1), ("Block", 0)]
    [inner] = [b for b in facts["bindings"] if b["name"] == "inner"]
    assert inner["scope"] == 2


def test_bindings(shop):
    got = [(b["name"], b["kind"], shop["scopes"][b["scope"]]["kind"], b["type_name"])
           for b in shop["bindings"] if b["kind"] in ("Local", "Param")]
    # Members bind in their type's scope; the top-level pattern binds nothing;
    # the class's constructor parameters do not bind.
    assert got == [
        ("args", "Param", "Function", "Array"),
        ("client", "Local", "Function", "Client"),
        ("limit", "Local", "Type", "Int"),
        ("count", "Local", "Type", None),
        ("times", "Param", "Function", "Int"),
        ("n", "Param", "Function", "Int"),
    ]
    kinds = [b["kind"] for b in shop["bindings"]]
    definitions = len(shop["symbols"]) - 1  # the module symbol has none
    assert kinds[len(got):] == ["Definition"] * definitions + ["Import"] * 3


@pytest.mark.parametrize("src, binding", [
    ("def f() = { val id = 1 }", None),
    ("def f() = { val ids: List[Int] = Nil }", ("ids", "List")),
    ("def f() = { val repo: pkg.Repo = r }", ("repo", "Repo")),
    ("def f() = { val gen = new Box[Int](1) }", ("gen", "Box")),
    ("def f() = { val anon = new Runnable { def run() = () } }", ("anon", "Runnable")),
    ("def f() = { val tup: (Int, Int) = p }", ("tup", None)),
    ("def f() = { var count = 0 }", ("count", None)),
])
def test_local_binding_types(src, binding):
    got = [(b["name"], b["type_name"]) for b in srcmesh.extract("l.scala", src + "\n")["bindings"]
           if b["kind"] == "Local"]
    assert got == ([binding] if binding else [])


def test_parameters_of_every_list_bind_without_length_limit():
    src = "def f[T](a: T, bb: Int)(implicit c: Ctx): Unit = ()\n"
    got = [(b["name"], b["type_name"]) for b in srcmesh.extract("p.scala", src)["bindings"]
           if b["kind"] == "Param"]
    assert got == [("a", "T"), ("bb", "Int"), ("c", "Ctx")]


@pytest.mark.parametrize("src", [
    SHOP[: len(SHOP) // 2],
    SHOP[: len(SHOP) // 3] + "\x00\x01 ]]] }}} ((( ",
    "class A extends { def ( val = import . _ {",
    "object \u00e9\u00e8 { def \u2028 }",
    "",
])
def test_broken_input_still_extracts(src):
    facts = srcmesh.extract("broken.scala", src)
    assert facts["symbols"][-1]["kind"] == "Module"
    n = len(facts["scopes"])
    assert all(r["scope"] is None or 0 <= r["scope"] < n for r in facts["references"])
