#include "impact.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "index/build.h"

namespace srcmesh::query {

namespace {
struct FrontierStep {
  uint32_t symbol;
  Confidence path_confidence;
};
}  // namespace

// Walks incoming edges level by level. All incoming edges of a frontier
// identity are read in key order (one pass over its run gives the same edges
// as reading it page by page), every not yet visited source keeps its best
// candidate, and the level's candidates are taken in identity order up to the
// remaining row budget.
ImpactResult GraphIndex::impact(const SymbolId& id, uint32_t max_depth, size_t limit,
                                const EdgeFilter& filter) const {
  ImpactResult out;
  auto start = rank(id);
  if (!start) return out;  // an unknown identity has no incoming edges

  std::vector<FrontierStep> frontier{{*start, Confidence::Exact}};
  std::vector<FrontierStep> next;
  std::unordered_set<uint32_t> visited{*start};
  std::unordered_map<uint32_t, Candidate> candidates;  // lookups only
  std::vector<uint32_t> reached;                       // candidate identities, sorted below
  uint32_t depth = 0;
  for (;;) {
    candidates.clear();
    reached.clear();
    for (const FrontierStep& s : frontier) {
      for_each_adjacent(Direction::Incoming, s.symbol, filter, [&](uint32_t p) {
        const EdgeRecord& e = edges_[p];
        if (visited.count(e.from)) return true;
        Candidate c{p, s.symbol, std::min(s.path_confidence, e.confidence)};
        auto [it, inserted] = candidates.try_emplace(e.from, c);
        if (inserted)
          reached.push_back(e.from);
        else if (is_better_than(c, it->second))
          it->second = c;
        return true;
      });
    }
    if (reached.empty()) return out;
    if (depth == max_depth) {
      out.truncated = true;  // something lies beyond the depth bound
      return out;
    }
    size_t remaining = limit > out.rows.size() ? limit - out.rows.size() : 0;
    ++depth;
    size_t take = std::min(remaining, reached.size());
    // Ranks follow cmp_symbol_ids, so sorting ranks sorts identities.
    if (take < reached.size())
      std::partial_sort(reached.begin(), reached.begin() + static_cast<ptrdiff_t>(take), reached.end());
    else
      std::sort(reached.begin(), reached.end());
    next.clear();
    for (size_t i = 0; i < take; ++i) {
      uint32_t src = reached[i];
      const Candidate& c = candidates.find(src)->second;
      visited.insert(src);
      next.push_back({src, c.path_confidence});
      out.rows.push_back({src, c.parent, depth, c.path_confidence, c.via});
    }
    if (remaining < reached.size()) {
      out.truncated = true;  // the row limit cut this level
      return out;
    }
    frontier.swap(next);
  }
}

ImpactStep GraphIndex::step(const ImpactRow& row) const {
  return ImpactStep{ids_[row.symbol], ids_[row.parent], row.depth, row.path_confidence, edge(row.via)};
}

}  // namespace srcmesh::query
