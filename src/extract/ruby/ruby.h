// The Ruby extractor: classes and modules nested to any depth with their
// methods and constants, superclasses, reads and writes of local names,
// scopes and bindings of one file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// "lib/billing/invoice.rb" -> billing, invoice; "app/models/user.rb" ->
// models, user.
std::vector<std::string> ruby_module_path(std::string_view path);

struct RubyExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
