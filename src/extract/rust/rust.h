// The Rust extractor: top-level items with their members, module paths from
// the crate layout, visibility, `main` and route-attribute entry points,
// functions exported across a language boundary, references of every role,
// scopes and bindings of one file.
//
//   #[no_mangle]
//   pub extern "C" fn Java_org_demo_Native_add(...)
//                     ^ Function, and an FfiExport with the Jni ABI
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "extract/binding.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// The module path of a Rust file: "src/net/tcp.rs" -> net, tcp;
// "src/net/mod.rs" -> net; "src/lib.rs" and "src/main.rs" -> none.
std::vector<std::string> rust_namespaces(std::string_view path);

class RustExtractor {
 public:
  // `rules` are the query-binding rules in force (sqlx, diesel and the
  // caller's own); an empty set gives no embedded-SQL references.
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path,
                                                 const BindingRules& rules);
};

}  // namespace srcmesh
