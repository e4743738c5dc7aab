// The Swift extractor: types, extensions and protocols with their functions,
// initialisers, properties and enum cases, `main`, imports, inheritance and
// conformances, calls with `self` marking, type, read and write references,
// scopes and bindings of one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// "Sources/App/Models/User.swift" -> Sources, App, Models, User;
// "a/b.test.swift" -> a, b.test.
std::vector<std::string> swift_module_path(std::string_view path);

struct SwiftExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
