// Impact analysis: bounded reverse reachability over incoming edges, level by
// level, each reached identity reported once with the best path to it.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/mesh.h"

namespace srcmesh::query {

// One result row:
//   def c(): b()     <- row {symbol: c, parent: b, depth: 2, via: c -> b}
//   def b(): a()     <- row {symbol: b, parent: a, depth: 1, via: b -> a}
//   def a(): ...     <- the start
struct ImpactStep {
  SymbolId symbol;
  SymbolId parent;
  uint32_t depth = 0;
  Confidence path_confidence = Confidence::Exact;
  Edge via;
};

// A row in index terms: identity ranks and the position of `via` in the
// index's key-ordered edge array. `GraphIndex::step` turns it into a step.
struct ImpactRow {
  uint32_t symbol = 0;
  uint32_t parent = 0;
  uint32_t depth = 0;
  Confidence path_confidence = Confidence::Exact;
  uint32_t via = 0;
};

struct ImpactResult {
  std::vector<ImpactRow> rows;
  bool truncated = false;
};

// The best known way to reach one not yet visited identity during a level.
// Edge positions and identity ranks follow the index's total orders, so
// comparing them compares edge keys and identities.
struct Candidate {
  uint32_t via = 0;
  uint32_t parent = 0;
  Confidence path_confidence = Confidence::Heuristic;
};

// Higher path confidence first, then the smaller edge key, then the smaller
// parent.
inline bool is_better_than(const Candidate& a, const Candidate& b) {
  if (a.path_confidence != b.path_confidence) return a.path_confidence > b.path_confidence;
  if (a.via != b.via) return a.via < b.via;
  return a.parent < b.parent;
}

}  // namespace srcmesh::query
