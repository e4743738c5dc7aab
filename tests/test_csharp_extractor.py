"""C# files: types and members, namespaces, visibility, Main, references of
every role, scopes and bindings."""
import textwrap

import pytest

import srcmesh


def cs(source, path="lib/Repo.cs"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def symbols(facts):
    return [(s["kind"], s["name"], scip(s)) for s in facts["symbols"]]


def refs(facts, role=None):
    return [
        (r["role"], r["name"])
        for r in facts["references"]
        if role is None or r["role"] == role
    ]


def by_name(facts, name):
    return next(s for s in facts["symbols"] if s["name"] == name)


def binding_rows(facts, kinds=("Local", "Param")):
    return [(b["kind"], b["name"], b["type_name"]) for b in facts["bindings"] if b["kind"] in kinds]


# --- module path -----------------------------------------------------------------


@pytest.mark.parametrize(
    "path, source, module_scip, class_scip",
    [
        # A namespace, block or file-scoped, names the module whatever the path.
        ("x/y.cs", "namespace Acme.Billing { class A {} }", "srcmesh . . . Acme/Billing/",
         "srcmesh . . . Acme/Billing/A#"),
        ("x/y.cs", "namespace Acme.Billing;\nclass A {}", "srcmesh . . . Acme/Billing/",
         "srcmesh . . . Acme/Billing/A#"),
        # Only the first namespace of the file counts; inner ones add nothing.
        ("x/y.cs", "namespace Outer { namespace Inner { class A {} } }", "srcmesh . . . Outer/",
         "srcmesh . . . Outer/A#"),
        # Without one, the path without .cs, a leading src/ dropped.
        ("src/Tools/Cli.cs", "class A {}", "srcmesh . . . Tools/Cli/", "srcmesh . . . Tools/Cli/A#"),
        ("lib//Cli.cs", "class A {}", "srcmesh . . . lib/Cli/", "srcmesh . . . lib/Cli/A#"),
        ("src.cs", "class A {}", "srcmesh . . . src/", "srcmesh . . . src/A#"),
        # Nothing left: no segments, and an empty module name.
        ("src/.cs", "class A {}", "srcmesh . . . ", "srcmesh . . . A#"),
    ],
)
def test_module_segments(path, source, module_scip, class_scip):
    facts = srcmesh.extract(path, source)
    module = facts["symbols"][-1]
    assert module["kind"] == "Module" and scip(module) == module_scip
    assert scip(facts["symbols"][0]) == class_scip


def test_every_namespace_of_a_file_shares_the_first_ones_segments():
    facts = cs("namespace Acme { class A {} } namespace Other { class B {} }")
    assert [scip(s) for s in facts["symbols"]] == [
        "srcmesh . . . Acme/A#", "srcmesh . . . Acme/B#", "srcmesh . . . Acme/"]


def test_empty_file_has_only_the_module_symbol():
    facts = srcmesh.extract("Tools/Empty.cs", "")
    assert [(s["kind"], s["name"]) for s in facts["symbols"]] == [("Module", "Empty")]
    assert facts["lang"] == "csharp" and facts["references"] == [] and facts["bindings"] == []


# --- definitions -------------------------------------------------------------------

TYPES = """\
namespace Acme;
public class Repo : Base<Order>, IDisposable {
    private int a, b;
    protected internal List<Order> Items { get; set; }
    public Repo(int x) { }
    static void Main(string[] args) { }
    class Inner {
        private protected void Run() { }
    }
    event EventHandler Changed;
    public int this[int i] => i;
    ~Repo() { }
}
interface IRepo {
    private void Audit();
    class Nested { void Hidden() {} }
}
enum Color { Red = 1, Green }
struct Point { }
record Person(string Name);
"""


def test_types_and_members_in_source_order_with_nested_types_in_place():
    facts = cs(TYPES)
    assert symbols(facts) == [
        ("Class", "Repo", "srcmesh . . . Acme/Repo#"),
        ("Static", "a", "srcmesh . . . Acme/Repo#a."),
        ("Static", "b", "srcmesh . . . Acme/Repo#b."),
        ("Method", "Items", "srcmesh . . . Acme/Repo#Items()."),
        ("Method", "Repo", "srcmesh . . . Acme/Repo#Repo()."),
        ("Method", "Main", "srcmesh . . . Acme/Repo#Main()."),
        ("Class", "Inner", "srcmesh . . . Acme/Repo#Inner#"),
        ("Method", "Run", "srcmesh . . . Acme/Repo#Inner#Run()."),
        ("Interface", "IRepo", "srcmesh . . . Acme/IRepo#"),
        ("Method", "Audit", "srcmesh . . . Acme/IRepo#Audit()."),
        ("Class", "Nested", "srcmesh . . . Acme/IRepo#Nested#"),
        ("Method", "Hidden", "srcmesh . . . Acme/IRepo#Nested#Hidden()."),
        ("Enum", "Color", "srcmesh . . . Acme/Color#"),
        ("Const", "Red", "srcmesh . . . Acme/Color#Red."),
        ("Const", "Green", "srcmesh . . . Acme/Color#Green."),
        ("Struct", "Point", "srcmesh . . . Acme/Point#"),
        ("Class", "Person", "srcmesh . . . Acme/Person#"),
        ("Module", "Acme", "srcmesh . . . Acme/"),
    ]


@pytest.mark.parametrize(
    "name, visibility",
    [
        ("Repo", "Public"),
        ("a", "Private"),
        ("Items", "Protected"),   # protected internal
        ("Inner", "Internal"),    # no modifier
        ("Run", "Private"),       # private protected
        ("Audit", "Public"),      # interface members are public whatever they say
        ("Nested", "Public"),
        ("Hidden", "Internal"),   # a class inside an interface is a class again
        ("Red", "Public"),
        ("Color", "Internal"),
    ],
)
def test_visibility(name, visibility):
    assert by_name(cs(TYPES), name)["visibility"] == visibility


@pytest.mark.parametrize(
    "name, signature",
    [
        ("Repo", "public class Repo : Base<Order>, IDisposable"),
        ("a", "private int a, b"),
        ("Items", "protected internal List<Order> Items"),
        ("Repo", "public class Repo : Base<Order>, IDisposable"),
        ("Red", "Red = 1"),
        ("Person", "record Person(string Name)"),
    ],
)
def test_signatures(name, signature):
    assert by_name(cs(TYPES), name)["signature"] == signature


def test_fields_share_the_declaration_span():
    facts = cs(TYPES)
    a, b = by_name(facts, "a"), by_name(facts, "b")
    assert a["span"] == b["span"] and a["line"] == b["line"] == 3


@pytest.mark.parametrize(
    "member, entry",
    [
        ("static void Main(string[] args) {}", ["Main"]),
        ("public static async Task<int> Main() => 0;", ["Main"]),
        ("void Main() {}", []),
        ("static void main() {}", []),
        ("static int Main { get; }", []),  # a property is no entry point
    ],
)
def test_main_entry_point(member, entry):
    facts = cs("class Program { %s }" % member)
    assert [s["entry_points"] for s in facts["symbols"] if s["kind"] == "Method"] == [entry]


def test_declarations_in_conditional_regions_count():
    facts = cs("""\
    namespace N {
    #if DEBUG
    class A { void F() {} }
    #endif
    class B {
    #if X
      int f;
    #elif Y
      int g;
    #else
      void h() {}
    #endif
    }
    }
    """)
    assert symbols(facts) == [
        ("Class", "A", "srcmesh . . . N/A#"),
        ("Method", "F", "srcmesh . . . N/A#F()."),
        ("Class", "B", "srcmesh . . . N/B#"),
        ("Static", "f", "srcmesh . . . N/B#f."),
        ("Static", "g", "srcmesh . . . N/B#g."),
        ("Method", "h", "srcmesh . . . N/B#h()."),
        ("Module", "N", "srcmesh . . . N/"),
    ]


def test_declarations_without_names_and_syntax_errors_do_not_fail():
    facts = cs("class { void Run( { } namespace { class B {} }\nclass C { int ; }")
    assert facts["symbols"][-1]["kind"] == "Module"


# --- references ---------------------------------------------------------------------

def test_calls_with_this_marking_and_qualifiers():
    facts = cs("""\
    class A {
        void Run() {
            Save(); Load<int>(); this.Flush(); this.Emit<int>();
            repo.Store(); repo.Get<Order>(); new Order(); new Acme.Item(); new List<int>();
            go();
        }
    }
    """)
    calls = [(r["name"], r["qualifier"], r["self_receiver"])
             for r in facts["references"] if r["role"] == "Call"]
    assert sorted(calls) == sorted([
        ("Save", None, False), ("Load", None, False), ("Flush", None, True),
        ("Emit", None, True), ("Store", "repo", False), ("Get", "repo", False),
        ("Order", None, False), ("Item", None, False), ("List", None, False),
    ])
    assert facts["references"][0]["role"] == "Call"


def test_reference_roles_come_in_pass_order():
    facts = cs("""\
    using System.Text;
    class Repo : Base {
        int count;
        void Run(Order order) { Save(); total = order.Total; }
    }
    """)
    roles = [r["role"] for r in facts["references"]]
    assert roles == ["Call", "IsImplementation", "Import", "TypeRef", "Read", "Read", "Write"]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("class Repo : Base<Order>, IDisposable {}", ["Base", "IDisposable"]),
        ("class Repo : System.Collections.Generic.IList<T> {}", ["IList"]),
        ("interface I : IA, IB {}", ["IA", "IB"]),
        ("struct S : IEquatable<S> {}", ["IEquatable"]),
        # primary-constructor bases and predefined types give nothing
        ("record R(int X) : Base(X);", []),
        ("enum E : int { A }", []),
        ("class O { class In : Outer.Base {} }", ["Base"]),
    ],
)
def test_inheritance(source, expected):
    assert [n for _, n in refs(cs(source), "IsImplementation")] == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("using System;", [("System", None)]),
        ("using System.Text;", [("Text", "System")]),
        ("using System.Collections.Generic;", [("Generic", "System.Collections")]),
        ("using static System.Math;", [("Math", "System")]),
        ("using Json = System.Text.Json;", []),
        ("using global::System;", []),
        ("namespace N { using Acme.Core; }", [("Core", "Acme")]),
    ],
)
def test_imports(source, expected):
    facts = cs(source)
    imports = [r for r in facts["references"] if r["role"] == "Import"]
    assert [(r["name"], r["from_path"]) for r in imports] == expected
    module = scip(facts["symbols"][-1])
    assert all(r["source_module"] == module for r in imports)
    assert [(b["name"], b["target"]) for b in facts["bindings"] if b["kind"] == "Import"] == [
        (n, {"Import": p or ""}) for n, p in expected]


