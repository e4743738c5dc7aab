// Extraction helpers whose behaviour Python files cannot reach: invalid UTF-8
// (a Python str always encodes), stop sets of other languages, scope tables
// of other shapes, and the scope locator against the linear definition.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "extract/kinds.h"
#include "extract/parse.h"
#include "extract/support.h"
#include "extract/walk.h"

namespace srcmesh {
namespace {

struct Parsed {
  TreePtr tree;
  std::string source;
  TSNode root() const { return ts_tree_root_node(tree.get()); }
};

Parsed parse(Language lang, std::string source) {
  auto tree = parse_source(grammar_for(lang, ""), source, "f");
  EXPECT_TRUE(tree.ok());
  return Parsed{std::move(tree).value(), std::move(source)};
}

TEST(NodeText, InvalidUtf8ReadsAsMarker) {
  // A file cut inside a two-byte character, and an overlong encoding.
  for (std::string bad : {std::string("'abc\xC3"), std::string("'x\xC0\xAF")}) {
    Parsed p = parse(Language::Python, "x = " + bad + "'\n");
    TSNode assignment = ts_node_named_child(ts_node_named_child(p.root(), 0), 0);
    EXPECT_EQ(node_text(assignment, p.source), "<invalid utf8>");
    EXPECT_EQ(field_text(assignment, "right", p.source), "<invalid utf8>");
    EXPECT_EQ(node_text(*field_child(assignment, "left"), p.source), "x");
  }
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // A bad byte wherever it falls against the eight-byte steps.
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"abcdefg", true},
      {"abcdefgh", true},
      {"abcdefghi", true},
      {"abcdefg\x80", false},
      {"abcdefgh\xFF", false},
      {"\xC3", false},                     // cut short
      {"abcdefghijklmnop\xC3\xA9", true},
      {"abcdefghijklmnop\xC3", false},
      {"ab\xC0\xAF" "cdefghij", false},    // an overlong '/'
      {"abcdefghij\xF4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(NodeText, ChildAndFieldText) {
  Parsed p = parse(Language::C, "static int x; int y;");
  TSNode decl = ts_node_named_child(p.root(), 0);
  EXPECT_TRUE(is_static(decl, p.source));
  EXPECT_FALSE(is_static(ts_node_named_child(p.root(), 1), p.source));
  EXPECT_EQ(child_text(decl, ";", p.source), ";");  // anonymous children count
  EXPECT_EQ(child_text(decl, "nope", p.source), std::nullopt);
  EXPECT_EQ(field_text(decl, "type", p.source), "int");
  EXPECT_EQ(field_text(decl, "body", p.source), std::nullopt);
}

// Under the sanitizers, a tree read after it is deleted, or never deleted,
// fails this test.
TEST(HeldTrees, KeepReleasedTreesUntilTheyEnd) {
  auto parse_tree = [](std::string_view source) {
    auto tree = parse_source(grammar_for(Language::Python, ""), source, "f");
    EXPECT_TRUE(tree.ok());
    return std::move(tree).value();
  };
  auto root_kind = [](TSTree* t) { return std::string(ts_node_type(ts_tree_root_node(t))); };
  HeldTrees outer;
  TSTree* kept_by_outer = nullptr;
  {
    TreePtr t = parse_tree("x = 1\n");
    kept_by_outer = t.get();
  }
  EXPECT_EQ(root_kind(kept_by_outer), "module");
  {
    HeldTrees inner;
    std::vector<TSTree*> released;
    // More than a holder keeps: the rest are deleted at once.
    for (int i = 0; i < 20; ++i) released.push_back(parse_tree("def f(): pass\n").release());
    std::vector<TSTree*> kept;
    for (TSTree* t : released) {
      TreePtr owner(t);
      if (kept.size() < 8) kept.push_back(t);
    }
    for (TSTree* t : kept) EXPECT_EQ(root_kind(t), "module");
  }
  // The inner holder's end left the outer one's tree alone.
  EXPECT_EQ(root_kind(kept_by_outer), "module");
}

// One table per grammar and list for the process, whichever thread asks and
// whatever was asked just before.
TEST(GrammarTables, OnePerGrammarAndList) {
  static constexpr std::string_view kShort[] = {"", "identifier"};
  static constexpr std::string_view kLong[] = {"", "call", "identifier"};
  const TSLanguage* python = grammar_for(Language::Python, "");
  const TSLanguage* go = grammar_for(Language::Go, "");
  const KindTable* a = &KindTable::of(python, kShort);
  const KindTable* b = &KindTable::of(python, kLong);
  const KindTable* c = &KindTable::of(go, kShort);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(&KindTable::of(python, kShort), a);
    EXPECT_EQ(&KindTable::of(python, kLong), b);
    EXPECT_EQ(&KindTable::of(go, kShort), c);
    EXPECT_EQ(&KindTable::of(go, kShort), c);
  }
  TSSymbol identifier = ts_language_symbol_for_name(python, "identifier", 10, true);
  EXPECT_EQ(a->tag(identifier), 1);
  EXPECT_EQ(b->tag(identifier), 2);
  const KindTable* other_thread = nullptr;
  std::thread([&] { other_thread = &KindTable::of(python, kLong); }).join();
  EXPECT_EQ(other_thread, b);
}

TEST(Signature, StopsDepthAndWhiteSpace) {
  struct Case {
    std::string_view text, stops, want;
  } cases[] = {
      {"def f(a,\n b: int = {1: 2}) -> int:\n return a", ":", "def f(a, b: int = {1: 2}) -> int"},
      {"pub fn run(\n    x: u8,\n) -> Result<(), E> {\n}", "{", "pub fn run( x: u8, ) -> Result<(), E>"},
      {"  int   f(void);  ", "{;", "int f(void)"},
      {"no stop here\r\nsecond", ":", "no stop here"},
      {"  a \t b  ", ":", "a b"},
      {"", ":", ""},
      {"f) : g : h", ":", "f) : g : h"},  // below zero a stop no longer counts
      {"fun f()\n= 1", "{\n", "fun f()"},
      {"local x = {1}", "{=", "local x"},
      {"def x\n  y", "", "def x"},
      // Long texts, whose scan goes sixteen bytes at a time: a stop or bracket
      // at the end of a block, across two blocks, after bytes above 0x7f.
      {"function abcdefghij(a) { body }", "{", "function abcdefghij(a)"},
      {"0123456789abcde{ after", "{", "0123456789abcde"},
      {"0123456789abcdef{ after", "{", "0123456789abcdef"},
      {"0123456789abcdefg{ after", "{", "0123456789abcdefg"},
      {"var f = wrap(function () {\n  return {a: [1, 2]};\n})(); // tail { x", "{",
       "var f = wrap(function () { return {a: [1, 2]}; })(); // tail"},
      {"let s = \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"; x: y", ":",
       "let s = \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"; x"},
      {"(((((((((((((((((((( no stop inside ))))))))))))))))))))\nnext line", "{;",
       "(((((((((((((((((((( no stop inside ))))))))))))))))))))"},
      {"call(a, b) then many more words than sixteen; stop", ";:=,.!?<>|",
       "call(a, b) then many more words than sixteen"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_signature(c.text, c.stops), c.want) << c.text;
}

TEST(Names, SimpleTypeNameAndModuleName) {
  EXPECT_EQ(simple_type_name("std::vec::Vec<T>", "::"), "Vec");
  EXPECT_EQ(simple_type_name("typing.Optional", "."), "Optional");
  EXPECT_EQ(simple_type_name("pkg.Map[str, int]", "."), "Map[str, int]");
  EXPECT_EQ(simple_type_name("  Foo  ", "."), "Foo");
  EXPECT_EQ(module_name({}, "src/util/io.test.ts"), "io");
  EXPECT_EQ(module_name({}, "Makefile"), "Makefile");
  EXPECT_EQ(module_name({}, "a/b/.env"), "");
  EXPECT_EQ(module_name({"a", "b"}, "x.py"), "b");
  EXPECT_TRUE(module_symbol(Language::Go, {}, "a/b/.env", 3).id.descriptors().empty());
  EXPECT_EQ(module_symbol(Language::Go, {}, "x", 3).id.to_scip_string(), "srcmesh . . . x/");
  EXPECT_EQ(SymbolId::global("go", member_descriptors({"p"}, "T", Descriptor::term("f")))
                .to_scip_string(),
            "srcmesh . . . p/T#f.");
}

TEST(References, PushHelpers) {
  Parsed p = parse(Language::Python, "\n  abc\n");
  TSNode ident = ts_node_named_child(ts_node_named_child(p.root(), 0), 0);
  std::vector<Reference> refs;
  push_ref(refs, "", ident, "f.py", RefRole::Read);
  push_type_ref(refs, "", ident, "f.py", TypeRefContext::Field);
  push_import_ref(refs, "", ident, "f.py", "m", "p");
  EXPECT_TRUE(refs.empty());
  push_import_ref(refs, "abc", ident, "f.py", "", "");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].occ, (Occurrence{"f.py", 2, 2, 3}));
  EXPECT_EQ(refs[0].source_module, "");
  EXPECT_EQ(refs[0].from_path, std::nullopt);
  push_type_ref(refs, "abc", ident, "f.py", TypeRefContext::Field);
  EXPECT_EQ(refs[1].role, RefRole::TypeRef);
  EXPECT_EQ(refs[1].type_ref_ctx, TypeRefContext::Field);
  EXPECT_EQ(refs[1].source_module, std::nullopt);
}

Symbol term_symbol(std::string name, uint64_t start) {
  Symbol s;
  s.id = SymbolId::global("python", {Descriptor::ns("m"), Descriptor::term(name)});
  s.name = std::move(name);
  s.span = {start, start + 1};
  return s;
}

// Dropping a repeated identity keeps the first of each, in order, and leaves
// every definition binding in place: a dropped symbol's binding reads the same
// and shares the kept symbol's identity instead of holding a copy.
TEST(Symbols, DuplicatesGoAndTheirBindingsShareTheKeptIdentity) {
  std::vector<Symbol> symbols = {term_symbol("a", 0), term_symbol("b", 10), term_symbol("a", 20),
                                 term_symbol("c", 30), term_symbol("b", 40), term_symbol("a", 50)};
  std::vector<Binding> bindings = definition_bindings(symbols);
  const std::vector<Binding> before = bindings;
  remove_duplicate_symbols(symbols, &bindings);

  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[0].name, "a");
  EXPECT_EQ(symbols[1].name, "b");
  EXPECT_EQ(symbols[2].name, "c");
  EXPECT_EQ(symbols[0].span.start, 0u);
  EXPECT_EQ(symbols[1].span.start, 10u);
  EXPECT_EQ(bindings, before);
  for (size_t i : {size_t{2}, size_t{5}}) EXPECT_TRUE(bindings[i].target.def.same_repr(symbols[0].id));
  EXPECT_TRUE(bindings[4].target.def.same_repr(symbols[1].id));

