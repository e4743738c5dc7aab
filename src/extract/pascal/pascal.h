// The Pascal extractor: the routines a program or a unit's implementation
// section implements, the types a unit's interface section declares with
// their fields, methods and enumeration values, and the file's calls, base
// types, uses clauses, type uses, reads, writes, scopes and parameters.
//
//   unit Shapes; interface type TShape = class(TObject) ... end;
//   -> Class Shapes/TShape#, IsImplementation TObject
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct PascalExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
