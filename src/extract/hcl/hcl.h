// The HCL extractor: the resources, data sources and module calls of an
// infrastructure configuration, and the attribute accesses that name them.
//
// Identities leave the file out, so a resource declared in one file and used
// in another meet:
//   resource "aws_instance" "web" { ... }   ->  aws_instance/web#
//   ami = aws_instance.web.id               ->  TypeRef web, qualifier aws_instance
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct HclExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
