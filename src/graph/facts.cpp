/*
 * Formats the expected-name list of an unknown-variant message and tells which symbol kinds name
 * types; both are pure functions of their arguments with no shared state.
 */
#include "graph/facts.h"

namespace srcmesh {

std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: quoted(names[0]); return out;
    case 2:
      quoted(names[0]);
      out.append(" or ");
      quoted(names[1]);
      return out;
    default:
      out.append("one of ");
      // Three names give "one of `A`, `B`, `C`": a comma goes before every name but the first.
      for (size_t i = 0; i < names.size(); ++i) {
        if (i) out.append(", ");
        quoted(names[i]);
      }
      return out;
  }
}

bool is_type_like(SymbolKind k) {
  switch (k) {
    case SymbolKind::Struct:
    case SymbolKind::Enum:
    case SymbolKind::Trait:
    case SymbolKind::Interface:
    case SymbolKind::Class:
    case SymbolKind::TypeAlias:
    case SymbolKind::Table:
    case SymbolKind::View:
      return true;
    // Every other kind, Method, Field and Variant among them, is not type-like.
    default:
      return false;
  }
}

}  // namespace srcmesh
