// Structural checks every file's facts pass before resolution: unique symbol
// identities, scope parents that exist and end at a root, and reference and
// binding scopes that point into the file's own scope list.
#pragma once

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// The first failed check, in the order identities, parents, cycles,
// references, bindings, as SrcmeshError::MalformedFacts for the file's path.
Result<Unit, SrcmeshError> validate_structure(const FileFacts& facts);

}  // namespace srcmesh
