// OptionalText stands in for std::optional<std::string> in the records: every
// way the extractors and resolvers write, read and compare the optional texts
// of a reference or binding gives what the standard type gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/facts.h"

namespace srcmesh {
namespace {

using Std = std::optional<std::string>;

// Applies one way of setting a value to both types.
struct Assignment {
  // Label passed to SCOPED_TRACE, so a failing check names the assignment that came just before
  // it.
  const char* what;
  void (*apply_text)(OptionalText&);
  void (*apply_std)(Std&);
};

// Ten setters. Three leave the text absent: nullopt, reset and an empty std::optional. The rest
// make it present from a literal, an empty literal, a 40-character std::string, a string_view, a
// present std::optional, emplace with count and char, and appends through -> and *. The empty
// literal matters because a present empty text must stay distinct from absence.
const Assignment kAssignments[] = {
    {"nullopt", [](OptionalText& t) { t = std::nullopt; }, [](Std& s) { s = std::nullopt; }},
    {"reset", [](OptionalText& t) { t.reset(); }, [](Std& s) { s.reset(); }},
    {"literal", [](OptionalText& t) { t = "self"; }, [](Std& s) { s = "self"; }},
    {"empty literal", [](OptionalText& t) { t = ""; }, [](Std& s) { s = ""; }},
    {"string", [](OptionalText& t) { t = std::string(40, 'q'); }, [](Std& s) { s = std::string(40, 'q'); }},
    {"view", [](OptionalText& t) { t = std::string_view("os.path"); },
     [](Std& s) { s = std::string_view("os.path"); }},
    {"present optional", [](OptionalText& t) { t = Std("m"); }, [](Std& s) { s = Std("m"); }},
    {"absent optional", [](OptionalText& t) { t = Std(); }, [](Std& s) { s = Std(); }},
    {"emplace", [](OptionalText& t) { t.emplace(3, 'x'); }, [](Std& s) { s.emplace(3, 'x'); }},
    {"append in place", [](OptionalText& t) { t = "a"; t->append("b"); *t += "c"; },
     [](Std& s) { s = "a"; s->append("b"); *s += "c"; }},
};

// Checks every observer the records use: presence, bool conversion, equality with the standard
// optional and with nullopt, value_or, and conversion back to Std.
void expect_same(const OptionalText& t, const Std& s, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(t.has_value(), s.has_value());
  EXPECT_EQ(static_cast<bool>(t), static_cast<bool>(s));
  EXPECT_TRUE(t == s);
  EXPECT_EQ(t == std::nullopt, s == std::nullopt);
  EXPECT_EQ(t.value_or("-"), s.value_or("-"));
  EXPECT_EQ(Std(t), s);
  // When present, the text must also equal the plain string, string_view and C-string forms of the
  // value. When absent, value() must throw and the text must never equal an empty string.
  if (s) {
    EXPECT_EQ(*t, *s);
    EXPECT_EQ(t->size(), s->size());
    EXPECT_EQ(t.value(), s.value());
    EXPECT_TRUE(t == *s);
    EXPECT_TRUE(t == std::string_view(*s));
    EXPECT_TRUE(t == s->c_str());
  } else {
    EXPECT_THROW(t.value(), std::bad_optional_access);
    EXPECT_FALSE(t == "");
    EXPECT_FALSE(t == std::string());
  }
}

// Runs all 10 × 10 ordered pairs, so each assignment is also applied to a text already holding
// every other state, such as emplace after an absent optional or reset after forty q's. Both
// objects are checked after each of the two steps.
TEST(OptionalText, EveryAssignmentFromEveryStateMatchesTheStandardOptional) {
  for (const Assignment& first : kAssignments) {
    for (const Assignment& second : kAssignments) {
      OptionalText t;
      Std s;
      first.apply_text(t);
      first.apply_std(s);
      expect_same(t, s, first.what);
      second.apply_text(t);
      second.apply_std(s);
      expect_same(t, s, second.what);
    }
  }
}

// Copying must give a separate buffer: appending to b leaves a unchanged.
TEST(OptionalText, CopiesAreIndependentAndMovesLeaveNothingShared) {
  OptionalText a = "users";
  OptionalText b = a;
  *b += "_archive";
  EXPECT_EQ(a, "users");
  EXPECT_EQ(b, "users_archive");
  OptionalText c = std::move(b);
  EXPECT_EQ(c, "users_archive");
  b = a;  // a moved-from text can be assigned again
  EXPECT_EQ(b, a);
  a = a;  // self-assignment keeps the value
  EXPECT_EQ(a, "users");
  // Assigning from an absent text clears a present one instead of keeping its old value.
  OptionalText absent;
  a = absent;
  EXPECT_FALSE(a);
  EXPECT_EQ(a, absent);
}

// The standard optional orders nullopt before every present value, so nullopt < "" must hold here
// too, and "" < "a" < "ab" < "b" follows string order. All 25 pairs are compared with <, == and
// !=.
TEST(OptionalText, OrdersAsTheStandardOptional) {
  const std::vector<Std> values = {std::nullopt, "", "a", "ab", "b"};
  for (const Std& x : values)
    for (const Std& y : values) {
      OptionalText a = x, b = y;
      EXPECT_EQ(a < b, x < y);
      EXPECT_EQ(a == b, x == y);
      EXPECT_EQ(a != b, x != y);
    }
}

// Reference and Binding equality goes through their OptionalText fields. A qualifier set on only
// one side makes the records differ, while setting it from a literal or from a std::string gives
// equal records.
TEST(OptionalText, RecordsCompareByTheirTexts) {
  Reference a, b;
  a.name = b.name = "save";
  a.qualifier = "self";
  EXPECT_NE(a, b);
  b.qualifier = std::string("self");
  EXPECT_EQ(a, b);
  Binding x, y;
  x.type_name = Std("int");
  EXPECT_NE(x, y);
  y.type_name = "int";
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace srcmesh
