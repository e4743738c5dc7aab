"""Swift files: types, extensions, protocols and their members, access levels,
main, references of every role, scopes and bindings."""
import textwrap

import pytest

import srcmesh


def sw(source, path="Sources/App/Store.swift"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role):
    return [r["name"] for r in facts["references"] if r["role"] == role]


def by_name(facts, name):
    return next(s for s in facts["symbols"] if s["name"] == name)


@pytest.mark.parametrize(
    "path, name, module_scip",
    [
        ("Sources/App/Models/User.swift", "User", "srcmesh . . . Sources/App/Models/User/"),
        ("main.swift", "main", "srcmesh . . . main/"),
        ("a/b.test.swift", "b.test", "srcmesh . . . a/`b.test`/"),
        ("src//x.swift", "x", "srcmesh . . . src/x/"),
    ],
)
def test_module_path(path, name, module_scip):
    module = srcmesh.extract(path, "")["symbols"][-1]
    assert (module["kind"], module["name"], scip(module)) == ("Module", name, module_scip)


DEFS = """\
import Foundation

public final class Store: ObservableObject {
    private(set) var count = 0
    let name: String
    fileprivate static let shared = Store()
    init(name: String) { self.name = name }
    open func reload() { func helper() {} }
    struct Item { var id: Int }
    deinit { }
    subscript(i: Int) -> Int { i }
}
extension String {
    func trimmed() -> String { self }
}
extension Outer.Inner { func deep() {} }
enum Direction { case north, south; case east }
protocol Repo { func load() -> Item; var title: String { get }; init() }
typealias Id = Int
func main() {}
actor Counter {}
let answer = 42, other = 1
"""


def test_declarations_in_pre_order():
    facts = sw(DEFS)
    assert [(s["kind"], s["name"], scip(s)) for s in facts["symbols"]] == [
        ("Class", "Store", "srcmesh . . . Sources/App/Store/Store#"),
        ("Static", "count", "srcmesh . . . Sources/App/Store/Store#count."),
        ("Const", "name", "srcmesh . . . Sources/App/Store/Store#name."),
        ("Const", "shared", "srcmesh . . . Sources/App/Store/Store#shared."),
        ("Method", "init", "srcmesh . . . Sources/App/Store/Store#init()."),
        ("Method", "reload", "srcmesh . . . Sources/App/Store/Store#reload()."),
        ("Struct", "Item", "srcmesh . . . Sources/App/Store/Store#Item#"),
        ("Static", "id", "srcmesh . . . Sources/App/Store/Store#Item#id."),
        ("Method", "trimmed", "srcmesh . . . Sources/App/Store/String#trimmed()."),
        ("Method", "deep", "srcmesh . . . Sources/App/Store/Outer#deep()."),
        ("Enum", "Direction", "srcmesh . . . Sources/App/Store/Direction#"),
        ("Const", "north", "srcmesh . . . Sources/App/Store/Direction#north."),
        ("Const", "east", "srcmesh . . . Sources/App/Store/Direction#east."),
        ("Interface", "Repo", "srcmesh . . . Sources/App/Store/Repo#"),
        ("Method", "load", "srcmesh . . . Sources/App/Store/Repo#load()."),
        ("Const", "title", "srcmesh . . . Sources/App/Store/Repo#title."),
        ("TypeAlias", "Id", "srcmesh . . . Sources/App/Store/Id#"),
        ("Function", "main", "srcmesh . . . Sources/App/Store/main()."),
        ("Class", "Counter", "srcmesh . . . Sources/App/Store/Counter#"),
        ("Const", "answer", "srcmesh . . . Sources/App/Store/answer."),
        ("Module", "Store", "srcmesh . . . Sources/App/Store/"),
    ]


