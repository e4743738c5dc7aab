"""Rust files: items and members, module paths, visibility, entry points, FFI
exports, references of every role, scopes and bindings."""
import textwrap

import pytest

import srcmesh


def rs(source, path="src/net/tcp.rs"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role):
    return [r for r in facts["references"] if r["role"] == role]


def names(facts, role):
    return [r["name"] for r in refs(facts, role)]


def by_name(facts, name):
    return next(s for s in facts["symbols"] if s["name"] == name)


# --- module path ---------------------------------------------------------------


@pytest.mark.parametrize(
    "path, module_scip, item_scip",
    [
        ("src/lib.rs", "srcmesh . . . lib/", "srcmesh . . . run()."),
        ("src/main.rs", "srcmesh . . . main/", "srcmesh . . . run()."),
        ("src/net/mod.rs", "srcmesh . . . net/", "srcmesh . . . net/run()."),
        ("src/net/tcp.rs", "srcmesh . . . net/tcp/", "srcmesh . . . net/tcp/run()."),
        ("src/bin/tool.rs", "srcmesh . . . bin/tool/", "srcmesh . . . bin/tool/run()."),
        ("crates/core/src/lib.rs", "srcmesh . . . crates/core/src/lib/",
         "srcmesh . . . crates/core/src/lib/run()."),
        ("lib.rs", "srcmesh . . . lib/", "srcmesh . . . run()."),
    ],
)
def test_module_path(path, module_scip, item_scip):
    facts = rs("fn run() {}\n", path)
    assert scip(facts["symbols"][-1]) == module_scip
    assert facts["symbols"][-1]["kind"] == "Module"
    assert scip(facts["symbols"][0]) == item_scip


# --- definitions -----------------------------------------------------------------

ITEMS = """\
mod tests { fn probe() {} }
mod util;
pub struct Point { pub x: u8, pub(crate) label: String, depth: u8 }
pub struct Unit;
struct Pair(u8, u8);
pub enum Shape { Circle, pub Square(u8) }
pub trait Area: Debug {
    fn area(&self) -> f64;
    fn unit(&self) -> u8 { 1 }
    const SIDES: u8;
    type Out;
}
pub(crate) type Map = HashMap<String, u8>;
pub const MAX: u8 = 3;
static mut COUNT: u32 = 0;
impl Point {
    pub fn new() -> Self { Point { x: 0 } }
    fn hidden(&self) {}
    pub const ORIGIN: u8 = 0;
}
impl Display for Point { fn fmt(&self) {} }
pub fn run(
    x: u8,
) -> Result<(), E> {
    fn inner() {}
}
crate fn old() {}
macro_rules! m { () => {} }
"""


def test_items_and_members_in_order():
    facts = rs(ITEMS)
    got = [(s["kind"], s["name"], s["visibility"], scip(s)) for s in facts["symbols"]]
    p = "srcmesh . . . net/tcp/"
    assert got == [
        ("Module", "tests", "Private", p + "tests/"),
        ("Struct", "Point", "Public", p + "Point#"),
        ("Field", "x", "Public", p + "Point#x."),
        ("Field", "label", "Internal", p + "Point#label."),
        ("Field", "depth", "Private", p + "Point#depth."),
        ("Struct", "Unit", "Public", p + "Unit#"),
        ("Struct", "Pair", "Private", p + "Pair#"),
        ("Enum", "Shape", "Public", p + "Shape#"),
        ("Variant", "Circle", "Private", p + "Shape#Circle."),
        ("Variant", "Square", "Public", p + "Shape#Square."),
        ("Trait", "Area", "Public", p + "Area#"),
        ("Method", "area", "Public", p + "Area#area()."),
        ("Method", "unit", "Public", p + "Area#unit()."),
        ("Const", "SIDES", "Public", p + "Area#SIDES."),
        ("TypeAlias", "Map", "Internal", p + "Map#"),
        ("Const", "MAX", "Public", p + "MAX."),
        ("Static", "COUNT", "Private", p + "COUNT."),
        ("Method", "new", "Public", p + "Point#new()."),
        ("Method", "hidden", "Private", p + "Point#hidden()."),
        ("Const", "ORIGIN", "Public", p + "Point#ORIGIN."),
        ("Function", "run", "Public", p + "run()."),
        ("Function", "old", "Private", p + "old()."),
        ("Module", "tcp", "Public", p),
    ]


