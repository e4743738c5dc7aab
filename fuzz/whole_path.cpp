/*
 * Drives one fuzz input through extraction, checks on the extracted facts, every resolution tier
 * and queries on each resulting index, and returns the first fault as text (empty when all held).
 * decode_input turns the two leading bytes into a row of path_table and a path in that row; it
 * indexes the table by language number, which check_tables confirms at start-up. Resolution always
 * pairs the fuzzed file with its language's companion, whose facts are extracted once and cached
 * in a function-local static for later inputs. The tables and default binding rules are built on
 * first use and shared by every call.
 */
#include "whole_path.h"

#include <span>
#include <vector>

#include "extract/binding.h"
#include "extract/dispatch.h"
#include "graph/validate.h"
#include "index/build.h"
#include "resolve/resolver.h"

namespace srcmesh::fuzz {

namespace {


// Paths a file of each language may come under, the odd ones included: a
// bare extension (compared whole), upper case, dots in folder names, empty
// and dotted segments, spaces, backticks and non-ASCII text in the path, the
// module-path files of Rust, declaration files, a Windows path.
struct LanguagePaths {
  // check_tables requires row i to hold the language whose numeric value is i, because
  // decode_input picks the row by that number.
  Language lang;
  // Each path must map back to `lang` through language_from_path. The list must not be empty,
  // because byte 1 is taken modulo its size.
  std::vector<std::string_view> paths;
};

// Built once, on first call. Its 23 rows follow `Language` order, one per language, which
// check_tables confirms against kLanguageCount.
const std::vector<LanguagePaths>& path_table() {
  static const std::vector<LanguagePaths> table = {
      {Language::Rust, {"src/lib.rs", "src/main.rs", "src/net/mod.rs", "src/bin/tool.rs", "build.rs",
                        "rs", "crates/a.b/src/ü ber.RS", "./src//x/../y.rs"}},
      {Language::TypeScript, {"src/app.ts", "src/App.tsx", "types/index.d.ts", "ts", "a.b/`t`.TSX",
                              "C:\\proj\\src\\mod.ts", "src/index.ts"}},
      {Language::JavaScript, {"src/app.js", "src/App.jsx", "lib/m.mjs", "lib/c.cjs", "jsx",
                              "./dir.with.dots/ü.JS", "index.js"}},
      {Language::Python, {"pkg/mod.py", "pkg/__init__.py", "stubs/mod.pyi", "py", "__main__.py",
                          "a.b/c d/`x`.PY", "/abs/ü/mod.py", "setup.py"}},
      {Language::Go, {"cmd/main.go", "pkg/util/util.go", "x_test.go", "go", "a.b/ü.GO"}},
      {Language::Shell, {"scripts/build.sh", "run.bash", ".zshrc.zsh", "sh", "a b/`c`.SH"}},
      {Language::C, {"src/main.c", "include/api.h", "c", "h", "a.b/ü x.C"}},
      {Language::Cpp, {"src/main.cpp", "include/api.hpp", "a.cc", "b.cxx", "c.hh", "d.hxx", "cpp",
                       "a.b/ü x.CPP"}},
      {Language::Java, {"src/main/java/com/acme/App.java", "App.java", "java",
                        "a.b/ü/`X`.JAVA"}},
      {Language::Ruby, {"lib/app.rb", "app/models/user.rb", "rb", "a.b/ü x.RB"}},
      {Language::Php, {"src/App.php", "index.php", "php", "a.b/ü x.PHP"}},
      {Language::Swift, {"Sources/App/main.swift", "App.swift", "swift", "a.b/ü x.SWIFT"}},
      {Language::Kotlin, {"src/main/kotlin/App.kt", "build.gradle.kts", "kt", "a.b/ü x.KT"}},
      {Language::Solidity, {"contracts/Token.sol", "sol", "a.b/ü x.SOL"}},
      {Language::Sql, {"db/schema.sql", "migrations/001_init.sql", "sql", "a.b/ü x.SQL"}},
      {Language::Hcl, {"main.tf", "modules/vpc/variables.tf", "config.hcl", "prod.tfvars", "tf",
                       "a.b/ü x.TF"}},
      {Language::CSharp, {"src/App/Program.cs", "Program.cs", "cs", "a.b/ü x.CS"}},
      {Language::Scala, {"src/main/scala/App.scala", "script.sc", "scala", "a.b/ü x.SCALA"}},
      {Language::Dart, {"lib/main.dart", "lib/src/util.dart", "dart", "a.b/ü x.DART"}},
      {Language::Lua, {"src/init.lua", "main.lua", "lua", "a.b/ü x.LUA"}},
      {Language::Luau, {"src/init.luau", "main.luau", "luau", "a.b/ü x.LUAU"}},
      {Language::Pascal, {"src/Unit1.pas", "Project.dpr", "Package.dpk", "Main.lpr", "pas",
                          "a.b/ü x.PAS"}},
      {Language::Svelte, {"src/App.svelte", "routes/+page.svelte", "svelte", "a.b/ü x.SVELTE"}},
  };
  return table;
}

// A small file of the same language beside the fuzzed one, so that imports,
// qualified names and calls have somewhere to go across files.
struct Companion {
  Language lang;
  std::string_view path;
  // Views of string literals, so the source text stays valid for the whole program.
  std::string_view source;
};

// check_tables fails for a language with no entry here. If a language had two entries, both
// check_tables and companion_facts would use the later one.
const std::vector<Companion>& companion_table() {
  static const std::vector<Companion> table = {
      {Language::Rust, "src/util.rs",
       "pub struct Base { pub id: u32 }\nimpl Base {\n    pub fn run(&self) -> u32 { helper(self.id) }\n}\n"
       "pub fn helper(x: u32) -> u32 { x + 1 }\npub const LIMIT: u32 = 3;\n"},
      {Language::TypeScript, "src/util.ts",
       "export class Base {\n  run(): number { return helper(1); }\n}\n"
       "export function helper(x: number): number { return x + 1; }\nexport const LIMIT = 3;\n"},
      {Language::JavaScript, "src/util.js",
       "export class Base {\n  run() { return helper(1); }\n}\n"
       "export function helper(x) { return x + 1; }\nexport const LIMIT = 3;\n"},
      {Language::Python, "pkg/util.py",
       "LIMIT = 3\n\nclass Base:\n    def run(self):\n        return helper(self)\n\n"
       "def helper(x):\n    return x\n"},
      {Language::Go, "pkg/util/base.go",
       "package util\n\ntype Base struct{ ID int }\n\nfunc (b *Base) Run() int { return Helper(b.ID) }\n\n"
       "func Helper(x int) int { return x + 1 }\n\nconst Limit = 3\n"},
      {Language::Shell, "scripts/util.sh", "helper() {\n  echo \"$1\"\n}\nLIMIT=3\nhelper \"$LIMIT\"\n"},
      {Language::C, "src/util.c",
       "struct base { int id; };\nint limit = 3;\nint helper(int x) { return x + 1; }\n"
       "int run(struct base *b) { return helper(b->id); }\n"},
      {Language::Cpp, "src/util.cpp",
       "namespace util {\nclass Base {\n public:\n  int run() { return helper(id); }\n  int id = 0;\n};\n"
       "int helper(int x) { return x + 1; }\n}  // namespace util\n"},
      {Language::Java, "src/main/java/com/acme/Base.java",
       "package com.acme;\n\npublic class Base {\n    static final int LIMIT = 3;\n"
       "    public int run() { return helper(LIMIT); }\n    static int helper(int x) { return x + 1; }\n}\n"},
      {Language::Ruby, "lib/util.rb",
       "module Util\n  LIMIT = 3\n  class Base\n    def run\n      helper(LIMIT)\n    end\n  end\n"
       "  def self.helper(x)\n    x + 1\n  end\nend\n"},
      {Language::Php, "src/Util.php",
       "<?php\nnamespace App;\n\nclass Base {\n    public function run() { return helper(3); }\n}\n\n"
       "function helper($x) { return $x + 1; }\n"},
      {Language::Swift, "Sources/App/Util.swift",
       "class Base {\n    func run() -> Int { return helper(3) }\n}\n\n"
       "func helper(_ x: Int) -> Int { return x + 1 }\nlet limit = 3\n"},
      {Language::Kotlin, "src/main/kotlin/Util.kt",
       "package app\n\nopen class Base {\n    fun run(): Int = helper(3)\n}\n\n"
       "fun helper(x: Int): Int = x + 1\n\nval limit = 3\n"},
      {Language::Solidity, "contracts/Base.sol",
       "pragma solidity ^0.8.0;\n\ncontract Base {\n    uint256 public limit = 3;\n"
       "    function run() public view returns (uint256) { return helper(limit); }\n"
       "    function helper(uint256 x) internal pure returns (uint256) { return x + 1; }\n}\n"},
      {Language::Sql, "db/base.sql",
       "CREATE TABLE orders (id INT PRIMARY KEY, total INT);\n"
       "CREATE VIEW big_orders AS SELECT id FROM orders WHERE total > 3;\n"},
      {Language::Hcl, "base.tf",
       "resource \"aws_instance\" \"web\" {\n  ami = \"ami-1\"\n}\n\n"
       "module \"vpc\" {\n  source = \"./vpc\"\n  id     = aws_instance.web.id\n}\n"},
      {Language::CSharp, "src/App/Base.cs",
       "namespace App;\n\npublic class Base\n{\n    public const int Limit = 3;\n"
       "    public int Run() { return Helper(Limit); }\n    static int Helper(int x) { return x + 1; }\n}\n"},
      {Language::Scala, "src/main/scala/Base.scala",
       "package app\n\nclass Base {\n  def run(): Int = Util.helper(3)\n}\n\n"
       "object Util {\n  def helper(x: Int): Int = x + 1\n}\n"},
      {Language::Dart, "lib/src/base.dart",
       "class Base {\n  int run() => helper(3);\n}\n\nint helper(int x) => x + 1;\nconst limit = 3;\n"},
      {Language::Lua, "src/util.lua",
       "local M = {}\nM.limit = 3\nfunction M.helper(x)\n  return x + 1\nend\n"
       "function M:run()\n  return M.helper(self.limit)\nend\nreturn M\n"},
      {Language::Luau, "src/util.luau",
       "type Base = { limit: number }\nlocal M = {}\nfunction M.helper(x: number): number\n"
       "  return x + 1\nend\nreturn M\n"},
      {Language::Pascal, "src/Util.pas",
       "unit Util;\n\ninterface\n\ntype\n  TBase = class\n  public\n    function Run: Integer;\n  end;\n\n"
       "function Helper(X: Integer): Integer;\n\nimplementation\n\n"
       "function TBase.Run: Integer;\nbegin\n  Result := Helper(3);\nend;\n\n"
       "function Helper(X: Integer): Integer;\nbegin\n  Result := X + 1;\nend;\n\nend.\n"},
      {Language::Svelte, "src/Base.svelte",
       "<script>\n  export let limit = 3;\n  function helper(x) { return x + 1; }\n</script>\n\n"
       "<p>{helper(limit)}</p>\n"},
  };
  return table;
}

// Built once, so the companion and the fuzzed file are always bound by the same rules.
const BindingRules& default_rules() {
  static const BindingRules rules = BindingRules::with_defaults();
  return rules;
}

// The facts of the companion of `lang`, extracted on first use (extracting
// compiles the language's queries, which is slow under the sanitizers).
const FileFacts& companion_facts(Language lang) {
  // One slot per language, indexed by its numeric value. The vector is static, so extracted facts
  // carry over from one fuzz input to the next.
  static std::vector<std::optional<FileFacts>> facts(kLanguageCount);
  std::optional<FileFacts>& slot = facts[static_cast<size_t>(lang)];
  // The slot is filled before extracting, so a failed extraction leaves empty facts and is not
  // retried on later calls.
  if (!slot) {
    slot.emplace();
    for (const Companion& c : companion_table()) {
      if (c.lang != lang) continue;
      // A failure here is silent; check_tables reports the same extraction as a fault at start-up.
      auto extracted = extract_file_with_bindings(c.lang, c.source, c.path, default_rules());
      if (extracted) *slot = std::move(extracted).value();
    }
  }
  // A reference into the static cache. run_whole_path push_backs it by const reference, which
  // copies it, so resolution never alters the cache.
  return *slot;
}

// An identity read back from its wire form is the identity written.
std::string check_wire_round_trip(const SymbolId& id) {
  // Both failures are reported: a wire form that does not parse, and one that parses into a
  // different identity.
  auto back = SymbolId::try_from_wire(id.to_wire());
  if (!back) return "wire form does not read back: " + id.to_scip_string() + ": " + back.error().message();
  if (!(*back == id)) return "wire form reads back as another identity: " + id.to_scip_string();
  return {};
}

// Facts from the extractor are sound: they pass their own validation, every
// identity survives its wire form, and spans and occurrences lie in the file.
std::string check_facts(const FileFacts& facts, size_t source_size) {
  // Structural validation runs first, so the bound checks below only look at facts that are
  // already well formed.
  auto valid = validate_structure(facts);
  if (!valid) return "extracted facts fail validation: " + valid.error().message();
  for (const Symbol& s : facts.symbols) {
    if (std::string fault = check_wire_round_trip(s.id); !fault.empty()) return fault;
    // Requires start <= end <= source size. An empty span at the very end is allowed: a 10-byte
    // source admits start = end = 10.
    if (s.span.start > s.span.end || s.span.end > source_size)
      return "symbol span outside the file: " + s.id.to_scip_string();
  }
  // A reference may sit at the end-of-file offset itself, since only bytes beyond source_size
  // fail.
  for (const Reference& r : facts.references)
    if (r.occ.byte > source_size) return "reference outside the file: " + r.name;
  // A scope has no identity of its own, so the fault names the file.
  for (const Scope& sc : facts.scopes)
    if (sc.span.start > sc.span.end || sc.span.end > source_size)
      return "scope span outside the file: " + facts.file;
  return {};
}

// Builds the index of one graph and asks it what a caller would.
std::string query_graph(SrcMesh mesh) {
  // Probes are gathered before build takes the mesh by move. Up to 48 symbol ids come first, then
  // edge targets until there are 64. For example, 100 symbols and 30 edges give 48 symbols and 16
  // targets.
  std::vector<SymbolId> probes;
  for (const Symbol& s : mesh.symbols) {
    if (probes.size() == 48) break;
    probes.push_back(s.id);
  }
  for (const Edge& e : mesh.edges) {
    if (probes.size() == 64) break;
    probes.push_back(e.to);
  }
  // The graph is not queried when the build fails.
  auto built = query::GraphIndex::build(std::move(mesh));
  // The name tier may give two equal edges for two equal references, which
  // the index refuses; that is an answer, not a fault.
  if (!built) return {};
  const query::GraphIndex& index = *built;

  // `all` is a default-constructed filter; `scoped` raises only the minimum confidence, to Scoped.
  query::EdgeFilter all;
  query::EdgeFilter scoped;
  scoped.min_confidence = Confidence::Scoped;
  for (const SymbolId& id : probes) {
    std::string scip = id.to_scip_string();
    bool found = false;
    // One SCIP string may map to several identities. The whole list is scanned, and the probe only
    // has to be one of them.
    for (const SymbolId& other : index.ids_with_scip(scip)) found = found || other == id;
    if (!found) return "ids_with_scip misses a known identity: " + scip;
    // Edge targets may have no symbol in the index, so the name lookup is checked only when
    // symbol() finds one.
    if (const Symbol* sym = index.symbol(id)) {
      bool named = false;
      for (const Symbol* s : index.symbols_named(sym->name)) named = named || s->id == id;
      if (!named) return "symbols_named misses a symbol: " + scip;
    }
    // Every edge position returned in both directions is read back through edge(). The results are
    // discarded; only the reads themselves are exercised.
    for (query::Direction d : {query::Direction::Incoming, query::Direction::Outgoing})
      for (uint32_t p : index.adjacent(d, id, all)) (void)index.edge(p);
    // Fetches a first page of 8 incoming edges under the Scoped filter. When it returns a cursor,
    // the second page is fetched with it, which exercises continuation.
    auto page = index.incoming(id, scoped, std::nullopt, 8);
    if (page && page->next) (void)index.incoming(id, scoped, page->next, 8);
    // Each row of the impact walk is passed back to step(), and the answers are discarded.
    query::ImpactResult result = index.impact(id, 4, 64, all);
    for (const query::ImpactRow& row : result.rows) (void)index.step(row);
  }
  return {};
}

}  // namespace

std::optional<WholePathInput> decode_input(const uint8_t* data, size_t size,
                                           std::optional<Language> pinned) {
  // Two bytes give an empty source, which is still run.
  if (size < 2) return std::nullopt;
  // A pinned language ignores byte 0. Otherwise byte 0 is taken modulo the language count: with 23
  // languages, byte 0 = 25 picks index 2, the JavaScript row.
  size_t lang_index = pinned ? static_cast<size_t>(*pinned) : data[0] % kLanguageCount;
  const LanguagePaths& row = path_table()[lang_index];
  // Byte 1 is taken modulo the row's path count: Go has 5 paths, so byte 1 = 7 picks index 2,
  // "x_test.go".
  std::string_view path = row.paths[data[1] % row.paths.size()];
  // The host hands over Python's UTF-8 text; the native path must cope with
  // any bytes all the same (NUL, invalid sequences), so none are filtered.
  std::string_view source(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Both views borrow: the path from the static table and the source from the fuzzer's buffer. The
  // result is only valid while `data` is.
  return WholePathInput{row.lang, path, source};
}

std::string check_tables(std::optional<Language> only) {
  const auto& paths = path_table();
  // Row count and order are checked first, because decode_input relies on both when it indexes by
  // language number.
  if (paths.size() != kLanguageCount) return "path table: one row per language expected";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (static_cast<size_t>(paths[i].lang) != i) return "path table: rows out of language order";
    for (std::string_view p : paths[i].paths)
      if (language_from_path(p) != paths[i].lang) return "path table: " + std::string(p);
  }
  for (size_t i = 0; i < kLanguageCount; ++i) {
    Language lang = Language(i);
    // When a language is pinned, only its companion is extracted, which spares compiling every
    // other language's queries.
    if (only && lang != *only) continue;
    const Companion* companion = nullptr;
    for (const Companion& c : companion_table())
      if (c.lang == lang) companion = &c;
    if (!companion) return "companion table: none for " + std::string(as_str(lang));
    // Extracted directly rather than through companion_facts, so that an extraction error is
    // reported here instead of being turned into empty facts.
    auto facts = extract_file_with_bindings(lang, companion->source, companion->path, default_rules());
    if (!facts) return "companion: " + facts.error().message();
    if (std::string fault = check_facts(*facts, companion->source.size()); !fault.empty())
      return "companion: " + fault;
  }
  return {};
}

std::string run_whole_path(const WholePathInput& input) {
  // The fuzzed file's own facts are checked before anything is resolved, so a fault is traced to
  // extraction first.
  auto extracted = extract_file_with_bindings(input.lang, input.source, input.path, default_rules());
  if (!extracted) return "extraction failed: " + extracted.error().message();
  if (std::string fault = check_facts(*extracted, input.source.size()); !fault.empty()) return fault;

  std::vector<FileFacts> files;
  // The companion comes first and the fuzzed file second. Every tier resolves this same pair.
  files.push_back(companion_facts(input.lang));
  files.push_back(std::move(extracted).value());
  // Tiers run in this order, and the first fault stops the run, prefixed with its tier's name.
  for (std::string_view tier : {"name", "scope", "typed"}) {
    const resolve::Resolver* resolver = resolve::resolver_for_tier(tier);
    // A tier name with no resolver counts as a fault, not as a skip.
    if (!resolver) return "no resolver for tier " + std::string(tier);
    auto mesh = resolver->resolve(std::span<const FileFacts>(files));
    if (!mesh) return "resolution failed: " + mesh.error().message();
    if (std::string fault = query_graph(std::move(mesh).value()); !fault.empty())
      return std::string(tier) + " tier: " + fault;
  }
  return {};
}

}  // namespace srcmesh::fuzz
