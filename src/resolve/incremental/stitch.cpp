/*
 * Builds a global index over every file's subgraph and resolves one pending reference against it.
 * The constructor files each non-module symbol under its leaf name, under (name, last namespace)
 * and under (name, enclosing descriptor), with type-like ones also in a types map. Module symbols
 * go only into the module maps. Re-exports are keyed by module path plus exported name. Each
 * lookup takes the bucket whose key ends in the last written segment, keeps members whose path
 * ends with all the segments, and answers only when exactly one distinct instance remains.
 * pending_target picks the lookup order by role; pending_edge turns the target into an edge.
 */
#include "resolve/incremental/stitch.h"

#include <unordered_set>

namespace srcmesh::resolve {

namespace {

// Collects distinct instances; a second distinct one makes the answer ambiguous.
class UniqueInstance {
 public:
  // False once the answer is known to be ambiguous.
  bool add(const DefinitionInstance& inst) {
    if (!found_) {
      found_ = inst;
      return true;
    }
    // Equality compares file and position, not identity. The same instance seen twice is not a
    // second answer, but one identity defined in two files gives two instances and makes the
    // answer ambiguous.
    if (*found_ == inst) return true;
    ambiguous_ = true;
    return false;
  }
  std::optional<SymbolId> result() const {
    // An index with nothing added gives none, just as an ambiguous one does.
    if (ambiguous_ || !found_) return std::nullopt;
    return found_->symbol->id;
  }

