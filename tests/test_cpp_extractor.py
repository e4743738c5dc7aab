"""C++ files: namespaces, classes with access sections, templates, out-of-line
members, base classes, calls with receivers, references, scopes and bindings."""
import textwrap

import pytest

import srcmesh


def cpp(source, path="src/geo/shape.hpp"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role=None):
    return [
        (r["role"], r["name"])
        for r in facts["references"]
        if role is None or r["role"] == role
    ]


@pytest.mark.parametrize(
    "path, module_scip",
    [
        ("src/engine/world.cpp", "srcmesh . . . engine/world/"),
        ("include/geo/point.hpp", "srcmesh . . . include/geo/point/"),
        ("a.cc", "srcmesh . . . a/"),
        ("lib/x.hxx", "srcmesh . . . lib/x/"),
    ],
)
def test_module_path(path, module_scip):
    module = srcmesh.extract(path, "")["symbols"][-1]
    assert (module["kind"], scip(module)) == ("Module", module_scip)


NAMESPACES = """\
namespace a::b { int f(); }
namespace { int g(); }
inline namespace v1 { namespace inner { int h(); } }
template <typename T> T clamp(T v);
template <typename T> using Vec = std::vector<T>;
using Id = std::uint64_t;
typedef unsigned long size_type;
static int hidden = 0;
#define LIMIT 4
#define SQ(x) ((x)*(x))
extern "C" { int c_only(); }
#ifdef X
int guarded();
#endif
int main(int argc, char** argv) { return 0; }
namespace app { int main() { return 1; } }
"""


def test_namespace_level_definitions():
    facts = cpp(NAMESPACES, path="x.cpp")
    rows = [(scip(s), s["kind"], s["visibility"], s["entry_points"]) for s in facts["symbols"]]
    assert rows == [
        ("srcmesh . . . x/a/b/f().", "Function", "Public", []),
        ("srcmesh . . . x/g().", "Function", "Public", []),
        ("srcmesh . . . x/v1/inner/h().", "Function", "Public", []),
        ("srcmesh . . . x/clamp().", "Function", "Public", []),
        ("srcmesh . . . x/Vec#", "TypeAlias", "Public", []),
        ("srcmesh . . . x/Id#", "TypeAlias", "Public", []),
        ("srcmesh . . . x/size_type#", "TypeAlias", "Public", []),
        ("srcmesh . . . x/hidden.", "Static", "Private", []),
        ("srcmesh . . . x/LIMIT!", "Const", "Public", []),
        ("srcmesh . . . x/SQ!", "Function", "Public", []),
        ("srcmesh . . . x/main().", "Function", "Public", ["Main"]),
        ("srcmesh . . . x/app/main().", "Function", "Public", ["Main"]),
        ("srcmesh . . . x/", "Module", "Public", []),
    ]


CLASSES = """\
class Shape : public geo::Base, private Cache<int>, virtual Mixin {
  int implicit_private;
 public:
  virtual double area() const;
  Shape();
  bool operator==(const Shape& o) const;
  void run() { this->reset(); cache.reset(); std::sort(v); helper(); }
 protected:
  int sides, corners;
  struct Inner { int x; };
  template <typename U> void tm(U u);
  friend class X;
};
struct Pair { int first; private: int second; };
union Value { int i; float f; };
enum class Color { Red, Green };
double Shape::area() const { return 0; }
template <typename T> struct Hash { };
template <> struct Hash<int> { };
struct Forward;
"""


def test_classes_members_and_access():
    facts = cpp(CLASSES)
    rows = [(s["name"], s["kind"], s["visibility"]) for s in facts["symbols"]]
    assert rows == [
        ("Shape", "Class", "Public"),
        ("implicit_private", "Static", "Private"),
        ("area", "Method", "Public"),
        ("operator==", "Method", "Public"),
        ("run", "Method", "Public"),
        ("sides", "Static", "Protected"),
        ("Pair", "Struct", "Public"),
        ("first", "Static", "Public"),
        ("second", "Static", "Private"),
        ("Value", "Struct", "Public"),
        ("i", "Static", "Public"),
        ("f", "Static", "Public"),
        ("Color", "Enum", "Public"),
        ("area", "Function", "Public"),  # out-of-line: a namespace-level function
        ("Hash", "Struct", "Public"),    # the specialisation shares its identity
        ("shape", "Module", "Public"),
    ]
    ids = {(s["name"], s["kind"]): scip(s) for s in facts["symbols"]}
    assert ids[("area", "Method")] == "srcmesh . . . geo/shape/Shape#area()."
    assert ids[("area", "Function")] == "srcmesh . . . geo/shape/area()."
    assert ids[("operator==", "Method")] == "srcmesh . . . geo/shape/Shape#`operator==`()."
    assert ids[("sides", "Static")] == "srcmesh . . . geo/shape/Shape#sides."
    shape = facts["symbols"][0]
    assert shape["signature"] == "class Shape : public geo::Base, private Cache<int>, virtual Mixin"


