// QueryError, the error record of the query index, and the text forms its
// messages use: the SCIP display of an identity, the structural debug
// notation of an edge key and the short hex form of a snapshot token.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "graph/mesh.h"
#include "symbol/symbol_id.h"

namespace srcmesh::query {

// An opaque 32-byte snapshot token kept with an index.
using SnapshotToken = std::array<uint8_t, 32>;

// The first eight bytes as lowercase hex, then a horizontal ellipsis.
std::string token_hex(const SnapshotToken& token);

// A double-quoted literal: quotes and backslashes escaped, control characters
// as \n, \r, \t, \0 or \u{hex}.
std::string debug_quoted(std::string_view s);

// SymbolId(Global { scheme: "srcmesh", package: Package { ... }, lang: "python",
// descriptors: [Namespace("a"), Term("b")] }) or SymbolId(Local { file: .., id: .. }).
std::string debug_symbol_id(const SymbolId& id);

// EdgeKey { from: SymbolId(..), to: SymbolId(..), role: Call,
// occurrence_file: "a.py", occurrence_byte: 12, provenance: ScopeGraph }
std::string debug_edge_key(const EdgeKey& key);

struct QueryError {
  enum class Kind : uint8_t {
    DuplicateSymbolId,
    DuplicateEdgeKey,
    DeltaRequiresTrackedIndex,
    SnapshotMismatch,
    SnapshotDoesNotAdvance,
    MissingRemovedSymbol,
    MissingRemovedEdge,
    DuplicateRemovedSymbolInDelta,
    DuplicateUpsertedSymbolInDelta,
    DuplicateRemovedEdgeInDelta,
    DuplicateUpsertedEdgeInDelta,
    IndexInvariantViolation,
  };
  Kind kind = Kind::IndexInvariantViolation;
  SymbolId symbol;                 // the variants carrying an identity
  EdgeKey edge;                    // the variants carrying an edge key
  SnapshotToken expected{};        // SnapshotMismatch
  SnapshotToken actual{};          // SnapshotMismatch
  std::string text;                // IndexInvariantViolation

  static QueryError with_symbol(Kind kind, SymbolId id);
  static QueryError with_edge(Kind kind, EdgeKey key);
  static QueryError snapshot_mismatch(const SnapshotToken& expected, const SnapshotToken& actual);
  static QueryError invariant(std::string text);
  static QueryError plain(Kind kind);

  std::string message() const;
};

}  // namespace srcmesh::query