def test_import_position_is_the_last_name():
    facts = cs("using System.Text;")
    (imp,) = [r for r in facts["references"] if r["role"] == "Import"]
    assert imp["occ"]["byte"] == len("using System.")


@pytest.mark.parametrize(
    "member, expected",
    [
        ("void Run(Order o, int n, string s) {}", [("Order", "ParameterType")]),
        ("Dictionary<string, Order> Get() => null;", [("Dictionary", "ReturnType")]),
        ("Acme.Core.Order Find() => null;", [("Order", "ReturnType")]),
        ("void Run(Order[] a, Item? b, int? c) {}",
         [("Order", "ParameterType"), ("Item", "ParameterType")]),
        ("List<Order> items, more;", [("List", "Field")]),
        ("Order Current { get; set; }", [("Order", "Field")]),
        ("(Order, Item) Pair() => default;", [("Order", "ReturnType"), ("Item", "ReturnType")]),
        ("void Run(var x) {}", []),
        ("Repo(Order o) {}", [("Order", "ParameterType")]),
    ],
)
def test_type_references(member, expected):
    facts = cs("class A { %s }" % member)
    assert [(r["name"], r["type_ref_ctx"]) for r in facts["references"]
            if r["role"] == "TypeRef"] == expected


@pytest.mark.parametrize(
    "body, reads, writes",
    [
        ("order.Total = 5;", ["order"], []),
        ("total = 5;", [], ["total"]),
        ("total += amount;", ["amount"], ["total"]),
        ("this.total = 0;", [], []),
        ("items[0] = value;", ["items", "value"], []),
        ("var sum = first + second;", ["first", "second"], []),
        ("ab = xy;", [], []),
        ("Save(order);", ["order"], []),
        ("repo.Save(order);", ["repo", "order"], []),
        ("Load<Order>();", ["Order"], []),
        # an object initializer's member is a plain assignment's left side
        ("var q = new Order { Name = name };", ["name"], ["Name"]),
    ],
)
def test_reads_and_writes(body, reads, writes):
    facts = cs("class A { void Run(Item param) { %s } }" % body)
    assert [n for _, n in refs(facts, "Read")] == reads
    assert [n for _, n in refs(facts, "Write")] == writes


