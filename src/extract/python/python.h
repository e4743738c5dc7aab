// The Python extractor: module path, classes, functions, methods, constants,
// entry points, references of every role, scopes and bindings of one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "extract/binding.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// "src/pkg/sub/mod.py" -> pkg, sub, mod; "pkg/__init__.py" -> pkg.
std::vector<std::string> python_module_path(std::string_view path);

struct PythonExtractor {
  // The file's facts, with SQL in execute() and text() calls through `rules`.
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path,
                                                 const BindingRules& rules);
};

}  // namespace srcmesh
