// The ECMAScript extractor: TypeScript, JavaScript (both with and without
// JSX) and the script blocks of Svelte components. One set of passes; the
// language only decides the `lang` tag and which binding rules apply.
#pragma once

#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "extract/binding.h"
#include "graph/facts.h"
#include "lang/language.h"
#include "util/result.h"

namespace srcmesh {

// The path's pieces between "/", the last one cut before its last ".":
//   "src/app/index.ts" -> src, app, index;  "lib/a.test.ts" -> lib, a.test
std::vector<std::string> module_namespaces(std::string_view path);

// Extracts a whole TypeScript or JavaScript file (TSX grammar for .tsx and
// .jsx paths). `rules` null skips the query-binding pass.
struct EcmaScriptExtractor {
  // A TypeScript or JavaScript file (`lang`), with SQL in knex.raw() calls
  // through `rules` when given.
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path,
                                                 Language lang, const BindingRules* rules);
};

// Extracts the script that occupies `script` of `source` (a Svelte block),
// with the TypeScript grammar and no binding rules. Every position is one of
// the whole text; the module scope spans the script only.
Result<FileFacts, SrcmeshError> extract_ecmascript_script(std::string_view source,
                                                          std::string_view path, Language lang,
                                                          const TSRange& script);

}  // namespace srcmesh