  // Without bindings, and on lists too short to repeat anything.
  std::vector<Symbol> again = {term_symbol("x", 0), term_symbol("x", 5)};
  remove_duplicate_symbols(again);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].span.start, 0u);
  std::vector<Symbol> one = {term_symbol("x", 0)};
  remove_duplicate_symbols(one);
  EXPECT_EQ(one.size(), 1u);
}

Scope scope(uint64_t start, uint64_t end) { return Scope{std::nullopt, {start, end}, ScopeKind::Block}; }

TEST(Scopes, InnermostScopeRules) {
  std::vector<Scope> s = {scope(0, 10), scope(2, 6), scope(2, 6), scope(8, 7)};
  EXPECT_EQ(innermost_scope(3, s), 2u);  // equal lengths: the later wins
  EXPECT_EQ(innermost_scope(6, s), 0u);  // ends are excluded
  EXPECT_EQ(innermost_scope(10, s), std::nullopt);
  std::vector<Binding> b;
  push_typed_binding(b, "x", 42, BindingKind::Local, s, "T");
  EXPECT_EQ(b[0].scope, 0u);  // in no scope: the module scope
  EXPECT_EQ(b[0].type_name, "T");
  EXPECT_TRUE(definition_bindings({}).empty());
}

// The locator answers exactly like the linear scan: every list of up to three
// spans over positions 0..4 (empty and inverted spans included), every query.
TEST(Scopes, LocatorMatchesLinearScan) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (uint64_t a = 0; a <= 4; ++a)
    for (uint64_t b = 0; b <= 4; ++b) spans.push_back({a, b});
  size_t n = spans.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; k += 3) {
        std::vector<Scope> s = {scope(spans[i].first, spans[i].second),
                                scope(spans[j].first, spans[j].second),
                                scope(spans[k].first, spans[k].second)};
        ScopeLocator loc(s);
        for (uint64_t pos = 0; pos <= 5; ++pos) ASSERT_EQ(loc.innermost(pos), innermost_scope(pos, s));
      }
}

