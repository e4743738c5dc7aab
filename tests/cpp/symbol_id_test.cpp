/*
 * Checks how SymbolId prints to and parses from SCIP symbol strings, its versioned wire form, its
 * total order, and the ScipStrings builder. A global prints a four-token header of scheme,
 * manager, name and version, then one suffixed name per descriptor. A local prints "local "
 * followed by its id. Parse failures are compared by message text, and the helpers below turn each
 * result into a string so table rows can list expected outcomes directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "symbol/symbol_id.h"

using namespace srcmesh;

namespace {

// Success collapses to "<ok>", so a row that should parse can sit in the same table as the error
// rows.
std::string parse_error(std::string_view text) {
  auto r = SymbolId::from_scip_string(text);
  return r ? std::string("<ok>") : std::string(r.error().message());
}

// A failure comes back as its message in angle brackets, so it can never equal the valid input
// text it was given.
std::string roundtrip(std::string_view text) {
  auto r = SymbolId::from_scip_string(text);
  return r ? r->to_scip_string() : "<" + std::string(r.error().message()) + ">";
}

}  // namespace

// The default package prints as three periods after the "srcmesh" scheme. A name with a space, or
// an empty name, goes in backticks, and a backtick inside one is doubled.
TEST(SymbolIdDisplay, GlobalAndLocal) {
  auto id = SymbolId::global("python", {Descriptor::ns("app"), Descriptor::ns("models"),
                                        Descriptor::type("User"), Descriptor::method("save")});
  EXPECT_EQ(id.to_scip_string(), "srcmesh . . . app/models/User#save().");
  EXPECT_EQ(SymbolId::make_local("a.py", "x y").to_scip_string(), "local x y");
  EXPECT_EQ(SymbolId::global("py", {Descriptor::term("my var")}).to_scip_string(),
            "srcmesh . . . `my var`.");
  EXPECT_EQ(SymbolId::global("py", {Descriptor::term("a`b")}).to_scip_string(),
            "srcmesh . . . `a``b`.");
  EXPECT_EQ(SymbolId::global("py", {Descriptor::term("")}).to_scip_string(), "srcmesh . . . ``.");
  EXPECT_EQ(SymbolId::global("py", {}).to_scip_string(), "srcmesh . . . ");
  // One descriptor of each kind shows every suffix: "/", "#", ".", "().", "[…]", "(…)", ":" and
  // "!".
  auto all = SymbolId::global(
      "x", {Descriptor::ns("n"), Descriptor::type("t"), Descriptor::term("e"),
            Descriptor::method("m"), Descriptor::type_parameter("T"), Descriptor::parameter("p"),
            Descriptor::meta("k"), Descriptor::macro("mac")});
  EXPECT_EQ(all.to_scip_string(), "srcmesh . . . n/t#e.m().[T](p)k:mac!");
  // Package fields are trimmed; blank ones print as a period.
  auto pkg = SymbolId::make_global("s", Package{"  ", " npm ", "1.0"}, "", {Descriptor::ns("a")});
  EXPECT_EQ(pkg.to_scip_string(), "s . npm 1.0 a/");
}

// The header needs four tokens split by single spaces, so a doubled space counts as too few. A
// bare header with nothing after it fails as text even though the wire form accepts it. A method
// needs the whole "()." suffix, and a period or space between its parentheses is rejected.
TEST(SymbolIdParse, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty symbol string"},
      {"local ", "expected an identifier"},
      {"local", "malformed symbol header: not enough tokens"},
      {"srcmesh . . a/", "malformed symbol header: not enough tokens"},
      {"srcmesh  . . . a/", "malformed symbol header: not enough tokens"},
      {"srcmesh . . . ", "malformed symbol header: not enough tokens"},
      {"srcmesh . . . a/ b/", "expected an identifier"},
      {"srcmesh . . . `abc", "unterminated backtick-quoted identifier"},
      {"srcmesh . . . abc", "unknown or missing descriptor suffix"},
      {"srcmesh . . . abc%", "unknown or missing descriptor suffix"},
      {"srcmesh . . . m(", "unknown or missing descriptor suffix"},
      {"srcmesh . . . m()", "unknown or missing descriptor suffix"},
      {"srcmesh . . . m()x", "unknown or missing descriptor suffix"},
      {"srcmesh . . . (p", "unknown or missing descriptor suffix"},
      {"srcmesh . . . [T", "unknown or missing descriptor suffix"},
      {"srcmesh . . . m(a.b).", "invalid method disambiguator"},
      {"srcmesh . . . m(a b).", "invalid method disambiguator"},
      {"srcmesh . . . /", "expected an identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(SymbolIdParse, RoundTrips) {
  const char* texts[] = {
      "srcmesh . . . app/models/User#save().",
      "srcmesh . . . `my var`.",
      "srcmesh . . . `a``b`.",
      "srcmesh . . . ``.",
      "srcmesh . . . `a b`/c#",
      "srcmesh . . . m(x_1+).",
      "srcmesh . . . n/t#e.m().[T](p)k:mac!",
      "scheme npm pkg 1.2 a/",
      "local x y `z",
  };
  for (const char* t : texts) EXPECT_EQ(roundtrip(t), t);
  // Parsing undoes the doubling of backticks, and period fields become the default Package.
  auto parsed = SymbolId::from_scip_string("s . . . `a``b`.");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->descriptors()[0].name, "a`b");
  EXPECT_EQ(parsed->repr().package, Package{});
  // Everything after the first "local " is the id, including leading and trailing spaces. The
  // string carries no file, so the parsed file is empty.
  auto local = SymbolId::from_scip_string("local  a b ");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->local_id(), " a b ");
  EXPECT_EQ(local->file(), "");
}

// The wire form keeps lang, which the SCIP string leaves out, so a global round-trips with its
// lang intact.
TEST(SymbolIdWire, ShapesAndErrors) {
  auto g = SymbolId::global("python", {Descriptor::ns("a")});
  auto w = g.to_wire();
  EXPECT_EQ(w.version, 1u);
  EXPECT_EQ(w.scip, "srcmesh . . . a/");
  EXPECT_EQ(w.lang, std::optional<std::string>("python"));
  EXPECT_FALSE(w.file.has_value());
  auto back = SymbolId::try_from_wire(w);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, g);

  auto l = SymbolId::make_local("f.py", "3");
  EXPECT_EQ(*SymbolId::try_from_wire(l.to_wire()), l);

  // Wire fields in brace order are version, scip, lang, file. The version is checked first, then
  // the SCIP text, whose errors gain a prefix, then which of lang and file is present for that
  // kind.
  auto msg = [](SymbolIdWire w) {
    auto r = SymbolId::try_from_wire(w);
    return r ? std::string("<ok>") : r.error().message();
  };
  EXPECT_EQ(msg({2, "srcmesh . . . a/", "x", {}}), "unsupported SymbolId wire version 2");
  EXPECT_EQ(msg({1, "", "x", {}}), "invalid SCIP symbol: empty symbol string");
  EXPECT_EQ(msg({1, "srcmesh . . . a/", "x", "f"}),
            "global SymbolId wire requires lang and forbids file");
  EXPECT_EQ(msg({1, "srcmesh . . . a/", {}, {}}),
            "global SymbolId wire requires lang and forbids file");
  EXPECT_EQ(msg({1, "local 1", "x", "f"}), "local SymbolId wire requires file and forbids lang");
  EXPECT_EQ(msg({1, "local 1", {}, {}}), "local SymbolId wire requires file and forbids lang");
}

TEST(SymbolIdWire, GlobalWithoutDescriptorsRoundTrips) {
  auto empty = SymbolId::global("hcl", {});
  auto w = empty.to_wire();
  EXPECT_EQ(w.scip, "srcmesh . . . ");
  // Text parsing rejects the empty-descriptor global, while the wire path below accepts exactly
  // this string.
  EXPECT_FALSE(SymbolId::from_scip_string(w.scip).ok());
  auto back = SymbolId::try_from_wire(w);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, empty);
  // Only that exact shape: a fifth piece or a missing header token still fails.
  EXPECT_FALSE(SymbolId::try_from_wire({1, "srcmesh . . .  ", "x", {}}).ok());
  EXPECT_FALSE(SymbolId::try_from_wire({1, "srcmesh . . ", "x", {}}).ok());
}

// The order is globals before locals, then lang, then descriptor by descriptor: rank first, then
// name by bytes, with a proper prefix sorting first.
TEST(SymbolIdOrder, TotalOrder) {
  auto g = [](std::vector<Descriptor> d, std::string lang = "py") {
    return SymbolId::global(std::move(lang), std::move(d));
  };
  // Globals before locals, whatever the text.
  EXPECT_LT(compare(g({Descriptor::ns("zzz")}), SymbolId::make_local("", "a")), 0);
  // Descriptor rank decides before the name.
  EXPECT_LT(compare(g({Descriptor::ns("a"), Descriptor::ns("zz")}),
                    g({Descriptor::ns("a"), Descriptor::type("aa")})),
            0);
  // A proper prefix first.
  EXPECT_LT(compare(g({Descriptor::ns("a")}), g({Descriptor::ns("a"), Descriptor::ns("b")})), 0);
  // lang is compared before descriptors; equal display, different lang, different identity.
  auto a = g({Descriptor::ns("b")}, "a");
  // a has the smaller lang but the larger descriptor name, so a < b proves that lang decides
  // first.
  auto b = g({Descriptor::ns("a")}, "b");
  EXPECT_LT(compare(a, b), 0);
  EXPECT_NE(g({Descriptor::ns("a")}, "x"), g({Descriptor::ns("a")}, "y"));
  // Byte order: "B" < "a" < "é".
  EXPECT_LT(compare(g({Descriptor::ns("B")}), g({Descriptor::ns("a")})), 0);
  EXPECT_LT(compare(g({Descriptor::ns("a")}), g({Descriptor::ns("\xc3\xa9")})), 0);
  // Between locals the file decides here, though "z" sorts after "a".
  EXPECT_LT(compare(SymbolId::make_local("a", "z"), SymbolId::make_local("b", "a")), 0);
}

// Each type(n1) id is pushed five times, once per n2, so equal neighbours are certain after
// sorting.
TEST(SymbolIdOrder, SortIsConsistentWithEquality) {
  std::vector<SymbolId> ids;
  const char* names[] = {"a", "b", "", "a b", "A"};
  for (auto n1 : names)
    for (auto n2 : names) {
      ids.push_back(SymbolId::global("x", {Descriptor::ns(n1), Descriptor::term(n2)}));
      ids.push_back(SymbolId::global("x", {Descriptor::type(n1)}));
      ids.push_back(SymbolId::make_local(n1, n2));
    }
  // The fixed seed makes the shuffle, and any failure, reproducible.
  std::mt19937 rng(7);
  std::shuffle(ids.begin(), ids.end(), rng);
  // std::sort uses operator<, so the checks below also test that it agrees with compare, ==, and
  // hash.
  std::sort(ids.begin(), ids.end());
  for (size_t i = 1; i < ids.size(); ++i) {
    int c = compare(ids[i - 1], ids[i]);
    EXPECT_LE(c, 0);
    EXPECT_EQ(c == 0, ids[i - 1] == ids[i]);
    if (ids[i - 1] == ids[i]) EXPECT_EQ(ids[i - 1].hash(), ids[i].hash());
  }
}

TEST(SymbolIdMisc, NamespacesAndDisambiguator) {
  auto id = SymbolId::global("py", {Descriptor::ns("a"), Descriptor::type("T"), Descriptor::ns("b")});
  // Only namespace descriptors count, so the type between "a" and "b" is skipped.
  EXPECT_EQ(id.namespaces(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SymbolId::make_local("f", "1").namespaces().empty());
  EXPECT_TRUE(MethodDisambiguator::make("").ok());
  // An empty disambiguator is accepted, as are letters, digits, "_", "+", "-" and "$".
  EXPECT_TRUE(MethodDisambiguator::make("a_b+c-$9").ok());
  EXPECT_EQ(MethodDisambiguator::make("a.b").error().message(), "invalid method disambiguator");
}

// Built on the string of the identity before, each string must still be the
// identity's own, whatever came before: every ordered pair of identities that
// share a header, some descriptors, all of them or nothing.
TEST(ScipStrings, SameAsEachIdentityAlone) {
  auto method = [](std::string name, std::string_view disambiguator) {
    Descriptor d = Descriptor::method(std::move(name));
    // make's result is dereferenced unchecked, so only valid disambiguator text may be passed in.
    d.disambiguator = *MethodDisambiguator::make(disambiguator);
    return d;
  };
  Package gomod{"gomod", "example.com/x", "v1"};
  // The ids share headers and descriptor prefixes but differ by one descriptor, a disambiguator, a
  // package version, an empty list, or being local. This exposes any reuse of the previous
  // string's parts.
  std::vector<SymbolId> ids = {
      SymbolId::global("go", {Descriptor::ns("a"), Descriptor::ns("b"), Descriptor::type("T")}),
      SymbolId::global("go", {Descriptor::ns("a"), Descriptor::ns("b"), Descriptor::type("T"),
                              Descriptor::method("m")}),
      SymbolId::global("go", {Descriptor::ns("a"), Descriptor::ns("b"), Descriptor::type("T"),
                              method("m", "+1")}),
      SymbolId::global("go", {Descriptor::ns("a"), Descriptor::ns("b")}),
      SymbolId::global("go", {Descriptor::ns("a"), Descriptor::ns("b c"), Descriptor::type("T")}),
      SymbolId::global("go", {Descriptor::ns("a"), Descriptor::ns("b"), Descriptor::term("T")}),
      SymbolId::global("go", {}),
      SymbolId::make_global("scip-go", gomod, "go",
                            {Descriptor::ns("a"), Descriptor::ns("b"), Descriptor::type("T")}),
      SymbolId::make_global("scip-go", Package{"gomod", "example.com/x", "v2"}, "go",
                            {Descriptor::ns("a"), Descriptor::ns("b"), Descriptor::type("T")}),
      SymbolId::make_local("f.go", "1"),
  };
  for (const SymbolId& first : ids) {
    for (const SymbolId& second : ids) {
      // A fresh builder for each pair isolates the sequence. The third call checks that building
      // the second string did not change what the first yields.
      ScipStrings strings;
      EXPECT_EQ(strings.of(first), first.to_scip_string());
      EXPECT_EQ(strings.of(second), second.to_scip_string())
          << "after " << first.to_scip_string();
      EXPECT_EQ(strings.of(first), first.to_scip_string())
          << "after " << second.to_scip_string();
    }
  }
}
