"""Kotlin files: declarations nested to any depth, module paths, visibility,
`main`, imports, supertypes, references of every role, scopes and bindings.
(The pinned grammar needs class members on lines of their own.)"""
import textwrap

import pytest

import srcmesh


def kt(source, path="src/main/kotlin/App.kt"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role):
    return [r for r in facts["references"] if r["role"] == role]


def names(facts, role):
    return [r["name"] for r in refs(facts, role)]


@pytest.mark.parametrize(
    "path, source, module_scip",
    [
        ("src/main/kotlin/App.kt", "package com.acme.app\n", "srcmesh . . . com/acme/app/"),
        ("src/main/kotlin/App.kt", "", "srcmesh . . . main/kotlin/App/"),
        ("Build.kts", "", "srcmesh . . . Build/"),
        ("build.gradle.kts", "val x = 1\n", "srcmesh . . . `build.gradle`/"),
        ("x/Single.kt", "package single\n", "srcmesh . . . single/"),
    ],
)
def test_module_path(path, source, module_scip):
    assert scip(srcmesh.extract(path, source)["symbols"][-1]) == module_scip


DECLS = """\
package com.acme

sealed interface Shape
fun interface Action {
    fun run()
}
sealed class Node
abstract class Outer(val id: Int) {
    class Inner {
        fun run() {}
    }
    companion object {
        fun create() = Outer(1)
    }
    private var count = 0
    internal val limit: Int = 10
    protected fun guard() {}
    constructor(x: String) : this(1) {
        val local = 1
    }
    val (a, b) = pair
}
object Registry {
    fun main() {}
}
enum class Color {
    RED,
    GREEN;
    fun hex() = 1
}
typealias Names = List<String>
fun main() {
    fun local() {}
}
"""


def test_declarations_in_order():
    facts = kt(DECLS)
    got = [(s["kind"], s["name"], s["visibility"], scip(s)[len("srcmesh . . . com/acme/"):])
           for s in facts["symbols"][:-1]]
    assert got == [
        ("Interface", "Shape", "Public", "Shape#"),
        ("Interface", "Action", "Public", "Action#"),
        ("Method", "run", "Public", "Action#run()."),
        ("Class", "Node", "Public", "Node#"),
        ("Class", "Outer", "Public", "Outer#"),
        ("Class", "Inner", "Public", "Outer#Inner#"),
        ("Method", "run", "Public", "Outer#Inner#run()."),
        ("Class", "Companion", "Public", "Outer#Companion#"),
        ("Method", "create", "Public", "Outer#Companion#create()."),
        ("Static", "count", "Private", "Outer#count."),
        ("Const", "limit", "Internal", "Outer#limit."),
        ("Method", "guard", "Protected", "Outer#guard()."),
        ("Method", "constructor", "Public", "Outer#constructor()."),
        ("Class", "Registry", "Public", "Registry#"),
        ("Method", "main", "Public", "Registry#main()."),
        ("Enum", "Color", "Public", "Color#"),
        ("Const", "RED", "Public", "Color#RED."),
        ("Const", "GREEN", "Public", "Color#GREEN."),
        ("Method", "hex", "Public", "Color#hex()."),
        ("TypeAlias", "Names", "Public", "Names#"),
        ("Function", "main", "Public", "main()."),
    ]
    entries = {(s["name"], s["kind"]): s["entry_points"] for s in facts["symbols"]}
    assert entries[("main", "Function")] == ["Main"]
    assert entries[("main", "Method")] == []
    sigs = {s["name"]: s["signature"] for s in facts["symbols"]}
    assert sigs["Outer"] == "abstract class Outer(val id: Int)"
    assert sigs["create"] == "fun create() = Outer(1)"
    assert sigs["Names"] == "typealias Names = List<String>"


def test_calls_imports_and_inheritance():
    facts = kt("""\
        import kotlin.math.*
        import a.b.C as D
        import foo
        class Repo(db: Db) : Base(), kotlin.collections.List<Int>, Closeable by db {
            fun save() {
                this.flush()
                repo.store(x)
                helper()
                go()
            }
        }
        object Single : Marker
    """)
    assert [(r["name"], r["qualifier"], r["self_receiver"]) for r in refs(facts, "Call")] == [
        ("flush", None, True), ("store", "repo", False), ("helper", None, False)]
    assert names(facts, "IsImplementation") == ["Base", "List", "Closeable", "Marker"]
    module = scip(facts["symbols"][-1])
    assert [(r["name"], r["from_path"], r["source_module"]) for r in refs(facts, "Import")] == [
        ("C", "a.b", module), ("foo", None, module)]


