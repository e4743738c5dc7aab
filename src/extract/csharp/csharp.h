// The C# extractor: types (nested ones in place) with their fields, methods,
// constructors, properties and enum members, using directives, base lists,
// type, read and write references, scopes and bindings of one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// The namespace segments of a file without a namespace declaration:
// "src/Web/Startup.cs" -> Web, Startup.
std::vector<std::string> csharp_path_segments(std::string_view path);

struct CSharpExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
