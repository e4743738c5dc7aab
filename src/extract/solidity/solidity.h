// The Solidity extractor: contracts, libraries and interfaces with their
// functions, modifiers, state variables, structs, enums, events and errors;
// inheritance, imports of named symbols, type, read and write references,
// scopes and bindings.
//
//   contract Vault is Ownable { uint256 public total; }   (src/Vault.sol)
//   -> Class src/Vault/Vault#, Static src/Vault/Vault#total., IsImplementation Ownable
#pragma once

#include <string_view>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

struct SolidityExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
