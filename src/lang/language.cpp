/*
 * Maps each Language to its tag, file-name extensions and tree-sitter grammar through one table
 * that is indexed by the enum value. Every lookup either indexes that table through info or scans
 * it in row order, where the first matching row wins. Extension matching lower-cases the path's
 * extension before comparing it. grammar_for replaces the table's grammar for TypeScript and
 * JavaScript.
 */
#include "lang/language.h"

#include <array>
#include <string>

#include "lang/grammars.h"

namespace srcmesh {

namespace {

// The extensions span views one of the static arrays below, so it never dangles. Every listed
// extension is lower-case because matching compares them with text that is already lowered.
struct LanguageInfo {
  std::string_view tag;
  std::span<const std::string_view> extensions;
  const TSLanguage* (*grammar)();
};

constexpr std::string_view kRs[] = {"rs"};
constexpr std::string_view kTs[] = {"ts", "tsx"};
constexpr std::string_view kJs[] = {"js", "jsx", "mjs", "cjs"};
constexpr std::string_view kPy[] = {"py", "pyi"};
constexpr std::string_view kGo[] = {"go"};
constexpr std::string_view kSh[] = {"sh", "bash", "zsh"};
constexpr std::string_view kC[] = {"c", "h"};
constexpr std::string_view kCpp[] = {"cc", "cpp", "cxx", "hh", "hpp", "hxx"};
constexpr std::string_view kJava[] = {"java"};
constexpr std::string_view kRb[] = {"rb"};
constexpr std::string_view kPhp[] = {"php"};
constexpr std::string_view kSwift[] = {"swift"};
constexpr std::string_view kKt[] = {"kt", "kts"};
constexpr std::string_view kSol[] = {"sol"};
constexpr std::string_view kSql[] = {"sql"};
constexpr std::string_view kHcl[] = {"tf", "hcl", "tfvars"};
constexpr std::string_view kCs[] = {"cs"};
constexpr std::string_view kScala[] = {"scala", "sc"};
constexpr std::string_view kDart[] = {"dart"};
constexpr std::string_view kLua[] = {"lua"};
constexpr std::string_view kLuau[] = {"luau"};
constexpr std::string_view kPas[] = {"pas", "dpr", "dpk", "lpr"};
constexpr std::string_view kSvelte[] = {"svelte"};

// Row i must describe Language value i. info indexes by the enum value and the searches cast the
// row index back, so a row out of order would give a language another language's tag, extensions
// and grammar.
const std::array<LanguageInfo, kLanguageCount> kLanguages = {{
    {"rust", kRs, tree_sitter_rust},
    {"typescript", kTs, tree_sitter_typescript},
    {"javascript", kJs, tree_sitter_typescript},
    {"python", kPy, tree_sitter_python},
    {"go", kGo, tree_sitter_go},
    {"shell", kSh, tree_sitter_bash},
    {"c", kC, tree_sitter_c},
    {"cpp", kCpp, tree_sitter_cpp},
    {"java", kJava, tree_sitter_java},
    {"ruby", kRb, tree_sitter_ruby},
    {"php", kPhp, tree_sitter_php},
    {"swift", kSwift, tree_sitter_swift},
    {"kotlin", kKt, tree_sitter_kotlin},
    {"solidity", kSol, tree_sitter_solidity},
    {"sql", kSql, tree_sitter_sql},
    {"hcl", kHcl, tree_sitter_hcl},
    {"csharp", kCs, tree_sitter_c_sharp},
    {"scala", kScala, tree_sitter_scala},
    {"dart", kDart, tree_sitter_dart},
    {"lua", kLua, tree_sitter_lua},
    {"luau", kLuau, tree_sitter_luau},
    {"pascal", kPas, tree_sitter_pascal},
    {"svelte", kSvelte, tree_sitter_svelte},
}};

const LanguageInfo& info(Language lang) { return kLanguages[static_cast<size_t>(lang)]; }

// Full Unicode lower-casing, as far as it matters for comparing with ASCII
// extensions: ASCII letters fold, KELVIN SIGN (U+212A) is the only non-ASCII
// character whose lower case is ASCII ("k"), and any other non-ASCII character
// lowers to something non-ASCII that no extension can equal.
std::optional<std::string> lower_for_extension(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      // The caller turns this into no language at all, not a fallback to another match.
      return std::nullopt;
    }
  }
  return out;
}

// Only s is folded, so suffix must already be lower-case, as the ".tsx" and ".jsx" callers are;
// "App.TSX" matches ".tsx".
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view as_str(Language lang) { return info(lang).tag; }

std::optional<Language> language_from_tag(std::string_view tag) {
  for (size_t i = 0; i < kLanguageCount; ++i)
    if (kLanguages[i].tag == tag) return static_cast<Language>(i);
  return std::nullopt;
}

std::span<const std::string_view> extensions(Language lang) { return info(lang).extensions; }

std::optional<Language> language_from_path(std::string_view path) {
  size_t dot = path.rfind('.');
  // With no period the whole path is treated as the extension, so "Makefile" is looked up as
  // "makefile" and matches nothing.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  auto lowered = lower_for_extension(ext);
  if (!lowered) return std::nullopt;
  // The first row that lists the extension wins: "h" gives C rather than Cpp because C's row comes
  // first, and "Main.RS" lowers to "rs" and gives Rust.
  for (size_t i = 0; i < kLanguageCount; ++i)
    for (std::string_view e : kLanguages[i].extensions)
      if (e == *lowered) return static_cast<Language>(i);
  return std::nullopt;
}

const TSLanguage* grammar_for(Language lang, std::string_view path) {
  // Svelte enters this branch but skips both returns, so it gets its own grammar from the table,
  // while TypeScript and JavaScript never reach the table's grammar.
  if (lang == Language::TypeScript || lang == Language::JavaScript || lang == Language::Svelte) {
    if (lang != Language::Svelte &&
        (ends_with_ascii_ci(path, ".tsx") || ends_with_ascii_ci(path, ".jsx")))
      return tree_sitter_tsx();
    if (lang != Language::Svelte) return tree_sitter_typescript();
  }
  return info(lang).grammar();
}

const TSLanguage* typescript_grammar() { return tree_sitter_typescript(); }
const TSLanguage* tsx_grammar() { return tree_sitter_tsx(); }
const TSLanguage* sql_grammar() { return tree_sitter_sql(); }

}  // namespace srcmesh
