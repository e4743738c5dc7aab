// Unquoting of SQL names: cases the SQL grammar never hands over whole
// (bracketed names, doubled quotes, a lone quote character).
#include <gtest/gtest.h>

#include "extract/sql/sql.h"

namespace srcmesh {
namespace {

TEST(SqlUnquote, OnePairOfDoubleQuotesOrBackquotesOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"Order\"", "Order"}, {"`x`", "x"},         {"\"\"x\"\"", "\"x\""}, {"\"", "\""},
      {"\"\"", ""},           {"[Order]", "[Order]"}, {"'t'", "'t'"},      {"\"x`", "\"x`"},
      {"Users", "Users"},     {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(unquote_sql_name(in), out) << in;
}

}  // namespace
}  // namespace srcmesh
