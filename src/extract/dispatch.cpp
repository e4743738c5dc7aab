/*
 * Routes one source file to the extractor for its language, then removes repeated symbol
 * identities from the result. run_extractor switches on the language, and any language without a
 * case falls back to extract_module_only, which only parses the file and reports its module
 * symbol. extract_file_with_bindings is the single entry point: it calls run_extractor, passes any
 * error back unchanged, and otherwise deduplicates the symbols before returning the facts.
 */
#include "extract/dispatch.h"

#include <vector>

#include "extract/c/c.h"
#include "extract/cpp/cpp.h"
#include "extract/csharp/csharp.h"
#include "extract/dart/dart.h"
#include "extract/ecmascript/ecmascript.h"
#include "extract/go/go.h"
#include "extract/hcl/hcl.h"
#include "extract/java/java.h"
#include "extract/kotlin/kotlin.h"
#include "extract/lua/lua.h"
#include "extract/parse.h"
#include "extract/pascal/pascal.h"
#include "extract/php/php.h"
#include "extract/python/python.h"
#include "extract/rust/rust.h"
#include "extract/ruby/ruby.h"
#include "extract/scala/scala.h"
#include "extract/shell/shell.h"
#include "extract/solidity/solidity.h"
#include "extract/sql/sql.h"
#include "extract/support.h"
#include "extract/svelte/svelte.h"
#include "extract/swift/swift.h"

namespace srcmesh {

namespace {

// Languages whose extractor is not built yet still parse their file and report
// the module symbol, named after the file.
Result<FileFacts, SrcmeshError> extract_module_only(Language lang, std::string_view source,
                                                    std::string_view path) {
  // The file is still parsed, so a file the grammar rejects gives the parser's error instead of a
  // module symbol.
  auto tree = parse_source(grammar_for(lang, path), source, path);
  if (!tree) return make_err(std::move(tree).error());
  FileFacts facts;
  facts.file = std::string(path);
  facts.lang = std::string(as_str(lang));
  // The module symbol is built with no namespace segments and with the source length, so it is
  // named after the path alone.
  facts.symbols.push_back(module_symbol(lang, {}, path, source.size()));
  return facts;
}

// The extraction entry of each language.
Result<FileFacts, SrcmeshError> run_extractor(Language lang, std::string_view source,
                                              std::string_view path, const BindingRules& rules) {
  // Only Python, Rust and TypeScript/JavaScript receive the binding rules; the other extractors
  // get just source and path. Lua and Luau share one extractor that is also told the language and
  // handed its grammar.
  switch (lang) {
    case Language::Python: return PythonExtractor::extract(source, path, rules);
    case Language::Rust: return RustExtractor::extract(source, path, rules);
    case Language::Go: return GoExtractor::extract(source, path);
    case Language::Kotlin: return KotlinExtractor::extract(source, path);
    case Language::Lua:
    case Language::Luau: return LuaExtractor::extract(source, path, lang, grammar_for(lang, path));
    case Language::Sql: return SqlExtractor::extract(source, path);
    case Language::TypeScript:
    case Language::JavaScript: return EcmaScriptExtractor::extract(source, path, lang, &rules);
    case Language::Svelte: return SvelteExtractor::extract(source, path);
    case Language::Hcl: return HclExtractor::extract(source, path);
    case Language::Solidity: return SolidityExtractor::extract(source, path);
    case Language::Pascal: return PascalExtractor::extract(source, path);
    case Language::Java: return JavaExtractor::extract(source, path);
    case Language::C: return CExtractor::extract(source, path);
    case Language::Cpp: return CppExtractor::extract(source, path);
    case Language::Shell: return ShellExtractor::extract(source, path);
    case Language::CSharp: return CSharpExtractor::extract(source, path);
    case Language::Php: return PhpExtractor::extract(source, path);
    case Language::Ruby: return RubyExtractor::extract(source, path);
    case Language::Swift: return SwiftExtractor::extract(source, path);
    case Language::Scala: return ScalaExtractor::extract(source, path);
    case Language::Dart: return DartExtractor::extract(source, path);
    // Adding a language's extractor needs a case here; otherwise its files keep reaching this
    // module-only fallback.
    default: return extract_module_only(lang, source, path);
  }
}

}  // namespace

Result<FileFacts, SrcmeshError> extract_file_with_bindings(Language lang, std::string_view source,
                                                           std::string_view path,
                                                           const BindingRules& rules) {
  auto facts = run_extractor(lang, source, path, rules);
  // A failed extraction is returned as it is, with no deduplication.
  if (!facts) return facts;
  // Runs on every successful result, the module-only fallback included, and edits the symbol list
  // in place.
  remove_duplicate_symbols(facts->symbols);
  return facts;
}

}  // namespace srcmesh