TEST(Scopes, ImportBindingsIgnoreOtherRoles) {
  std::vector<Reference> refs(3);
  refs[0].role = RefRole::Import;
  refs[0].name = "a";
  refs[0].occ.byte = 5;
  refs[1].role = RefRole::Read;
  refs[2].role = RefRole::Import;
  refs[2].name = "b";
  refs[2].from_path = "m";
  refs[2].occ.byte = 50;
  auto b = import_bindings(refs, {scope(0, 20), scope(4, 8)});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].scope, 1u);
  EXPECT_EQ(b[0].target, BindingTarget::import(""));
  EXPECT_EQ(b[1].scope, 0u);
  EXPECT_EQ(b[1].target, BindingTarget::import("m"));
  EXPECT_EQ(b[1].kind, BindingKind::Import);
}

// A Rust-shaped table: body-only function walks, spans over a field, rules
// that apply only with a body, and subtrees hidden from the walk.
TEST(Scopes, TableDrivenWalks) {
  static constexpr ScopeRule rules[] = {
      {.kind = "block", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
      {.kind = "function_item", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren,
       .missing = MissingField::NodeChildren},
      {.kind = "mod_item", .scope = ScopeKind::Module, .walk = ScopeWalk::FieldChildren,
       .missing = MissingField::Transparent, .span_of_field = true},
      {.kind = "macro_invocation", .walk = ScopeWalk::Nothing, .opens = false},
  };
  std::string src = "mod m { fn f() { { } } }\nmod n;\nfn g() { m!({ }); }";
  Parsed p = parse(Language::Rust, src);
  auto scopes = collect_scopes(p.root(), src.size(), ScopeTable{rules, "block"});
  std::vector<std::tuple<std::optional<uint64_t>, ScopeKind, std::string>> got;
  for (const auto& s : scopes)
    got.emplace_back(s.parent, s.kind, src.substr(s.span.start, s.span.end - s.span.start));
  using T = decltype(got)::value_type;
  std::vector<T> want = {
      T{std::nullopt, ScopeKind::Module, src},
      T{0, ScopeKind::Module, "{ fn f() { { } } }"},
      T{1, ScopeKind::Function, "fn f() { { } }"},
      T{2, ScopeKind::Block, "{ }"},
      T{0, ScopeKind::Function, "fn g() { m!({ }); }"},
  };
  EXPECT_EQ(got, want);
}

TEST(Walk, DeepNestingNeedsNoStack) {
  std::string src = "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  Parsed p = parse(Language::Python, src);
  size_t nodes = 0;
  for_each_node(p.root(), [&](const WalkStep&) { ++nodes; });
  EXPECT_GT(nodes, 100000u);
  static constexpr ScopeRule rules[] = {{.kind = "list", .scope = ScopeKind::Block}};
  EXPECT_GT(collect_scopes(p.root(), src.size(), ScopeTable{rules, ""}).size(), 100000u);
}

}  // namespace
}  // namespace srcmesh
