// The Shell extractor: a script's top-level functions, the commands it runs
// (as calls), the variables it expands and assigns (as reads and writes), a
// scope per function and the variables that loops and declarations bind inside
// functions.
//
//   deploy() { local target=$1; rsync -a build/ $target; }
//   ^ Function   ^ Write, Local   ^ Call      ^ Read
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct ShellExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
