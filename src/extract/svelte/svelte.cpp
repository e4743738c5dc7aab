/*
 * Extracts facts from a Svelte component by finding its script elements, running the ECMAScript
 * extractor over each script's raw text where it sits in the file, and merging the results into
 * one FileFacts. Scope 0 spans the whole file. Each script's first scope is hung beneath it, and
 * each script's module symbols are dropped, so the single module symbol appended last stands for
 * the file.
 */
#include "extract/svelte/svelte.h"

#include <iterator>

#include "extract/ecmascript/ecmascript.h"
#include "extract/parse.h"
#include "extract/support.h"
#include "extract/walk.h"
#include "lang/language.h"

namespace srcmesh {

namespace {

constexpr Language kLang = Language::Svelte;

// Appends one script's facts, its scope indexes shifted behind the scopes
// already in `out`; its own module scope hangs below the file's (index 0).
// Positions need no shift: the script was parsed in place.
void merge_script(FileFacts&& script, FileFacts& out) {
  // Every scope index from the script is offset by this count; with 3 scopes already in `out`, the
  // script's scope 1 becomes 4 in its references, parents and bindings alike.
  const uint64_t base = out.scopes.size();
  for (auto& sym : script.symbols)
    if (sym.kind != SymbolKind::Module) out.symbols.push_back(std::move(sym));
  for (auto& ref : script.references) {
    if (ref.scope) *ref.scope += base;
    out.references.push_back(std::move(ref));
  }
  for (size_t i = 0; i < script.scopes.size(); ++i) {
    Scope& scope = script.scopes[i];
    if (scope.parent) *scope.parent += base;
    // The script's first scope gets the file scope (index 0) as parent, replacing whatever the
    // shift produced.
    if (i == 0) scope.parent = 0;
    out.scopes.push_back(scope);
  }
  for (auto& binding : script.bindings) {
    binding.scope += base;
    out.bindings.push_back(std::move(binding));
  }
}

}  // namespace

void collect_script_elements(TSNode node, std::vector<TSNode>& list) {
  walk_tree(node, [&](const WalkStep& s) {
    if (!kind_is(s.node, "script_element")) return true;
    list.push_back(s.node);
    // Returning false keeps the walk out of the script element's subtree.
    return false;
  });
}

Result<FileFacts, SrcmeshError> SvelteExtractor::extract(std::string_view source,
                                                         std::string_view path) {
  auto tree = parse_source(grammar_for(kLang, path), source, path);
  if (!tree) return make_err(std::move(tree).error());
  std::vector<TSNode> scripts;
  collect_script_elements(ts_tree_root_node(tree->get()), scripts);

  FileFacts facts;
  facts.file = std::string(path);
  facts.lang = std::string(as_str(kLang));
  facts.scopes.push_back(Scope{std::nullopt, ByteSpan{0, source.size()}, ScopeKind::Module});

  for (TSNode element : scripts) {
    auto raw = child_of_kind(element, "raw_text");
    // A script element with no raw_text child adds nothing, not even a scope.
    if (!raw) continue;
    TSRange range{ts_node_start_point(*raw), ts_node_end_point(*raw), ts_node_start_byte(*raw),
                  ts_node_end_byte(*raw)};
    std::string_view text = source.substr(range.start_byte, range.end_byte - range.start_byte);
    if (text.empty() || !is_valid_utf8(text)) {
      // An empty script (or one read as empty) has its module scope alone.
      uint64_t at = range.start_byte;
      // A zero-width scope at the script's start keeps one module scope per script that has raw
      // text.
      facts.scopes.push_back(Scope{0, ByteSpan{at, at}, ScopeKind::Module});
      continue;
    }
    auto script = extract_ecmascript_script(source, path, kLang, range);
    // One failing script fails the whole file.
    if (!script) return make_err(std::move(script).error());
    merge_script(std::move(*script), facts);
  }

  facts.symbols.push_back(module_symbol(kLang, module_namespaces(path), path, source.size()));
  return facts;
}

}  // namespace srcmesh
