// The typed tier: the scope tier's scopes, bindings and stitching, and on top
// of them what a reader learns from types.
// - A call through self/this, super or a receiver whose type is known (written
//   for the variable, or constructed into it) finds its member in that type or
//   its bases, across files (type_hierarchy.h).
// - A bare name never resolves to a member of a type, and at module scope a
//   name's own definition is preferred over the local binding of its
//   assignment (file_phase.h, LexicalPolicy).
// - Among several cross-file candidates, the one the importing file's path
//   points to is taken (incremental/choose.h).
//
//
// Provenance says which: `LocalType` for a member found through a receiver's
// type, `SymbolTable` for a member matched by its name alone, `ScopeGraph` for
// everything the scope tier's rules decide.
//
//   def run(ctx: Context):
//       ctx.render()          ->  Edge{to: app/Context#render(), confidence: Exact, provenance: LocalType}
//           ^ Call render, qualifier ctx
#pragma once

#include "resolve/resolver.h"

namespace srcmesh::resolve {

class TypedResolver final : public Resolver {
 public:
  Result<SrcMesh, SrcmeshError> resolve(std::span<const FileFacts> files) const override;
};

}  // namespace srcmesh::resolve