def test_type_references():
    facts = kt("""\
        class A(val repo: Repo, count: Int?) {
            val map: MutableMap<String, List<User>> = mutableMapOf()
            fun <T> Receiver.ext(s: String?, cb: (Event) -> Unit): Result<T>? {
                val local: pkg.Local = make()
                for (item: Item in items) {}
            }
            fun plain() = 1
        }
    """)
    got = [(r["name"], r["type_ref_ctx"]) for r in refs(facts, "TypeRef")]
    assert got == [
        ("Repo", "ParameterType"), ("Int", "ParameterType"),
        ("MutableMap", "Field"), ("String", "GenericArg"), ("List", "GenericArg"),
        ("User", "GenericArg"),
        ("String", "ParameterType"), ("Event", "ParameterType"), ("Unit", "ParameterType"),
        ("Result", "ReturnType"), ("T", "GenericArg"),
        ("pkg", "Field"), ("Local", "Field"), ("Item", "Field"),
    ]


def test_reads_and_writes():
    facts = kt("""\
        fun run(param: Int) {
            val local = param + other
            order.total = 5
            total = value
            this.count = 1
            abc += 1
            compute(arg)
            user.name.length
        }
    """)
    assert names(facts, "Read") == ["param", "other", "order", "value", "arg", "user"]
    assert names(facts, "Write") == ["total", "abc"]


def test_scopes():
    src = textwrap.dedent("""\
        class A {
            fun f() {
                if (x) {
                    y()
                }
            }
            fun g() = run { 1 }
            constructor() {
            }
        }
        val h = fun() {
        }
    """)
    facts = kt(src)
    got = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]].split("\n")[0])
           for s in facts["scopes"]]
    assert got == [
        ("Module", None, "class A {"),
        ("Type", 0, "class A {"),
        ("Function", 1, "fun f() {"),
        ("Block", 2, "{"),
        ("Function", 1, "fun g() = run { 1 }"),
        ("Function", 4, "{ 1 }"),
        ("Function", 1, "constructor() {"),
        ("Function", 0, "fun() {"),
    ]


def test_bindings():
    facts = kt("""\
        val top = 1
        class A {
            val field = 2
            fun f(s: String?, n: Int, m: kotlin.Map<K, V>) {
                val total = items.sum()
                val r = Repo(db)
                val n2 = compute()
                val typed: MutableMap<String, Int> = mutableMapOf()
                for (item in items) {}
                items.forEach { x -> println(x) }
            }
        }
    """)
    got = [(b["name"], b["kind"], b["type_name"])
           for b in facts["bindings"] if b["kind"] in ("Param", "Local")]
    assert got == [
        ("s", "Param", None), ("n", "Param", "Int"), ("m", "Param", "Map"),
        ("total", "Local", None), ("r", "Local", "Repo"), ("n2", "Local", "compute"),
        ("typed", "Local", "MutableMap"), ("item", "Local", None), ("x", "Param", None),
    ]


def test_parameters_come_before_what_their_defaults_and_annotations_bind():
    # A function's or lambda's parameters are bound where it is reached, ahead
    # of the lambdas, functions and locals inside its defaults and annotations.
    facts = kt("""\
        @Anno({ ann -> ann }) fun outer(first: Int = run { val inside = 1; inside },
                  cb: (Int) -> Int = fun(inner: Repo): Int { return 0 },
                  last: Int = { k: Int -> k }(2)) {
            val body = first
        }
        val lam = { one: Int, two: Int -> one + two }
    """)
    got = [b["name"] for b in facts["bindings"] if b["kind"] in ("Param", "Local")]
    assert got == ["first", "cb", "last", "ann", "inside", "inner", "k", "body", "one", "two"]


def test_declared_names_are_not_reads_but_their_defaults_are():
    facts = kt("""\
        class Box(val width: Int = defaultWidth, height: Int = width) {
            fun grow(step: Int = stepSize, again: Int = step) { val area = width }
        }
    """)
    assert names(facts, "Read") == ["defaultWidth", "width", "stepSize", "step", "width"]


@pytest.mark.parametrize("source", [
    "class {", "fun (", "import", "val (a,", "\xff", "class A { fun f() {} }",
    # The text ends inside an annotation where an accessor may follow (once a hang).
    "class A {\n  val x: Int\n  @get:Keep", "class A {\n  val s = 1\n  @set:A",
])
def test_broken_sources_still_give_the_module(source):
    assert kt(source)["symbols"][-1]["kind"] == "Module"
