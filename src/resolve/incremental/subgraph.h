// One file's partial result in the scope tier: the edges decided from the
// file alone, the references left for cross-file stitching, and the names the
// file re-exports. Texts are borrowed from the input facts, which outlive
// every subgraph of a resolve call.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "graph/facts.h"
#include "graph/mesh.h"

namespace srcmesh::resolve {

using Path = std::vector<std::string_view>;

//   from pkg.mod import f      f()
//                              ^ PendingRef{name: f, segments: pkg, mod, confidence: Exact}
struct PendingRef {
  std::string_view name;
  Path segments;  // module path the target must lie under; may be empty
  const Occurrence* occ = nullptr;  // the reference's own occurrence
  SymbolId from;
  bool qualified = false;  // segments come from a written qualifier
  bool typed = false;      // a type use in a type context: type-like targets only
  bool cross_artifact = false;
  Confidence confidence = Confidence::Scoped;
  RefRole role = RefRole::Read;
  // Read by the typed tier only. An unbound bare name looked for in the
  // file's own module (members of types don't answer it there):
  bool bare = false;
  // Where the file says the target lives, to choose among several candidates:
  // the path of the import that bound the name as written ("..utils",
  // "./util"), and the imported name when that name is itself a module used
  // as a qualifier (`from . import nodes` ... `nodes.Const()`).
  std::string_view written_module;
  std::string_view written_submodule;
};

//   // in crate::m (module path m)
//   pub use super::util::Parser;   ->  ReExport{module: m, name: Parser, target: util, Parser}
struct ReExport {
  Path module;  // empty for a root module
  std::string_view name;
  Path target;  // module segments, then the item's name in its source module
};

struct FileSubgraph {
  std::string_view file;
  std::span<const Symbol> symbols;  // the file's symbols; positions are symbol indices
  std::vector<Edge> edges;
  std::vector<PendingRef> pending;
  std::vector<ReExport> reexports;
};

// The re-exports of one file: its Import references marked as re-exports
// that have a written path, placed in their innermost module symbol.
std::vector<ReExport> collect_reexports(const FileFacts& facts, std::span<const Symbol> symbols);

}  // namespace srcmesh::resolve
