// The PHP extractor: functions and types (classes, traits, interfaces, enums)
// with their constants, properties and methods, namespace use clauses, base
// and interface clauses, type, read and write references of variables, scopes
// and bindings of one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// The namespace segments of a file without a namespace definition:
// "src/Util/Str.php" -> Util, Str.
std::vector<std::string> php_path_segments(std::string_view path);

struct PhpExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
