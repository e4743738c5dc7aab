// The scope tier: each reference is resolved through its file's lexical
// scopes and bindings first (file_phase.h); what needs other files is stitched
// afterwards through a global index, and only when exactly one definition fits.
#pragma once

#include "resolve/resolver.h"

namespace srcmesh::resolve {

class ScopeGraphResolver final : public Resolver {
 public:
  Result<SrcMesh, SrcmeshError> resolve(std::span<const FileFacts> files) const override;
};

}  // namespace srcmesh::resolve
