#include "resolve/scope_graph.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "resolve/incremental/stitch.h"
#include "resolve/incremental/subgraph.h"
#include "resolve/support.h"

namespace srcmesh::resolve {

SymbolId local_binding_id(const FileFacts& facts, const Binding& b) {
  std::string id;
  id.reserve(facts.file.size() + b.name.size() + 24);
  id += facts.file;
  id += '@';
  id += std::to_string(b.scope);
  id += ':';
  id += b.name;
  id += '@';
  id += std::to_string(b.intro);
  return SymbolId::make_local(facts.file, std::move(id));
}

namespace {

struct ScopeNameHash {
  size_t operator()(const std::pair<uint64_t, std::string_view>& k) const {
    return std::hash<std::string_view>{}(k.second) ^ (k.first * 0x9e3779b97f4a7c15ULL);
  }
};

// The bindings of one name in one scope, arranged for the visibility rule:
// every non-Local binding is always visible, a Local one from its intro on.
struct NameInScope {
  int64_t best_other = -1;      // the non-Local binding with the greatest (intro, position)
  std::vector<uint32_t> locals;  // Local bindings, by intro then position
};

class FilePhase {
 public:
  explicit FilePhase(const FileFacts& f) : f_(f), local_ids_(f.bindings.size()) {
    for (uint32_t i = 0; i < f.bindings.size(); ++i) {
      const Binding& b = f.bindings[i];
      auto [it, fresh] = by_scope_name_.try_emplace({b.scope, b.name}, static_cast<uint32_t>(names_.size()));
      if (fresh) names_.emplace_back();
      NameInScope& entry = names_[it->second];
      if (b.kind == BindingKind::Local) {
        entry.locals.push_back(i);
      } else if (entry.best_other < 0 || f.bindings[entry.best_other].intro <= b.intro) {
        entry.best_other = i;
      }
      if (b.target.kind == BindingTarget::Kind::Import)
        if (import_paths_.find(b.target.import_path) == import_paths_.end())
          import_paths_.emplace(b.target.import_path, normalize_from_path(b.target.import_path));
    }
    for (NameInScope& entry : names_)
      std::stable_sort(entry.locals.begin(), entry.locals.end(), [&](uint32_t a, uint32_t b) {
        return f.bindings[a].intro < f.bindings[b].intro;
      });
    for (const Symbol& s : f.symbols) {
      if (s.id.is_local()) continue;
      s.id.namespaces_iter([&](const std::string& n) { module_path_.push_back(n); });
      if (!module_path_.empty()) break;
    }
  }

  FileSubgraph run() {
    FileSubgraph g;
    g.file = f_.file;
    g.symbols = f_.symbols;
    std::vector<ByteSpan> spans;
    spans.reserve(f_.symbols.size());
    for (const Symbol& s : f_.symbols) spans.push_back(s.span);
    std::vector<uint64_t> offsets;
    offsets.reserve(f_.references.size());
    for (const Reference& r : f_.references) offsets.push_back(r.occ.byte);
    std::vector<uint32_t> source = smallest_enclosing(spans, offsets);
    for (size_t i = 0; i < f_.references.size(); ++i)
      if (source[i] != kNoSymbol) resolve_reference(f_.references[i], f_.symbols[source[i]].id, g);
    g.reexports = collect_reexports(f_, f_.symbols);
    return g;
  }

 private:
  void pend(FileSubgraph& g, const Reference& r, const SymbolId& from, std::string_view name, Path segments,
            bool qualified, bool typed, Confidence c) {
    g.pending.push_back(PendingRef{name, std::move(segments), &r.occ, from, qualified, typed,
                                   r.cross_artifact, c, r.role});
  }

  void edge(FileSubgraph& g, const Reference& r, const SymbolId& from, const SymbolId& to, Confidence c) {
    if (r.cross_artifact)
      g.edges.push_back(Edge{from, to, r.role, Confidence::NameOnly, Provenance::CrossArtifact, r.occ});
    else
      g.edges.push_back(Edge{from, to, r.role, c, Provenance::ScopeGraph, r.occ});
  }

