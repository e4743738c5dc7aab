#include "impact.h"

#include <algorithm>

#include "index/build.h"

namespace srcmesh::query {

namespace {

struct FrontierStep {
  uint32_t symbol;
  Confidence path_confidence;
};

// Per-thread working memory of impact walks, reused across calls: marks by
// identity rank, valid when equal to the current call's or level's stamp, so
// nothing is cleared or allocated per call once it has grown to the index.
struct ImpactScratch {
  std::vector<uint32_t> visited;     // == call stamp: visited in this call
  std::vector<uint32_t> candidate;   // == level stamp: has a candidate this level
  std::vector<uint32_t> slot;        // position of that candidate in `candidates`
  std::vector<Candidate> candidates;
  std::vector<uint32_t> reached;     // candidate ranks, in the order first reached
  std::vector<FrontierStep> frontier, next;
  uint32_t stamp = 0;

  void prepare(size_t ids) {
    if (visited.size() < ids) {
      visited.resize(ids, 0);
      candidate.resize(ids, 0);
      slot.resize(ids, 0);
    }
  }
  uint32_t next_stamp() {
    if (++stamp == 0) {  // wrapped: forget every old mark
      std::fill(visited.begin(), visited.end(), 0);
      std::fill(candidate.begin(), candidate.end(), 0);
      stamp = 1;
    }
    return stamp;
  }
};

thread_local ImpactScratch t_scratch;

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

  ImpactScratch& w = t_scratch;
  w.prepare(ids_.size());
  const uint32_t visited = w.next_stamp();
  w.visited[*start] = visited;
  w.frontier.assign(1, FrontierStep{*start, Confidence::Exact});
  uint32_t depth = 0;
  for (;;) {
    const uint32_t level = w.next_stamp();
    w.candidates.clear();
    w.reached.clear();
    for (const FrontierStep& s : w.frontier) {
      for_each_adjacent(Direction::Incoming, s.symbol, filter, [&](uint32_t p) {
        const EdgeRecord& e = edges_[p];
        if (w.visited[e.from] == visited) return true;
        Candidate c{p, s.symbol, std::min(s.path_confidence, e.confidence)};
        if (w.candidate[e.from] != level) {
          w.candidate[e.from] = level;
          w.slot[e.from] = static_cast<uint32_t>(w.candidates.size());
          w.candidates.push_back(c);
          w.reached.push_back(e.from);
        } else if (is_better_than(c, w.candidates[w.slot[e.from]])) {
          w.candidates[w.slot[e.from]] = c;
        }
        return true;
      });
    }
    if (w.reached.empty()) return out;
    if (depth == max_depth) {
      out.truncated = true;  // something lies beyond the depth bound
      return out;
    }
    size_t remaining = limit > out.rows.size() ? limit - out.rows.size() : 0;
    ++depth;
    size_t take = std::min(remaining, w.reached.size());
    // Ranks follow cmp_symbol_ids, so sorting ranks sorts identities.
    if (take < w.reached.size())
      std::partial_sort(w.reached.begin(), w.reached.begin() + static_cast<ptrdiff_t>(take),
                        w.reached.end());
    else
      std::sort(w.reached.begin(), w.reached.end());
    w.next.clear();
    for (size_t i = 0; i < take; ++i) {
      uint32_t src = w.reached[i];
      const Candidate& c = w.candidates[w.slot[src]];
      w.visited[src] = visited;
      w.next.push_back({src, c.path_confidence});
      out.rows.push_back({src, c.parent, depth, c.path_confidence, c.via});
    }
    if (remaining < w.reached.size()) {
      out.truncated = true;  // the row limit cut this level
      return out;
    }
    w.frontier.swap(w.next);
  }
}

ImpactStep GraphIndex::step(const ImpactRow& row) const {
  return ImpactStep{ids_[row.symbol], ids_[row.parent], row.depth, row.path_confidence, edge(row.via)};
}

}  // namespace srcmesh::query
