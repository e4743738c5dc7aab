// The name tier: every reference is matched by its bare name against one table
// of all definitions of all files; the edge starts at the innermost definition
// around the reference in its own file.
//
//   def g(): f()      ->  Edge{from: g, to: every definition named f}
//            ^ Call f
#pragma once

#include "resolve/resolver.h"

namespace srcmesh::resolve {

// More eligible candidates than this and a name alone does not resolve.
inline constexpr size_t kNameCandidateLimit = 64;

class SymbolTableResolver final : public Resolver {
 public:
  Result<SrcMesh, SrcmeshError> resolve(std::span<const FileFacts> files) const override;
};

}  // namespace srcmesh::resolve
