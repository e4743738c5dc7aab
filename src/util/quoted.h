// Echoing user-supplied text (a tier, a language tag, a filter value) inside a
// message: a double-quoted string literal with the usual escapes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace srcmesh {

// Quotes and backslashes escaped with a backslash; control characters as \n,
// \r, \t, \0 or \u{hex}; everything else as it stands.
//   golang -> "golang";   a"b -> "a\"b"
inline std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  size_t i = 0;
  while (i < s.size()) {
    size_t begin = i;
    // One UTF-8 code point; a malformed byte reads as itself.
    auto lead = static_cast<unsigned char>(s[i]);
    size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    uint32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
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
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(begin, i - begin));
    }
  }
  out += '"';
  return out;
}

}  // namespace srcmesh
