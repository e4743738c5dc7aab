// GraphIndex: an owned, in-memory index over one resolved graph, built once and
// then only read.
//
// Identities are interned once and numbered by rank in `cmp_symbol_ids` order,
// occurrence files by rank in byte order, so comparing ranks compares the
// values. Edges live in one array sorted by `cmp_edge_keys`; since `from` leads
// the key, the outgoing edges of an identity are one contiguous run of it, and
// the incoming edges of an identity are a run of positions in a second array
// (for a fixed `to`, ascending position is ascending key).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "graph/mesh.h"
#include "impact.h"
#include "read.h"
#include "util/result.h"

namespace srcmesh::query {

// One edge of the index, with its identities and file as ranks.
struct EdgeRecord {
  uint64_t byte = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t file = 0;
  uint32_t line = 0;
  uint32_t col = 0;
  RefRole role = RefRole::Call;
  Confidence confidence = Confidence::Heuristic;
  Provenance provenance = Provenance::SymbolTable;

  bool passes(const EdgeFilter& f) const { return f.passes(role, confidence, provenance); }
};

class GraphIndex;

// Collects one graph's symbols and edges for GraphIndex, interning identities
// and occurrence files as they arrive, so a reader can hand over edges as
// indexes without building a SrcMesh first. Errors are kept and reported by
// `finish`: a repeated symbol identity first (the first repeat in the order
// symbols were added), then a repeated edge key (the first repeat in the
// order edges were added).
class GraphIndexBuilder {
 public:
  explicit GraphIndexBuilder(std::optional<SnapshotToken> snapshot = std::nullopt)
      : snapshot_(snapshot) {}

  // The index of an identity, in first-seen order.
  uint32_t intern(const SymbolId& id);
  const SymbolId& id(uint32_t index) const { return first_seen_[index]; }
  uint32_t intern_file(std::string_view file);

  void add_symbol(Symbol symbol);
  // `from`, `to` from `intern`, `file` from `intern_file`.
  void add_edge(uint32_t from, uint32_t to, RefRole role, Confidence confidence,
                Provenance provenance, uint32_t file, uint32_t line, uint32_t col, uint64_t byte);

  Result<GraphIndex, QueryError> finish() &&;

 private:
  struct Staged {
    EdgeRecord rec;
    uint32_t input = 0;
  };

