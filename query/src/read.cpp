/*
 * Reads edges out of GraphIndex's flat arrays, where each edge record holds indexes into the ids_
 * and files_ tables. edge and key turn a record position into a full Edge or its EdgeKey.
 * cmp_key_to_record orders a key against a record field by field. incoming uses that ordering to
 * binary-search one symbol's run of in_edges_ for the resume cursor, then copies at most limit
 * filtered edges into a page.
 */
#include "read.h"

#include <algorithm>

#include "index/build.h"
#include "order.h"

namespace srcmesh::query {

Edge GraphIndex::edge(uint32_t pos) const {
  const EdgeRecord& r = edges_[pos];
  Edge e;
  e.from = ids_[r.from];
  e.to = ids_[r.to];
  e.role = r.role;
  e.confidence = r.confidence;
  e.provenance = r.provenance;
  e.occ = Occurrence{files_[r.file], r.line, r.col, r.byte};
  return e;
}

EdgeKey GraphIndex::key(uint32_t pos) const {
  const EdgeRecord& r = edges_[pos];
  return EdgeKey{ids_[r.from], ids_[r.to], r.role, files_[r.file], r.byte, r.provenance};
}

// Fields are compared in the order from, to, role, occurrence file, byte, provenance, and the
// first nonzero result decides. A negative result means the key sorts before the record.
int GraphIndex::cmp_key_to_record(const EdgeKey& k, const EdgeRecord& r) const {
  if (int c = cmp_symbol_ids(k.from, ids_[r.from])) return c;
  if (int c = cmp_symbol_ids(k.to, ids_[r.to])) return c;
  if (int c = three_way(static_cast<int>(k.role), static_cast<int>(r.role))) return c;
  if (int c = compare_bytes(k.occurrence_file, files_[r.file])) return c;
  if (int c = three_way(k.occurrence_byte, r.byte)) return c;
  return three_way(static_cast<int>(k.provenance), static_cast<int>(r.provenance));
}

// Gathers every adjacent position that for_each_adjacent yields for the filter. An id with no rank
// gives an empty vector.
std::vector<uint32_t> GraphIndex::adjacent(Direction direction, const SymbolId& id,
                                           const EdgeFilter& filter) const {
  std::vector<uint32_t> out;
  if (auto r = rank(id))
    for_each_adjacent(direction, *r, filter, [&](uint32_t p) {
      out.push_back(p);
      return true;
    });
  return out;
}

Result<Page, PageLimitError> GraphIndex::incoming(const SymbolId& id, const EdgeFilter& filter,
                                                  const std::optional<EdgeKey>& after,
                                                  size_t limit) const {
  // A zero limit is rejected before the id is looked up, so it errors even for an unknown id.
  if (limit == 0) return make_err(PageLimitError{});
  Page page;
  auto r = rank(id);
  if (!r) return page;
  // in_begin_ is indexed by rank and by rank plus one, so rank r's run spans [in_begin_[r],
  // in_begin_[r+1]).
  const uint32_t* begin = in_edges_.data() + in_begin_[*r];
  const uint32_t* end = in_edges_.data() + in_begin_[*r + 1];
  // The run is in key order, so the cursor is found by binary search.
  if (after)
    begin = std::upper_bound(begin, end, *after, [&](const EdgeKey& k, uint32_t p) {
      return cmp_key_to_record(k, edges_[p]) < 0;
    });
  uint32_t last = kNone;
  for (const uint32_t* it = begin; it < end; ++it) {
    if (!edges_[*it].passes(filter)) continue;
    // The loop reads one matching edge past the page before it stops, so next is set only when
    // another match exists. With limit 2 and three matches, the third match sets next to the
    // second's key.
    if (page.items.size() == limit) {
      page.next = key(last);
      break;
    }
    page.items.push_back(edge(*it));
    last = *it;
  }
  return page;
}

}  // namespace srcmesh::query
