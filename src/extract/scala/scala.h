// The Scala extractor: classes, traits, objects, package objects and enums
// with their members (defs, vals, vars, type aliases, enum cases); package
// clauses and blocks; `main` and `@main` entry points; imports, extends/with
// clauses, calls with `this` marking, type, read and write references, scopes
// and bindings.
//
//   package com.acme
//   object Main { def main(args: Array[String]): Unit = run(args) }
//   -> Module com/acme/Main#, Method com/acme/Main#main(). with Main,
//      Param binding args: Array, Call run
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct ScalaExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
