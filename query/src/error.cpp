/*
 * Formats query errors as text: a short hex prefix of snapshot tokens, and struct-like renderings
 * of symbol identities and edge keys, such as `SymbolId(Global { scheme: "...", ... })` with
 * strings quoted by quoted_literal. Each QueryError factory sets `kind` and only the field that
 * message() reads for that kind. message() then picks the rendering that matches the kind.
 */
#include "error.h"

#include <cstdio>

#include "graph/facts.h"
#include "util/quoted.h"

namespace srcmesh::query {

// Writes the first 8 bytes as 16 lowercase hex digits followed by an ellipsis. For example, bytes
// 0xAB 0x01 … begin "ab01" and end in "…". The reserve covers the 16 digits plus the ellipsis's 3
// UTF-8 bytes.
std::string token_hex(const SnapshotToken& token) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16 + 3);
  for (size_t i = 0; i < 8; ++i) {
    out += kHex[token[i] >> 4];
    out += kHex[token[i] & 0xF];
  }
  out += "\xE2\x80\xA6";  // U+2026
  return out;
}

namespace {

// Method writes its name and disambiguator and returns early. Every other kind shares the tail
// below, so a Type named Foo becomes `Type("Foo")`.
void append_descriptor(std::string& out, const Descriptor& d) {
  using K = Descriptor::Kind;
  switch (d.kind) {
    case K::Namespace: out += "Namespace("; break;
    case K::Type: out += "Type("; break;
    case K::Term: out += "Term("; break;
    case K::Method:
      out += "Method { name: ";
      out += debug_quoted(d.name);
      out += ", disambiguator: MethodDisambiguator(";
      out += debug_quoted(d.disambiguator.text());
      out += ") }";
      return;
    case K::TypeParameter: out += "TypeParameter("; break;
    case K::Parameter: out += "Parameter("; break;
    case K::Meta: out += "Meta("; break;
    case K::Macro: out += "Macro("; break;
  }
  out += debug_quoted(d.name);
  out += ')';
}

}  // namespace

std::string debug_quoted(std::string_view s) { return quoted_literal(s); }

// A local identity shows only its file and id. A global one shows scheme, package, language and
// its descriptors, joined by ", ".
std::string debug_symbol_id(const SymbolId& id) {
  const SymbolRepr& r = id.repr();
  std::string out = "SymbolId(";
  if (r.local) {
    out += "Local { file: " + debug_quoted(r.file) + ", id: " + debug_quoted(r.id) + " })";
    return out;
  }
  out += "Global { scheme: " + debug_quoted(r.scheme);
  out += ", package: Package { manager: " + debug_quoted(r.package.manager);
  out += ", name: " + debug_quoted(r.package.name);
  out += ", version: " + debug_quoted(r.package.version) + " }";
  out += ", lang: " + debug_quoted(r.lang) + ", descriptors: [";
  for (size_t i = 0; i < r.descriptors.size(); ++i) {
    if (i) out += ", ";
    append_descriptor(out, r.descriptors[i]);
  }
  out += "] })";
  return out;
}

std::string debug_edge_key(const EdgeKey& key) {
  std::string out = "EdgeKey { from: ";
  out += debug_symbol_id(key.from);
  out += ", to: ";
  out += debug_symbol_id(key.to);
  out += ", role: ";
  out += enum_name(key.role);
  out += ", occurrence_file: ";
  out += debug_quoted(key.occurrence_file);
  out += ", occurrence_byte: ";
  out += std::to_string(key.occurrence_byte);
  out += ", provenance: ";
  out += enum_name(key.provenance);
  out += " }";
  return out;
}

// Only `symbol` is set, which is the field message() reads for symbol-kind errors.
QueryError QueryError::with_symbol(Kind kind, SymbolId id) {
  QueryError e;
  e.kind = kind;
  e.symbol = std::move(id);
  return e;
}

QueryError QueryError::with_edge(Kind kind, EdgeKey key) {
  QueryError e;
  e.kind = kind;
  e.edge = std::move(key);
  return e;
}

// Both tokens are kept, so the message can show the expected and actual prefixes side by side.
QueryError QueryError::snapshot_mismatch(const SnapshotToken& expected,
                                         const SnapshotToken& actual) {
  QueryError e;
  e.kind = Kind::SnapshotMismatch;
  e.expected = expected;
  e.actual = actual;
  return e;
}

QueryError QueryError::invariant(std::string text) {
  QueryError e;
  e.kind = Kind::IndexInvariantViolation;
  e.text = std::move(text);
  return e;
}

QueryError QueryError::plain(Kind kind) {
  QueryError e;
  e.kind = kind;
  return e;
}

// Symbol kinds print the SCIP string, while edge kinds print the full debug rendering of the key.
std::string QueryError::message() const {
  switch (kind) {
    case Kind::DuplicateSymbolId: return "duplicate symbol id: " + symbol.to_scip_string();
    case Kind::DuplicateEdgeKey: return "duplicate edge key: " + debug_edge_key(edge);
    case Kind::DeltaRequiresTrackedIndex: return "scope delta requires a tracked index";
    case Kind::SnapshotMismatch:
      return "snapshot mismatch: expected " + token_hex(expected) + ", actual " + token_hex(actual);
    case Kind::SnapshotDoesNotAdvance: return "scope delta snapshot does not advance";
    case Kind::MissingRemovedSymbol: return "missing removed symbol: " + symbol.to_scip_string();
    case Kind::MissingRemovedEdge: return "missing removed edge: " + debug_edge_key(edge);
    case Kind::DuplicateRemovedSymbolInDelta:
      return "duplicate removed symbol in delta: " + symbol.to_scip_string();
    case Kind::DuplicateUpsertedSymbolInDelta:
      return "duplicate upserted symbol in delta: " + symbol.to_scip_string();
    case Kind::DuplicateRemovedEdgeInDelta:
      return "duplicate removed edge in delta: " + debug_edge_key(edge);
    case Kind::DuplicateUpsertedEdgeInDelta:
      return "duplicate upserted edge in delta: " + debug_edge_key(edge);
    case Kind::IndexInvariantViolation: return "index invariant violation: " + text;
  }
  // Reached only when `kind` holds a value that none of the cases above name.
  return "index invariant violation: unknown error";
}

}  // namespace srcmesh::query
