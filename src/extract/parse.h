// The parse step every extractor shares: the thread's parser, reset, makes one
// pass over the whole text; the tree is released on every exit.
#pragma once

#include <tree_sitter/api.h>

#include <memory>
#include <span>
#include <string_view>

#include "error/error.h"
#include "util/result.h"

namespace srcmesh {

struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

// Parses `source` with `grammar`. Fails with Parse(path) when the grammar's ABI
// is outside 13..15, the text is too long for the parser, or no tree comes back.
// A tree with syntax errors is a success.
Result<TreePtr, SrcmeshError> parse_source(const TSLanguage* grammar, std::string_view source,
                                           std::string_view path);

// Parses only `ranges` of `source` (ordered, not overlapping), as for a script
// embedded in markup: the text outside does not exist for the grammar, and
// every node keeps its position in the whole text. Fails like `parse_source`,
// and also when the parser refuses the ranges.
Result<TreePtr, SrcmeshError> parse_source_ranges(const TSLanguage* grammar,
                                                  std::string_view source, std::string_view path,
                                                  std::span<const TSRange> ranges);

}  // namespace srcmesh
