// The scope tier: each reference is resolved through its file's lexical
// scopes and bindings first; what needs other files is stitched afterwards
// through a global index, and only when exactly one definition fits.
//
//   def f(x):
//       return x      ->  Edge{from: f, to: local f.py@1:x@6, confidence: Exact}
//              ^ Read x
#pragma once

#include "resolve/resolver.h"

namespace srcmesh::resolve {

class ScopeGraphResolver final : public Resolver {
 public:
  Result<SrcMesh, SrcmeshError> resolve(std::span<const FileFacts> files) const override;
};

// The identity that uses of one local or parameter binding point at: the
// local symbol with id "path@scope:name@intro".
SymbolId local_binding_id(const FileFacts& facts, const Binding& binding);

}  // namespace srcmesh::resolve
