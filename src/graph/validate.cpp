#include "graph/validate.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace srcmesh {

namespace {

Err<SrcmeshError> malformed(const FileFacts& facts, std::string detail) {
  return make_err(SrcmeshError::malformed_facts(facts.file, std::move(detail)));
}

// Index of the first scope whose parent chain never reaches a root, or -1.
// Every parent is already known to be in range. Each scope is settled once:
// a walk stops at the first scope whose fate is known, so the check is linear
// even for long chains.
int64_t first_scope_on_or_into_cycle(const std::vector<Scope>& scopes) {
  enum class State : uint8_t { Unknown, Walking, Root, Cycle };
  std::vector<State> state(scopes.size(), State::Unknown);
  std::vector<size_t> path;
  int64_t first = -1;
  for (size_t start = 0; start < scopes.size(); ++start) {
    if (state[start] != State::Unknown) {
      if (state[start] == State::Cycle && first < 0) first = static_cast<int64_t>(start);
      continue;
    }
    path.clear();
    size_t at = start;
    State outcome = State::Root;
    while (true) {
      if (state[at] == State::Root || state[at] == State::Cycle) {
        outcome = state[at];
        break;
      }
      if (state[at] == State::Walking) {  // came back onto this walk's own path
        outcome = State::Cycle;
        break;
      }
      state[at] = State::Walking;
      path.push_back(at);
      if (!scopes[at].parent) {
        outcome = State::Root;
        break;
      }
      at = static_cast<size_t>(*scopes[at].parent);
    }
    for (size_t s : path) state[s] = outcome;
    if (outcome == State::Cycle && first < 0) first = static_cast<int64_t>(start);
  }
  return first;
}

}  // namespace

Result<Unit, SrcmeshError> validate_structure(const FileFacts& facts) {
  {
    std::unordered_set<SymbolId, SymbolIdHash> seen;
    seen.reserve(facts.symbols.size());
    for (size_t i = 0; i < facts.symbols.size(); ++i) {
      const SymbolId& id = facts.symbols[i].id;
      if (!seen.insert(id).second)
        return malformed(facts, "symbol " + std::to_string(i) + " duplicates structural identity `" +
                                    id.to_scip_string() + "`");
    }
  }
  const uint64_t n = facts.scopes.size();
  for (size_t i = 0; i < facts.scopes.size(); ++i) {
    const auto& parent = facts.scopes[i].parent;
    if (parent && *parent >= n)
      return malformed(facts, "scope " + std::to_string(i) + " has invalid parent " +
                                  std::to_string(*parent));
  }
  if (int64_t bad = first_scope_on_or_into_cycle(facts.scopes); bad >= 0)
    return malformed(facts, "scope " + std::to_string(bad) + " has a parent cycle");
  for (const Reference& r : facts.references)
    if (r.scope && *r.scope >= n)
      return malformed(facts, "reference " + r.name + " has invalid scope " + std::to_string(*r.scope));
  for (const Binding& b : facts.bindings)
    if (b.scope >= n)
      return malformed(facts, "binding " + b.name + " has invalid scope " + std::to_string(b.scope));
  return Unit{};
}

}  // namespace srcmesh