def test_aggregate_members_come_before_the_declarators_that_use_it():
    facts = cpp(
        "namespace q { struct conn { int fd; } pool[4], *last; typedef struct T { int a; } T_t; }\n"
        "int after;",
        path="src/a.cpp",
    )
    assert [scip(s) for s in facts["symbols"]] == [
        "srcmesh . . . a/q/conn#",
        "srcmesh . . . a/q/conn#fd.",
        "srcmesh . . . a/q/pool.",
        "srcmesh . . . a/q/last.",
        "srcmesh . . . a/q/T#",
        "srcmesh . . . a/q/T#a.",
        "srcmesh . . . a/q/T_t#",
        "srcmesh . . . a/after.",
        "srcmesh . . . a/",
    ]


def test_calls_inheritance_reads_writes_types_in_order():
    facts = cpp(
        """\
        class Circle : public geo::Shape, private Cache<int> {
          void run(const std::map<std::string, Widget>& m, ns::Box<Item> *b) {
            this->reset();
            cache.reset();
            std::sort(items);
            total = compute(delta);
            int count;
            int made = 0;
          }
          Widget* owner;
        };
        """
    )
    assert refs(facts) == [
        ("Call", "reset"),
        ("Call", "reset"),
        ("Call", "sort"),
        ("Call", "compute"),
        ("IsImplementation", "Shape"),
        ("IsImplementation", "Cache"),
        ("Read", "cache"),
        ("Read", "items"),
        ("Read", "delta"),
        ("Read", "count"),  # a plain declaration's name is read
        ("Write", "total"),
        ("TypeRef", "map"),
        ("TypeRef", "string"),
        ("TypeRef", "Widget"),
        ("TypeRef", "Box"),
        ("TypeRef", "Item"),
        ("TypeRef", "Widget"),
    ]
    calls = [r for r in facts["references"] if r["role"] == "Call"]
    assert [(c["qualifier"], c["self_receiver"]) for c in calls] == [
        (None, True), ("cache", False), (None, False), (None, False)]
    ctx = [r["type_ref_ctx"] for r in facts["references"] if r["role"] == "TypeRef"]
    assert ctx == ["ParameterType", "GenericArg", "GenericArg", "ParameterType", "GenericArg",
                   "Field"]


def test_scopes():
    src = textwrap.dedent(
        """\
        namespace n {
        struct node { struct node *next; };
        void f() { auto l = [](int q) { return q; }; { } }
        void g();
        }
        enum E { A };
        """
    )
    facts = srcmesh.extract("src/a.cpp", src)
    assert [(s["kind"], s["parent"]) for s in facts["scopes"]] == [
        ("Module", None),
        ("Type", 0),      # namespace
        ("Type", 1),      # struct node
        ("Type", 2),      # the mention `struct node *next` opens one too
        ("Function", 1),  # f
        ("Function", 4),  # the lambda
        ("Block", 4),     # the nested block
    ]


def test_bindings():
    src = textwrap.dedent(
        """\
        int file_level;
        namespace ns { int ns_level; }
        struct S { int member; };
        void draw(const Canvas& cv, int n, std::vector<int> v, Item* it = nullptr, ...) {
          Point origin{0, 0};
          ns::Box<int> boxed;
          for (auto& s : shapes) {}
          auto l = [&](Widget w, int) { int inner; };
        }
        """
    )
    facts = srcmesh.extract("src/a.cpp", src)
    got = [(b["kind"], b["name"], b["type_name"], b["intro"]) for b in facts["bindings"]
           if b["kind"] != "Definition"]
    assert got == [
        ("Param", "cv", "Canvas", src.index("& cv")),
        ("Param", "n", None, src.index("n,")),
        ("Param", "v", "vector<int>", src.index(" v,") + 1),
        ("Param", "it", "Item", src.index("* it")),
        ("Local", "origin", "Point", src.index("origin")),
        ("Local", "boxed", "Box<int>", src.index("boxed")),
        ("Local", "s", None, src.index("& s")),
        ("Local", "l", None, src.index("l =")),
        ("Param", "w", "Widget", src.index("w,")),
        ("Local", "inner", None, src.index("inner")),
    ]
    scopes = facts["scopes"]
    inner = next(b for b in facts["bindings"] if b["name"] == "inner")
    assert scopes[inner["scope"]]["kind"] == "Function"  # the lambda's
    assert [b["name"] for b in facts["bindings"] if b["kind"] == "Definition"] == [
        "file_level", "ns_level", "S", "member", "draw"]


@pytest.mark.parametrize(
    "source",
    [
        "class {",
        "template <",
        "namespace a { namespace b {",
        "struct A : { };",
        "void f() { [&](",
        "namespace n {" * 3000 + "int x;" + "}" * 3000,
        "struct A {" * 500 + "}" * 500 + ";",
        "#define X(a) a\nX(class Foo { int y; })",
    ],
)
def test_broken_and_deep_sources_still_extract(source):
    facts = srcmesh.extract("src/broken.cpp", source)
    assert facts["symbols"][-1]["kind"] == "Module"
