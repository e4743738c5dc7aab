// Call-site passes over the grammars whose extractors are not built yet, and
// the query error texts; Python's calls are tested through `extract`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/calls.h"
#include "extract/file_walk.h"
#include "extract/parse.h"

namespace srcmesh {
namespace {

// Tests call-reference extraction along four lines: every language's call, receiver and self
// queries compile; malformed queries give tree-sitter-style error texts with row and column;
// collected calls carry the expected qualifier and self-receiver marks; and feeding nodes from one
// FileWalk through a CallCollector gives the same references, in the same order, as running the
// queries over the whole tree. grammar_of picks the grammar a language's queries are compiled
// against. calls_of runs the whole-tree path and reduces each reference to a comparable Call. Each
// test parses its own source, so the tests share no state.
const TSLanguage* grammar_of(Language lang) {
  // Svelte's scripts are parsed with the TypeScript grammar.
  if (lang == Language::Svelte) return typescript_grammar();
  return grammar_for(lang, "");
}

// Every language's call, receiver and self queries compile against its pinned
// grammar (Dart's are written for the shapes of its pinned grammar).
TEST(CallQueries, CompileForEveryLanguage) {
  // The cast from index to Language relies on the enumerators running from 0 to kLanguageCount-1
  // with no gaps.
  for (size_t i = 0; i < kLanguageCount; ++i) {
    auto lang = static_cast<Language>(i);
    const CallQueries* q = call_queries_for(lang);
    // Sql and Hcl have no call queries at all, so a null is the expected answer for them and
    // nothing is compiled.
    if (lang == Language::Sql || lang == Language::Hcl) {
      EXPECT_EQ(q, nullptr) << as_str(lang);
      continue;
    }
    ASSERT_NE(q, nullptr) << as_str(lang);
    // An empty text is skipped rather than compiled, so a language may leave out its receiver or
    // self query.
    for (std::string_view text : {q->call, q->receiver, q->self}) {
      if (text.empty()) continue;
      auto compiled = compile_query(grammar_of(lang), text, lang);
      // gtest evaluates the streamed message only when the expectation fails, so error() is called
      // only on a failed Result and its assert does not fire.
      EXPECT_TRUE(compiled.ok()) << as_str(lang) << ": " << compiled.error().message();
    }
  }
}

// Positions are 1-based row:column. In the first case "nope" starts at column 18. In the third,
// column 8 is the first letter inside the quotes, not the quote itself. For the unclosed call the
// text is 26 characters long, so 1:27 points one past its end. The capture case reports column 25,
// the name after `@`. With a trailing newline the error moves to 2:1 and shows "Unexpected EOF" in
// place of a caret line.
TEST(CallQueries, ErrorDescriptionsFollowTreeSitter) {
  struct Case {
    std::string_view query;
    std::string detail;
  } cases[] = {
      {"(call function: (nope) @callee)", "Query error at 1:18. Invalid node type nope"},
      {"\n(call\n  functon: (identifier) @callee)", "Query error at 3:3. Invalid field name functon"},
      {"(call \"nope\" @callee)", "Query error at 1:8. Invalid node type nope"},
      {"(call (identifier) @callee", "Query error at 1:27. Invalid syntax:\n(call (identifier) @callee\n                          ^"},
      {"(call (identifier) @callee\n", "Query error at 2:1. Invalid syntax:\nUnexpected EOF"},
      {"(call))", "Query error at 1:7. Invalid syntax:\n(call))\n      ^"},
      {"((identifier) @a (#eq? @b \"x\"))", "Query error at 1:25. Invalid capture name b"},
  };
  for (const auto& c : cases) {
    auto r = compile_query(grammar_for(Language::Python, "a.py"), c.query, Language::Python);
    ASSERT_FALSE(r.ok()) << c.query;
    // The tree-sitter detail follows a prefix that names the language tag in backticks.
    EXPECT_EQ(r.error().message(), "invalid tree-sitter query for `python`: " + c.detail);
  }
}

// A reference reduced to the three fields the passes set; the defaulted equality lets EXPECT_EQ
// compare whole vectors.
struct Call {
  std::string name;
  std::optional<std::string> qualifier;
  bool self = false;
  bool operator==(const Call&) const = default;
};
// gtest finds this by argument-dependent lookup, so a failed comparison prints e.g. "Func q=pkg
// self", with "-" for a missing qualifier.
void PrintTo(const Call& c, std::ostream* os) {
  *os << c.name << " q=" << c.qualifier.value_or("-") << (c.self ? " self" : "");
}

// Uses EXPECT_* rather than ASSERT_*, since ASSERT_* can only be used in a function returning
// void.
std::vector<Call> calls_of(Language lang, std::string_view path, std::string_view source) {
  auto tree = parse_source(grammar_for(lang, path), source, path);
  EXPECT_TRUE(tree.ok());
  auto refs = collect_calls(ts_tree_root_node(tree->get()), grammar_for(lang, path),
                            *call_queries_for(lang), lang, source, path);
  EXPECT_TRUE(refs.ok()) << refs.error().message();
  std::vector<Call> out;
  for (const auto& r : *refs) {
    // Every reference from the call passes must have the Call role.
    EXPECT_EQ(r.role, RefRole::Call);
    out.push_back({r.name, r.qualifier, r.self_receiver});
  }
  return out;
}

TEST(CallPasses, QualifiersAndSelfReceivers) {
  using V = std::vector<Call>;
  // The expected list has no entry for `go()`, and Go keeps the whole dotted path, so a.b.Func
  // gets the qualifier "a.b".
  EXPECT_EQ(calls_of(Language::Go, "a.go", "package a\nfunc f() { pkg.Func(); a.b.Func(); go(); abc() }\n"),
            (V{{"Func", "pkg"}, {"Func", "a.b"}, {"abc", {}}}));
  // Unlike Go, a.b.save gets neither a qualifier nor a self mark; this.save is marked self and has
  // no qualifier.
  EXPECT_EQ(calls_of(Language::TypeScript, "a.ts", "this.save(); repo.save(); a.b.save();"),
            (V{{"save", {}, true}, {"save", "repo"}, {"save", {}}}));
  EXPECT_EQ(calls_of(Language::Scala, "a.scala", "object A { this.run(); that.run() }"),
            (V{{"run", {}, true}, {"run", "that"}}));
  // The PHP qualifier comes out without its `$`: "repo", not "$repo".
  EXPECT_EQ(calls_of(Language::Php, "a.php", "<?php $this->save(); $repo->load(); helper();"),
            (V{{"save", {}, true}, {"load", "repo"}, {"helper", {}}}));
  // A path call such as Config::load is qualified by its leading segment, the same as a receiver
  // call.
  EXPECT_EQ(calls_of(Language::Rust, "a.rs", "fn f() { self.run(); db.run(); Config::load(); }"),
            (V{{"run", {}, true}, {"run", "db"}, {"load", "Config"}}));
  // Only echo and grep are expected; the bare `ls` line gives no reference.
  EXPECT_EQ(calls_of(Language::Shell, "a.sh", "echo hi\nls\ngrep x y\n"), (V{{"echo", {}}, {"grep", {}}}));
}

// Two patterns capturing the same callee give two references; the marking
// passes edit only the later one.
TEST(CallPasses, SameCalleeTwiceMarksTheLaterReference) {
  std::string_view source = "this.run();";
  const TSLanguage* g = grammar_for(Language::TypeScript, "a.ts");
  auto tree = parse_source(g, source, "a.ts");
  ASSERT_TRUE(tree.ok());
  TSNode root = ts_tree_root_node(tree->get());
  // Both patterns match this.run: the first matches any member call and the second only one whose
  // object is `this`. The same callee node is therefore captured twice.
  std::string_view twice =
      "(call_expression function: (member_expression property: (property_identifier) @callee))\n"
      "(call_expression function: (member_expression object: (this) property: (property_identifier) @callee))";
  auto refs = collect_call_references(root, g, twice, Language::TypeScript, source, "a.ts");
  ASSERT_TRUE(refs.ok());
  ASSERT_EQ(refs->size(), 2u);
  // Both references sit at the same byte offset, which is what makes the marking pass choose
  // between them.
  EXPECT_EQ((*refs)[0].occ.byte, (*refs)[1].occ.byte);
  // With no expected receiver text, a match of the self query alone is enough to mark the call.
  ASSERT_TRUE(mark_self_receiver_calls(root, g, call_queries_for(Language::TypeScript)->self,
                                       Language::TypeScript, source, *refs, std::nullopt)
                  .ok());
  // Only the later of the two references at that offset is marked; the earlier one stays unmarked.
  EXPECT_FALSE((*refs)[0].self_receiver);
  EXPECT_TRUE((*refs)[1].self_receiver);
}

TEST(CallPasses, MissingCaptures) {
  std::string_view source = "run(x)";
  const TSLanguage* g = grammar_for(Language::Python, "a.py");
  auto tree = parse_source(g, source, "a.py");
  ASSERT_TRUE(tree.ok());
  TSNode root = ts_tree_root_node(tree->get());
  // The marking passes run over an empty list here, so only the validation of each query's
  // captures is exercised.
  std::vector<Reference> refs;
  // Generic over the different Result types the passes return; maps success to "ok" and failure to
  // its message.
  auto msg = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().message(); };
  EXPECT_EQ(msg(collect_call_references(root, g, "(call) @c", Language::Python, source, "a.py")),
            "invalid tree-sitter query for `python`: missing @callee capture");
  // The receiver pass needs both @callee and @receiver. A query lacking both reports @callee
  // first, which shows the order of the checks.
  EXPECT_EQ(msg(mark_receiver_qualifier_calls(root, g, "(call) @c", Language::Python, source, refs)),
            "invalid tree-sitter query for `python`: missing @callee capture");
  EXPECT_EQ(msg(mark_receiver_qualifier_calls(root, g, "(call function: (identifier) @callee)",
                                              Language::Python, source, refs)),
            "invalid tree-sitter query for `python`: missing @receiver capture");
  // Asking for a receiver text of "self" requires a @receiver capture to compare against.
  EXPECT_EQ(msg(mark_self_receiver_calls(root, g, "(call function: (identifier) @callee)",
                                         Language::Python, source, refs, "self")),
            "invalid tree-sitter query for `python`: expected_receiver_text set but query has no "
            "@receiver capture");
  // Without an expected receiver text, a query with only @callee is accepted.
  EXPECT_EQ(msg(mark_self_receiver_calls(root, g, "(call function: (identifier) @callee)",
                                         Language::Python, source, refs, std::nullopt)),
            "ok");
}

// The one walk feeds each call node to the collector, which matches the
// patterns of several languages by hand; a run of the queries over the whole
// tree must give the same references, marks and order, on odd shapes and
// broken code alike.
TEST(CallPasses, WalkFedCallsMatchTheQueries) {
  // Several sources are deliberately broken, e.g. "foo(;", so the hand matching must also agree
  // with the queries around error nodes.
  struct Case {
    const char* path;
    std::string_view source;
  } cases[] = {
      {"a.js", "foo(); this.bar(); repo.save(x); a.b.c(); obj?.opt(); a?.b?.(); (paren)();"},
      {"a.js", "this.a.b(); super.zap(); a[b](); a['str'](); new Thing(); tag`x`; import('m');"},
      {"a.js", "class K { #p() {} run() { this.#p(); this.other(); } }"},
      {"a.js", "outer(inner(deep(x)), other.thing(y)).then(cb).catch(err => log.error(err));"},
      {"a.js", "ab(); xy.ab(); this.ab(); veryLongName.x(); veryLongName.xyz();"},
      {"a.js", "foo(.bar(); this.(); repo.save(; )( }{ call(((("},
      {"a.js", "const f = function() { return gg.hhh(ii.jjj(this.lll())); }; (() => mm.nnn())();"},
      {"a.jsx", "render(<App onClick={() => this.handle(e)} />); React.createElement('div');"},
      {"a.ts", "let v = f<T>(x); svc.get<Item>(id); this.repo!.save(); (x as Y).run();"},
      {"a.ts", "namespace N { export function go() { helper.run(); this.stop(); } }"},
      {"a.tsx", "const el = <Comp render={() => api.fetch()} />; useState<number>(0);"},
      {"a.ts", "é.ünï(); naïve.café(); \u0061bc.def();"},
      {"a.py", "foo(x); self.run(); repo.save(x); a.b.ccc(); obj.m()(); (f)(x); lst[0].pop(); "
               "super().init(); print(*args); x = yy.zz(aaa.bbb(self.ccc()))"},
      {"a.py", "class K:\n    def m(self):\n        self.helper(1)\n        cls.make()\n        foo(\n"},
      {"a.rs", "fn f() { foo(x); self.run(); db.save(x); a.b.ccc(); Repo::open(x); crate::util::go(); "
               "self::local(); super::up(); <T as Tr>::make(); ::abs::path(); Vec::<u8>::new(); "
               "obj.gen::<T>(); (self.f)(); macro_call!(x); }"},
      {"a.rs", "fn f() { foo(; self.(); a::(); Repo::open(x y); }"},
      {"a.go", "package a\nfunc f() { foo(x); pkg.Func(); a.b.Func(); s.m()(); (f)(x); x.(T).Meth(); "
               "arr[0].Call(); go run(); defer close(); new(T); make([]int, 0) }"},
      {"a.go", "package a\nfunc f() { foo(; pkg.(); .Func() }"},
      {"a.c", "int f() { foo(x); s.fld(); p->fn(); (*fp)(x); arr[0](); abc(def(ghi())); }"},
      {"a.cpp", "void f() { foo(x); this->run(); obj.save(x); ptr->load(); ns::util::go(); "
                "::global(); tmpl<int>(x); obj.tmpl<int>(); std::move(x); A::B::c(); (*this).run(); }"},
      {"a.cpp", "void f() { foo(; this->(); ns::(); obj.(x y); }"},
      {"A.java", "class A { void f() { foo(x); this.bar(); repo.save(x); a.b.cee(); super.sup(); "
                 "new Foo(); new a.Bar(); new Foo<T>(); obj.<T>gen(); Outer.this.run(); } }"},
      {"A.java", "class A { void f() { foo(; this.bar(). repo.save(x y); new (); } }"},
      {"a.lua", "foo(x) tbl.fld(x) obj:mth(x) a.b.ccc(x) arr[1](x) (fun)(x) str:len() "
                "require('mod') xy.ab()"},
      {"a.lua", "foo( tbl.fld(x obj:(x) local x = a.bbb(c.ddd(e:fff()))"},
      {"a.luau", "local v: number = foo(x) tbl.fld(x) obj:mth(x) type T = typeof(abc.def())"},
      {"a.kt", "fun f() { foo(x); a.b.ccc(x); this.run(); obj?.go(); x.yyy<T>() { }; "
               "super.sup(); (a).bbb(); a::bbb(); list.map { it.len() }.filter(pred) }"},
      {"a.kt", "fun f() { a /*c*/ .bbb(); a // c\n.ccc(); foo /* x */ (1); this.x.yyy(); }"},
      {"a.kt", "fun f() { foo(; a..bbb(); this.(); .ccc(); obj?.?ddd() }"},
      {"a.swift", "func f() { foo(x); self.run(); repo.save(x); a.b.ccc(x); obj?.go(); x.yyy<T>(); "
                  "super.sup(); Foo.make(); a /*c*/ .bbb(); foo { $0 }; arr[0].call(); bar(1)(2) }"},
      {"a.swift", "func f() { foo(; self.(); .ccc(); a..bbb(); try! obj.load() }"},
      {"a.rb", "foo(x); self.run; repo.save(x); a.b.ccc(x); obj&.go; Foo.make; bar; baz 1, 2; "
               "x.yyy { }; Foo::Bar.new; ::Top.call; super(1); yield(2); obj.(); [1].each { |e| e.zzz }"},
      {"a.rb", "def m\n  foo(\n  self.\n  repo.save(x y\nend\n"},
      {"a.sol", "contract C { function f() { foo(x); this.run(); repo.save(x); a.b.ccc(x); "
                "new Token(); abc.def{value: 1}(); payable(addr).transfer(1); (ok) = fn(); } }"},
      {"a.sol", "contract C { function f() { foo(; repo.(); .ccc(); } }"},
      {"a.pas", "begin foo(x); a.bbb(x); a.b.ccc(x); Self.run(); inherited Create; "
                "x := obj.Get(1); arr[0].Call(); (p)(); end."},
      {"a.pas", "begin foo(; a.(x); .ccc(); end"},
      {"a.dart", "void f() { foo(x); a.b.ccc(x); this.run(); obj?.go(); x.yyy<T>(); super.sup(); "
                 "a /*c*/ .bbb(); Foo.named(); a..bbb()..ccc(); list.map((e) => e.len()).where(ok); }"},
      {"a.dart", "class K { K() : super.init(); void m() { this.a.bbb(); aaa()(); (x).yyy(); } }"},
      {"a.dart", "void f() { foo(; this.(); a.bbb(x y); .ccc(); ddd(eee(fff.ggg(1))); }"},
  };
  for (const Case& c : cases) {
    // Dereferenced without a check; every case path has an extension that maps to a language.
    Language lang = *language_from_path(c.path);
    const TSLanguage* g = grammar_for(lang, c.path);
    auto tree = parse_source(g, c.source, c.path);
    ASSERT_TRUE(tree.ok());
    TSNode root = ts_tree_root_node(tree->get());
    auto whole = collect_calls(root, g, *call_queries_for(lang), lang, c.source, c.path);
    ASSERT_TRUE(whole.ok());
    // The collector is set up once per file; the walk hands it each node through visit, and
    // finish(root) returns the references.
    auto collector = CallCollector::start(g, *call_queries_for(lang), lang, c.source, c.path);
    ASSERT_TRUE(collector.ok());
    FileWalk walk(nullptr, nullptr, c.source.size());
    // The same tree is walked, so any difference in the results comes from the collector, not from
    // the parse.
    walk.run(root, [&](const WalkNode& n) { collector->visit(n); });
    std::vector<Reference> fed = collector->finish(root);
    // Asserting on the sizes first keeps the index loop below from reading past the end of
    // `whole`.
    ASSERT_EQ(fed.size(), whole->size()) << c.source;
    for (size_t i = 0; i < fed.size(); ++i) {
      EXPECT_EQ(fed[i].name, (*whole)[i].name) << c.source;
      EXPECT_EQ(fed[i].occ.byte, (*whole)[i].occ.byte) << c.source;
      // Qualifier and self mark are compared pairwise with name and offset, so both the marks and
      // the order must match.
      EXPECT_EQ(fed[i].qualifier, (*whole)[i].qualifier) << c.source << " " << fed[i].name;
      EXPECT_EQ(fed[i].self_receiver, (*whole)[i].self_receiver) << c.source << " " << fed[i].name;
    }
    // Without this check, a case where both paths found nothing would pass without testing
    // anything.
    EXPECT_FALSE(fed.empty()) << c.source;
  }
}

}  // namespace
}  // namespace srcmesh
