// The interface both resolution tiers implement, and the choice of a tier by
// its name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "graph/mesh.h"
#include "util/result.h"

namespace srcmesh::resolve {

// Turns many files' facts into one graph. Implementations hold no state; the
// input is only read.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Result<SrcMesh, SrcmeshError> resolve(std::span<const FileFacts> files) const = 0;
};

// "name" gives the symbol-table resolver, "scope" the scope-graph resolver,
// "typed" the typed resolver (exact, case-sensitive); nullptr for anything else.
const Resolver* resolver_for_tier(std::string_view tier);

// unknown tier "Name"; expected "name" or "scope"
std::string unknown_tier_message(std::string_view tier);

}  // namespace srcmesh::resolve