@pytest.mark.parametrize(
    "scip_suffix, visibility, signature",
    [
        ("Store#", "Public", "public final class Store: ObservableObject"),
        ("Store#count.", "Internal", "private(set) var count = 0"),
        ("Store#shared.", "Private", "fileprivate static let shared = Store()"),
        ("Store#reload().", "Public", "open func reload()"),
        ("Store#init().", "Internal", "init(name: String)"),
        ("Direction#north.", "Internal", "case north, south;"),
        ("Repo#load().", "Internal", "func load() -> Item"),
    ],
)
def test_visibility_and_signatures(scip_suffix, visibility, signature):
    facts = sw(DEFS)
    sym = next(s for s in facts["symbols"]
               if scip(s) == "srcmesh . . . Sources/App/Store/" + scip_suffix)
    assert (sym["visibility"], sym["signature"]) == (visibility, signature)


@pytest.mark.parametrize(
    "source, mains",
    [
        ("func main() {}", ["main()."]),
        ("struct App { static func main() {} }", ["App#main()."]),
        ("extension App { func main() {} }", ["App#main()."]),
        ("func Main() {}", []),
        ("func run() { func main() {} }", []),
    ],
)
def test_main_entry_points(source, mains):
    facts = sw(source, "main.swift")
    assert [scip(s)[len("srcmesh . . . main/"):] for s in facts["symbols"]
            if s["entry_points"] == ["Main"]] == mains


def test_declarations_without_names_or_bodies_and_errors():
    facts = sw("class {\nextension X\nstruct S: P\nfunc (\n")
    assert facts["symbols"][-1]["kind"] == "Module"


def test_calls_self_and_receivers():
    facts = sw("""\
    func run() {
        save()
        self.flush()
        repo.store()
        a.b.load()
        Store.make()
        go()
    }
    """)
    calls = [(r["name"], r["qualifier"], r["self_receiver"])
             for r in facts["references"] if r["role"] == "Call"]
    assert sorted(calls) == sorted([
        ("save", None, False), ("flush", None, True), ("store", "repo", False),
        ("load", None, False), ("make", "Store", False),
    ])


def test_reference_roles_come_in_pass_order():
    facts = sw("import UIKit\nclass A: Base {\n  func run(item: Item) { total = item.price; save() }\n}\n")
    assert [r["role"] for r in facts["references"]] == [
        "Call", "IsImplementation", "Import", "TypeRef", "Read", "Read", "Write"]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("class A: Base, Codable {}", ["Base", "Codable"]),
        ("extension A: Swift.Equatable {}", ["Equatable"]),
        ("protocol P: AnyObject, Sendable {}", ["AnyObject", "Sendable"]),
        ("struct S: Collection<Int> {}", ["Collection"]),
        ("enum E: String { case a }", ["String"]),
    ],
)
def test_inheritance(source, expected):
    assert refs(sw(source), "IsImplementation") == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("import Foundation", ["Foundation"]),
        ("import struct Models.User", ["User"]),
        ("@testable import App", ["App"]),
    ],
)
def test_imports(source, expected):
    facts = sw(source)
    imports = [r for r in facts["references"] if r["role"] == "Import"]
    assert [r["name"] for r in imports] == expected
    assert all(r["source_module"] is None and r["from_path"] is None for r in imports)
    assert [b["name"] for b in facts["bindings"] if b["kind"] == "Import"] == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("func f(to point: Point, n: Int) -> User? {}",
         [("User", "ReturnType"), ("Point", "ParameterType"), ("Int", "ParameterType")]),
        ("func f() -> Outer<A>.Inner<B> {}",
         [("Outer", "ReturnType"), ("Inner", "ReturnType"), ("B", "GenericArg")]),
        ("func f() -> Foundation.Date {}", [("Foundation", "ReturnType"), ("Date", "ReturnType")]),
        ("func f() -> [String: [Item]] {}", [("String", "ReturnType"), ("Item", "ReturnType")]),
        ("func f() -> Result<Array<User>, Error> {}",
         [("Result", "ReturnType"), ("Array", "GenericArg"), ("User", "GenericArg"),
          ("Error", "GenericArg")]),
        ("var cache: [String: Int] = [:]", [("String", "Field"), ("Int", "Field")]),
        ("protocol P { func load() -> Item; var name: String { get } }", [("String", "Field")]),
        ("let f = { (a: Int) in a }", []),
        ("init(repo: Repo) {}", [("Repo", "ParameterType")]),
    ],
)
def test_type_references(source, expected):
    facts = sw(source)
    assert [(r["name"], r["type_ref_ctx"]) for r in facts["references"]
            if r["role"] == "TypeRef"] == expected


