/*
 * Maps a tier name to one of three resolvers, and formats the message for a name that matches
 * none.
 */
#include "resolve/resolver.h"

#include "resolve/scope_graph.h"
#include "resolve/symbol_table.h"
#include "resolve/typed.h"
#include "util/quoted.h"

namespace srcmesh::resolve {

// Function-local statics are built once, on the first call; the returned pointers stay valid until
// program exit.
const Resolver* resolver_for_tier(std::string_view tier) {
  static const SymbolTableResolver name_tier;
  static const ScopeGraphResolver scope_tier;
  static const TypedResolver typed_tier;
  if (tier == "name") return &name_tier;
  if (tier == "scope") return &scope_tier;
  if (tier == "typed") return &typed_tier;
  return nullptr;
}

std::string unknown_tier_message(std::string_view tier) {
  return "unknown tier " + quoted_literal(tier) + "; expected \"name\" or \"scope\"";
}

}  // namespace srcmesh::resolve
