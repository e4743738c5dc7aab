// The query index below the Python surface: paged reads, the generic pager,
// error texts, the key order and the tables that only `build` maintains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "index/build.h"
#include "order.h"
#include "read.h"

namespace srcmesh::query {
namespace {

// Global id of a method with this name in lang. The language is part of the identity: QueryOrder
// treats a Rust a and a Python a as different ids.
SymbolId fn(const std::string& name, const std::string& lang = "python") {
  return SymbolId::global(lang, {Descriptor::method(name)});
}

// The byte goes into the occurrence, which is part of the edge key, so edges that differ only by
// byte stay distinct. Provenance is always ScopeGraph here.
Edge make_edge(SymbolId from, SymbolId to, uint64_t byte = 0, Confidence c = Confidence::Exact,
               RefRole role = RefRole::Call, std::string file = "a.py") {
  Edge e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.role = role;
  e.confidence = c;
  e.provenance = Provenance::ScopeGraph;
  e.occ = Occurrence{std::move(file), 1, 0, byte};
  return e;
}

Symbol make_symbol(SymbolId id, std::string name, std::string file = "a.py") {
  Symbol s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.file = std::move(file);
  return s;
}

// Fails the test with the build error's message when the index cannot be built.
GraphIndex build_ok(SrcMesh g) {
  auto built = GraphIndex::build(std::move(g));
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message());
  return std::move(built).value();
}

// 600 callers of `x`, every third one NameOnly.
SrcMesh fan_in(size_t n) {
  SrcMesh g;
  for (size_t i = 0; i < n; ++i) {
    // Zero-padded four-digit names make string order match i, for example c0009 before c0010. The
    // cursor tests rely on this order.
    char name[16];
    std::snprintf(name, sizeof name, "c%04zu", i);
    // i % 3 is 0 for i = 0, 3, 6 and so on, so 200 of 600 callers are NameOnly and 400 are Exact,
    // the count the filtered read pages over.
    g.edges.push_back(make_edge(fn(name), fn("x"), i, i % 3 ? Confidence::Exact : Confidence::NameOnly));
  }
  return g;
}

// With limit 256 over 600 edges, the pages hold 256, 256 and 88. Each page's next is the key of
// its last item, and passing it back resumes strictly after that key. The joined pages must be
// strictly ascending, which rules out both repeats and reordering.
TEST(QueryPaging, PagesResumeByKeyWithoutOverlapOrGap) {
  GraphIndex ix = build_ok(fan_in(600));
  std::vector<size_t> sizes;
  std::vector<Edge> all;
  std::optional<EdgeKey> after;
  do {
    auto page = ix.incoming(fn("x"), EdgeFilter{}, after, 256);
    ASSERT_TRUE(page.ok());
    sizes.push_back(page->items.size());
    all.insert(all.end(), page->items.begin(), page->items.end());
    if (page->next) EXPECT_EQ(*page->next, page->items.back().key());
    after = page->next;
  } while (after);
  EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 88}));
  ASSERT_EQ(all.size(), 600u);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(cmp_edge_keys(all[i - 1].key(), all[i].key()), 0);

  // The filtered read pages the same way over only the matching edges.
  EdgeFilter exact{Confidence::Exact, std::nullopt, std::nullopt};
  // The 400 Exact edges come back as 300 and then 100; the short last page has no next.
  auto first = ix.incoming(fn("x"), exact, std::nullopt, 300);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->items.size(), 300u);
  auto rest = ix.incoming(fn("x"), exact, first->next, 300);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->items.size(), 100u);
  EXPECT_FALSE(rest->next);
}

TEST(QueryPaging, ExactlyFullPageHasNoNextAndZeroLimitIsRefused) {
  GraphIndex ix = build_ok(fan_in(256));
  auto page = ix.incoming(fn("x"), EdgeFilter{}, std::nullopt, 256);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->items.size(), 256u);
  // A page that exactly fills the limit carries no next cursor.
  EXPECT_FALSE(page->next);
  auto zero = ix.incoming(fn("x"), EdgeFilter{}, std::nullopt, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "GraphRead callers must use nonzero page limits");
  // A cursor that is no key of the index still resumes after its position.
  EdgeKey between = make_edge(fn("c0100a"), fn("x")).key();
  auto after = ix.incoming(fn("x"), EdgeFilter{}, between, 1);
  ASSERT_TRUE(after.ok());
  // c0100a sorts after c0100 and before c0101, so the first edge after that cursor is c0101's.
  EXPECT_EQ(after->items.at(0).from, fn("c0101"));
  // An unknown symbol gives an empty page, not an error.
  EXPECT_TRUE(ix.incoming(fn("nobody"), EdgeFilter{}, std::nullopt, 5)->items.empty());
}

