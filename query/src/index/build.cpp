/*
 * Builds a GraphIndex in two phases. The builder interns identities and occurrence files as they
 * arrive, keeps the first symbol for each identity, stages edges with their arrival position and
 * counts endpoint references. `finish` then ranks identities and files by their total orders,
 * renumbers the staged edges, sorts them by key to find repeats, and lays out the rank tables,
 * incoming runs, SCIP strings and text maps. Every index passed to `add_edge` must come from
 * `intern` or `intern_file`, and `finish` consumes the builder.
 */
#include "index/build.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>

namespace srcmesh::query {

namespace {

// The key over ranks, in the field order of `cmp_edge_keys`; because identity and file ranks
// follow their orders, comparing these tuples compares the keys.
auto key_tuple(const EdgeRecord& r) {
  return std::make_tuple(r.from, r.to, static_cast<uint8_t>(r.role), r.file, r.byte,
                         static_cast<uint8_t>(r.provenance));
}

// Stable sort of ranks by the text each one names; equal texts keep rank order.
template <class TextOf>
void sort_by_text(std::vector<uint32_t>& ranks, TextOf&& text_of) {
  // Callers pass ranks in ascending order, so the result is sorted by (text, rank), which is what
  // `equal_run` in the lookups expects.
  std::stable_sort(ranks.begin(), ranks.end(), [&](uint32_t a, uint32_t b) {
    return compare_bytes(text_of(a), text_of(b)) < 0;
  });
}

// Ranks and positions are 32-bit; UINT32_MAX is reserved for "none".
constexpr size_t kMaxCount = GraphIndex::kNone - 1;

}  // namespace

uint32_t GraphIndexBuilder::intern(const SymbolId& id) {
  // Only a new identity takes the next first-seen index; a known one returns its old index. Going
  // past kMaxCount still appends but sets too_large_, so `finish` fails.
  auto [it, inserted] = seen_.try_emplace(id, static_cast<uint32_t>(first_seen_.size()));
  if (inserted) {
    if (first_seen_.size() >= kMaxCount) too_large_ = true;
    first_seen_.push_back(id);
    symbol_of_.push_back(GraphIndex::kNone);
    counts_.push_back(0);
  }
  return it->second;
}

uint32_t GraphIndexBuilder::intern_file(std::string_view file) {
  // A known name is found by view without copying. A new one is copied into the deque, whose
  // elements never move on emplace_back, so the map's key views stay valid.
  auto it = file_seen_.find(file);
  if (it != file_seen_.end()) return it->second;
  const std::string& kept = files_.emplace_back(file);  // deque: views stay valid
  uint32_t index = static_cast<uint32_t>(files_.size() - 1);
  file_seen_.emplace(kept, index);
  return index;
}

void GraphIndexBuilder::add_symbol(Symbol symbol) {
  uint32_t index = intern(symbol.id);
  // A repeated identity drops the later symbol, and only the first repeat is recorded, so `finish`
  // reports the earliest one.
  if (symbol_of_[index] != GraphIndex::kNone) {
    if (!symbol_error_)
      symbol_error_ = QueryError::with_symbol(QueryError::Kind::DuplicateSymbolId, symbol.id);
    return;
  }
  symbol_of_[index] = static_cast<uint32_t>(symbols_.size());
  symbols_.push_back(std::move(symbol));
}

void GraphIndexBuilder::add_edge(uint32_t from, uint32_t to, RefRole role, Confidence confidence,
                                 Provenance provenance, uint32_t file, uint32_t line, uint32_t col,
                                 uint64_t byte) {
  if (staged_.size() >= kMaxCount) {
    too_large_ = true;
    return;
  }
  // A self edge counts its identity twice. Only the first overflowing count is kept as an error;
  // `finish` reports it after any repeated edge key.
  for (uint32_t end : {from, to}) {
    if (counts_[end] == std::numeric_limits<uint64_t>::max() && !count_error_)
      count_error_ = QueryError::invariant("endpoint reference count overflow for " +
                                           first_seen_[end].to_scip_string());
    ++counts_[end];
  }
  Staged s;
  s.rec = EdgeRecord{byte, from, to, file, line, col, role, confidence, provenance};
  // The arrival position breaks ties between equal keys and picks the earliest repeat.
  s.input = static_cast<uint32_t>(staged_.size());
  staged_.push_back(s);
}

Result<GraphIndex, QueryError> GraphIndex::build(SrcMesh graph, std::optional<SnapshotToken> snapshot) {
  GraphIndexBuilder b(snapshot);
  for (Symbol& s : graph.symbols) b.add_symbol(std::move(s));
  // Each input vector is released as soon as its contents are handed over, so the graph and the
  // builder do not both hold them.
  graph.symbols = {};
  for (const Edge& e : graph.edges)
    b.add_edge(b.intern(e.from), b.intern(e.to), e.role, e.confidence, e.provenance,
               b.intern_file(e.occ.file), e.occ.line, e.occ.col, e.occ.byte);
  graph.edges = {};
  return std::move(b).finish();
}

Result<GraphIndex, QueryError> GraphIndexBuilder::finish() && {
  using Kind = QueryError::Kind;
  // Errors are reported in this order: size, repeated symbol, repeated edge key, count overflow.
  if (too_large_)
    return make_err(QueryError::invariant("graph has too many identities or edges to index"));
  if (symbol_error_) return make_err(std::move(*symbol_error_));

  GraphIndex ix;
  ix.snapshot_ = snapshot_;
  // This fits in 32 bits, because a larger count would already have set too_large_.
  const uint32_t nid = static_cast<uint32_t>(first_seen_.size());
  const size_t nedge = staged_.size();

  // 1. Rank identities and files by their total orders, and renumber.
  std::vector<uint32_t> by_rank(nid);
  std::iota(by_rank.begin(), by_rank.end(), 0u);
  std::sort(by_rank.begin(), by_rank.end(), [&](uint32_t a, uint32_t b) {
    return cmp_symbol_ids(first_seen_[a], first_seen_[b]) < 0;
  });
  std::vector<uint32_t> rank_of(nid);
  // by_rank maps a rank to a first-seen index, and rank_of inverts it. For example, with
  // first-seen order b, a, by_rank is [1, 0] and rank_of is [1, 0].
  for (uint32_t r = 0; r < nid; ++r) rank_of[by_rank[r]] = r;

  const uint32_t nfile = static_cast<uint32_t>(files_.size());
  std::vector<uint32_t> file_by_rank(nfile);
  std::iota(file_by_rank.begin(), file_by_rank.end(), 0u);
  std::sort(file_by_rank.begin(), file_by_rank.end(),
            [&](uint32_t a, uint32_t b) { return compare_bytes(files_[a], files_[b]) < 0; });
  std::vector<uint32_t> file_rank_of(nfile);
  for (uint32_t r = 0; r < nfile; ++r) file_rank_of[file_by_rank[r]] = r;

  for (Staged& s : staged_) {
    s.rec.from = rank_of[s.rec.from];
    s.rec.to = rank_of[s.rec.to];
    s.rec.file = file_rank_of[s.rec.file];
  }

  // 2. Sort edges by key: bucket by `from` (stable, so input order within a
  // bucket), then sort each bucket by the rest of the key and input position,
  // which puts repeated keys side by side, earliest first.
  ix.out_begin_.assign(static_cast<size_t>(nid) + 1, 0);
  // Counting sort by `from`. With counts [2, 0, 1], the prefix sums give out_begin_ = [0, 2, 2,
  // 3].
  for (const Staged& s : staged_) ++ix.out_begin_[s.rec.from + 1];
  for (uint32_t r = 0; r < nid; ++r) ix.out_begin_[r + 1] += ix.out_begin_[r];
  std::vector<Staged> sorted(nedge);
  {
    std::vector<uint32_t> cursor(ix.out_begin_.begin(), ix.out_begin_.end() - 1);
    // Edges are placed in arrival order, so each bucket is stable before its own sort.
    for (const Staged& s : staged_) sorted[cursor[s.rec.from]++] = s;
  }
  staged_ = {};
  uint32_t first_repeat = GraphIndex::kNone;
  const Staged* repeat = nullptr;
  for (uint32_t r = 0; r < nid; ++r) {
    auto begin = sorted.begin() + ix.out_begin_[r];
    auto end = sorted.begin() + ix.out_begin_[r + 1];
    // A bucket of fewer than two edges is already sorted and cannot hold a repeat.
    if (end - begin < 2) continue;
    std::sort(begin, end, [](const Staged& a, const Staged& b) {
      auto ka = key_tuple(a.rec), kb = key_tuple(b.rec);
      return ka != kb ? ka < kb : a.input < b.input;
    });
    // Equal keys now sit side by side, earliest first, so every later member is a repeat. The
    // smallest such input across all buckets wins. For example, if inputs 3 and 7 share one key
    // and 5 and 9 share another, the reported repeat is 7.
    for (auto it = begin + 1; it < end; ++it)
      if (it->input < first_repeat && key_tuple(it->rec) == key_tuple((it - 1)->rec)) {
        first_repeat = it->input;
        repeat = &*it;
      }
  }

  // 3. Identity tables by rank; symbols move into rank order.
  ix.ids_.reserve(nid);
  ix.ref_counts_.reserve(nid);
  ix.symbol_at_.assign(nid, GraphIndex::kNone);
  ix.symbols_.reserve(symbols_.size());
  std::vector<uint32_t> symbol_ranks;
  symbol_ranks.reserve(symbols_.size());
  // Ranks are walked in ascending order, so symbols_ ends up in rank order and symbol_ranks is
  // ascending.
  for (uint32_t r = 0; r < nid; ++r) {
    uint32_t index = by_rank[r];
    ix.ids_.push_back(first_seen_[index]);
    ix.ref_counts_.push_back(counts_[index]);
    if (symbol_of_[index] != GraphIndex::kNone) {
      ix.symbol_at_[r] = static_cast<uint32_t>(ix.symbols_.size());
      ix.symbols_.push_back(std::move(symbols_[symbol_of_[index]]));
      symbol_ranks.push_back(r);
    }
  }
  ix.files_.reserve(nfile);
  for (uint32_t r = 0; r < nfile; ++r) ix.files_.push_back(files_[file_by_rank[r]]);

  // The error names identities and the file by value, so it waits until the rank tables above are
  // built.
  if (repeat) {
    const EdgeRecord& e = repeat->rec;
    return make_err(QueryError::with_edge(
        Kind::DuplicateEdgeKey,
        EdgeKey{ix.ids_[e.from], ix.ids_[e.to], e.role, ix.files_[e.file], e.byte, e.provenance}));
  }
  if (count_error_) return make_err(std::move(*count_error_));

  // seen_ is kept here because it becomes rank_of_ below.
  symbols_ = {};
  first_seen_ = {};
  file_seen_ = {};
  files_ = {};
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
    // Positions are scanned in ascending order, so each `to` bucket lists its edges in key order.
    for (uint32_t p = 0; p < nedge; ++p) ix.in_edges_[cursor[ix.edges_[p].to]++] = p;
  }

  // 5. SCIP strings and the identity lookup.
  ix.scips_.reserve(nid);
  for (const SymbolId& id : ix.ids_) ix.scips_.push_back(id.to_scip_string());
  // Remaps first-seen indexes to ranks and reuses the map as the index's lookup instead of
  // building a new one.
  for (auto& entry : seen_) entry.second = rank_of[entry.second];
  ix.rank_of_ = std::move(seen_);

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
