// The query-binding passes over trees of each host language, driven directly:
// the TypeScript and Rust extractors that will call them are not built yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/binding.h"
#include "extract/parse.h"

namespace srcmesh {
namespace {

// A comparable projection of a Reference: name, optional qualifier, the occurrence's byte offset,
// its line counted from 1 and its column counted from 0. Whole expected lists can then be compared
// with == and printed through PrintTo.
struct Found {
  std::string name;
  std::optional<std::string> qualifier;
  uint64_t byte;
  uint32_t line;
  uint32_t col;
  bool operator==(const Found&) const = default;
};

// gtest calls this in failure messages, printing for example users@app byte 12 2:5.
void PrintTo(const Found& f, std::ostream* os) {
  *os << f.name << (f.qualifier ? "@" + *f.qualifier : "") << " byte " << f.byte << " "
      << f.line << ":" << f.col;
}

// Each rule is {construct, sql_arg, lang}, the fields DefaultsInOrder reads back.
BindingRules rules_of(std::vector<QueryBindingRule> rules) { return BindingRules{std::move(rules)}; }

// Parses `source` as the file `path` and runs the language's binding pass.
std::vector<Reference> run(Language lang, const std::string& path, const std::string& source,
                           const BindingRules& rules) {
  auto tree = parse_source(grammar_for(lang, path), source, path);
  EXPECT_TRUE(tree.ok());
  std::vector<Reference> refs;
  if (!tree) return refs;
  TSNode root = ts_tree_root_node(tree->get());
  // Python and Rust have their own passes. Every other language, TypeScript and JavaScript
  // included, goes to the ecmascript pass, which is also given the language so it can pick only
  // that language's rules.
  switch (lang) {
    case Language::Python: collect_query_bindings_python(root, source, path, rules, refs); break;
    case Language::Rust: collect_query_bindings_rust(root, source, path, rules, refs); break;
    default: collect_query_bindings_ecmascript(root, source, path, lang, rules, refs); break;
  }
  // Whatever the pass, every emitted reference must be a cross-artifact TypeRef in this file, with
  // no scope, import, re-export or receiver fields set. These checks therefore run on every test's
  // results.
  for (const auto& r : refs) {
    EXPECT_EQ(r.role, RefRole::TypeRef);
    EXPECT_TRUE(r.cross_artifact);
    EXPECT_EQ(r.occ.file, path);
    EXPECT_FALSE(r.type_ref_ctx || r.scope || r.source_module || r.from_path || r.imported_name);
    EXPECT_FALSE(r.is_reexport || r.self_receiver);
  }
  return refs;
}

std::vector<Found> found(const std::vector<Reference>& refs) {
  std::vector<Found> out;
  for (const auto& r : refs) out.push_back({r.name, r.qualifier, r.occ.byte, r.occ.line, r.occ.col});
  return out;
}

std::vector<std::string> names(const std::vector<Reference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.name);
  return out;
}

// The entity expected at the first occurrence of `needle`, its line and column
// counted by scanning the code file's text.
Found expect_at(const std::string& source, const std::string& needle, std::string name,
                std::optional<std::string> qualifier = std::nullopt) {
  uint64_t byte = source.find(needle);
  EXPECT_NE(byte, std::string::npos) << needle;
  uint32_t line = 1;
  uint64_t line_start = 0;
  for (uint64_t i = 0; i < byte; ++i)
    if (source[i] == '\n') ++line, line_start = i + 1;
  return {std::move(name), std::move(qualifier), byte, line, static_cast<uint32_t>(byte - line_start)};
}

// Defaults are compared as an ordered list, so any reordering in with_defaults fails here.
// knex.raw appears once per ECMAScript language because rules apply to a single language.
TEST(BindingRules, DefaultsInOrder) {
  auto d = BindingRules::with_defaults();
  std::vector<std::tuple<std::string, uint64_t, Language>> got;
  for (const auto& r : d.rules) got.emplace_back(r.construct, r.sql_arg, r.lang);
  std::vector<std::tuple<std::string, uint64_t, Language>> want = {
      {"sqlx::query", 0, Language::Rust},       {"sqlx::query_as", 0, Language::Rust},
      {"sqlx::query_scalar", 0, Language::Rust}, {"diesel::sql_query", 0, Language::Rust},
      {"knex.raw", 0, Language::TypeScript},     {"knex.raw", 0, Language::JavaScript},
      {"execute", 0, Language::Python},          {"text", 0, Language::Python},
  };
  EXPECT_EQ(got, want);
}

TEST(PythonBindings, TablesOfExecutePositionedInTheCodeFile) {
  std::string src =
      "import db\n"
      "def load(cur):\n"
      "    cur.execute('SELECT * FROM orders o JOIN shop.items i ON true')\n"
      "    text(\"\"\"\n"
      "      DELETE FROM \"Order\" WHERE id = 1\"\"\")\n";
  auto refs = run(Language::Python, "app/models.py", src, BindingRules::with_defaults());
  EXPECT_EQ(found(refs), (std::vector<Found>{
                             expect_at(src, "orders", "orders"),
                             expect_at(src, "shop.items", "items", "shop"),
                             expect_at(src, "\"Order\"", "Order"),
                         }));
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].occ.line, 3u);
  EXPECT_EQ(refs[2].occ.line, 5u);
}

