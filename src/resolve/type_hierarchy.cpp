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
  const SymbolId* member = it->second.member;
  // The type and everything it derives from must lie inside the input.
  new_walk();
  std::vector<uint32_t> todo{owners_.find(*member)->second};
  while (!todo.empty()) {
    uint32_t n = todo.back();
    todo.pop_back();
    if (!visit(n)) continue;
    if (open_[n]) return nullptr;
    for (uint32_t b : bases_[n]) todo.push_back(b);
  }
  return member;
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
  auto& bases = bases_[derived];
  if (std::find(bases.begin(), bases.end(), base) != bases.end()) return;
  bases.push_back(base);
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
  // The types that declare the name, in depth-first order over the bases,
  // leftmost base first (an explicit stack; hierarchies may be deep or cyclic).
  std::vector<uint32_t> declaring;
  new_walk();
  std::vector<uint32_t> todo{type};
  while (!todo.empty()) {
    uint32_t n = todo.back();
    todo.pop_back();
    if (!visit(n)) continue;
    if (!(bases_only && n == type) && declared(n, name)) declaring.push_back(n);
    for (auto b = bases_[n].rbegin(); b != bases_[n].rend(); ++b) todo.push_back(*b);
  }
  std::optional<Found> out;
  if (!declaring.empty()) {
    // A later type that derives from the chosen one overrides it (a diamond's
    // right arm before the shared base); an unrelated one makes the answer a
    // choice by base order.
    uint32_t chosen = declaring.front();
    bool unique = true;
    for (size_t i = 1; i < declaring.size(); ++i) {
      uint32_t other = declaring[i];
      if (reaches(other, chosen)) chosen = other;
      else if (!reaches(chosen, other)) unique = false;
    }
    out = Found{declared(chosen, name), unique};
  }
  found_.emplace(key, out);
  return out;
}

bool TypeHierarchy::overridden_below(uint32_t type, std::string_view name) {
  if (auto it = overridden_.find({type, name}); it != overridden_.end()) return it->second;
  bool found = false;
  new_walk();
  visit(type);
  std::vector<uint32_t> todo(derived_[type].begin(), derived_[type].end());
  while (!todo.empty() && !found) {
    uint32_t n = todo.back();
    todo.pop_back();
    if (!visit(n)) continue;
    found = declared(n, name) != nullptr;
    for (uint32_t d : derived_[n]) todo.push_back(d);
  }
  overridden_.emplace(std::pair<uint32_t, std::string_view>{type, name}, found);
  return found;
}

}  // namespace srcmesh::resolve
