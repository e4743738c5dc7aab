"""Go files: package-level declarations, methods and their receivers, exported
names, entry points, imports, calls, type references, reads, writes, scopes
and bindings."""
import textwrap

import pytest

import srcmesh


def go(source, path="pkg/api/server.go"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role):
    return [r for r in facts["references"] if r["role"] == role]


def names(facts, role):
    return [r["name"] for r in refs(facts, role)]


# --- module path -----------------------------------------------------------------


@pytest.mark.parametrize(
    "path, source, module_scip",
    [
        ("main.go", "package main\n", "srcmesh . . . main/"),
        ("tool.go", "package tools\n", "srcmesh . . . tools/"),
        ("tool.go", "", "srcmesh . . . tool/"),
        ("cmd/api/handlers.go", "package handlers\n", "srcmesh . . . cmd/api/"),
        ("src/pkg/util/strings.go", "package util\n", "srcmesh . . . pkg/util/"),
        ("src/a.go", "package x\n", "srcmesh . . . x/"),
        ("a//b/c.go", "package c\n", "srcmesh . . . a/b/"),
    ],
)
def test_module_path(path, source, module_scip):
    facts = srcmesh.extract(path, source)
    assert scip(facts["symbols"][-1]) == module_scip


# --- definitions -----------------------------------------------------------------

DECLS = """\
package api

var a, B = 1, 2
var (
    grouped = 1
)
const (
    Max = 10
    min
)
type (
    Reader interface{ Read() }
    ID int
)
type Alias = Reader
type Server struct {
    Name string
}
type Émile struct{}
func helper() {
    var inner = 1
}
func (s *Server) Serve() {}
func (p Page[T]) Len() int { return 0 }
func (pkg.Thing) Odd() {}
"""


def test_declarations_in_order():
    facts = go(DECLS)
    got = [(s["kind"], s["name"], s["visibility"], scip(s)) for s in facts["symbols"]]
    p = "srcmesh . . . pkg/api/"
    assert got == [
        ("Static", "a", "Internal", p + "a."),
        ("Static", "B", "Public", p + "B."),
        ("Const", "Max", "Public", p + "Max."),
        ("Const", "min", "Internal", p + "min."),
        ("Interface", "Reader", "Public", p + "Reader#"),
        ("TypeAlias", "ID", "Public", p + "ID#"),
        ("TypeAlias", "Alias", "Public", p + "Alias#"),
        ("Struct", "Server", "Public", p + "Server#"),
        ("Struct", "Émile", "Public", p + "`Émile`#"),
        ("Function", "helper", "Internal", p + "helper()."),
        ("Method", "Serve", "Public", p + "Server#Serve()."),
        ("Method", "Len", "Public", p + "Page#Len()."),
        ("Method", "Odd", "Public", p + "Thing#Odd()."),
        ("Module", "api", "Public", "srcmesh . . . pkg/api/"),
    ]
    sigs = {s["name"]: s["signature"] for s in facts["symbols"]}
    assert sigs["a"] == sigs["B"] == "a, B = 1, 2"
    assert sigs["Max"] == "Max = 10"
    assert sigs["Server"] == "Server struct"
    assert sigs["Serve"] == "func (s *Server) Serve()"
    spans = {s["name"]: s["span"] for s in facts["symbols"]}
    assert spans["a"] == spans["B"]


@pytest.mark.parametrize(
    "path, source, entries",
    [
        ("main.go", "package main\nfunc main() {}\n", [["Main"]]),
        ("main.go", "package tools\nfunc main() {}\n", [[]]),
        ("cmd/x/main.go", "package main\nfunc main() {}\n", [["Main"]]),
        ("h.go", "package main\nfunc (h *Handler) ServeHTTP(w http.ResponseWriter, r *http.Request) {}\n"
         "func ServeHTTP() {}\nfunc (h *Handler) main() {}\n",
         [[{"HttpRoute": "ServeHTTP"}], [], []]),
    ],
)
def test_entry_points(path, source, entries):
    facts = srcmesh.extract(path, source)
    assert [s["entry_points"] for s in facts["symbols"][:-1]] == entries


def test_serve_http_method_descriptors():
    facts = srcmesh.extract(
        "h.go", "package h\nfunc (h *Handler) ServeHTTP(w http.ResponseWriter, r *http.Request) {}\n")
    sym = facts["symbols"][0]
    assert (sym["kind"], sym["visibility"], scip(sym), sym["entry_points"]) == (
        "Method", "Public", "srcmesh . . . h/Handler#ServeHTTP().", [{"HttpRoute": "ServeHTTP"}])