// Each source below must give no reference. The last one has a string at the right position, but
// the string has no content.
TEST(PythonBindings, OnlyMatchingCallsWithAStringAtThePosition) {
  auto defaults = BindingRules::with_defaults();
  // A variable, a keyword argument, a missing argument, another callee, a
  // callee path that is neither a name nor an attribute.
  for (const char* src : {"execute(sql)\n", "execute(query='select 1 from t')\n", "execute()\n",
                          "run('select 1 from t')\n", "fns[0]('select 1 from t')\n",
                          "execute('')\n"})
    EXPECT_TRUE(run(Language::Python, "a.py", src, defaults).empty()) << src;
  // sql_arg is a zero-based position. With 1, only the first call's second argument is read; the
  // second call's single argument sits at position 0 and gives nothing.
  auto second = rules_of({{"run", 1, Language::Python}});
  EXPECT_EQ(names(run(Language::Python, "a.py", "run(x, 'select 1 from t')\nrun('select 1 from u')\n",
                      second)),
            std::vector<std::string>{"t"});
  // Rules of other languages never act on Python.
  auto other = rules_of({{"execute", 0, Language::Go}});
  EXPECT_TRUE(run(Language::Python, "a.py", "execute('select 1 from t')\n", other).empty());
}

// In an f-string only the text before the first interpolation is read as SQL, so a is found but c,
// which comes after {b}, is not.
TEST(PythonBindings, FirstContentPieceOnlyAndNestedCallsToo) {
  auto defaults = BindingRules::with_defaults();
  EXPECT_EQ(names(run(Language::Python, "a.py", "execute(f'select 1 from a join {b} join c')\n",
                      defaults)),
            std::vector<std::string>{"a"});
  // The pass descends below a matched call; the outer call comes first.
  EXPECT_EQ(names(run(Language::Python, "a.py",
                      "execute('select 1 from outer_t', text('select 1 from inner_t'))\n", defaults)),
            (std::vector<std::string>{"outer_t", "inner_t"}));
}

// Rules are not deduplicated: the default execute rule and a pushed copy each match, giving t
// twice. A call through an attribute, c.execute, matches the plain name execute.
TEST(PythonBindings, EqualRulesEachAct) {
  auto rules = BindingRules::with_defaults();
  rules.rules.push_back({"execute", 0, Language::Python});
  EXPECT_EQ(names(run(Language::Python, "a.py", "c.execute('select 1 from t')\n", rules)),
            (std::vector<std::string>{"t", "t"}));
}

// The table being created gives no reference; the table named after REFERENCES does.
TEST(PythonBindings, CreatedObjectIsNoUseButItsForeignKeyTargetIs) {
  std::string src = "execute('CREATE TABLE users (id INT, team INT REFERENCES teams(id))')\n";
  EXPECT_EQ(names(run(Language::Python, "a.py", src, BindingRules::with_defaults())),
            std::vector<std::string>{"teams"});
}

// Plain prose, punctuation, a broken statement and escape sequences all give an empty list, and
// the parse still succeeds.
TEST(PythonBindings, TextThatIsNoSqlGivesNothingAndNoError) {
  auto defaults = BindingRules::with_defaults();
  for (const char* src : {"execute('hello there')\n", "execute(')(*&^%$#@!')\n",
                          "execute('SELECT FROM WHERE (((')\n", "execute('\\xff\\xfe')\n"})
    EXPECT_TRUE(run(Language::Python, "a.py", src, defaults).empty()) << src;
}

