// The 23 languages: tags, file-name extensions and grammars.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct TSLanguage;

namespace srcmesh {

// Declaration order is the search order of `language_from_path`.
enum class Language : uint8_t {
  Rust, TypeScript, JavaScript, Python, Go, Shell, C, Cpp, Java, Ruby, Php, Swift,
  Kotlin, Solidity, Sql, Hcl, CSharp, Scala, Dart, Lua, Luau, Pascal, Svelte,
};
inline constexpr size_t kLanguageCount = 23;

// The tag: "rust", "typescript", ... as it appears in FileFacts.lang and in
// every global SymbolId the language's extractor makes.
std::string_view as_str(Language lang);
std::optional<Language> language_from_tag(std::string_view tag);
std::span<const std::string_view> extensions(Language lang);

// Takes the text after the last period of the whole path (the whole path when
// there is none), lower-cases it and finds the first language that lists it.
std::optional<Language> language_from_path(std::string_view path);

// The grammar a file of `lang` at `path` is parsed with: TSX for the
// ECMAScript family when the path ends in .tsx or .jsx.
const TSLanguage* grammar_for(Language lang, std::string_view path);

// The grammars by name, for code that needs one directly (Svelte's scripts,
// embedded SQL).
const TSLanguage* typescript_grammar();
const TSLanguage* tsx_grammar();
const TSLanguage* sql_grammar();

}  // namespace srcmesh