@pytest.mark.parametrize(
    "name, signature",
    [
        ("run", "pub fn run( x: u8, ) -> Result<(), E>"),
        ("Point", "pub struct Point"),
        ("Unit", "pub struct Unit;"),
        ("Area", "pub trait Area: Debug"),
        ("area", "fn area(&self) -> f64;"),
        ("MAX", "pub const MAX: u8 = 3;"),
        ("x", "pub x: u8"),
    ],
)
def test_signatures(name, signature):
    assert by_name(rs(ITEMS), name)["signature"] == signature


def test_impl_of_generic_path_type_names_its_members():
    facts = rs("impl<T> fmt::Wrapper<T> { fn get(&self) {} }\nimpl { fn lost() {} }\n")
    assert [scip(s) for s in facts["symbols"][:-1]] == ["srcmesh . . . net/tcp/Wrapper#get()."]


# --- entry points and exports ------------------------------------------------------


@pytest.mark.parametrize(
    "source, entries",
    [
        ("fn main() {}\n", ["Main"]),
        ("#[tokio::main]\nasync fn main() {}\n", ["Main"]),
        ('#[get("/")]\n#[actix::post("/x")]\nfn main() {}\n',
         ["Main", {"HttpRoute": "get"}, {"HttpRoute": "post"}]),
        ('#[get("/")]\n// note\nfn items() {}\n', []),
        ('#[Get("/")]\nfn items() {}\n', []),
        ('#[route("/", method = "GET")]\n#[inline]\nfn items() {}\n', [{"HttpRoute": "route"}]),
    ],
)
def test_function_entry_points(source, entries):
    facts = rs(source)
    assert facts["symbols"][0]["entry_points"] == entries


def test_members_and_nested_functions_are_no_entry_points():
    facts = rs("impl A { #[get(\"/\")]\nfn main() {} }\nmod m { fn main() {} }\n")
    assert all(s["entry_points"] == [] for s in facts["symbols"])


@pytest.mark.parametrize(
    "attrs, exports",
    [
        ("#[no_mangle]", [("C", "add")]),
        ("#[unsafe(no_mangle)]", [("C", "add")]),
        ('#[export_name = "sum_v2"]', [("C", "sum_v2")]),
        ('#[unsafe(export_name = "sum_v3")]', [("C", "sum_v3")]),
        ("#[unsafe(no_mangle, other)]", []),
        ('#[export_name = ""]', [("C", "")]),
        ('#[export_name = "Java_org_demo_Native_add"]', [("Jni", "Java_org_demo_Native_add")]),
        ('#[pyfunction]\n#[pyo3(name = "fast_sum")]', [("Python", "fast_sum")]),
        ("#[pyfunction]", [("Python", "add")]),
        ('#[wasm_bindgen(js_name = "renderAll")]', [("Wasm", "renderAll")]),
        ("#[wasm_bindgen(js_name = renderAll)]", [("Wasm", "add")]),
        ('#[napi(js_name = "addAll")]', [("NodeApi", "addAll")]),
        ("#[no_mangle]\n#[pyfunction]", [("C", "add"), ("Python", "add")]),
        ('#[pyfunction]\n#[no_mangle]\n#[export_name = "c_add"]', [("C", "c_add"), ("Python", "add")]),
        ("#[inline]", []),
        ("#[no_mangle]\n// c\n", []),
        ("#[no_mangled]", []),
    ],
)
def test_ffi_exports(attrs, exports):
    facts = rs(attrs + "\npub extern \"C\" fn add(a: i32) -> i32 { a }\n")
    got = [(e["abi"], e["export_name"]) for e in facts["ffi_exports"]]
    assert got == exports
    for e in facts["ffi_exports"]:
        assert e["symbol"] == facts["symbols"][0]["id"]


def test_jni_export_takes_the_function_name():
    facts = rs("#[no_mangle]\npub extern \"system\" fn Java_com_acme_Codec_encode() {}\n",
               "src/lib.rs")
    assert facts["ffi_exports"] == [{
        "symbol": facts["symbols"][0]["id"], "abi": "Jni",
        "export_name": "Java_com_acme_Codec_encode"}]
    assert scip(facts["symbols"][0]) == "srcmesh . . . Java_com_acme_Codec_encode()."


def test_only_top_level_functions_are_exported():
    facts = rs("impl A { #[no_mangle]\nfn f() {} }\nmod m { #[no_mangle]\nfn g() {} }\n")
    assert facts["ffi_exports"] == []


# --- references ----------------------------------------------------------------------