// The rule knex.raw matches only that exact member path: knex.raw(...) gives t, while
// db.knex.raw(...) gives nothing for u.
TEST(EcmaScriptBindings, KnexRawWholeMemberPath) {
  auto defaults = BindingRules::with_defaults();
  std::string src = "const a = knex.raw('select 1 from t');\nawait db.knex.raw('select 1 from u');\n";
  auto refs = run(Language::TypeScript, "src/q.ts", src, defaults);
  EXPECT_EQ(found(refs), (std::vector<Found>{expect_at(src, "t'", "t")}));
  // The same text in a JavaScript file is matched by the JavaScript rule.
  EXPECT_EQ(names(run(Language::JavaScript, "src/q.jsx", src, defaults)),
            std::vector<std::string>{"t"});
  // A bare call is no member expression.
  EXPECT_TRUE(run(Language::TypeScript, "a.ts", "raw('select 1 from t')", rules_of({{"raw", 0, Language::TypeScript}})).empty());
}

// A TypeScript-only rule does nothing in a .js file, and an empty BindingRules gives nothing even
// for a known construct.
TEST(EcmaScriptBindings, RulesAreKeptPerLanguage) {
  auto ts_only = rules_of({{"knex.raw", 0, Language::TypeScript}});
  EXPECT_TRUE(run(Language::JavaScript, "a.js", "knex.raw('select 1 from t')", ts_only).empty());
  EXPECT_TRUE(run(Language::TypeScript, "a.ts", "knex.raw('select 1 from t')", BindingRules{}).empty());
}

TEST(EcmaScriptBindings, TemplateStringUsesItsFirstFragment) {
  std::string src = "knex.raw(`\n  select * from \"Order\" where id = ${id} and x in (select 1 from later)`)";
  auto refs = run(Language::TypeScript, "a.ts", src, BindingRules::with_defaults());
  EXPECT_EQ(found(refs), (std::vector<Found>{expect_at(src, "\"Order\"", "Order")}));
  EXPECT_EQ(refs[0].occ.line, 2u);
}

// With sql_arg 0 the macro's string gives users. With 1 the pass reads id, which is not a string,
// so it finds nothing.
TEST(RustBindings, MacroArgumentsSplitAtCommas) {
  std::string src =
      "fn f(pool: &Pool, id: i64) {\n"
      "    let u = sqlx::query!(\"SELECT * FROM users WHERE id = $1\", id);\n"
      "}\n";
  auto refs = run(Language::Rust, "src/db.rs", src, BindingRules::with_defaults());
  EXPECT_EQ(found(refs), (std::vector<Found>{expect_at(src, "users", "users")}));
  auto second = rules_of({{"sqlx::query", 1, Language::Rust}});
  EXPECT_TRUE(run(Language::Rust, "src/db.rs", src, second).empty());
  // The second argument of a macro whose first argument holds commas itself.
  auto third = rules_of({{"q", 2, Language::Rust}});
  // The commas inside a(1, 2) do not split it, so position 2 is the raw string and t is found.
  EXPECT_EQ(names(run(Language::Rust, "a.rs", "fn f() { q!(a(1, 2), b, r#\"select 1 from t\"#); }", third)),
            std::vector<std::string>{"t"});
}

// Plain and raw string literals both count. A variable argument, the turbofish call
// sqlx::query::<Pg> and a bare query without its path give nothing, so only two references are
// expected.
TEST(RustBindings, FunctionCallsTakeStringAndRawStringLiterals) {
  auto defaults = BindingRules::with_defaults();
  std::string src =
      "fn f() {\n"
      "    diesel::sql_query(\"SELECT 1 FROM app.accounts\");\n"
      "    sqlx::query_as(r#\"SELECT 1 FROM \"Order\"\"#);\n"
      "    sqlx::query(sql);\n"
      "    sqlx::query::<Pg>(\"SELECT 1 FROM generic\");\n"
      "    query(\"SELECT 1 FROM bare\");\n"
      "}\n";
  auto refs = run(Language::Rust, "a.rs", src, defaults);
  EXPECT_EQ(found(refs), (std::vector<Found>{
                             expect_at(src, "app.accounts", "accounts", "app"),
                             expect_at(src, "\"Order\"", "Order"),
                         }));
}

// Calls both emitters directly on a call whose argument is a variable, so there is no
// string_content node to read. Both must leave refs empty.
TEST(EmbeddedSql, ArgumentWithoutContentGivesNothing) {
  std::string src = "execute(sql)\n";
  auto tree = parse_source(grammar_for(Language::Python, "a.py"), src, "a.py");
  ASSERT_TRUE(tree.ok());
  std::vector<Reference> refs;
  emit_embedded_sql_refs(ts_tree_root_node(tree->get()), "string_content", src, "a.py", refs);
  emit_bound_sql_refs(ts_tree_root_node(tree->get()), src, "a.py", refs);
  EXPECT_TRUE(refs.empty());
}

}  // namespace
}  // namespace srcmesh
