"""Java files: types and members, entry points, native-method calls, references
of every role, scopes and bindings."""
import textwrap

import pytest

import srcmesh


def java(source, path="src/com/acme/App.java"):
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


# --- module path -------------------------------------------------------------


@pytest.mark.parametrize(
    "path, source, module_scip, name",
    [
        ("src/App.java", "class App {}", "srcmesh . . . App/", "App"),
        ("src/tools/Main.java", "class Main {}", "srcmesh . . . tools/Main/", "Main"),
        ("lib/src/A.java", "class A {}", "srcmesh . . . lib/src/A/", "A"),
        ("x/A.java", "package com.acme.billing;\nclass A {}", "srcmesh . . . com/acme/billing/", "billing"),
        ("A.java", "package app;\nclass A {}", "srcmesh . . . app/", "app"),
    ],
)
def test_module_path_from_package_or_path(path, source, module_scip, name):
    facts = srcmesh.extract(path, source)
    module = facts["symbols"][-1]
    assert (module["kind"], module["name"], scip(module)) == ("Module", name, module_scip)
    type_sym = facts["symbols"][0]
    assert scip(type_sym) == module_scip + type_sym["name"] + "#"


def test_empty_file():
    facts = srcmesh.extract("src/Empty.java", "")
    assert [s["kind"] for s in facts["symbols"]] == ["Module"]
    assert facts["references"] == [] and facts["bindings"] == [] and facts["ffi_exports"] == []
    assert facts["lang"] == "java"


# --- definitions ---------------------------------------------------------------

TYPES = """\
package com.acme;

@RestController
public class Api extends Base implements Runnable, java.io.Closeable {
  private int count, total;
  protected static final String NAME = "x";
  long plain;
  public static void main(String[] args) {}
  void main(int x) {}
  @GetMapping("/x") @Override
  public String list() { return null; }
  @org.springframework.web.bind.annotation.PostMapping
  Api(int n) {}
  class Inner { int hidden; native void nested(); }
}
interface Shape extends Named, Sized {
  int MAX = 3;
  double area();
  private void helper() {}
}
enum Color implements Coded { RED, GREEN; int code; Color() {} void paint() {} }
record Point(int x, int y) { Point { } static Point origin() { return null; } }
@interface Marker { String value(); int LIMIT = 1; }
"""


def test_types_and_members_in_source_order():
    facts = java(TYPES)
    rows = [(s["name"], s["kind"], s["visibility"]) for s in facts["symbols"]]
    assert rows == [
        ("Api", "Class", "Public"),
        ("count", "Static", "Private"),
        ("total", "Static", "Private"),
        ("NAME", "Static", "Protected"),
        ("plain", "Static", "Internal"),
        ("main", "Method", "Public"),
        ("list", "Method", "Public"),
        ("Api", "Method", "Internal"),
        ("Shape", "Interface", "Internal"),
        ("MAX", "Static", "Public"),
        ("area", "Method", "Public"),
        ("helper", "Method", "Private"),
        ("Color", "Enum", "Internal"),
        ("code", "Static", "Internal"),
        ("Color", "Method", "Internal"),
        ("paint", "Method", "Internal"),
        ("Point", "Class", "Internal"),
        ("origin", "Method", "Internal"),
        ("Marker", "Interface", "Internal"),
        ("LIMIT", "Static", "Public"),
        ("acme", "Module", "Public"),
    ]
    # Overloads share one identity; the driver keeps the first.
    mains = [s for s in facts["symbols"] if s["name"] == "main"]
    assert len(mains) == 1 and mains[0]["line"] == 8
    # ...but each still has its definition binding.
    assert [b["intro"] for b in facts["bindings"] if b["name"] == "main"] == [
        TYPES.index("public static void main"), TYPES.index("void main(int")]


def test_identities_signatures_and_spans():
    facts = java(TYPES)
    api = by_name(facts, "Api")
    assert scip(api) == "srcmesh . . . com/acme/Api#"
    assert api["signature"] == (
        "@RestController public class Api extends Base implements Runnable, java.io.Closeable")
    count, total = by_name(facts, "count"), by_name(facts, "total")
    assert scip(count) == "srcmesh . . . com/acme/Api#count."
    assert count["span"] == total["span"] and count["signature"] == "private int count, total"
    assert scip(by_name(facts, "list")) == "srcmesh . . . com/acme/Api#list()."
    assert scip(by_name(facts, "MAX")) == "srcmesh . . . com/acme/Shape#MAX."
    assert by_name(facts, "area")["signature"] == "double area()"


