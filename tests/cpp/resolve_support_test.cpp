// Support operations of the resolvers that the Python API shows only through
// their effect on whole graphs.
#include <gtest/gtest.h>

#include "resolve/support.h"

namespace srcmesh::resolve {
namespace {

using Segs = std::vector<std::string_view>;

TEST(NormalizeFromPath, SplitsAndDropsRelativeWords) {
  struct Case {
    std::string_view text;
    Segs want;
  } cases[] = {
      {"crate::a::b", {"a", "b"}},  {"./utils/strings", {"utils", "strings"}},
      {"super::super::m", {"m"}},   {"os.path", {"os", "path"}},
      {"pkg/mod.rs", {"pkg", "mod", "rs"}}, {"", {}}, {"::", {}}, {"a..b", {"a", "b"}},
      {"Self::x", {"Self", "x"}},   {"selfish", {"selfish"}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_from_path(c.text), c.want) << c.text;
}

SymbolId method_in(std::vector<Descriptor> ds) { return SymbolId::global("rust", std::move(ds)); }

TEST(SuffixTests, NamespacesAndEnclosingPath) {
  auto save = method_in({Descriptor::ns("app"), Descriptor::type("User"), Descriptor::method("save")});
  Segs user{"User"}, app_user{"app", "User"}, app{"app"}, none{};
  EXPECT_TRUE(enclosing_path_ends_with(save, user));
  EXPECT_TRUE(enclosing_path_ends_with(save, app_user));
  EXPECT_FALSE(namespaces_end_with(save, user));
  EXPECT_FALSE(namespaces_end_with(save, app_user));
  EXPECT_TRUE(namespaces_end_with(save, app));
  EXPECT_FALSE(enclosing_path_ends_with(save, app));
  EXPECT_FALSE(namespaces_end_with(SymbolId::global("go", {}), none));
  EXPECT_FALSE(enclosing_path_ends_with(save, none));
  auto local = SymbolId::make_local("a.py", "app");
  EXPECT_FALSE(namespaces_end_with(local, app));
  EXPECT_FALSE(enclosing_path_ends_with(local, app));
  // Namespaces interleaved with other descriptors: only namespaces count.
  auto nested = method_in({Descriptor::ns("a"), Descriptor::type("T"), Descriptor::ns("b"), Descriptor::term("x")});
  Segs ab{"a", "b"}, tb{"T", "b"};
  EXPECT_TRUE(namespaces_end_with(nested, ab));
  EXPECT_FALSE(namespaces_end_with(nested, tb));
  EXPECT_TRUE(enclosing_path_ends_with(nested, tb));
}

TEST(DedupFilesLastWins, KeepsLastPositionInInputOrder) {
  std::vector<FileFacts> files(4);
  files[0].file = "a";
  files[1].file = "b";
  files[2].file = "a";
  files[3].file = "c";
  auto kept = dedup_files_last_wins(files);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], &files[1]);
  EXPECT_EQ(kept[1], &files[2]);
  EXPECT_EQ(kept[2], &files[3]);
}

// The sweep must agree with the plain rule: the first containing span in list
// order, replaced only by a strictly shorter one. Checked exhaustively for
// every list of three spans over a small range (empty and reversed included).
TEST(SmallestEnclosing, AgreesWithTheLinearScanEverywhere) {
  const std::vector<uint64_t> offsets{0, 1, 2, 3, 4, 5};
  std::vector<ByteSpan> spans(3);
  for (int code = 0; code < 25 * 25 * 25; ++code) {
    for (int k = 0, c = code; k < 3; ++k, c /= 25) spans[k] = {uint64_t(c % 25 / 5), uint64_t(c % 5)};
    auto got = smallest_enclosing(spans, offsets);
    for (size_t q = 0; q < offsets.size(); ++q) {
      uint32_t best = kNoSymbol;
      for (uint32_t i = 0; i < spans.size(); ++i) {
        if (!(spans[i].start <= offsets[q] && offsets[q] < spans[i].end)) continue;
        if (best == kNoSymbol || spans[i].end - spans[i].start < spans[best].end - spans[best].start) best = i;
      }
      ASSERT_EQ(got[q], best) << "spans code " << code << " offset " << offsets[q];
    }
  }
}

}  // namespace
}  // namespace srcmesh::resolve