 private:
  std::optional<DefinitionInstance> found_;
  bool ambiguous_ = false;
};

// Empty and multi-member lists both give none, so a bare name resolves only when exactly one
// definition of it exists anywhere.
std::optional<SymbolId> only_member(const std::vector<DefinitionInstance>& set) {
  if (set.size() != 1) return std::nullopt;
  return set[0].symbol->id;
}

}  // namespace

GlobalIndex::GlobalIndex(std::span<const FileSubgraph> subgraphs) {
  // Counted first so the key vector can be reserved to its final size below.
  size_t total_reexports = 0;
  for (uint32_t f = 0; f < subgraphs.size(); ++f) {
    const FileSubgraph& g = subgraphs[f];
    total_reexports += g.reexports.size();
    for (uint32_t i = 0; i < g.symbols.size(); ++i) {
      const Symbol& s = g.symbols[i];
      DefinitionInstance inst{f, i, &s};
      auto last_ns = last_namespace(s.id);
      if (s.kind == SymbolKind::Module) {
        modules_[s.name].push_back(inst);
        if (last_ns) modules_by_namespace_[{s.name, *last_ns}].push_back(inst);
        // Modules never enter the definition or type maps, so only the module lookups can find
        // them.
        continue;
      }
      auto leaf = leaf_name(s.id);
      // A symbol with no leaf name cannot be looked up by name and is left out of every map.
      if (!leaf) continue;
      definitions_[*leaf].push_back(inst);
      if (is_type_like(s.kind)) types_[*leaf].push_back(inst);
      if (last_ns) definitions_by_namespace_[{*leaf, *last_ns}].push_back(inst);
      if (auto outer = enclosing_leaf(s.id)) definitions_by_enclosing_[{*leaf, *outer}].push_back(inst);
    }
  }
  // Filled completely before the map borrows them, so the keys never move.
  reexport_keys_.reserve(total_reexports);
  for (const FileSubgraph& g : subgraphs)
    for (const ReExport& re : g.reexports) {
      // The key is the module segments followed by the exported name; with module {m} and name
      // Parser it is {m, Parser}, the same shape unique_along_reexports looks up.
      reexport_keys_.push_back(re.module);
      reexport_keys_.back().push_back(re.name);
    }
  // This pass walks files and re-exports in the same nested order as the pass above, so the k-th
  // key belongs to re-export j of file f.
  size_t k = 0;
  for (uint32_t f = 0; f < subgraphs.size(); ++f)
    for (uint32_t j = 0; j < subgraphs[f].reexports.size(); ++j, ++k)
      reexports_[reexport_keys_[k]].push_back(ReExportInstance{f, j, &subgraphs[f].reexports[j].target});
}

// A missing key yields a shared static empty list, so callers can iterate the result without
// checking for absence.
const GlobalIndex::Instances& GlobalIndex::find(const ByName& m, std::string_view k) {
  static const Instances kEmpty;
  auto it = m.find(k);
  return it == m.end() ? kEmpty : it->second;
}

const GlobalIndex::Instances& GlobalIndex::find(const ByNameAnd& m, std::string_view a,
                                                std::string_view b) {
  static const Instances kEmpty;
  auto it = m.find({a, b});
  return it == m.end() ? kEmpty : it->second;
}

std::optional<SymbolId> GlobalIndex::unique_match(std::string_view name,
                                                  std::span<const std::string_view> segments) const {
  if (segments.empty()) return only_member(find(definitions_, name));
  UniqueInstance one;
  // Only members filed under the last segment can pass the suffix test. The loop stops at the
  // first second distinct instance, since the answer is already none.
  for (const auto& inst : find(definitions_by_namespace_, name, segments.back()))
    if (namespaces_end_with(inst.symbol->id, segments) && !one.add(inst)) break;
  return one.result();
}

std::optional<SymbolId> GlobalIndex::unique_module_match(
    std::string_view name, std::span<const std::string_view> segments) const {
  if (segments.empty()) return only_member(find(modules_, name));
  UniqueInstance one;
  for (const auto& inst : find(modules_by_namespace_, name, segments.back()))
    if (namespaces_end_with(inst.symbol->id, segments) && !one.add(inst)) break;
  return one.result();
}

std::optional<SymbolId> GlobalIndex::unique_type_match(std::string_view name,
                                                       std::span<const std::string_view> segments) const {
  if (segments.empty()) return only_member(find(types_, name));
  UniqueInstance one;
  // The namespace buckets hold every kind of definition, so the type-like filter is applied here;
  // the empty-segment case instead uses the types map, which is already filtered.
  for (const auto& inst : find(definitions_by_namespace_, name, segments.back()))
    if (is_type_like(inst.symbol->kind) && namespaces_end_with(inst.symbol->id, segments) &&
        !one.add(inst))
      break;
  return one.result();
}

std::optional<SymbolId> GlobalIndex::unique_qualified_match(
    std::string_view name, std::span<const std::string_view> segments) const {
  if (segments.empty()) return std::nullopt;  // both suffix tests are false for an empty suffix
  UniqueInstance one;
  for (const auto& inst : find(definitions_by_namespace_, name, segments.back()))
    if (namespaces_end_with(inst.symbol->id, segments) && !one.add(inst)) return std::nullopt;
  // Members passing only the enclosing-path test; those passing both were counted above.
  for (const auto& inst : find(definitions_by_enclosing_, name, segments.back()))
    if (enclosing_path_ends_with(inst.symbol->id, segments) &&
        !namespaces_end_with(inst.symbol->id, segments) && !one.add(inst))
      return std::nullopt;
  return one.result();
}

std::optional<SymbolId> GlobalIndex::unique_reexport_match(std::string_view name,
                                                           std::span<const std::string_view> segments,
                                                           bool types_only) const {
  // With segments {pkg, mod} and name f, the path is {pkg, mod, f}.
  Path path(segments.begin(), segments.end());
  path.push_back(name);
  return unique_along_reexports(path, types_only);
}

// Every path reachable from `path` through re-exports contributes its direct
// definitions. A path reached along several chains adds the same definitions
// each time, so one visit per path gives the same union as walking every
// chain, and a cycle of re-exports ends.
std::optional<SymbolId> GlobalIndex::unique_along_reexports(std::span<const std::string_view> path,
                                                            bool types_only) const {
  UniqueInstance one;
  std::unordered_set<std::span<const std::string_view>, PathHash, PathEq> visited;
  std::vector<std::span<const std::string_view>> todo{path};
  visited.insert(path);
  while (!todo.empty()) {
    std::span<const std::string_view> at = todo.back();
    todo.pop_back();
    std::string_view name = at.back();
    // A one-segment path has no prefix, so it adds no definitions of its own and only follows its
    // re-exports. For {m, Parser}, the bucket is (Parser, m).
    std::span<const std::string_view> prefix = at.first(at.size() - 1);
    if (!prefix.empty()) {
      for (const auto& inst : find(definitions_by_namespace_, name, prefix.back())) {
        if (types_only && !is_type_like(inst.symbol->kind)) continue;
        // The first second distinct instance ends the search with none, even before the remaining
        // re-exports are walked.
        if (namespaces_end_with(inst.symbol->id, prefix) && !one.add(inst)) return std::nullopt;
      }
    }
    auto re = reexports_.find(at);
    if (re == reexports_.end()) continue;
    for (const ReExportInstance& r : re->second)
      if (visited.insert(*r.target).second) todo.push_back(*r.target);
  }
  return one.result();
}

// ModuleRef uses only the module lookup. A typed TypeRef tries type-only re-exports, then type
// matches. Other TypeRefs fall from re-exports to modules to any definition. Qualified references
// use re-exports, then namespaces or enclosing path. Everything else uses re-exports, then the
// plain match.
std::optional<SymbolId> pending_target(const GlobalIndex& index, const PendingRef& p) {
  std::optional<SymbolId> target;
  if (p.role == RefRole::ModuleRef) {
    target = index.unique_module_match(p.name, p.segments);
  } else if (p.role == RefRole::TypeRef && p.typed) {
    target = index.unique_reexport_match(p.name, p.segments, true);
    if (!target) target = index.unique_type_match(p.name, p.segments);
  } else if (p.role == RefRole::TypeRef) {
    target = index.unique_reexport_match(p.name, p.segments, false);
    if (!target) target = index.unique_module_match(p.name, p.segments);
    if (!target) target = index.unique_match(p.name, p.segments);
  } else if (p.qualified) {
    target = index.unique_reexport_match(p.name, p.segments, false);
    if (!target) target = index.unique_qualified_match(p.name, p.segments);
  } else {
    target = index.unique_reexport_match(p.name, p.segments, false);
    if (!target) target = index.unique_match(p.name, p.segments);
  }
  return target;
}

std::optional<Edge> pending_edge(const PendingRef& p, SymbolId target, bool to_itself) {
  if (!to_itself && target == p.from) return std::nullopt;
  // The reference must carry its occurrence, since occ is dereferenced unconditionally.
  Edge e{p.from, std::move(target), p.role, p.confidence, Provenance::ScopeGraph, *p.occ};
  // A cross-artifact reference always ends as NameOnly with CrossArtifact provenance, whatever
  // confidence it came with.
  if (p.cross_artifact) {
    e.confidence = Confidence::NameOnly;
    e.provenance = Provenance::CrossArtifact;
  }
  return e;
}

std::optional<Edge> resolve_pending(const GlobalIndex& index, const PendingRef& p) {
  auto target = pending_target(index, p);
  if (!target) return std::nullopt;
  // to_itself keeps its default here, so a reference resolving to its own source never yields an
  // edge.
  return pending_edge(p, std::move(*target));
}

}  // namespace srcmesh::resolve