def test_entry_points():
    facts = java(TYPES)
    entries = {(s["name"], s["line"]): s["entry_points"] for s in facts["symbols"]}
    assert entries[("Api", 3)] == [{"HttpRoute": "RestController"}]
    assert entries[("main", 8)] == ["Main"]
    assert java("class A { void main(String[] a) {} }")["symbols"][1]["entry_points"] == []
    assert entries[("list", 10)] == [{"HttpRoute": "GetMapping"}]
    assert entries[("Api", 12)] == [{"HttpRoute": "PostMapping"}]


# --- native methods -----------------------------------------------------------------


@pytest.mark.parametrize(
    "path, source, expected",
    [
        ("src/Codec.java", "package com.acme;\nclass Codec { native byte[] encode(byte[] b); }",
         ["Java_com_acme_Codec_encode"]),
        ("src/Codec.java", "class Codec { public static native int init(); native void x_y(); }",
         ["Java_Codec_init", "Java_Codec_x_y"]),
        ("src/E.java", "package p;\nenum Mode { A; native int bits(); }", ["Java_p_Mode_bits"]),
        ("src/I.java", "package p;\nclass Outer { class Inner { native void f(); } }", []),
        ("src/N.java", "package p;\nclass N { void plain(); static void other() {} }", []),
    ],
)
def test_native_methods_call_their_jni_functions(path, source, expected):
    facts = srcmesh.extract(path, source)
    calls = [r for r in facts["references"] if r["name"].startswith("Java_")]
    assert [r["name"] for r in calls] == expected
    assert all(r["role"] == "Call" and r["qualifier"] is None for r in calls)
    assert facts["ffi_exports"] == []
    if expected:
        # At the method's name.
        name_at = source.index(calls[0]["name"].rsplit("_", 1)[1] + "(")
        assert calls[0]["occ"]["byte"] == name_at


# --- references -------------------------------------------------------------------


def test_reference_order_and_roles():
    facts = java(
        """\
        package com.acme;
        import java.util.List;
        import static org.junit.Assert.assertEquals;
        import java.util.*;
        import Single;
        class Job extends Base implements Task {
          native void run0();
          List<String> names(Map.Entry<String, ? extends Item> e) {
            total = compute(delta);
            this.flush();
            repo.save(new Item());
            return names;
          }
        }
        interface Task extends Runnable {}
        """
    )
    assert refs(facts) == [
        ("Call", "compute"),
        ("Call", "flush"),
        ("Call", "save"),
        ("Call", "Item"),
        ("IsImplementation", "Base"),
        ("IsImplementation", "Task"),
        ("IsImplementation", "Runnable"),
        ("Import", "List"),
        ("Import", "assertEquals"),
        ("Import", "Single"),
        ("Call", "Java_com_acme_Job_run0"),
        ("TypeRef", "List"),
        ("TypeRef", "String"),
        ("TypeRef", "Entry"),
        ("TypeRef", "String"),
        ("TypeRef", "Item"),
        ("Read", "delta"),
        ("Read", "repo"),
        ("Read", "names"),
        ("Write", "total"),
    ]
    calls = {r["name"]: r for r in facts["references"] if r["role"] == "Call"}
    assert calls["flush"]["self_receiver"] and calls["flush"]["qualifier"] is None
    assert calls["save"]["qualifier"] == "repo" and not calls["save"]["self_receiver"]
    imports = [r for r in facts["references"] if r["role"] == "Import"]
    assert [r["from_path"] for r in imports] == ["java.util", "org.junit.Assert", None]
    assert {r["source_module"] for r in imports} == {"srcmesh . . . com/acme/"}
    types = [r["type_ref_ctx"] for r in facts["references"] if r["role"] == "TypeRef"]
    assert types == ["ReturnType", "GenericArg", "ParameterType", "GenericArg", "GenericArg"]


@pytest.mark.parametrize(
    "decl, expected",
    [
        ("Foo[] f;", [("Field", "Foo")]),
        ("java.util.List<Foo> f;", [("Field", "List"), ("GenericArg", "Foo")]),
        ("Map<K, List<V>>[] f;", [("Field", "Map"), ("GenericArg", "K"), ("GenericArg", "List"),
                                  ("GenericArg", "V")]),
        ("int f;", []),
        ("void m(int a, Foo... rest) {}", [("ParameterType", "Foo")]),
        ("Outer.Inner m() { return null; }", [("ReturnType", "Inner")]),
        ("<T> T m(List<?> l) { return null; }", [("ReturnType", "T"), ("ParameterType", "List")]),
    ],
)
def test_type_references(decl, expected):
    facts = java("class A { %s }" % decl)
    got = [(r["type_ref_ctx"], r["name"]) for r in facts["references"] if r["role"] == "TypeRef"]
    assert got == expected


