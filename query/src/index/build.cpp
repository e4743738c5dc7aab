#include "index/build.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

namespace srcmesh::query {

namespace {

// An edge record with its position in the input, the tie-breaker that lets
// the first repeated key (in input order) be found after sorting.
struct Staged {
  EdgeRecord rec;
  uint32_t input = 0;
};

auto key_tuple(const EdgeRecord& r) {
  return std::make_tuple(r.from, r.to, static_cast<uint8_t>(r.role), r.file, r.byte,
                         static_cast<uint8_t>(r.provenance));
}

// Stable sort of ranks by the text each one names; equal texts keep rank order.
template <class TextOf>
void sort_by_text(std::vector<uint32_t>& ranks, TextOf&& text_of) {
  std::stable_sort(ranks.begin(), ranks.end(), [&](uint32_t a, uint32_t b) {
    return compare_bytes(text_of(a), text_of(b)) < 0;
  });
}

}  // namespace

Result<GraphIndex, QueryError> GraphIndex::build(SrcMesh graph, std::optional<SnapshotToken> snapshot) {
  using Kind = QueryError::Kind;
  const size_t nsym = graph.symbols.size();
  const size_t nedge = graph.edges.size();
  // Ranks and positions are 32-bit; UINT32_MAX is reserved for "none".
  if (nsym + 2 * nedge >= kNone || nedge >= kNone)
    return make_err(QueryError::invariant("graph has too many symbols and edges to index"));

  GraphIndex ix;
  ix.snapshot_ = snapshot;

  // 1. Intern identities in first-seen order: symbols, then edge endpoints.
  std::unordered_map<SymbolId, uint32_t, SymbolIdHash> seen;
  seen.reserve(nsym + nedge / 4 + 16);
  std::vector<SymbolId> first_seen;
  first_seen.reserve(nsym + nedge / 4 + 16);
  for (const Symbol& s : graph.symbols) {
    auto [it, inserted] = seen.try_emplace(s.id, static_cast<uint32_t>(first_seen.size()));
    if (!inserted) return make_err(QueryError::with_symbol(Kind::DuplicateSymbolId, s.id));
    first_seen.push_back(s.id);
  }
  std::vector<uint64_t> counts(first_seen.size(), 0);

  std::unordered_map<std::string_view, uint32_t> file_seen;
  std::vector<std::string_view> files_first_seen;
  std::vector<Staged> staged(nedge);
  std::optional<QueryError> overflow;
  auto endpoint = [&](const SymbolId& id) -> uint32_t {
    auto [it, inserted] = seen.try_emplace(id, static_cast<uint32_t>(first_seen.size()));
    if (inserted) {
      first_seen.push_back(id);
      counts.push_back(0);
    }
    uint64_t& c = counts[it->second];
    if (c == std::numeric_limits<uint64_t>::max() && !overflow)
      overflow = QueryError::invariant("endpoint reference count overflow for " + id.to_scip_string());
    ++c;
    return it->second;
  };
  for (size_t i = 0; i < nedge; ++i) {
    const Edge& e = graph.edges[i];
    EdgeRecord& r = staged[i].rec;
    staged[i].input = static_cast<uint32_t>(i);
    r.from = endpoint(e.from);
    r.to = endpoint(e.to);
    auto [fit, fnew] = file_seen.try_emplace(e.occ.file, static_cast<uint32_t>(files_first_seen.size()));
    if (fnew) files_first_seen.push_back(e.occ.file);
    r.file = fit->second;
    r.byte = e.occ.byte;
    r.line = e.occ.line;
    r.col = e.occ.col;
    r.role = e.role;
    r.confidence = e.confidence;
    r.provenance = e.provenance;
  }
  file_seen = {};

  // 2. Rank identities and files by their total orders, and renumber.
  const uint32_t nid = static_cast<uint32_t>(first_seen.size());
  std::vector<uint32_t> by_rank(nid);
  std::iota(by_rank.begin(), by_rank.end(), 0u);
  std::sort(by_rank.begin(), by_rank.end(),
            [&](uint32_t a, uint32_t b) { return cmp_symbol_ids(first_seen[a], first_seen[b]) < 0; });
  std::vector<uint32_t> rank_of(nid);
  for (uint32_t r = 0; r < nid; ++r) rank_of[by_rank[r]] = r;

  const uint32_t nfile = static_cast<uint32_t>(files_first_seen.size());
  std::vector<uint32_t> file_by_rank(nfile);
  std::iota(file_by_rank.begin(), file_by_rank.end(), 0u);
  std::sort(file_by_rank.begin(), file_by_rank.end(), [&](uint32_t a, uint32_t b) {
    return compare_bytes(files_first_seen[a], files_first_seen[b]) < 0;
  });
  std::vector<uint32_t> file_rank_of(nfile);
  for (uint32_t r = 0; r < nfile; ++r) file_rank_of[file_by_rank[r]] = r;

  for (Staged& s : staged) {
    s.rec.from = rank_of[s.rec.from];
    s.rec.to = rank_of[s.rec.to];
    s.rec.file = file_rank_of[s.rec.file];
  }

  // 3. Sort edges by key: bucket by `from` (stable, so input order within a
  // bucket), then sort each bucket by the rest of the key and input position.
  ix.out_begin_.assign(static_cast<size_t>(nid) + 1, 0);
  for (const Staged& s : staged) ++ix.out_begin_[s.rec.from + 1];
  for (uint32_t r = 0; r < nid; ++r) ix.out_begin_[r + 1] += ix.out_begin_[r];
  std::vector<Staged> sorted(nedge);
  {
    std::vector<uint32_t> cursor(ix.out_begin_.begin(), ix.out_begin_.end() - 1);
    for (const Staged& s : staged) sorted[cursor[s.rec.from]++] = s;
  }
  staged = {};
  uint32_t first_repeat = kNone;
  for (uint32_t r = 0; r < nid; ++r) {
    auto begin = sorted.begin() + ix.out_begin_[r];
    auto end = sorted.begin() + ix.out_begin_[r + 1];
    if (end - begin > 1)
      std::sort(begin, end, [](const Staged& a, const Staged& b) {
        auto ka = key_tuple(a.rec), kb = key_tuple(b.rec);
        return ka != kb ? ka < kb : a.input < b.input;
      });
    for (auto it = begin + (begin == end ? 0 : 1); it < end; ++it)
      if (key_tuple(it->rec) == key_tuple((it - 1)->rec)) first_repeat = std::min(first_repeat, it->input);
  }
  if (first_repeat != kNone)
    return make_err(QueryError::with_edge(Kind::DuplicateEdgeKey, graph.edges[first_repeat].key()));
  if (overflow) return make_err(std::move(*overflow));

  ix.files_.reserve(nfile);
  for (uint32_t r = 0; r < nfile; ++r) ix.files_.emplace_back(files_first_seen[file_by_rank[r]]);
  files_first_seen = {};
  graph.edges = {};

  ix.edges_.reserve(nedge);
  for (const Staged& s : sorted) ix.edges_.push_back(s.rec);
  sorted = {};

  // 4. Incoming runs: bucket positions by `to`; ascending positions within a
  // bucket are ascending keys.
  ix.in_begin_.assign(static_cast<size_t>(nid) + 1, 0);
  for (const EdgeRecord& r : ix.edges_) ++ix.in_begin_[r.to + 1];
  for (uint32_t r = 0; r < nid; ++r) ix.in_begin_[r + 1] += ix.in_begin_[r];
  ix.in_edges_.resize(nedge);
  {
    std::vector<uint32_t> cursor(ix.in_begin_.begin(), ix.in_begin_.end() - 1);
    for (uint32_t p = 0; p < nedge; ++p) ix.in_edges_[cursor[ix.edges_[p].to]++] = p;
  }

  // 5. Identity tables by rank; symbols move into rank order.
  ix.ids_.reserve(nid);
  ix.scips_.reserve(nid);
  ix.ref_counts_.reserve(nid);
  ix.symbol_at_.assign(nid, kNone);
  ix.symbols_.reserve(nsym);
  std::vector<uint32_t> symbol_ranks;
  symbol_ranks.reserve(nsym);
  for (uint32_t r = 0; r < nid; ++r) {
    uint32_t tmp = by_rank[r];
    ix.ids_.push_back(first_seen[tmp]);
    ix.scips_.push_back(first_seen[tmp].to_scip_string());
    ix.ref_counts_.push_back(counts[tmp]);
    if (tmp < nsym) {
      ix.symbol_at_[r] = static_cast<uint32_t>(ix.symbols_.size());
      ix.symbols_.push_back(std::move(graph.symbols[tmp]));
      symbol_ranks.push_back(r);
    }
  }
  first_seen = {};
  graph.symbols = {};
  for (auto& entry : seen) entry.second = rank_of[entry.second];
  ix.rank_of_ = std::move(seen);

  // 6. The text maps, as runs of ranks sorted by (text, rank).
  auto symbol_of = [&](uint32_t r) -> const Symbol& { return ix.symbols_[ix.symbol_at_[r]]; };
  ix.by_name_ = symbol_ranks;
  sort_by_text(ix.by_name_, [&](uint32_t r) -> std::string_view { return symbol_of(r).name; });
  ix.by_file_ = symbol_ranks;
  sort_by_text(ix.by_file_, [&](uint32_t r) -> std::string_view { return symbol_of(r).file; });
  ix.by_symbol_scip_ = std::move(symbol_ranks);
  sort_by_text(ix.by_symbol_scip_, [&](uint32_t r) -> std::string_view { return ix.scips_[r]; });
  ix.by_scip_.resize(nid);
  std::iota(ix.by_scip_.begin(), ix.by_scip_.end(), 0u);
  sort_by_text(ix.by_scip_, [&](uint32_t r) -> std::string_view { return ix.scips_[r]; });

  return ix;
}

}  // namespace srcmesh::query
