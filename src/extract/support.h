// Helpers through which every language extractor builds its records, so a
// symbol, reference, binding or scope means the same whatever the language.
#pragma once

#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

#include "graph/facts.h"
#include "lang/language.h"

namespace srcmesh {

// The per-file input of every symbol-making helper.
struct FileContext {
  std::string_view source;
  std::string_view file;
  Language lang;
};

// The module's display name: the last segment, else the file name cut before
// its first "." ("src/util/io.test.ts" -> "io"; "a/.env" -> "").
std::string module_name(const std::vector<std::string>& segments, std::string_view path);

// The file's Module symbol: one Namespace per segment (or the module name alone
// when there are no segments; no descriptors when that is empty too), spanning
// the whole text.
Symbol module_symbol(Language lang, const std::vector<std::string>& segments,
                     std::string_view path, uint64_t source_len);

}  // namespace srcmesh
