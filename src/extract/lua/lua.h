// The Lua-family extractor, for Lua and Luau alike: top-level functions,
// methods, tables with their fields, globals and Luau type definitions,
// `require` imports, calls, reads, writes, scopes and bindings of one chunk.
//
//   local M = { run = function() end }     function M:send(msg) end
//         ^ Module M#  ^ Method M#run().            ^ Method M#send()
#pragma once

#include <tree_sitter/api.h>

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "lang/language.h"
#include "util/result.h"

namespace srcmesh {

// The module path of a Lua or Luau file: "src/net/socket.lua" -> net, socket;
// "lua/app/init.lua" -> app, init.
std::vector<std::string> lua_namespaces(std::string_view path);

class LuaExtractor {
 public:
  // `lang` is Lua or Luau and `grammar` that language's grammar.
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path,
                                                 Language lang, const TSLanguage* grammar);
};

}  // namespace srcmesh
