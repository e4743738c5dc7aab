#include "resolve/type_hierarchy.h"

#include <algorithm>

namespace srcmesh::resolve {

namespace {

// app/User#save(). -> app/User#
SymbolId owner_identity(const SymbolId& member) {
  const SymbolRepr& r = member.repr();
  std::vector<Descriptor> outer(r.descriptors.begin(), r.descriptors.end() - 1);
  return SymbolId::make_global(r.scheme, r.package, r.lang, std::move(outer));
}

}  // namespace

TypeHierarchy::TypeHierarchy(std::span<const FileSubgraph> subgraphs) {
  for (const FileSubgraph& g : subgraphs)
    for (const Symbol& s : g.symbols) {
      if (is_type_like(s.kind) && s.id.is_global()) intern(s.id);
      if (!is_member_id(s.id)) continue;
      auto known = owners_.find(s.id);
      uint32_t owner = known != owners_.end() ? known->second : intern(owner_identity(s.id));
      if (known == owners_.end()) owners_.emplace(s.id, owner);
      std::string_view name = s.id.descriptors().back().name;
      members_.try_emplace({owner, name}, &s.id);
      auto [named, fresh] = by_name_.try_emplace(name, Named{&s.id, false});
      if (!fresh && !(*named->second.member == s.id)) named->second.several = true;
    }
}

void TypeHierarchy::mark_open(uint32_t type) { open_[type] = 1; }

const SymbolId* TypeHierarchy::only_member_named(std::string_view name) {
  auto it = by_name_.find(name);
  if (it == by_name_.end() || it->second.several) return nullptr;
  Named& named = it->second;
  if (named.inside < 0) {
    // The type and everything it derives from must lie inside the input.
    named.inside = 1;
    new_walk();
    std::vector<uint32_t> todo{owners_.find(*named.member)->second};
    while (!todo.empty() && named.inside) {
      uint32_t n = todo.back();
      todo.pop_back();
      if (!visit(n)) continue;
      if (open_[n]) named.inside = 0;
      for (uint32_t b : bases_[n]) todo.push_back(b);
    }
  }
  return named.inside ? named.member : nullptr;
}

uint32_t TypeHierarchy::intern(const SymbolId& type) {
  auto [it, fresh] = types_.try_emplace(type, static_cast<uint32_t>(bases_.size()));
  if (fresh) {
    bases_.emplace_back();
    derived_.emplace_back();
    open_.push_back(0);
    mark_.push_back(0);
  }
  return it->second;
}

std::optional<uint32_t> TypeHierarchy::type_of(const SymbolId& id) const {
  auto it = types_.find(id);
  if (it == types_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> TypeHierarchy::owner_of(const SymbolId& member) const {
  auto it = owners_.find(member);
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

void TypeHierarchy::add_base(uint32_t derived, uint32_t base) {
  if (derived == base) return;
  if (!links_.insert(uint64_t{derived} << 32 | base).second) return;  // named twice
  bases_[derived].push_back(base);
  derived_[base].push_back(derived);
}

const SymbolId* TypeHierarchy::declared(uint32_t type, std::string_view name) const {
  auto it = members_.find({type, name});
  return it == members_.end() ? nullptr : it->second;
}

void TypeHierarchy::new_walk() {
  if (++walk_ == 0) {  // the stamp wrapped: clear every mark once
    std::fill(mark_.begin(), mark_.end(), 0);
    walk_ = 1;
  }
}

bool TypeHierarchy::visit(uint32_t n) {
  if (mark_[n] == walk_) return false;
  mark_[n] = walk_;
  return true;
}

bool TypeHierarchy::reaches(uint32_t from, uint32_t to) {
  new_walk();
  std::vector<uint32_t> todo{from};
  while (!todo.empty()) {
    uint32_t n = todo.back();
    todo.pop_back();
    if (n == to) return true;
    if (!visit(n)) continue;
    for (uint32_t b : bases_[n]) todo.push_back(b);
  }
  return false;
}

std::optional<TypeHierarchy::Found> TypeHierarchy::member(uint32_t type, std::string_view name, bool bases_only) {
  LookupKey key{type, name, bases_only};
  if (auto it = found_.find(key); it != found_.end()) return it->second;
  // Down a run of types with one base each, the first that declares the name
  // answers for every type of the run, and each is remembered: a long chain
  // of single inheritance is walked once per name.
  std::vector<uint32_t> run;
  std::optional<Found> out;
  bool settled = false;
  uint32_t at = type;
  bool own = !bases_only;
  new_walk();
  while (true) {
    if (own) {
      if (const SymbolId* m = declared(at, name)) {
        out = Found{m, true};
        settled = true;
        break;
      }
      if (auto it = found_.find(LookupKey{at, name, false}); it != found_.end()) {
        out = it->second;
        settled = true;
        break;
      }
      run.push_back(at);
    }
    if (!visit(at)) {  // round a cycle that declares nothing
      settled = true;
      break;
    }
    if (bases_[at].size() != 1) break;
    at = bases_[at][0];
    own = true;
  }
  if (!settled) out = search(at, name, at == type && bases_only);
  for (uint32_t t : run) found_.try_emplace(LookupKey{t, name, false}, out);
  found_.try_emplace(key, out);
  return out;
}

std::optional<TypeHierarchy::Found> TypeHierarchy::search(uint32_t type, std::string_view name, bool skip_own) {
  // The types that declare the name, in depth-first order over the bases,
  // leftmost base first (an explicit stack; hierarchies may be deep or cyclic).
  std::vector<uint32_t> declaring;
  new_walk();
  std::vector<uint32_t> todo{type};
  while (!todo.empty()) {
    uint32_t n = todo.back();
    todo.pop_back();
    if (!visit(n)) continue;
    if (!(skip_own && n == type) && declared(n, name)) declaring.push_back(n);
    for (auto b = bases_[n].rbegin(); b != bases_[n].rend(); ++b) todo.push_back(*b);
  }
  if (declaring.empty()) return std::nullopt;
  // A later type that derives from the chosen one overrides it (a diamond's
  // right arm before the shared base); an unrelated one makes the answer a
  // choice by base order. Each check is a walk, so only the first few
  // declaring types are compared; more make the answer a choice too.
  uint32_t chosen = declaring.front();
  size_t compared = std::min(declaring.size(), kOverrideChecks);
  bool unique = compared == declaring.size();
  for (size_t i = 1; i < compared; ++i) {
    uint32_t other = declaring[i];
    if (reaches(other, chosen)) chosen = other;
    else if (!reaches(chosen, other)) unique = false;
  }
  return Found{declared(chosen, name), unique};
}

bool TypeHierarchy::overridden_below(uint32_t type, std::string_view name) {
  if (auto it = overridden_.find({type, name}); it != overridden_.end()) return it->second;
  // Post-order over the derived types, each answer remembered: a type is
  // overridden below when a type derived from it declares the name or is
  // itself overridden below. A type met again on the current path (a cycle)
  // adds nothing.
  struct Step {
    uint32_t type;
    size_t next = 0;
    bool found = false;
  };
  new_walk();
  visit(type);
  std::vector<Step> path{Step{type}};
  bool answer = false;
  while (!path.empty()) {
    Step& step = path.back();
    if (step.next < derived_[step.type].size()) {
      uint32_t d = derived_[step.type][step.next++];
      if (declared(d, name)) {
        step.found = true;
      } else if (auto it = overridden_.find({d, name}); it != overridden_.end()) {
        step.found |= it->second;
      } else if (visit(d)) {
        path.push_back(Step{d});
      }
      continue;
    }
    answer = step.found;
    overridden_.emplace(std::pair<uint32_t, std::string_view>{step.type, name}, answer);
    path.pop_back();
    if (!path.empty()) path.back().found |= answer;
  }
  return answer;
}

}  // namespace srcmesh::resolve
