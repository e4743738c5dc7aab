// The two total orders of the query index. Every sorted structure and every
// answer of the index is ordered by one of them.
#pragma once

#include "graph/mesh.h"
#include "symbol/symbol_id.h"

namespace srcmesh::query {

// -1, 0 or 1 as `a` is less than, equal to or greater than `b`.
template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The structural order of identities: globals before locals, then field by
// field. Negative, zero or positive like a three-way comparison.
inline int cmp_symbol_ids(const SymbolId& a, const SymbolId& b) { return compare(a, b); }

// Edge keys field by field: from, to, role, occurrence file (byte-wise),
// occurrence byte, provenance; the first difference decides.
int cmp_edge_keys(const EdgeKey& a, const EdgeKey& b);

}  // namespace srcmesh::query
