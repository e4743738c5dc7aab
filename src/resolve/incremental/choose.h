// Cross-file stitching of the typed tier. The scope tier's unique answers come
// first; where they find several definitions, one may still be the answer:
// - the same identity defined in several files (a module and its stub) is one
//   target;
// - among definitions in different places, the one in the file the importing
//   file's own path points to:
//
//   # requests/sessions.py                      candidates of `to_key_val_list`:
//   from .utils import to_key_val_list           requests/utils.py          <- chosen
//                                                vendor/requests/utils.py
//
// An unbound bare name looked for in the file's own module never answers to a
// member of a type there.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resolve/incremental/stitch.h"

namespace srcmesh::resolve {

// A file path as the module it holds: the extension dropped, and a package's
// entry file (__init__, index, mod) standing for its folder.
//   pkg/__init__.py -> pkg      src/v3/types.ts -> src/v3/types      x.d.ts -> x
std::string_view module_key(std::string_view path);

// The module keys an import written in file `importer` can point to, nearest
// first: a relative path (./util, ../x, .compat, ..pkg.mod) against the
// importer's folder; an absolute one (pkg.mod, pkg/mod) against every folder
// around the importer and the src/ folder inside each. `submodule`, when not
// empty, is a last segment the name itself adds (`from . import nodes`).
std::vector<std::string> pointed_module_keys(std::string_view importer, std::string_view written,
                                             std::string_view submodule);

class CandidateChooser {
 public:
  CandidateChooser(const GlobalIndex& index, std::span<const FileSubgraph> subgraphs);

  // The target of a pending reference made in the subgraph at `file`.
  std::optional<SymbolId> target(const PendingRef& p, uint32_t file) const;
  // Its edge; a use of its own source is kept when it tells something
  // (is_use_of_itself).
  std::optional<Edge> resolve(const PendingRef& p, uint32_t file) const;

 private:
  std::optional<SymbolId> choose(const GlobalIndex::Instances& candidates, const PendingRef& p,
                                 uint32_t file) const;

  const GlobalIndex& index_;
  std::span<const FileSubgraph> subgraphs_;
  std::vector<std::string_view> keys_;  // module_key of each subgraph's file
};

}  // namespace srcmesh::resolve