def test_names_of_package_and_import_paths_are_not_reads_but_annotations_on_them_are():
    facts = java(
        """\
        @com.acme.tools.Marker
        @org.example.Gen(value = alpha.beta)
        package com.acme.billing;
        import java.util.List;
        import static org.junit.Assert.assertEquals;
        class A { java.util.List<String> x; }
        """,
        path="src/com/acme/billing/package-info.java",
    )
    assert refs(facts, "Read") == [
        ("Read", "com"), ("Read", "acme"), ("Read", "tools"), ("Read", "Marker"),
        ("Read", "org"), ("Read", "example"), ("Read", "Gen"), ("Read", "value"),
        ("Read", "alpha"),
    ]


def test_reads_and_writes_skip_declared_names_and_short_names():
    facts = java(
        """\
        package com.acme.util;
        import com.acme.model.User;
        class Reader {
          int count;
          void read(User user, int idx) {
            int local = user.age + idx;
            count += local;
            this.count = 0;
            arr[idx] = ab;
            for (String item : items) { use(item); }
          }
        }
        """
    )
    assert refs(facts, "Read") == [
        ("Read", "user"), ("Read", "idx"), ("Read", "local"), ("Read", "arr"),
        ("Read", "idx"),
        # The loop variable is read where it is declared too.
        ("Read", "item"), ("Read", "items"), ("Read", "item"),
    ]
    assert refs(facts, "Write") == [("Write", "count")]


# --- scopes and bindings -------------------------------------------------------------


def test_scopes_follow_types_methods_blocks_and_lambdas():
    src = textwrap.dedent(
        """\
        class A {
          abstract void f();
          A() { { } }
          void g() { Runnable r = () -> { }; Fn h = x -> x; }
        }
        """
    )
    facts = srcmesh.extract("src/A.java", src)
    kinds = [(s["kind"], s["parent"]) for s in facts["scopes"]]
    assert kinds == [
        ("Module", None),
        ("Type", 0),      # class A
        ("Function", 1),  # f, no body
        ("Function", 1),  # constructor; its body is the function's own
        ("Block", 3),     # the nested block
        ("Function", 1),  # g
        ("Function", 5),  # block lambda
        ("Function", 5),  # expression lambda
    ]
    assert facts["scopes"][1]["span"] == {"start": 0, "end": len(src) - 1}


def test_bindings():
    src = textwrap.dedent(
        """\
        class A {
          void m(final Map<String, Integer> counts, int n, String... rest) {
            var made = new HashMap<String, Integer>();
            List<String> names = null, more;
            int i = 0;
            Outer.Inner deep;
            for (String s : names) {}
            try {} catch (IOException err) {}
            call((a, b) -> a, c -> c, (int d) -> d);
          }
          static { int x = 1; }
        }
        """
    )
    facts = srcmesh.extract("src/A.java", src)
    got = [(b["kind"], b["name"], b["type_name"]) for b in facts["bindings"] if b["kind"] != "Definition"]
    assert got == [
        ("Param", "counts", "Map"),
        ("Param", "n", "int"),
        ("Param", "rest", None),
        ("Local", "made", "HashMap"),
        ("Local", "names", "List"),
        ("Local", "more", "List"),
        ("Local", "i", None),
        ("Local", "deep", "Inner"),
        ("Local", "s", None),
        ("Local", "err", None),
        ("Param", "a", None),
        ("Param", "b", None),
        ("Param", "c", None),
        ("Param", "d", "int"),
        ("Local", "x", None),
    ]
    made = next(b for b in facts["bindings"] if b["name"] == "made")
    assert made["intro"] == src.index("made") and made["target"] == "Local"
    assert facts["scopes"][made["scope"]]["kind"] == "Function"
    defs = [(b["name"], b["intro"]) for b in facts["bindings"] if b["kind"] == "Definition"]
    assert defs == [("A", 0), ("m", src.index("void m"))]


def test_import_bindings_come_last():
    facts = java("import a.b.C;\nclass X { void f(int q) {} }")
    assert [(b["kind"], b["name"]) for b in facts["bindings"]] == [
        ("Param", "q"), ("Definition", "X"), ("Definition", "f"), ("Import", "C")]
    assert facts["bindings"][-1]["target"] == {"Import": "a.b"}


@pytest.mark.parametrize(
    "source",
    [
        "class {",
        "package ;",
        "class A { void f( { int x = ; } }",
        "@interface",
        "enum E { A, B; native",
        "class A extends { }",
        "\x00\xff\u20ac class",
    ],
)
def test_broken_sources_still_extract(source):
    facts = srcmesh.extract("src/Broken.java", source)
    assert facts["symbols"][-1]["kind"] == "Module"
