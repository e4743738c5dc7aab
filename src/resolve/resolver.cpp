#include "resolve/resolver.h"

#include <cstdio>

#include "resolve/scope_graph.h"
#include "resolve/symbol_table.h"

namespace srcmesh::resolve {

const Resolver* resolver_for_tier(std::string_view tier) {
  static const SymbolTableResolver name_tier;
  static const ScopeGraphResolver scope_tier;
  if (tier == "name") return &name_tier;
  if (tier == "scope") return &scope_tier;
  return nullptr;
}

namespace {

// Decodes one UTF-8 sequence at `i`; returns its code point and advances `i`.
// Input comes from a Python str, so it is valid UTF-8.
uint32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return cp;
}

// A double-quoted string literal: quotes and backslashes escaped with a
// backslash, control characters as \n, \r, \t, \0 or \u{hex}.
std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t begin = i;
    uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      out.append(s.substr(begin, i - begin));
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string unknown_tier_message(std::string_view tier) {
  return "unknown tier " + quoted_literal(tier) + "; expected \"name\" or \"scope\"";
}

}  // namespace srcmesh::resolve
