"""PHP files: functions, types and members, namespaces, visibility, references
of every role, scopes and bindings."""
import pytest

import srcmesh


def php(source, path="lib/Repo.php"):
    return srcmesh.extract(path, "<?php\n" + source)


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role):
    return [r["name"] for r in facts["references"] if r["role"] == role]


def by_name(facts, name):
    return next(s for s in facts["symbols"] if s["name"] == name)


def binding_rows(facts):
    return [(b["kind"], b["name"], b["type_name"])
            for b in facts["bindings"] if b["kind"] in ("Local", "Param")]


# --- module path -----------------------------------------------------------------


@pytest.mark.parametrize(
    "path, source, module_scip",
    [
        ("x/y.php", "namespace App\\Http\\Controllers;", "srcmesh . . . App/Http/Controllers/"),
        ("x/y.php", "namespace App { function go() {} }", "srcmesh . . . App/"),
        # an unnamed namespace block does not count; the next named one does
        ("x/y.php", "namespace { } namespace Lib;", "srcmesh . . . Lib/"),
        ("src/Util/Str.php", "", "srcmesh . . . Util/Str/"),
        ("src/strings.php", "", "srcmesh . . . strings/"),
        ("src.php", "", "srcmesh . . . src/"),
    ],
)
def test_module_segments(path, source, module_scip):
    module = php(source, path)["symbols"][-1]
    assert module["kind"] == "Module" and scip(module) == module_scip


# --- definitions -------------------------------------------------------------------

DEFS = """\
namespace App\\Models;

function slug($s) { function inner() {} }
class User extends Model implements JsonSerializable {
    use HasName;
    const A = 1, B = 2;
    private $cache = [], $more;
    protected static ?int $count;
    var $legacy;
    public function __construct(private Repo $repo) { }
    private static function find(int $id): ?User { }
    function plain() { }
}
interface Finder { protected function find($id); const LIMIT = 10; }
trait Greets { public function hello() { } }
enum Suit: string { case Hearts = 'H'; const Wild = 'W'; public function color() { } }
if (true) { function hidden() {} class Hidden {} }
"""


def test_definitions_in_source_order_with_members_after_their_type():
    facts = php(DEFS)
    assert [(s["kind"], s["name"], scip(s)) for s in facts["symbols"]] == [
        ("Function", "slug", "srcmesh . . . App/Models/slug()."),
        ("Class", "User", "srcmesh . . . App/Models/User#"),
        ("Const", "A", "srcmesh . . . App/Models/User#A."),
        ("Const", "B", "srcmesh . . . App/Models/User#B."),
        ("Static", "cache", "srcmesh . . . App/Models/User#cache."),
        ("Static", "more", "srcmesh . . . App/Models/User#more."),
        ("Static", "count", "srcmesh . . . App/Models/User#count."),
        ("Static", "legacy", "srcmesh . . . App/Models/User#legacy."),
        ("Method", "__construct", "srcmesh . . . App/Models/User#__construct()."),
        ("Method", "find", "srcmesh . . . App/Models/User#find()."),
        ("Method", "plain", "srcmesh . . . App/Models/User#plain()."),
        ("Interface", "Finder", "srcmesh . . . App/Models/Finder#"),
        ("Method", "find", "srcmesh . . . App/Models/Finder#find()."),
        ("Const", "LIMIT", "srcmesh . . . App/Models/Finder#LIMIT."),
        ("Trait", "Greets", "srcmesh . . . App/Models/Greets#"),
        ("Method", "hello", "srcmesh . . . App/Models/Greets#hello()."),
        ("Enum", "Suit", "srcmesh . . . App/Models/Suit#"),
        ("Const", "Wild", "srcmesh . . . App/Models/Suit#Wild."),
        ("Method", "color", "srcmesh . . . App/Models/Suit#color()."),
        ("Module", "Models", "srcmesh . . . App/Models/"),
    ]


@pytest.mark.parametrize(
    "scip_suffix, visibility, signature",
    [
        ("User#", "Public", "class User extends Model implements JsonSerializable"),
        ("User#A.", "Public", "const A = 1, B = 2"),
        ("User#cache.", "Private", "private $cache = [], $more"),
        ("User#more.", "Private", "private $cache = [], $more"),
        ("User#count.", "Protected", "protected static ?int $count"),
        ("User#legacy.", "Public", "var $legacy"),
        ("User#find().", "Private", "private static function find(int $id): ?User"),
        ("User#plain().", "Public", "function plain()"),
        ("Finder#find().", "Public", "protected function find($id)"),  # interface member
        ("slug().", "Public", "function slug($s)"),
    ],
)
def test_visibility_and_signatures(scip_suffix, visibility, signature):
    facts = php(DEFS)
    sym = next(s for s in facts["symbols"] if scip(s) == "srcmesh . . . App/Models/" + scip_suffix)
    assert (sym["visibility"], sym["signature"]) == (visibility, signature)


def test_constants_of_one_declaration_share_its_span():
    facts = php(DEFS)
    assert by_name(facts, "A")["span"] == by_name(facts, "B")["span"]


def test_namespace_blocks_and_errors():
    facts = php("namespace A { class X {} } namespace B { function y() {} }\nclass { function }")
    assert [scip(s) for s in facts["symbols"]] == [
        "srcmesh . . . A/X#", "srcmesh . . . A/y().", "srcmesh . . . A/"]


# --- references ---------------------------------------------------------------------

def test_calls_receivers_and_this():
    facts = php("""\
function run() {
    save(); $this->flush(); $repo->store(); $a->b->load(); Repo::make(); $x->go();
    \\App\\helper();
}
""")
    calls = [(r["name"], r["qualifier"], r["self_receiver"])
             for r in facts["references"] if r["role"] == "Call"]
    assert calls == [
        ("save", None, False),
        ("flush", None, True),
        ("store", "repo", False),
        ("load", None, False),
    ]