def test_declaration_names_and_types_are_not_reads():
    facts = cs("""\
    using System.Linq;
    class Repo : Base {
        Order current;
        public Order Current { get; }
        Repo(Order order) {}
        Order Find(Order order) => current;
    }
    enum Color { Red }
    """)
    assert [n for _, n in refs(facts, "Read")] == ["Base", "current"]


# --- scopes and bindings ------------------------------------------------------------

def test_scopes():
    src = textwrap.dedent("""\
    namespace N {
        class A {
            A() { }
            int Run(int x) => x;
            void Go() { if (true) { } Action f = () => { }; }
            abstract void Nothing();
        }
        record R(int X);
    }
    """)
    facts = srcmesh.extract("N.cs", src)
    rows = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]].split("\n")[0])
            for s in facts["scopes"]]
    assert rows == [
        ("Module", None, "namespace N {"),
        ("Module", 0, "namespace N {"),
        ("Type", 1, "class A {"),
        ("Function", 2, "A() { }"),
        ("Function", 2, "int Run(int x) => x;"),
        ("Function", 2, "void Go() { if (true) { } Action f = () => { }; }"),
        ("Block", 5, "{ }"),
        ("Block", 5, "{ }"),
        ("Function", 2, "abstract void Nothing();"),
        ("Type", 1, "record R(int X);"),
    ]