def test_calls_with_self_receiver_and_path_qualifiers():
    facts = rs("""\
        fn f(repo: Repo) {
            self.flush();
            repo.save();
            a.b.store();
            Config::load();
            std::fs::read(p);
            helper();
            go();
        }
    """)
    got = [(r["name"], r["qualifier"], r["self_receiver"]) for r in refs(facts, "Call")]
    assert got == [("flush", None, True), ("save", "repo", False), ("store", None, False),
                   ("load", "Config", False), ("read", "std::fs", False),
                   ("helper", None, False)]


def test_inheritance():
    facts = rs("""\
        trait Shape: Debug + fmt::Display + Into<u8> + 'static + ?Sized {}
        impl<T> fmt::Display for Wrapper<T> {}
        impl Clone for Point {}
    """)
    got = [(r["name"], r["qualifier"]) for r in refs(facts, "IsImplementation")]
    assert got == [("Debug", "Shape"), ("Display", "Shape"), ("Into", "Shape"),
                   ("Display", "Wrapper"), ("Clone", "Point")]


@pytest.mark.parametrize(
    "path, source, expected",
    [
        ("src/net/tcp.rs", "use std::collections::HashMap;",
         [("ModuleRef", "std", None, None, False), ("ModuleRef", "collections", None, None, False),
          ("Import", "HashMap", "std::collections", None, False)]),
        ("src/net/tcp.rs", "use std::io::{self, Read as R, Write};",
         [("Import", "R", "std::io", "Read", False), ("Import", "Write", "std::io", None, False)]),
        ("src/net/tcp.rs", "use a::{b::{c}};", [("Import", "c", "b", None, False)]),
        ("src/net/tcp.rs", "use foo;", [("Import", "foo", None, None, False)]),
        ("src/net/tcp.rs", "use foo as bar;", [("Import", "bar", None, "foo", False)]),
        ("src/net/tcp.rs", "use foo::*;", []),
        ("src/lib.rs", "pub use crate::a::B;",
         [("ModuleRef", "lib", None, None, False), ("ModuleRef", "a", None, None, False),
          ("Import", "B", "crate::a", None, True)]),
        ("src/net/tcp.rs", "pub use crate::a::B;",
         [("ModuleRef", "a", None, None, False), ("Import", "B", "crate::a", None, True)]),
        # A list's own path names no modules; a path inside the list does.
        ("src/net/mod.rs", "pub(crate) use crate::a::{B, c::D as E};",
         [("Import", "B", "crate::a", None, False), ("ModuleRef", "c", None, None, False),
          ("Import", "E", "c", "D", False)]),
        ("src/net/mod.rs", "use crate::Thing;",
         [("ModuleRef", "net", None, None, False), ("Import", "Thing", "crate", None, False)]),
        ("src/net/tcp.rs", "use super::self_::Thing;",
         [("ModuleRef", "self_", None, None, False), ("Import", "Thing", "super::self_", None, False)]),
    ],
)
def test_use_trees(path, source, expected):
    facts = srcmesh.extract(path, source + "\n")
    got = [(r["role"], r["name"], r["from_path"], r["imported_name"], r["is_reexport"])
           for r in facts["references"] if r["role"] in ("Import", "ModuleRef")]
    assert got == expected
    module = scip(facts["symbols"][-1])
    assert all(r["source_module"] == module for r in refs(facts, "Import"))


def test_module_declarations():
    facts = rs("mod util;\npub mod net { mod inner; }\n")
    assert names(facts, "ModuleRef") == ["util", "net", "inner"]


def test_type_references():
    facts = rs("""\
        fn f(m: HashMap<String, Vec<Item>>, r: &'a mut Buf, n: u8) -> io::Result<()> {}
        struct S { inner: Box<dyn Reader>, t: (Alpha, [Beta; 3]) }
        struct T(pub Gamma, u8);
        fn g(cb: fn(x: Delta) -> Eps) {}
    """)
    got = [(r["name"], r["type_ref_ctx"], r["qualifier"]) for r in refs(facts, "TypeRef")]
    assert got == [
        ("HashMap", "ParameterType", None), ("String", "GenericArg", None),
        ("Vec", "GenericArg", None), ("Item", "GenericArg", None),
        ("Buf", "ParameterType", None), ("Result", "ReturnType", "io"),
        ("Box", "Field", None), ("Reader", "GenericArg", None),
        ("Alpha", "Field", None), ("Beta", "Field", None), ("Gamma", "Field", None),
        ("Delta", "ParameterType", None), ("Eps", "ParameterType", None),
    ]


