/*
 * Compares two edge keys by their first differing field: identity order for the endpoints, enum
 * values for role and provenance, and byte order for the file.
 */
#include "order.h"

namespace srcmesh::query {

int cmp_edge_keys(const EdgeKey& a, const EdgeKey& b) {
  if (int c = cmp_symbol_ids(a.from, b.from)) return c;
  if (int c = cmp_symbol_ids(a.to, b.to)) return c;
  if (int c = three_way(static_cast<int>(a.role), static_cast<int>(b.role))) return c;
  if (int c = compare_bytes(a.occurrence_file, b.occurrence_file)) return c;
  if (int c = three_way(a.occurrence_byte, b.occurrence_byte)) return c;
  return three_way(static_cast<int>(a.provenance), static_cast<int>(b.provenance));
}

}  // namespace srcmesh::query
