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

// Deletes a tree, or hands it to the thread's `HeldTrees` when one is alive.
struct TreeDeleter {
  void operator()(TSTree* t) const noexcept;
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

// While alive, keeps the trees its thread releases (the first few; any more
// are deleted at once) and deletes them when it ends. Deleting a tree frees its
// nodes by the thousand into the allocator's bins for small blocks; the next
// large block asked for before the next parse makes the allocator sweep all of
// them. Held until the caller has written its result, the nodes are freed just
// before the next parse, which takes them back as it goes. Holders nest: an
// inner one keeps what is released while it lives.
class HeldTrees {
 public:
  HeldTrees() noexcept;
  ~HeldTrees();
  HeldTrees(const HeldTrees&) = delete;
  HeldTrees& operator=(const HeldTrees&) = delete;

 private:
  friend struct TreeDeleter;
  static constexpr int kCapacity = 8;
  TSTree* trees_[kCapacity];
  int count_ = 0;
  HeldTrees* outer_;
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
