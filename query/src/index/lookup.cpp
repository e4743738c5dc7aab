// Lookups by identity, bare name, SCIP display string and file.
#include <algorithm>

#include "index/build.h"

namespace srcmesh::query {

namespace {

// The run of `ranks` (sorted by (text, rank)) whose text equals `key`.
template <class TextOf>
std::span<const uint32_t> equal_run(const std::vector<uint32_t>& ranks, std::string_view key,
                                    TextOf&& text_of) {
  // Both searches assume `ranks` is sorted by text under `compare_bytes`. The upper bound starts
  // at `lo`; when nothing matches, lo equals hi and the run is empty.
  auto lo = std::lower_bound(ranks.begin(), ranks.end(), key, [&](uint32_t r, std::string_view k) {
    return compare_bytes(text_of(r), k) < 0;
  });
  auto hi = std::upper_bound(lo, ranks.end(), key, [&](std::string_view k, uint32_t r) {
    return compare_bytes(k, text_of(r)) < 0;
  });
  // The span points into the index's own vector and is never copied.
  return {ranks.data() + (lo - ranks.begin()), static_cast<size_t>(hi - lo)};
}

}  // namespace

std::optional<uint32_t> GraphIndex::rank(const SymbolId& id) const {
  auto it = rank_of_.find(id);
  // Identities that appear only as edge endpoints are known too, and have a rank.
  if (it == rank_of_.end()) return std::nullopt;
  return it->second;
}

const Symbol* GraphIndex::symbol(const SymbolId& id) const {
  auto r = rank(id);
  // A known identity without a symbol, such as an edge endpoint only, yields nullptr.
  return r ? symbol_at(*r) : nullptr;
}

std::vector<const Symbol*> GraphIndex::symbols_named(std::string_view name) const {
  auto run = equal_run(by_name_, name, [&](uint32_t r) -> std::string_view {
    // by_name_ holds only ranks with a symbol, so symbol_at_[r] is never kNone here.
    return symbols_[symbol_at_[r]].name;
  });
  std::vector<const Symbol*> out;
  out.reserve(run.size());
  for (uint32_t r : run) out.push_back(&symbols_[symbol_at_[r]]);
  return out;
}

std::vector<SymbolId> GraphIndex::ids_with_scip(std::string_view scip) const {
  // Several identities can share one SCIP string; they come back in rank order, including
  // identities without symbols.
  auto run = equal_run(by_scip_, scip, [&](uint32_t r) -> std::string_view { return scips_[r]; });
  std::vector<SymbolId> out;
  out.reserve(run.size());
  for (uint32_t r : run) out.push_back(ids_[r]);
  return out;
}

std::vector<const Symbol*> GraphIndex::symbols_in_file(std::string_view file) const {
  auto run = equal_run(by_file_, file, [&](uint32_t r) -> std::string_view {
    return symbols_[symbol_at_[r]].file;
  });
  std::vector<const Symbol*> out;
  out.reserve(run.size());
  for (uint32_t r : run) out.push_back(&symbols_[symbol_at_[r]]);
  return out;
}

}  // namespace srcmesh::query
