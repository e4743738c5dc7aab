// Cross-file stitching of the scope tier: an index of every file's definitions
// and re-exports, and the resolution of one pending reference to at most one
// edge. Only unique answers resolve, so no result depends on map order.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "resolve/incremental/subgraph.h"
#include "resolve/support.h"

namespace srcmesh::resolve {

// One definition in one file; the same identity defined in two files gives
// two instances.
struct DefinitionInstance {
  uint32_t file = 0;   // position of the subgraph
  uint32_t index = 0;  // position in that subgraph's symbols
  const Symbol* symbol = nullptr;
  bool operator==(const DefinitionInstance& o) const { return file == o.file && index == o.index; }
};

struct ReExportInstance {
  uint32_t file = 0;
  uint32_t index = 0;  // position in that subgraph's reexports
  const Path* target = nullptr;
};

struct PathHash {
  size_t operator()(std::span<const std::string_view> p) const {
    size_t h = p.size();
    for (std::string_view s : p) h = h * 1000003u ^ std::hash<std::string_view>{}(s);
    return h;
  }
};

struct PathEq {
  bool operator()(std::span<const std::string_view> a, std::span<const std::string_view> b) const {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
};

class GlobalIndex {
 public:
  using Instances = std::vector<DefinitionInstance>;

  explicit GlobalIndex(std::span<const FileSubgraph> subgraphs);

  std::optional<SymbolId> unique_match(std::string_view name, std::span<const std::string_view> segments) const;
  std::optional<SymbolId> unique_module_match(std::string_view name,
                                              std::span<const std::string_view> segments) const;
  std::optional<SymbolId> unique_reexport_match(std::string_view name,
                                                std::span<const std::string_view> segments,
                                                bool types_only) const;
  // The only type-like definition named `name` under `segments` (the only one
  // of that name when `segments` is empty).
  std::optional<SymbolId> unique_type_match(std::string_view name,
                                            std::span<const std::string_view> segments) const;
  // The only definition named `name` whose namespaces or enclosing path end
  // with `segments`.
  std::optional<SymbolId> unique_qualified_match(std::string_view name,
                                                 std::span<const std::string_view> segments) const;

  // The candidate lists behind the lookups above, for a resolver that
  // chooses among several: every definition named `name`; those whose last
  // namespace is `last_namespace`; those whose enclosing descriptor is
  // `enclosing`; the type-like ones named `name`.
  const Instances& named(std::string_view name) const { return find(definitions_, name); }
  const Instances& named_under(std::string_view name, std::string_view last_namespace) const {
    return find(definitions_by_namespace_, name, last_namespace);
  }
  const Instances& named_within(std::string_view name, std::string_view enclosing) const {
    return find(definitions_by_enclosing_, name, enclosing);
  }
  const Instances& types_named(std::string_view name) const { return find(types_, name); }

 private:
  using ByName = std::unordered_map<std::string_view, Instances>;
  // Keyed by (name, last namespace) or (name, last enclosing descriptor): the
  // only members that can pass a suffix test ending in that segment.
  using ByNameAnd =
      std::unordered_map<std::pair<std::string_view, std::string_view>, Instances, TextPairHash>;

  static const Instances& find(const ByName& m, std::string_view k);
  static const Instances& find(const ByNameAnd& m, std::string_view a, std::string_view b);

  // Definitions named path.back() under the namespaces path[..-1], plus all
  // that re-exports of the path reach; the identity when that set has exactly
  // one member.
  std::optional<SymbolId> unique_along_reexports(std::span<const std::string_view> path,
                                                 bool types_only) const;

  ByName definitions_, modules_, types_;
  std::vector<Path> reexport_keys_;  // module + name of every re-export; the map below borrows them
  ByNameAnd definitions_by_namespace_, modules_by_namespace_, definitions_by_enclosing_;
  std::unordered_map<std::span<const std::string_view>, std::vector<ReExportInstance>, PathHash, PathEq>
      reexports_;
};

// The unique target of one pending reference, by the first lookup row that
// applies to it; none when no row finds exactly one.
std::optional<SymbolId> pending_target(const GlobalIndex& index, const PendingRef& pending);

// The edge a pending reference gets to `target`; none when the target is the
// reference's own source, unless `to_itself` allows it.
std::optional<Edge> pending_edge(const PendingRef& pending, SymbolId target, bool to_itself = false);

// The edge of one pending reference, or none when no unique target exists or
// the target is the reference's own source.
std::optional<Edge> resolve_pending(const GlobalIndex& index, const PendingRef& pending);

}  // namespace srcmesh::resolve
