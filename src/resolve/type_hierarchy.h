// Every type of the input with its members, and the bases each type names: the
// member a use through a type reaches, found in the type itself or, failing
// that, in its bases, an override before the method it overrides.
//
//   # base.py                     # app.py
//   class Base:                   class Job(Base):
//       def save(self): ...           def run(self):
//                                         self.save()   ->  member save of Job: base/Base#save().
//
// A type is an identity: the identity of a type-like symbol, or the identity
// members are declared under (app/User# for app/User#save().), whichever file
// defines it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/facts.h"
#include "resolve/incremental/subgraph.h"
#include "resolve/support.h"

namespace srcmesh::resolve {

class TypeHierarchy {
 public:
  explicit TypeHierarchy(std::span<const FileSubgraph> subgraphs);

  // The type an identity names; none when nothing declares it a type.
  std::optional<uint32_t> type_of(const SymbolId& id) const;
  // The type a member is declared under; none for anything but a member.
  std::optional<uint32_t> owner_of(const SymbolId& member) const;

  // Records `base` as the next base of `derived`; bases are searched in the
  // order they were added. A type is never its own base.
  void add_base(uint32_t derived, uint32_t base);

  struct Found {
    const SymbolId* member = nullptr;
    // No base unrelated to the one that gave the member defines the name too
    // (with two, the first in base order is taken, as a linearisation would).
    bool unique = true;
  };
  // The member `name` of `type`: its own, else the one its bases give. With
  // `bases_only` the type's own members are passed over (a call through super).
  std::optional<Found> member(uint32_t type, std::string_view name, bool bases_only);

  // `type` names a base that is not a type of the input.
  void mark_open(uint32_t type);

  // The one member named `name` across all types; none when no type or
  // several types declare it, or when its type derives, directly or not,
  // from a type outside the input (the name may be that type's, too).
  const SymbolId* only_member_named(std::string_view name);

  // True when some type derived from `type`, directly or not, declares `name`
  // itself, so a call through a `type` reference may land there instead.
  bool overridden_below(uint32_t type, std::string_view name);

 private:
  struct TypeNameHash {
    size_t operator()(const std::pair<uint32_t, std::string_view>& k) const {
      return std::hash<std::string_view>{}(k.second) ^ (k.first * 0x9e3779b97f4a7c15ULL);
    }
  };
  struct LookupKey {
    uint32_t type;
    std::string_view name;
    bool bases_only;
    bool operator==(const LookupKey&) const = default;
  };
  struct LookupKeyHash {
    size_t operator()(const LookupKey& k) const {
      return TypeNameHash{}({k.type, k.name}) + (k.bases_only ? 0x51ed27u : 0u);
    }
  };

  // How many declaring types a lookup compares for overrides.
  static constexpr size_t kOverrideChecks = 16;

  uint32_t intern(const SymbolId& type);
  // The depth-first search behind `member`, from `type`.
  std::optional<Found> search(uint32_t type, std::string_view name, bool skip_own);
  const SymbolId* declared(uint32_t type, std::string_view name) const;
  // True when `to` is `from` or one of its bases, directly or not.
  bool reaches(uint32_t from, uint32_t to);
  // Starts a walk; within it, `visit(n)` is true the first time only.
  void new_walk();
  bool visit(uint32_t n);

  struct Named {
    const SymbolId* member = nullptr;
    bool several = false;
    int8_t inside = -1;  // the member's type derives only from types of the input; -1 until known
  };

  std::unordered_map<SymbolId, uint32_t, SymbolIdHash> types_;
  std::unordered_map<SymbolId, uint32_t, SymbolIdHash> owners_;  // member identity -> its type
  std::vector<std::vector<uint32_t>> bases_, derived_;
  std::unordered_set<uint64_t> links_;  // derived << 32 | base, for each base added
  std::unordered_map<std::pair<uint32_t, std::string_view>, const SymbolId*, TypeNameHash> members_;
  std::unordered_map<std::string_view, Named> by_name_;  // every member, by its name
  std::unordered_map<LookupKey, std::optional<Found>, LookupKeyHash> found_;
  std::unordered_map<std::pair<uint32_t, std::string_view>, bool, TypeNameHash> overridden_;
  std::vector<uint8_t> open_;   // names a base outside the input
  std::vector<uint32_t> mark_;  // walk stamp per type
  uint32_t walk_ = 0;
};

}  // namespace srcmesh::resolve
