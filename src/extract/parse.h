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

// Deletes a tree, or keeps it for later while a `HeldTrees` is alive on the
// thread.
void release_tree(TSTree* tree);

struct TreeDeleter {
  void operator()(TSTree* t) const { release_tree(t); }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

// While alive, trees released on this thread are kept and deleted only when it
// ends. The caller that turns a small file's facts into its result holds them:
// the parser's next tree then takes the blocks this one frees, as they were,
// instead of finding them merged into the larger blocks the result asked for
// meanwhile.
class HeldTrees {
 public:
  HeldTrees();
  ~HeldTrees();
  HeldTrees(const HeldTrees&) = delete;
  HeldTrees& operator=(const HeldTrees&) = delete;

 private:
  bool outer_;
};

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