  std::optional<SnapshotToken> snapshot_;
  std::unordered_map<SymbolId, uint32_t, SymbolIdHash> seen_;  // lookups only
  std::vector<SymbolId> first_seen_;
  std::vector<uint32_t> symbol_of_;  // identity index -> position in symbols_, or none
  std::vector<uint64_t> counts_;     // endpoint reference counts by identity index
  std::vector<Symbol> symbols_;
  std::unordered_map<std::string_view, uint32_t> file_seen_;  // views into files_
  std::deque<std::string> files_;
  std::vector<Staged> staged_;
  std::optional<QueryError> symbol_error_;
  std::optional<QueryError> count_error_;
  bool too_large_ = false;
};

class GraphIndex final : public GraphRead {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Consumes the graph. Fails on a repeated symbol identity (the first symbol
  // whose identity was seen before) or a repeated edge key (the first edge, in
  // input order, whose key was seen before); nothing survives a failure.
  static Result<GraphIndex, QueryError> build(SrcMesh graph,
                                              std::optional<SnapshotToken> snapshot = std::nullopt);

  // ---- lookups ----
  const Symbol* symbol(const SymbolId& id) const;
  std::vector<const Symbol*> symbols_named(std::string_view name) const;
  std::vector<SymbolId> ids_with_scip(std::string_view scip) const;

  // ---- edge reads ----
  // Positions (see `record`, `edge`) of the edges leaving or reaching `id` that
  // pass `filter`, in key order. Nothing is copied.
  std::vector<uint32_t> adjacent(Direction direction, const SymbolId& id,
                                 const EdgeFilter& filter) const;

  // Calls f(position) for each adjacent edge passing `filter`, in key order,
  // until f returns false.
  template <class F>
  void for_each_adjacent(Direction direction, uint32_t rank, const EdgeFilter& filter, F&& f) const {
    if (direction == Direction::Outgoing) {
      for (uint32_t p = out_begin_[rank], e = out_begin_[rank + 1]; p < e; ++p)
        if (edges_[p].passes(filter) && !f(p)) return;
    } else {
      for (uint32_t i = in_begin_[rank], e = in_begin_[rank + 1]; i < e; ++i) {
        uint32_t p = in_edges_[i];
        if (edges_[p].passes(filter) && !f(p)) return;
      }
    }
  }

  Result<Page, PageLimitError> incoming(const SymbolId& id, const EdgeFilter& filter,
                                        const std::optional<EdgeKey>& after,
                                        size_t limit) const override;

  // ---- impact analysis ----
  // Rows in index terms; `step` turns one into an ImpactStep.
  ImpactResult impact(const SymbolId& id, uint32_t max_depth, size_t limit,
                      const EdgeFilter& filter) const;
  ImpactStep step(const ImpactRow& row) const;

  // ---- the interned tables ----
  std::optional<uint32_t> rank(const SymbolId& id) const;
  size_t id_count() const { return ids_.size(); }
  const SymbolId& id_at(uint32_t rank) const { return ids_[rank]; }
  const std::string& scip_at(uint32_t rank) const { return scips_[rank]; }
  uint64_t reference_count(uint32_t rank) const { return ref_counts_[rank]; }
  const Symbol* symbol_at(uint32_t rank) const {
    return symbol_at_[rank] == kNone ? nullptr : &symbols_[symbol_at_[rank]];
  }
  size_t file_count() const { return files_.size(); }
  const std::string& file_at(uint32_t rank) const { return files_[rank]; }

  size_t symbol_count() const { return symbols_.size(); }
  size_t edge_count() const { return edges_.size(); }
  const EdgeRecord& record(uint32_t pos) const { return edges_[pos]; }
  Edge edge(uint32_t pos) const;
  EdgeKey key(uint32_t pos) const;

  // The symbols defined in `file`, in identity order.
  std::vector<const Symbol*> symbols_in_file(std::string_view file) const;
  const std::optional<SnapshotToken>& snapshot() const { return snapshot_; }

 private:
  friend class GraphIndexBuilder;
  GraphIndex() = default;
  int cmp_key_to_record(const EdgeKey& key, const EdgeRecord& r) const;

  std::optional<SnapshotToken> snapshot_;

  // Known identities (symbols and edge endpoints) by rank.
  std::vector<SymbolId> ids_;
  std::vector<std::string> scips_;
  std::vector<uint64_t> ref_counts_;
  std::vector<uint32_t> symbol_at_;  // rank -> position in symbols_, or kNone
  std::unordered_map<SymbolId, uint32_t, SymbolIdHash> rank_of_;  // lookups only

  // Symbols in rank order.
  std::vector<Symbol> symbols_;

  // Ranks sorted by (text, rank): the by-name, by-SCIP, by-symbol-SCIP and
  // by-file maps as sorted runs.
  std::vector<uint32_t> by_name_;
  std::vector<uint32_t> by_scip_;
  std::vector<uint32_t> by_symbol_scip_;
  std::vector<uint32_t> by_file_;

  // Occurrence files by rank.
  std::vector<std::string> files_;

  // Edges in key order; per-rank runs of outgoing and incoming edges.
  std::vector<EdgeRecord> edges_;
  std::vector<uint32_t> out_begin_;  // ranks + 1 entries, into edges_
  std::vector<uint32_t> in_begin_;   // ranks + 1 entries, into in_edges_
  std::vector<uint32_t> in_edges_;   // edge positions grouped by `to`
};

}  // namespace srcmesh::query
