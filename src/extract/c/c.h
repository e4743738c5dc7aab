// The C extractor: file-level functions, prototypes, globals, macros, structs,
// unions, enums and typedefs of one .c or .h file, its calls, type, read and
// write references, scopes, local and parameter bindings, and the functions it
// exports to Java under their JNI names.
//
//   void Java_org_demo_Native_init(void *env) { ... }
//        ^ FfiExport, abi Jni, export name Java_org_demo_Native_init
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct CExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
