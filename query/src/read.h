// Edge reads around one identity: the filter every read applies, the paged
// read interface that impact analysis walks, and the generic pager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/mesh.h"
#include "order.h"
#include "util/result.h"

namespace srcmesh::query {

enum class Direction : uint8_t { Outgoing, Incoming };

// An edge passes when its confidence is at least `min_confidence` and it
// matches `role` and `provenance` where those are given.
struct EdgeFilter {
  Confidence min_confidence = Confidence::Heuristic;
  std::optional<RefRole> role;
  std::optional<Provenance> provenance;

  bool passes(RefRole r, Confidence c, Provenance p) const {
    return c >= min_confidence && (!role || *role == r) && (!provenance || *provenance == p);
  }
  bool passes(const Edge& e) const { return passes(e.role, e.confidence, e.provenance); }
};

// One page of a paged read: copies of its edges in key order, and the key to
// resume after when more matching edges follow.
struct Page {
  std::vector<Edge> items;
  std::optional<EdgeKey> next;
};

// A page limit of zero is a caller error.
struct PageLimitError {
  std::string_view message() const { return "GraphRead callers must use nonzero page limits"; }
};

// Paged reads of incoming edges. Calling again with `after` = the previous
// page's `next` yields the following page; pages never overlap or skip.
class GraphRead {
 public:
  virtual ~GraphRead() = default;
  virtual Result<Page, PageLimitError> incoming(const SymbolId& id, const EdgeFilter& filter,
                                                const std::optional<EdgeKey>& after,
                                                size_t limit) const = 0;
};

// The generic pager: `items` are (key, edge) pairs already in key order. Drops
// every pair whose key is at most `after`, keeps the first `limit` of the rest
// and sets `next` only when more remain.
template <class Items>
Page page_by(Items&& items, const std::optional<EdgeKey>& after, size_t limit) {
  Page page;
  std::optional<EdgeKey> last;
  size_t remaining_after = 0;
  for (auto& [key, edge] : items) {
    if (after && cmp_edge_keys(key, *after) <= 0) continue;
    if (page.items.size() == limit) {
      ++remaining_after;
      break;
    }
    page.items.push_back(edge);
    last = key;
  }
  if (remaining_after) page.next = std::move(last);
  return page;
}

}  // namespace srcmesh::query
