// The Svelte extractor: the facts of a component's script blocks, in the
// coordinates of the whole .svelte file. Markup and styles give nothing.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// Appends the "script_element" nodes below `node`, depth-first in source
// order, without looking inside a script element.
void collect_script_elements(TSNode node, std::vector<TSNode>& list);

struct SvelteExtractor {
  // Each script block goes through the ECMAScript extractor (language Svelte,
  // no binding rules); the blocks' facts are merged in source order under one
  // module scope and one module symbol.
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