@pytest.mark.parametrize(
    "body, reads, writes",
    [
        ("count = total", ["total"], ["count"]),
        ("self.count = total", ["total"], []),
        # a subscript parses as a call: the target is no name of its own
        ("items[0] = value", ["value"], []),
        ("ab = xy", [], []),
        ("user.save(with: value)", ["user", "value"], []),
        ("let sum = first + second", ["first", "second"], []),
        ("for item in items { use(item) }", ["items", "item"], []),
    ],
)
def test_reads_and_writes(body, reads, writes):
    facts = sw("func run(to target: Int) {\n    %s\n}\n" % body)
    assert refs(facts, "Read") == reads
    assert refs(facts, "Write") == writes


def test_every_case_name_of_an_enum_line_is_a_definition_not_a_read():
    facts = sw("enum Direction { case north, south, east }")
    assert refs(facts, "Read") == []
    assert [s["name"] for s in facts["symbols"]] == ["Direction", "north", "Store"]


def test_scopes():
    src = textwrap.dedent("""\
    class A {
        func f(x: Int = { 1 }()) { if true { run() } }
        init() { }
    }
    protocol P { func h() }
    let c = { y in y }
    """)
    facts = srcmesh.extract("a.swift", src)
    rows = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]].split("\n")[0])
            for s in facts["scopes"]]
    assert rows == [
        ("Module", None, "class A {"),
        ("Type", 0, "class A {"),
        ("Function", 1, "func f(x: Int = { 1 }()) { if true { run() } }"),
        ("Block", 2, "run()"),
        ("Function", 1, "init() { }"),
        ("Type", 0, "protocol P { func h() }"),
        ("Function", 0, "{ y in y }"),
        ("Block", 6, "y"),
    ]


def test_bindings():
    facts = sw("""\
    let top = 1
    for t in items { }
    class A {
        var field: Int = 0
        func move(to point: Point, _ n: Int, cb: (Int) -> Void) {
            let d: [String: Int] = [:]
            var u: Foundation.Date? = nil
            for x in xs { }
            let f = { a, b in a }
            let g = { (c, e) in c }
            let h = { $0 + 1 }
            func inner(q: Q) { }
        }
        init(id: Int) { }
    }
    """)
    rows = [(b["kind"], b["name"], b["type_name"]) for b in facts["bindings"]
            if b["kind"] in ("Local", "Param")]
    assert rows == [
        ("Param", "point", "Point"),
        ("Param", "n", "Int"),
        ("Param", "cb", "(Int) -> Void"),
        ("Local", "d", "[String: Int]"),
        ("Local", "u", "Date?"),
        ("Local", "x", None),
        ("Local", "f", None),
        ("Param", "a", None),
        ("Param", "b", None),
        ("Local", "g", None),
        ("Param", "c", None),
        ("Param", "e", None),
        ("Local", "h", None),
        ("Param", "q", "Q"),
        ("Param", "id", "Int"),
    ]


# A directive that ends the text, or stands before a NUL, once made the scanner
# read past the directive's name (seen under AddressSanitizer).
@pytest.mark.parametrize("source", [
    "#if", "#endif", "func f() {}\n#if DEBUG\nlet x = 1\n#else", "#else\x00", "#elseif\x00x",
])
def test_directive_at_the_end_of_the_text(source):
    facts = srcmesh.extract("Sources/App/Flags.swift", source)
    assert facts["symbols"][-1]["kind"] == "Module"
