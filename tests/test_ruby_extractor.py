"""Ruby files: classes, modules, methods and constants, superclasses, reads,
writes, scopes and bindings."""
import textwrap

import pytest

import srcmesh


def rb(source, path="lib/billing.rb"):
    return srcmesh.extract(path, textwrap.dedent(source))


def scip(sym):
    return sym["id"]["scip"]


def refs(facts, role):
    return [r["name"] for r in facts["references"] if r["role"] == role]


@pytest.mark.parametrize(
    "path, module_scip",
    [
        ("lib/billing/invoice.rb", "srcmesh . . . billing/invoice/"),
        ("app/models/user.rb", "srcmesh . . . models/user/"),
        ("src/x.rb", "srcmesh . . . x/"),
        ("test/x_test.rb", "srcmesh . . . test/x_test/"),
        ("lib.rb", "srcmesh . . . lib/"),
    ],
)
def test_module_segments(path, module_scip):
    module = srcmesh.extract(path, "")["symbols"][-1]
    assert module["kind"] == "Module" and scip(module) == module_scip


DEFS = """\
module Billing
  class Invoice < Accounts::User
    TAX = 0.2
    def total; end
    def self.build(attrs)
      def nested; end
      items.each { |i| def in_block; end }
    end
    class << self
      def hidden; end
    end
    private
    def secret
      1
    end
  end
end
class Billing::Other; end
def helper; end
LIMIT = 10
if defined?(X)
  def conditional; end
end
"""


def test_definitions_nest_in_source_order():
    facts = rb(DEFS)
    assert [(s["kind"], s["name"], scip(s)) for s in facts["symbols"]] == [
        ("Module", "Billing", "srcmesh . . . billing/Billing#"),
        ("Class", "Invoice", "srcmesh . . . billing/Billing#Invoice#"),
        ("Const", "TAX", "srcmesh . . . billing/Billing#Invoice#TAX."),
        ("Method", "total", "srcmesh . . . billing/Billing#Invoice#total()."),
        ("Method", "build", "srcmesh . . . billing/Billing#Invoice#build()."),
        ("Method", "secret", "srcmesh . . . billing/Billing#Invoice#secret()."),
        ("Class", "Billing::Other", "srcmesh . . . billing/`Billing::Other`#"),
        ("Method", "helper", "srcmesh . . . billing/helper()."),
        ("Const", "LIMIT", "srcmesh . . . billing/LIMIT."),
        ("Module", "billing", "srcmesh . . . billing/"),
    ]
    assert {s["visibility"] for s in facts["symbols"][:-1]} == {"Unknown"}


@pytest.mark.parametrize(
    "name, signature",
    [
        ("Invoice", "class Invoice < Accounts::User"),
        ("build", "def self.build(attrs)"),
        ("TAX", "TAX = 0.2"),
        ("secret", "def secret"),
        ("Billing::Other", "class Billing::Other; end"),
    ],
)
def test_signatures_are_the_first_line(name, signature):
    facts = rb(DEFS)
    assert next(s for s in facts["symbols"] if s["name"] == name)["signature"] == signature


def test_syntax_errors_do_not_fail():
    facts = rb("class\n  def (\nmodule M; def ok; end; end\nend end end")
    assert facts["symbols"][-1]["kind"] == "Module"


def test_calls_qualifiers_and_self():
    facts = rb("""\
    def run
      save
      flush()
      self.reload
      repo.store(1)
      Billing::Invoice.create
      a.b.load
      go
    end
    """)
    calls = [(r["name"], r["qualifier"], r["self_receiver"])
             for r in facts["references"] if r["role"] == "Call"]
    assert sorted(calls) == sorted([
        ("flush", None, False), ("reload", None, True), ("store", "repo", False),
        ("create", "Billing::Invoice", False), ("load", "a.b", False),
    ])


@pytest.mark.parametrize(
    "source, expected",
    [
        ("class Admin < User; end", ["User"]),
        ("class Admin < Accounts::User; end", ["User"]),
        ("class Admin < ::Base; end", ["Base"]),
        ("class Admin; include Auditable; end", []),
        ("module M; class In < Struct.new(:a); end; end", ["Struct.new(:a)"]),
    ],
)
def test_inheritance(source, expected):
    assert refs(rb(source), "IsImplementation") == expected


def test_reference_roles_come_in_pass_order():
    facts = rb("class A < Base\n  def run(arg)\n    total = arg.price\n  end\nend\n")
    assert [r["role"] for r in facts["references"]] == [
        "Call", "IsImplementation", "Read", "Write"]


@pytest.mark.parametrize(
    "body, reads, writes",
    [
        ("total = price * qty", ["price", "qty"], ["total"]),
        ("x = 1", [], []),
        ("@count = amount", ["amount"], []),
        ("self.name = value", ["value"], []),
        ("items.each do |item| total = item.price end", ["items", "item"], ["total"]),
        ("sum += value", ["sum", "value"], []),
        ("puts(arg, opt)", ["arg", "opt"], []),
    ],
)
def test_reads_and_writes(body, reads, writes):
    facts = rb("def run(arg, opt = nil, *rest, key:, **kw, &blk)\n  %s\nend\n" % body)
    assert refs(facts, "Read") == reads
    assert refs(facts, "Write") == writes


def test_scopes():
    src = textwrap.dedent("""\
    module M
      class C
        def run(x) = x + 1
        def go
          items.each { |i| i }
          items.map do |j| j end
        end
        class << self; end
      end
    end
    """)
    facts = srcmesh.extract("m.rb", src)
    rows = [(s["kind"], s["parent"], src[s["span"]["start"]:s["span"]["end"]].split("\n")[0])
            for s in facts["scopes"]]
    assert rows == [
        ("Module", None, "module M"),
        ("Type", 0, "module M"),
        ("Type", 1, "class C"),
        ("Function", 2, "def run(x) = x + 1"),
        ("Function", 2, "def go"),
        ("Function", 4, "{ |i| i }"),
        ("Function", 4, "do |j| j end"),
        ("Type", 2, "class << self; end"),
    ]


def test_bindings():
    facts = rb("""\
    TOP = 1
    top = 2
    class A
      inside = 3
      def run(a, (b, c), *rest, opt = 1, key:, **kw, &blk)
        x = 1
        x = 2
        items.each do |item, (k, v)| total = item end
        list.map { |z| z }
      end
    end
    """)
    assert [(b["kind"], b["name"]) for b in facts["bindings"] if b["kind"] != "Definition"] == [
        ("Param", "a"), ("Param", "rest"), ("Param", "opt"), ("Param", "key"), ("Param", "kw"),
        ("Param", "blk"), ("Local", "x"), ("Local", "x"), ("Param", "item"),
        ("Local", "total"), ("Param", "z"),
    ]
    scopes = facts["scopes"]
    for b in facts["bindings"]:
        if b["kind"] in ("Local", "Param"):
            assert scopes[b["scope"]]["kind"] == "Function"
            assert b["type_name"] is None
    assert [b["name"] for b in facts["bindings"] if b["kind"] == "Definition"] == [
        "TOP", "A", "run"]