// page_by over the raw key and edge pairs gives the same pages as the index. From the start with
// limit 4 it stops at items[3]; after items[7] only items 8 and 9 remain, with no next.
TEST(QueryPaging, GenericPagerMatchesTheIndex) {
  SrcMesh g = fan_in(10);
  std::vector<std::pair<EdgeKey, Edge>> items;
  for (const Edge& e : g.edges) items.emplace_back(e.key(), e);
  Page p1 = page_by(items, std::nullopt, 4);
  Page p3 = page_by(items, items[7].first, 4);
  EXPECT_EQ(p1.items.size(), 4u);
  EXPECT_EQ(*p1.next, items[3].first);
  EXPECT_EQ(p3.items.size(), 2u);
  EXPECT_FALSE(p3.next);
  GraphIndex ix = build_ok(g);
  EXPECT_EQ(ix.incoming(fn("x"), EdgeFilter{}, items[7].first, 4)->items, p3.items);
}

// Each key in larger raises one field and may lower a later one. The cases therefore show that
// from is compared before to, to before byte, role before file, file before byte and byte before
// provenance.
TEST(QueryOrder, EdgeKeysCompareFieldByField) {
  EdgeKey base = make_edge(fn("a"), fn("b"), 10).key();
  auto with = [&](auto change) {
    EdgeKey k = base;
    change(k);
    return k;
  };
  std::vector<EdgeKey> larger = {
      with([](EdgeKey& k) { k.from = fn("a", "rust"); k.to = fn("a"); }),
      with([](EdgeKey& k) { k.to = fn("c"); k.role = RefRole::Call; k.occurrence_byte = 0; }),
      with([](EdgeKey& k) { k.role = RefRole::TypeRef; k.occurrence_file = "0"; }),
      with([](EdgeKey& k) { k.occurrence_file = "a.py\x80"; k.occurrence_byte = 0; }),
      with([](EdgeKey& k) { k.occurrence_byte = 11; k.provenance = Provenance::SymbolTable; }),
      with([](EdgeKey& k) { k.provenance = Provenance::LocalType; }),
  };
  for (const EdgeKey& k : larger) {
    EXPECT_LT(cmp_edge_keys(base, k), 0);
    EXPECT_GT(cmp_edge_keys(k, base), 0);
  }
  // Confidence is not part of the key: a Heuristic edge that matches in every other field compares
  // equal.
  EXPECT_EQ(cmp_edge_keys(base, make_edge(fn("a"), fn("b"), 10, Confidence::Heuristic).key()), 0);
}

// The ids are the union of symbols and edge endpoints: a, b, c and the local tmp, four in all. A
// count grows for each end of an edge, so b, which is only a source once, has 1, and c, with no
// edges, has 0.
TEST(QueryBuild, TablesKeptByBuild) {
  SymbolId local = SymbolId::make_local("b.py", "tmp");
  SrcMesh g;
  g.symbols = {make_symbol(fn("b"), "b", "b.py"), make_symbol(fn("a"), "a", "b.py"),
               make_symbol(fn("c"), "c", "a.py")};
  g.edges = {make_edge(fn("a"), fn("a"), 1), make_edge(fn("a"), local, 2),
             make_edge(fn("b"), local, 3)};
  // Only the first token byte is set; snapshot() returns the token that was passed to build.
  SnapshotToken token{};
  token[0] = 0xab;
  auto built = GraphIndex::build(g, token);
  ASSERT_TRUE(built.ok());
  const GraphIndex& ix = built.value();
  ASSERT_EQ(ix.id_count(), 4u);
  // Ranks follow the identity order; the self-edge counts twice.
  std::vector<uint64_t> counts;
  for (uint32_t r = 0; r < ix.id_count(); ++r) counts.push_back(ix.reference_count(r));
  EXPECT_EQ(ix.id_at(0), fn("a"));
  EXPECT_EQ(ix.id_at(3), local);
  EXPECT_EQ(counts, (std::vector<uint64_t>{3, 1, 0, 2}));
  std::vector<std::string> in_b;
  // b.py's symbols come back as a then b even though b was listed first, so this table is ordered
  // rather than kept in insertion order.
  for (const Symbol* s : ix.symbols_in_file("b.py")) in_b.push_back(s->name);
  EXPECT_EQ(in_b, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ix.symbols_in_file("c.py").empty());
  EXPECT_EQ(ix.snapshot()->at(0), 0xab);
  // a has two outgoing edges, its self-edge and a→local. adjacent returns positions that edge()
  // turns back into edges; local's second incoming edge is the one from b at byte 3.
  EXPECT_EQ(ix.adjacent(Direction::Outgoing, fn("a"), EdgeFilter{}).size(), 2u);
  EXPECT_EQ(ix.edge(ix.adjacent(Direction::Incoming, local, EdgeFilter{}).at(1)), g.edges[2]);
}