def test_associated_call_type_references():
    facts = rs("""\
        fn f() {
            Config::load();
            std::fs::read(p);
            Self::new();
            Rc::new(x);
            io::Error::new();
            Vec::<u8>::new();
            HashMap::<K, V>::with_capacity(3);
        }
    """)
    got = [(r["name"], r["qualifier"], r["type_ref_ctx"]) for r in refs(facts, "TypeRef")]
    # The length limit is on the written subject: `fs` of `std::fs` counts,
    # `Rc` does not; a turbofish subject (`Vec::<u8>`) names no type.
    assert got == [("Config", None, "Other"), ("fs", "std", "Other"), ("Self", None, "Other"),
                   ("Error", "io", "Other")]


def test_reads_field_reads_and_writes():
    facts = rs("""\
        fn run(param: u8) {
            let local = param;
            let mut cnt = total + other(arg);
            cnt = value;
            cnt += 1;
            self.count = 2;
            idx = 1;
            ab = 2;
            cfg.path;
            a.b.len();
            println!("{}", hidden);
            let Point { x: px, y: py } = point;
        }
    """)
    assert names(facts, "Read") == ["param", "total", "arg", "value", "cfg", "point",
                                    "count", "path"]
    field_reads = [(r["name"], r["qualifier"], r["self_receiver"])
                   for r in refs(facts, "Read") if r["name"] in ("count", "path")]
    assert field_reads == [("count", None, True), ("path", "cfg", False)]
    assert names(facts, "Write") == ["cnt", "cnt", "idx"]


def test_embedded_sql_through_binding_rules():
    src = textwrap.dedent("""\
        fn q() {
            sqlx::query!("SELECT * FROM users", id);
            sqlx::query_as("SELECT * FROM shop.orders");
            diesel::sql_query(r"DELETE FROM logs");
            sqlx::query::<Pg>("SELECT * FROM skipped");
            other::query("SELECT * FROM nope");
        }
    """)
    facts = srcmesh.extract_with_bindings("src/db.rs", src)
    sql = [(r["name"], r["qualifier"], r["occ"]["line"])
           for r in facts["references"] if r["cross_artifact"]]
    assert sql == [("users", None, 2), ("orders", "shop", 3), ("logs", None, 4)]
    assert not any(r["cross_artifact"] for r in srcmesh.extract("src/db.rs", src)["references"])


# --- scopes and bindings -------------------------------------------------------------


def test_scopes():
    src = "mod m { fn f(a: u8) { { let b = 1; } } }\nimpl P { }\nstruct U;\nfn g() { m!({ 1 }); |x| x }\n"
    facts = rs(src)
    got = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]][:12])
           for s in facts["scopes"]]
    assert got == [
        ("Module", None, src[:12]),
        ("Module", 0, "{ fn f(a: u8"),
        ("Function", 1, "fn f(a: u8) "),
        ("Block", 2, "{ let b = 1;"),
        ("Type", 0, "{ }"),
        ("Function", 0, "fn g() { m!("),
        ("Function", 5, "|x| x"),
    ]


def test_bindings():
    src = textwrap.dedent("""\
        fn run(&self, count: u32, mut buf: Vec<u8>, (a, b): (u8, u8)) {
            let m = HashMap::new();
            let p = Point { x: 1 };
            let typed: std::io::Result<u8> = read();
            let ref r = p;
            let (t, u) = pair;
            let f = |item, n: usize| item;
        }
    """)
    facts = rs(src)
    got = [(b["name"], b["kind"], b["type_name"], b["scope"])
           for b in facts["bindings"] if b["kind"] in ("Param", "Local")]
    assert got == [
        ("self", "Param", None, 1), ("count", "Param", "u32", 1), ("buf", "Param", "Vec", 1),
        ("m", "Local", "HashMap", 1), ("p", "Local", "Point", 1), ("typed", "Local", "Result", 1),
        ("r", "Local", None, 1), ("f", "Local", None, 1),
        ("item", "Param", None, 2), ("n", "Param", "usize", 2),
    ]
    defs = [b for b in facts["bindings"] if b["kind"] == "Definition"]
    assert [d["name"] for d in defs] == ["run"]


@pytest.mark.parametrize(
    "source",
    ["fn (", "impl for {", "pub(in) struct", "#[no_mangle]", "use ::{", "\xff\xfe", "mod m { fn"],
)
def test_broken_sources_still_give_the_module(source):
    facts = rs(source)
    assert facts["symbols"][-1]["kind"] == "Module"