  void resolve_reference(const Reference& r, const SymbolId& from, FileSubgraph& g) {
    bool typed = r.role == RefRole::TypeRef && r.type_ref_ctx;
    if (r.role == RefRole::ModuleRef) return pend(g, r, from, r.name, {}, false, false, Confidence::Scoped);
    if (typed && !r.qualifier) return pend(g, r, from, r.name, {}, false, true, Confidence::Scoped);
    if (r.qualifier) {
      Path segments = normalize_from_path(*r.qualifier);
      // Only a type path written from the root (`::T`, `crate::T`) may normalise to nothing.
      if (segments.empty() && !(typed && (*r.qualifier == "::" || *r.qualifier == "crate"))) return;
      return pend(g, r, from, r.name, std::move(segments), true, typed, Confidence::Exact);
    }
    if (!r.scope) return;

    const Binding* chosen = lookup(r);
    if (!chosen) {
      if (r.role == RefRole::TypeRef) return pend(g, r, from, r.name, {}, false, false, Confidence::Scoped);
      if (module_path_.empty()) return;
      return pend(g, r, from, r.name, module_path_, false, false, Confidence::Scoped);
    }
    const Binding& b = *chosen;
    switch (b.kind) {
      case BindingKind::Local:
      case BindingKind::Param: {
        if (b.intro == r.occ.byte) return;  // the binding's own introduction
        size_t at = static_cast<size_t>(&b - f_.bindings.data());
        if (!local_ids_[at]) local_ids_[at] = local_binding_id(f_, b);
        return edge(g, r, from, *local_ids_[at], Confidence::Exact);
      }
      case BindingKind::Import: {
        if (b.target.kind != BindingTarget::Kind::Import) return;
        const Path& segments = import_paths_.find(b.target.import_path)->second;
        if (segments.empty()) return;
        return pend(g, r, from, b.name, segments, false, false, Confidence::Exact);
      }
      case BindingKind::Definition:
        if (b.target.kind != BindingTarget::Kind::Def || b.target.def == from) return;
        return edge(g, r, from, b.target.def, Confidence::Scoped);
    }
  }

  // The visible binding of r's name in the innermost scope around r that has
  // one: the greatest intro, the later binding on equal intro.
  const Binding* lookup(const Reference& r) const {
    const uint64_t n = f_.scopes.size();
    const uint64_t at = r.occ.byte;
    uint64_t s = *r.scope;
    for (uint64_t step = 0; step < n; ++step) {
      auto it = by_scope_name_.find({s, r.name});
      if (it != by_scope_name_.end()) {
        const NameInScope& entry = names_[it->second];
        int64_t best = entry.best_other;
        auto visible_end = std::upper_bound(entry.locals.begin(), entry.locals.end(), at,
                                            [&](uint64_t x, uint32_t b) { return x < f_.bindings[b].intro; });
        if (visible_end != entry.locals.begin()) {
          uint32_t local = *(visible_end - 1);
          if (best < 0) {
            best = local;
          } else {
            uint64_t li = f_.bindings[local].intro, oi = f_.bindings[best].intro;
            if (li > oi || (li == oi && local > best)) best = local;
          }
        }
        if (best >= 0) return &f_.bindings[static_cast<size_t>(best)];
      }
      if (s >= n || !f_.scopes[s].parent) return nullptr;
      s = *f_.scopes[s].parent;
    }
    return nullptr;
  }

  const FileFacts& f_;
  std::unordered_map<std::pair<uint64_t, std::string_view>, uint32_t, ScopeNameHash> by_scope_name_;
  std::vector<NameInScope> names_;
  std::unordered_map<std::string_view, Path> import_paths_;
  Path module_path_;
  std::vector<std::optional<SymbolId>> local_ids_;  // made on first use, shared by every use
};

}  // namespace

Result<SrcMesh, SrcmeshError> ScopeGraphResolver::resolve(std::span<const FileFacts> files) const {
  auto selected = prelude(files);
  if (!selected) return make_err(std::move(selected).error());
  std::vector<FileSubgraph> subgraphs;
  subgraphs.reserve(selected->size());
  for (const FileFacts* f : selected.value()) subgraphs.push_back(FilePhase(*f).run());

  SrcMesh out;
  out.symbols = merged_symbols(selected.value());
  size_t local_edges = 0, pending = 0;
  for (const FileSubgraph& g : subgraphs) {
    local_edges += g.edges.size();
    pending += g.pending.size();
  }
  out.edges.reserve(local_edges + pending / 2);
  for (FileSubgraph& g : subgraphs)
    for (Edge& e : g.edges) out.edges.push_back(std::move(e));
  GlobalIndex index(subgraphs);
  for (const FileSubgraph& g : subgraphs)
    for (const PendingRef& p : g.pending)
      if (auto e = resolve_pending(index, p)) out.edges.push_back(std::move(*e));
  return out;
}

}  // namespace srcmesh::resolve
