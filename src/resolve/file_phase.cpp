/*
 * Resolves one file's references from that file's facts alone. The constructor indexes every
 * binding by its (scope, name) pair, normalises each distinct import path once and takes the
 * module path. After that, resolve_reference consults lookup and either appends an edge, appends a
 * pending reference, or drops the reference. The index keys, pending occurrences and local_id all
 * point into the FileFacts the phase was built from, so those facts must outlive the phase and the
 * subgraphs it fills.
 */
#include "resolve/file_phase.h"

#include <algorithm>
#include <string>

#include "resolve/support.h"

namespace srcmesh::resolve {

// The scope and intro numbers keep same-named bindings apart: n in scope 3 introduced at byte 120
// of src/a.rs gives "src/a.rs@3:n@120".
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

// The spans follow facts.symbols and the offsets follow facts.references position by position, so
// the result's i-th entry belongs to the i-th reference.
std::vector<uint32_t> reference_sources(const FileFacts& facts) {
  std::vector<ByteSpan> spans;
  spans.reserve(facts.symbols.size());
  for (const Symbol& s : facts.symbols) spans.push_back(s.span);
  std::vector<uint64_t> offsets;
  offsets.reserve(facts.references.size());
  for (const Reference& r : facts.references) offsets.push_back(r.occ.byte);
  return smallest_enclosing(spans, offsets);
}

FilePhase::FilePhase(const FileFacts& f, LexicalPolicy policy)
    : f_(f), policy_(policy), local_ids_(f.bindings.size()) {
  for (uint32_t i = 0; i < f.bindings.size(); ++i) {
    const Binding& b = f.bindings[i];
    bool definition = b.kind == BindingKind::Definition;
    // With members_are_names off, a member's Definition binding gets no entry at all, so no
    // bare-name lookup in this file can find it.
    if (definition && !policy_.members_are_names && b.target.kind == BindingTarget::Kind::Def &&
        is_member_id(b.target.def))
      continue;
    auto [it, fresh] = by_scope_name_.try_emplace({b.scope, b.name}, static_cast<uint32_t>(names_.size()));
    if (fresh) names_.emplace_back();
    NameInScope& entry = names_[it->second];
    if (b.kind == BindingKind::Local) {
      entry.locals.push_back(i);
    } else if (entry.best_other < 0 || f.bindings[entry.best_other].intro <= b.intro) {
      entry.best_other = i;
    }
    if (definition && (entry.best_definition < 0 || f.bindings[entry.best_definition].intro <= b.intro))
      entry.best_definition = i;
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
    // Stops at the first global symbol that contributes a namespace. If none does, the module path
    // stays empty and unresolved non-type names are dropped instead of pended.
    if (!module_path_.empty()) break;
  }
}

void FilePhase::pend(FileSubgraph& g, const Reference& r, const SymbolId& from, std::string_view name,
                     Path segments, bool qualified, bool typed, Confidence c) {
  PendingRef& p = g.pending.emplace_back();
  p.name = name;
  p.segments = std::move(segments);
  p.occ = &r.occ;
  p.from = from;
  p.qualified = qualified;
  p.typed = typed;
  p.cross_artifact = r.cross_artifact;
  p.confidence = c;
  p.role = r.role;
}

Edge FilePhase::make_edge(const Reference& r, const SymbolId& from, const SymbolId& to, Confidence c,
                         Provenance how) {
  if (r.cross_artifact) return Edge{from, to, r.role, Confidence::NameOnly, Provenance::CrossArtifact, r.occ};
  return Edge{from, to, r.role, c, how, r.occ};
}

void FilePhase::resolve_reference(const Reference& r, const SymbolId& from, FileSubgraph& g) {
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

  const Binding* chosen = lookup(r.name, *r.scope, r.occ.byte);
  if (!chosen) {
    if (r.role == RefRole::TypeRef) return pend(g, r, from, r.name, {}, false, false, Confidence::Scoped);
    if (module_path_.empty()) return;
    pend(g, r, from, r.name, module_path_, false, false, Confidence::Scoped);
    // bare makes CandidateChooser search only under the file's own module path and leave members
    // out.
    g.pending.back().bare = true;
    return;
  }
  const Binding& b = *chosen;
  switch (b.kind) {
    case BindingKind::Local:
    case BindingKind::Param:
      if (b.intro == r.occ.byte) return;  // the binding's own introduction
      g.edges.push_back(make_edge(r, from, local_id(b), Confidence::Exact));
      return;
    case BindingKind::Import: {
      const Path* segments = import_segments(b);
      if (!segments) return;
      pend(g, r, from, b.name, *segments, false, false, Confidence::Exact);
      g.pending.back().written_module = b.target.import_path;
      return;
    }
    case BindingKind::Definition:
      if (b.target.kind != BindingTarget::Kind::Def) return;
      // A reference inside the very definition it names gives no edge unless the policy allows
      // uses of itself and is_use_of_itself accepts the role.
      if (b.target.def == from && !(policy_.uses_of_itself && is_use_of_itself(r.role, from))) return;
      g.edges.push_back(make_edge(r, from, b.target.def, Confidence::Scoped));
      return;
  }
}

const Path* FilePhase::import_segments(const Binding& b) const {
  if (b.kind != BindingKind::Import || b.target.kind != BindingTarget::Kind::Import) return nullptr;
  // find is dereferenced without a check. The constructor gave every Import-target binding of
  // these facts an entry, so b must belong to them.
  const Path& segments = import_paths_.find(b.target.import_path)->second;
  return segments.empty() ? nullptr : &segments;
}

const SymbolId& FilePhase::local_id(const Binding& b) {
  // The position comes from pointer arithmetic, so b must be an element of f_.bindings, not a
  // copy.
  size_t at = static_cast<size_t>(&b - f_.bindings.data());
  if (!local_ids_[at]) local_ids_[at] = local_binding_id(f_, b);
  return *local_ids_[at];
}

const Binding* FilePhase::lookup(std::string_view name, uint64_t scope, uint64_t at, bool as_written) const {
  const uint64_t n = f_.scopes.size();
  uint64_t s = scope;
  for (uint64_t step = 0; step < n; ++step) {
    auto it = by_scope_name_.find({s, name});
    if (it != by_scope_name_.end()) {
      const NameInScope& entry = names_[it->second];
      int64_t best = entry.best_other;
      // upper_bound finds the first Local introduced after `at`, and the Local before it is the
      // latest visible one. If none is visible and there is no other binding, the search moves
      // outward, so a Local not yet introduced never hides an outer binding.
      auto visible_end = std::upper_bound(entry.locals.begin(), entry.locals.end(), at,
                                          [&](uint64_t x, uint32_t b) { return x < f_.bindings[b].intro; });
      if (visible_end != entry.locals.begin()) {
        uint32_t local = *(visible_end - 1);
        if (best < 0) {
          best = local;
        } else {
          uint64_t li = f_.bindings[local].intro, oi = f_.bindings[best].intro;
          // Example: best_other at intro 10, position 2, and a visible Local at intro 10, position
          // 4. The intros are equal, so the later position 4 wins.
          if (li > oi || (li == oi && local > best)) best = local;
        }
        // With locals_shadow_definitions off, a winning Local at a Module scope gives way to the
        // name's latest Definition.
        if (!as_written && !policy_.locals_shadow_definitions && best == local && entry.best_definition >= 0 &&
            s < n && f_.scopes[s].kind == ScopeKind::Module)
          best = entry.best_definition;
      }
      if (best >= 0) return &f_.bindings[static_cast<size_t>(best)];
    }
    if (s >= n || !f_.scopes[s].parent) return nullptr;
    s = *f_.scopes[s].parent;
  }
  return nullptr;
}

}  // namespace srcmesh::resolve
