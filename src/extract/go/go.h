// The Go extractor: package-level declarations, methods with their receiver
// types, exported-name visibility, `main` and ServeHTTP entry points, imports,
// calls, type references, reads, writes, scopes and bindings of one file.
//
//   func (h *Handler) ServeHTTP(w http.ResponseWriter, r *http.Request)
//                     ^ Method api/Handler#ServeHTTP(), Public, HttpRoute
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// The module path of a Go file: its directories ("cmd/server/main.go" ->
// cmd, server); a file at the top is named by its package, else its name.
std::vector<std::string> go_namespaces(std::string_view path,
                                       const std::optional<std::string>& package);

class GoExtractor {
 public:
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
