// The resolved graph: every definition of the resolved files and the edges from
// a using symbol to the symbol it uses, graded by confidence and stamped with
// the mechanism that produced them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph/facts.h"

namespace srcmesh {

// Increasing strength; minimum-confidence filters use this order.
enum class Confidence : uint8_t { Heuristic, NameOnly, Scoped, Exact };
template <>
struct EnumNames<Confidence> {
  static constexpr std::array<std::string_view, 4> names = {"Heuristic", "NameOnly", "Scoped",
                                                            "Exact"};
};

enum class Provenance : uint8_t {
  SymbolTable, ScopeGraph, FfiBridge, Conformance, NormalizedName, External, CrossArtifact, LocalType,
};
template <>
struct EnumNames<Provenance> {
  static constexpr std::array<std::string_view, 8> names = {
      "SymbolTable", "ScopeGraph", "FfiBridge", "Conformance",
      "NormalizedName", "External", "CrossArtifact", "LocalType"};
};

// The identity of an edge: confidence, line and column are not part of it.
struct EdgeKey {
  SymbolId from;
  SymbolId to;
  RefRole role = RefRole::Call;
  SharedText occurrence_file;
  uint64_t occurrence_byte = 0;
  Provenance provenance = Provenance::SymbolTable;
  bool operator==(const EdgeKey&) const = default;
};

//   def handler(): save(user)
//                  ^ Edge{from: handler, to: save, role: Call, occ: here}
struct Edge {
  SymbolId from;
  SymbolId to;
  RefRole role = RefRole::Call;
  Confidence confidence = Confidence::NameOnly;
  Provenance provenance = Provenance::SymbolTable;
  Occurrence occ;

  EdgeKey key() const { return {from, to, role, occ.file, occ.byte, provenance}; }
  bool operator==(const Edge&) const = default;
};

struct SrcMesh {
  std::vector<Symbol> symbols;
  std::vector<Edge> edges;
  bool operator==(const SrcMesh&) const = default;
};

}  // namespace srcmesh
