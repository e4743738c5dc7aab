// Trees of long runs of broken code, as the tree-sitter runtime builds them
// (cmake/patches/tree-sitter): error recovery keeps the earlier children of a
// growing ERROR node in hidden nests, which no reader of the tree may see.
// Every expectation here holds for the pristine runtime as well.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "extract/calls.h"
#include "extract/parse.h"

namespace srcmesh {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

TreePtr parse(Language lang, const std::string& path, const std::string& source) {
  auto tree = parse_source(grammar_for(lang, path), source, path);
  EXPECT_TRUE(tree.ok());
  return tree ? std::move(tree).value() : TreePtr();
}

std::vector<TSNode> cursor_children(TSNode node) {
  std::vector<TSNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do out.push_back(ts_tree_cursor_current_node(&cursor));
    while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

uint32_t cursor_node_count(TSNode root) {
  uint32_t count = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    ++count;
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return count;
      }
    }
  }
}

struct Capture {
  uint32_t start;
  uint32_t end;
  bool operator==(const Capture&) const = default;
};

void PrintTo(const Capture& c, std::ostream* os) { *os << "[" << c.start << ".." << c.end << "]"; }

std::vector<Capture> captures(const TSTree* tree, Language lang, std::string_view query) {
  auto compiled = compile_query(ts_tree_language(tree), query, lang);
  EXPECT_TRUE(compiled.ok()) << query;
  std::vector<Capture> out;
  if (!compiled) return out;
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_exec(cursor, compiled->get(), ts_tree_root_node(tree));
  TSQueryMatch m;
  while (ts_query_cursor_next_match(cursor, &m))
    for (uint16_t i = 0; i < m.capture_count; ++i)
      out.push_back({ts_node_start_byte(m.captures[i].node), ts_node_end_byte(m.captures[i].node)});
  ts_query_cursor_delete(cursor);
  return out;
}

// `a = b + c` lines at the top level of a C file: after the first line, every
// line is one more recovery into the same ERROR node.
//
//   translation_unit
//     ERROR: identifier = identifier + ERROR assignment_expression
//                                      ^ identifier, then one
//                                        assignment_expression per line
constexpr std::string_view kLine = "a = b + c\n";
constexpr size_t kLineBytes = kLine.size();

TEST(ErrorRecovery, LongRunHasTheShapeOfAShortOne) {
  for (size_t lines : {4u, 50u, 3000u}) {
    SCOPED_TRACE(lines);
    TreePtr tree = parse(Language::C, "run.c", repeat(kLine, lines));
    ASSERT_TRUE(tree);
    TSNode root = ts_tree_root_node(tree.get());
    ASSERT_EQ(ts_node_child_count(root), 1u);
    TSNode outer = ts_node_child(root, 0);
    ASSERT_TRUE(ts_node_is_error(outer));
    std::vector<TSNode> top = cursor_children(outer);
    ASSERT_EQ(top.size(), 6u);
    TSNode inner = top[4];
    ASSERT_TRUE(ts_node_is_error(inner));
    EXPECT_EQ(std::string(ts_node_type(top[5])), "assignment_expression");

    std::vector<TSNode> children = cursor_children(inner);
    ASSERT_EQ(children.size(), lines - 1);
    EXPECT_EQ(ts_node_child_count(inner), lines - 1);
    EXPECT_EQ(ts_node_named_child_count(inner), lines - 1);
    EXPECT_EQ(std::string(ts_node_type(children[0])), "identifier");
    for (size_t i = 1; i < children.size(); ++i) {
      EXPECT_EQ(std::string(ts_node_type(children[i])), "assignment_expression");
      EXPECT_EQ(ts_node_start_byte(children[i]), i * kLineBytes);
      EXPECT_EQ(ts_node_end_byte(children[i]), i * kLineBytes + kLineBytes - 1);
    }
    // 7 nodes per line, 1 for the root, 2 ERROR nodes and the first line's
    // tokens.
    EXPECT_EQ(cursor_node_count(root), ts_node_descendant_count(root));
    EXPECT_EQ(ts_node_descendant_count(root), 7 * lines + 1);
  }
}

