// The Kotlin extractor: classes, interfaces, enum classes, objects and
// companion objects with their members to any depth, functions, properties,
// type aliases, `main`, imports, supertypes, references of every role, scopes
// and bindings of one source or script file.
//
//   class A { companion object { fun create() = A() } }
//                                    ^ Method com/acme/A#Companion#create().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

class KotlinExtractor {
 public:
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
