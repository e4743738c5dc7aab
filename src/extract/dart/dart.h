// The Dart extractor: classes, mixins, extensions and enums with their
// methods, constructors, fields and constants; top-level functions, variables
// and type aliases; calls, implementations, imports, type, read and write
// references, scopes and bindings.
//
// The grammar has no declaration wrapper for a method, a top-level function or
// a top-level variable: a `method_signature` and the `function_body` after it
// are siblings, so the extractor reads such a pair as one unit.
//
//   class A { void run() { go(); } }
//   -> Class A, Method A#run() spanning `void run() { go(); }`, Call go
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct DartExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