def test_file_scoped_namespace_scope_covers_its_header():
    src = "namespace N;\nclass A { }\n"
    facts = srcmesh.extract("N.cs", src)
    assert [(s["kind"], s["parent"], s["span"]) for s in facts["scopes"]] == [
        ("Module", None, {"start": 0, "end": len(src)}),
        ("Module", 0, {"start": 0, "end": 12}),
        ("Type", 0, {"start": 13, "end": 24}),
    ]


def test_bindings():
    facts = cs("""\
    class A {
        void Run(List<Order> orders, Acme.Core.Item item, int n, string s = "") {
            var map = new Dictionary<string, int>();
            var count = orders.Count;
            Acme.Order first = null, second = null;
            int x = 1;
            foreach (var order in orders) { }
            foreach (var (k, v) in map) { }
            try { } catch (IOException ex) { } catch (Exception) { }
        }
        A(Repo repo) { }
    }
    """)
    assert binding_rows(facts) == [
        ("Param", "orders", "List"),
        ("Param", "item", "Item"),
        ("Param", "n", "int"),
        ("Param", "s", "string"),
        ("Local", "map", "Dictionary"),
        ("Local", "count", None),
        ("Local", "first", "Order"),
        ("Local", "second", "Order"),
        ("Local", "order", None),
        ("Param", "ex", None),
        ("Param", "repo", "Repo"),
    ]
    # locals and parameters first, then the definitions
    kinds = [b["kind"] for b in facts["bindings"]]
    assert kinds[len(binding_rows(facts)):] == ["Definition"] * 3


def test_binding_scopes_and_top_level_statements():
    src = "var total = Compute();\nclass A { void Run() { var total = 1; } }\n"
    facts = srcmesh.extract("Program.cs", src)
    locals_ = [(b["name"], b["scope"]) for b in facts["bindings"] if b["kind"] == "Local"]
    # the file-level statement binds nothing; the method's local binds in its scope
    assert locals_ == [("total", 2)]
    assert facts["scopes"][2]["kind"] == "Function"


def test_definition_bindings_exclude_the_module():
    facts = cs("namespace N { class A { void Run() {} } }")
    assert [(b["name"], b["scope"]) for b in facts["bindings"] if b["kind"] == "Definition"] == [
        ("A", 0), ("Run", 0)]
