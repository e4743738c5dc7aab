// The C++ extractor: functions, prototypes, variables, macros, classes,
// structs, unions, enums, typedefs and aliases (with the members of classes and
// structs under their access sections) inside namespaces and templates; calls
// with receivers, base classes, reads, writes, type uses with their template
// arguments, scopes (lambdas included) and bindings of one file.
//
//   namespace geo { class Circle : public Shape { public: double area() const; }; }
//                                         ^ IsImplementation `Shape`
//   src/geo/circle.cpp -> geo/circle/geo/Circle#area().
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct CppExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