# --- references ----------------------------------------------------------------------


def test_calls_and_imports():
    facts = go("""\
        package api
        import (
            f "fmt"
            . "strings"
            _ "github.com/acme/auth/client"
            "net/http"
        )
        import `raw/path`
        func run() {
            f.Println(helper(), a.b.Close())
            go()
        }
    """)
    assert [(r["name"], r["qualifier"]) for r in refs(facts, "Call")] == [
        ("Println", "f"), ("helper", None), ("Close", "a.b")]
    imports = refs(facts, "Import")
    assert [r["name"] for r in imports] == ["fmt", "strings", "client", "http", "path"]
    assert all(r["source_module"] is None and r["from_path"] is None for r in imports)
    import_bindings = [b for b in facts["bindings"] if b["kind"] == "Import"]
    assert [(b["name"], b["target"]) for b in import_bindings] == [
        (n, {"Import": ""}) for n in ["fmt", "strings", "client", "http", "path"]]


def test_type_references():
    facts = go("""\
        package api
        type S struct {
            peers map[string][]*pkg.User
            ch    chan Event
            page  Page[Item, *Other]
            fn    func(a Arg) Res
        }
        func f(x [4]Elem, opts ...Option) (n int, err error) {
            var local Hidden
        }
        func g() *Result { return nil }
    """)
    got = [(r["name"], r["type_ref_ctx"]) for r in refs(facts, "TypeRef")]
    assert got == [
        ("string", "Field"), ("User", "Field"), ("Event", "Field"),
        ("Page", "Field"), ("Item", "GenericArg"), ("Other", "GenericArg"),
        ("Arg", "Field"), ("Res", "Field"),
        ("int", "ReturnType"), ("error", "ReturnType"),
        ("Elem", "ParameterType"), ("Option", "ParameterType"),
        ("int", "ParameterType"), ("error", "ParameterType"),
        ("Result", "ReturnType"),
    ]


def test_reads_and_writes():
    facts = go("""\
        package api
        var total = count
        func run(param int) {
            value := param + other
            for key, val := range items { sum = key }
            total, next = value, more
            obj.field = 1
            total++
            run(arg)
            fmt.Println(total)
        }
    """)
    assert names(facts, "Read") == ["count", "param", "other", "items", "key", "value", "more",
                                    "obj", "total", "arg", "fmt", "total"]
    assert names(facts, "Write") == ["sum", "total", "next"]


# --- scopes and bindings -------------------------------------------------------------


def test_scopes():
    src = "package a\nfunc f() { if x { y() } }\nfunc (s S) m()\nvar g = func() { }\n"
    facts = srcmesh.extract("a.go", src)
    got = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]][:9])
           for s in facts["scopes"]]
    assert got == [("Module", None, src[:9]), ("Function", 0, "func f() "),
                   ("Block", 1, "{ y() }"), ("Function", 0, "func (s S"),
                   ("Function", 0, "func() { ")]


def test_bindings():
    facts = go("""\
        package api
        var pkgLevel = 1
        func (s *Server) Serve(l net.Listener, _ int, opts ...Option) {
            var a, b Config
            var c, d = Config{}, &Config{}
            _, e := Other{}, Third{}
            const k = 1
            for i, v := range items {}
            f := func(z int) {}
        }
    """)
    got = [(b["name"], b["kind"], b["type_name"], b["scope"])
           for b in facts["bindings"] if b["kind"] in ("Param", "Local")]
    assert got == [
        ("l", "Param", "Listener", 1), ("opts", "Param", "Option", 1), ("s", "Param", "Server", 1),
        ("a", "Local", "Config", 1), ("b", "Local", "Config", 1),
        ("c", "Local", "Config", 1), ("d", "Local", None, 1),
        ("e", "Local", "Third", 1), ("k", "Local", None, 1),
        ("i", "Local", None, 1), ("v", "Local", None, 1),
        ("f", "Local", None, 1), ("z", "Param", "int", 3),
    ]
    assert [b["name"] for b in facts["bindings"] if b["kind"] == "Definition"] == [
        "pkgLevel", "Serve"]


@pytest.mark.parametrize("source", ["package", "func (", "type T struct {", "import (\"x", "\xff"])
def test_broken_sources_still_give_the_module(source):
    assert go(source)["symbols"][-1]["kind"] == "Module"
