// The Java extractor: top-level types with their fields, methods and
// constructors, `main` and web-handler entry points, the calls into native
// code that `native` methods imply, imports, inheritance, type, read and write
// references, scopes and bindings of one file.
//
//   package com.acme;
//   class Codec { native byte[] encode(byte[] b); }
//                                 ^ Call `Java_com_acme_Codec_encode`
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct JavaExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

// The name under which the JVM looks up a native method's implementation:
// "Java_", the package segments, the class and the method joined by "_", as
// written (no escaping).
//   {com, acme}, Codec, encode -> Java_com_acme_Codec_encode
std::string jni_function_name(const std::vector<std::string>& segments, std::string_view type_name,
                              std::string_view method);

}  // namespace srcmesh