def test_reference_roles_come_in_pass_order():
    facts = php("""\
use App\\Models\\User;
class Repo extends Base {
    public function find(User $user) { $found = $user; save(); }
}
""")
    assert [r["role"] for r in facts["references"]] == [
        "Call", "IsImplementation", "Import", "TypeRef", "Read", "Write"]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("class User extends Model implements JsonSerializable, Countable {}",
         ["Model", "JsonSerializable", "Countable"]),
        ("class User extends \\App\\Models\\Base {}", ["Base"]),
        ("class User extends namespace\\Base {}", ["Base"]),
        ("interface I extends A, B {}", ["A", "B"]),
        ("trait T { use A; }", []),
        ("enum E implements HasColor {}", []),
        ("$o = new class extends Base {};", []),
    ],
)
def test_inheritance(source, expected):
    assert refs(php(source), "IsImplementation") == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("use App\\Models\\User;", ["User"]),
        ("use App\\Models\\User as U, Foo;", ["User", "Foo"]),
        ("use App\\Services\\{Mailer, Queue};", ["Mailer", "Queue"]),
        ("use function App\\helper;", ["helper"]),
        ("class A { use Greets; }", []),
        ("$f = function() use ($x) {};", []),
    ],
)
def test_imports(source, expected):
    facts = php(source)
    imports = [r for r in facts["references"] if r["role"] == "Import"]
    assert [r["name"] for r in imports] == expected
    assert all(r["source_module"] is None and r["from_path"] is None for r in imports)
    assert [(b["name"], b["target"]) for b in facts["bindings"] if b["kind"] == "Import"] == [
        (n, {"Import": ""}) for n in expected]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("function f(User $u, int $n, ?Order $o, A|B $ab, \\App\\Item $i) {}",
         [("User", "ParameterType"), ("Order", "ParameterType"), ("A", "ParameterType"),
          ("B", "ParameterType"), ("Item", "ParameterType")]),
        ("function f(): ?User {}", [("User", "ReturnType")]),
        ("function f(): void {}", []),
        ("class A { public function f(): Collection {} }", [("Collection", "ReturnType")]),
        ("class A { private ?Cache $cache; }", [("Cache", "Field")]),
        ("class A { function __construct(private Repo $repo) {} }", [("Repo", "ParameterType")]),
        ("function f(A&B $x) {}", [("A", "ParameterType"), ("B", "ParameterType")]),
        # variadic parameters carry no type reference
        ("function f(Item ...$items) {}", []),
    ],
)
def test_type_references(source, expected):
    facts = php(source)
    assert [(r["name"], r["type_ref_ctx"]) for r in facts["references"]
            if r["role"] == "TypeRef"] == expected


@pytest.mark.parametrize(
    "body, reads, writes",
    [
        ("$total = $price * $qty;", ["price", "qty"], ["total"]),
        ("$id = 1;", [], []),
        ("$this->total = $sum;", ["this", "sum"], []),
        ("$items[] = $item;", ["items", "item"], []),
        # a compound assignment is its own node kind: a read, no write
        ("$total += $amount;", ["total", "amount"], []),
        ("foreach ($orders as $order) {}", ["orders"], []),
        ("foreach ($orders as $key => $order) {}", ["orders", "key", "order"], []),
        ("echo $name;", ["name"], []),
        ("$fn = fn($value) => $value;", ["value"], []),
    ],
)
def test_reads_and_writes(body, reads, writes):
    facts = php("function run($param) { %s }" % body)
    assert refs(facts, "Read") == reads
    assert refs(facts, "Write") == writes


# --- scopes and bindings ------------------------------------------------------------

def test_scopes():
    src = "<?php\nnamespace N {\n  class A {\n    function f() { if (1) { } }\n    abstract function g();\n  }\n  $h = fn($x) => $x;\n  $k = function() { };\n}\nnamespace M;\n"
    facts = srcmesh.extract("a.php", src)
    rows = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]].split("\n")[0])
            for s in facts["scopes"]]
    assert rows == [
        ("Module", None, "<?php"),
        ("Type", 0, "namespace N {"),
        ("Type", 1, "class A {"),
        ("Function", 2, "function f() { if (1) { } }"),
        ("Block", 3, "{ }"),
        ("Function", 2, "abstract function g();"),
        ("Function", 1, "fn($x) => $x"),
        ("Function", 1, "function() { }"),
    ]


def test_bindings():
    facts = php("""\
function f(?User $u, int ...$ids, &$ref, \\App\\Item $item, $plain) {
    $total = 0;
    $total = 1;
    $id = 2;
    foreach ($orders as $k => &$order) { }
    foreach ($rows as [$a, [$b, $c]]) { }
    $cb = function (Order $o) use ($u) { $inner = 1; };
}
$top = 1;
namespace N { $inside = 1; }
""")
    assert binding_rows(facts) == [
        ("Param", "u", "?User"),
        ("Param", "ids", "int"),
        ("Param", "ref", None),
        ("Param", "item", "Item"),
        ("Param", "plain", None),
        ("Local", "total", None),
        ("Local", "total", None),
        ("Local", "id", None),
        ("Local", "k", None),
        ("Local", "order", None),
        ("Local", "a", None),
        ("Local", "b", None),
        ("Local", "c", None),
        ("Local", "cb", None),
        ("Param", "o", "Order"),
        ("Local", "inner", None),
    ]
    scopes = facts["scopes"]
    for b in facts["bindings"]:
        if b["kind"] == "Local":
            assert scopes[b["scope"]]["kind"] in ("Function", "Block")