TEST(ErrorRecovery, NodeCallsReachTheSameChildrenAsTheCursor) {
  constexpr size_t lines = 3000;
  TreePtr tree = parse(Language::C, "run.c", repeat(kLine, lines));
  ASSERT_TRUE(tree);
  TSNode inner = cursor_children(ts_node_child(ts_tree_root_node(tree.get()), 0))[4];
  std::vector<TSNode> children = cursor_children(inner);
  ASSERT_EQ(children.size(), lines - 1);
  // Positional and parent lookups cost time in the number of siblings, so a
  // sample at both ends, where the nests are deepest and shallowest.
  std::vector<uint32_t> sample;
  for (uint32_t i = 0; i < 40; ++i) sample.push_back(i);
  for (uint32_t i = uint32_t(children.size()) - 40; i < children.size(); ++i) sample.push_back(i);
  for (uint32_t i : sample) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ts_node_eq(ts_node_child(inner, i), children[i]));
    EXPECT_TRUE(ts_node_eq(ts_node_named_child(inner, i), children[i]));
    EXPECT_TRUE(ts_node_eq(ts_node_parent(children[i]), inner));
    if (i + 1 < children.size()) {
      EXPECT_TRUE(ts_node_eq(ts_node_next_sibling(children[i]), children[i + 1]));
      EXPECT_TRUE(ts_node_eq(ts_node_next_named_sibling(children[i]), children[i + 1]));
    }
    if (i > 0) EXPECT_TRUE(ts_node_eq(ts_node_prev_sibling(children[i]), children[i - 1]));
  }
  TSNode last = children.back();
  EXPECT_TRUE(ts_node_eq(ts_node_descendant_for_byte_range(inner, ts_node_start_byte(last),
                                                           ts_node_end_byte(last)),
                         last));
}

TEST(ErrorRecovery, LastChildAnchorLooksAtEveryChildOfTheErrorNode) {
  constexpr size_t lines = 500;
  TreePtr tree = parse(Language::C, "run.c", repeat(kLine, lines));
  ASSERT_TRUE(tree);
  // One assignment per line after the first, in both ERROR nodes.
  EXPECT_EQ(captures(tree.get(), Language::C, "(ERROR (assignment_expression) @a)").size(),
            lines - 1);
  // Only the last named child of each ERROR node is anchored to its end.
  uint32_t inner_last = (lines - 2) * kLineBytes, outer_last = (lines - 1) * kLineBytes;
  EXPECT_EQ(captures(tree.get(), Language::C, "(ERROR (assignment_expression) @a .)"),
            (std::vector<Capture>{{inner_last, inner_last + uint32_t(kLineBytes) - 1},
                                  {outer_last, outer_last + uint32_t(kLineBytes) - 1}}));
}

// `, select ;` over and over in SQL: one flat ERROR node whose named children
// are the keywords, each followed by anonymous tokens. Error recovery nests
// all but the last few, so the only keyword with no named sibling after it
// sits behind every nest.
TEST(ErrorRecovery, LastChildAnchorLooksPastAnonymousTokensAndNests) {
  constexpr uint32_t n = 200, unit = 11;  // bytes of ", select ; "
  TreePtr tree = parse(Language::Sql, "run.sql", repeat(", select ; ", n));
  ASSERT_TRUE(tree);
  EXPECT_EQ(captures(tree.get(), Language::Sql, "(ERROR (keyword_select) @k)").size(), n);
  uint32_t last = (n - 1) * unit + 2;
  EXPECT_EQ(captures(tree.get(), Language::Sql, "(ERROR (keyword_select) @k .)"),
            (std::vector<Capture>{{last, last + 6}}));
}

// `((((...))))` in TypeScript: one ERROR node of anonymous tokens, with an
// empty `formal_parameters` in the middle.
TEST(ErrorRecovery, AnchoredAndPlainQueriesOverAWideErrorOfTokens) {
  constexpr uint32_t n = 2000;
  std::string source = repeat("(", n) + repeat(")", n);
  TreePtr tree = parse(Language::TypeScript, "parens.ts", source);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(captures(tree.get(), Language::TypeScript, call_queries_for(Language::TypeScript)->call)
                  .empty());
  // No named node follows the closing parentheses after the parameters.
  std::vector<Capture> closing = captures(tree.get(), Language::TypeScript, "(ERROR \")\" @c .)");
  ASSERT_EQ(closing.size(), n - 1);
  for (uint32_t i = 0; i < closing.size(); ++i) EXPECT_EQ(closing[i], (Capture{n + 1 + i, n + 2 + i}));
  EXPECT_TRUE(captures(tree.get(), Language::TypeScript, "(ERROR \"(\" @o .)").empty());
  EXPECT_EQ(captures(tree.get(), Language::TypeScript, "(ERROR \"(\" @o)").size(), n - 1);
}

}  // namespace
}  // namespace srcmesh