TEST(QueryBuild, ImpactStepsMaterialise) {
  SrcMesh g;
  g.edges = {make_edge(fn("b"), fn("a"), 0, Confidence::Scoped), make_edge(fn("c"), fn("b"))};
  GraphIndex ix = build_ok(g);
  // impact walks callers backwards from a: b at depth 1 through the Scoped edge, then c at depth 2
  // through c→b. The second row keeps the Scoped confidence of its first hop even though its own
  // edge is Exact.
  ImpactResult r = ix.impact(fn("a"), 5, 10, EdgeFilter{});
  ASSERT_EQ(r.rows.size(), 2u);
  ImpactStep s = ix.step(r.rows[1]);
  EXPECT_EQ(s.symbol, fn("c"));
  EXPECT_EQ(s.parent, fn("b"));
  EXPECT_EQ(s.depth, 2u);
  EXPECT_EQ(s.path_confidence, Confidence::Scoped);
  EXPECT_EQ(s.via, g.edges[1]);
  // From these cases, better confidence decides first even against a larger first field. Then a
  // smaller first field wins, then a smaller second field. Equal triples are not better, so the
  // relation is strict.
  EXPECT_TRUE(is_better_than({5, 0, Confidence::Exact}, {1, 0, Confidence::Scoped}));
  EXPECT_TRUE(is_better_than({1, 3, Confidence::Exact}, {2, 0, Confidence::Exact}));
  EXPECT_TRUE(is_better_than({1, 0, Confidence::Exact}, {1, 3, Confidence::Exact}));
  EXPECT_FALSE(is_better_than({1, 0, Confidence::Exact}, {1, 0, Confidence::Exact}));
}

TEST(QueryError, DisplayTexts) {
  SnapshotToken expected{}, actual{};
  for (size_t i = 0; i < 32; ++i) expected[i] = static_cast<uint8_t>(i * 17), actual[i] = 0xff;
  // token_hex shows only the first eight bytes as 16 hex digits, followed by a fixed three-byte
  // mark. Here i * 17 gives 00, 11, 22 … 77 for bytes 0 to 7.
  EXPECT_EQ(token_hex(expected), "0011223344556677\xE2\x80\xA6");
  using K = QueryError::Kind;
  EdgeKey key = make_edge(SymbolId::make_local("", "q\t\x01"), fn("b"), 7).key();
  std::string key_text =
      "EdgeKey { from: SymbolId(Local { file: \"\", id: \"q\\t\\u{1}\" }), to: SymbolId(Global { "
      "scheme: \"srcmesh\", package: Package { manager: \"\", name: \"\", version: \"\" }, lang: "
      "\"python\", descriptors: [Method { name: \"b\", disambiguator: MethodDisambiguator(\"\") }] }), "
      "role: Call, occurrence_file: \"a.py\", occurrence_byte: 7, provenance: ScopeGraph }";
  struct Case {
    QueryError error;
    std::string text;
  } cases[] = {
      {QueryError::with_symbol(K::DuplicateSymbolId, fn("b")), "duplicate symbol id: srcmesh . . . b()."},
      {QueryError::with_edge(K::DuplicateEdgeKey, key), "duplicate edge key: " + key_text},
      {QueryError::plain(K::DeltaRequiresTrackedIndex), "scope delta requires a tracked index"},
      {QueryError::snapshot_mismatch(expected, actual),
       "snapshot mismatch: expected 0011223344556677\xE2\x80\xA6, actual ffffffffffffffff\xE2\x80\xA6"},
      {QueryError::plain(K::SnapshotDoesNotAdvance), "scope delta snapshot does not advance"},
      {QueryError::with_symbol(K::MissingRemovedSymbol, fn("b")), "missing removed symbol: srcmesh . . . b()."},
      {QueryError::with_edge(K::MissingRemovedEdge, key), "missing removed edge: " + key_text},
      {QueryError::with_symbol(K::DuplicateRemovedSymbolInDelta, fn("b")),
       "duplicate removed symbol in delta: srcmesh . . . b()."},
      {QueryError::with_symbol(K::DuplicateUpsertedSymbolInDelta, fn("b")),
       "duplicate upserted symbol in delta: srcmesh . . . b()."},
      {QueryError::with_edge(K::DuplicateRemovedEdgeInDelta, key), "duplicate removed edge in delta: " + key_text},
      {QueryError::with_edge(K::DuplicateUpsertedEdgeInDelta, key), "duplicate upserted edge in delta: " + key_text},
      {QueryError::invariant("x"), "index invariant violation: x"},
  };
  // Each kind's message is its fixed text followed by whatever it was built with: a symbol, an
  // edge key, both tokens, or free text.
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace srcmesh::query
