#include "resolve/receivers.h"

#include <array>
#include <vector>

namespace srcmesh::resolve {

namespace {

std::string_view trim(std::string_view s) {
  const std::string_view space = " \t\r\n";
  size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

bool null_like(std::string_view s) {
  return one_of(s, {"None", "NoneType", "null", "undefined", "nil", "void"});
}

// Pieces of `s` split at `sep` outside any brackets; none when the brackets
// do not balance.
std::optional<std::vector<std::string_view>> split_top(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[' || c == '(' || c == '<' || c == '{') ++depth;
    else if (c == ']' || c == ')' || c == '>' || c == '}') {
      if (--depth < 0) return std::nullopt;
    } else if (c == sep && depth == 0) {
      out.push_back(trim(s.substr(begin, i - begin)));
      begin = i + 1;
    }
  }
  if (depth != 0) return std::nullopt;
  out.push_back(trim(s.substr(begin)));
  return out;
}

// The last component of a dotted or scoped name: pkg.mod.Cls, a::b::Cls, A\B\Cls.
std::string_view last_component(std::string_view s) {
  size_t cut = s.find_last_of(".:\\");
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

}  // namespace

bool is_self_word(std::string_view receiver) { return one_of(receiver, {"self", "this", "$this", "Self"}); }

bool is_super_word(std::string_view receiver) { return one_of(receiver, {"super", "base"}); }

bool members_in_scope(std::string_view lang) {
  return one_of(lang, {"java", "csharp", "cpp", "kotlin", "swift", "scala", "dart", "ruby", "pascal", "solidity"});
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::optional<std::string_view> written_type_name(std::string_view text) {
  std::string_view t = trim(text);
  // Each round peels one layer; a written type has few, so the bound is never reached in practice.
  for (int round = 0; round < 16; ++round) {
    std::string_view before = t;
    while (!t.empty() && one_of(t.substr(0, 1), {"\"", "'", "`"})) t = trim(t.substr(1));
    while (!t.empty() && one_of(t.substr(t.size() - 1), {"\"", "'", "`"})) t = trim(t.substr(0, t.size() - 1));
    auto members = split_top(t, '|');
    if (!members) return std::nullopt;
    if (members->size() > 1) {
      std::optional<std::string_view> only;
      for (std::string_view m : *members) {
        if (null_like(m)) continue;
        if (only) return std::nullopt;  // a union of two types
        only = m;
      }
      if (!only) return std::nullopt;
      t = *only;
    }
    for (std::string_view prefix : {"&mut ", "&", "*", "mut ", "const ", "readonly ", "?", "^"})
      if (t.starts_with(prefix)) t = trim(t.substr(prefix.size()));
    for (std::string_view suffix : {"?", "!", "*", "&"})
      if (t.ends_with(suffix)) t = trim(t.substr(0, t.size() - suffix.size()));
    if (t.ends_with(']')) {
      size_t open = t.find('[');
      if (open == std::string_view::npos) return std::nullopt;
      std::string_view head = trim(t.substr(0, open));
      std::string_view inner = trim(t.substr(open + 1, t.size() - open - 2));
      if (inner.empty()) return std::nullopt;  // Foo[]: an array of Foo
      std::string_view wrapper = last_component(head);
      if (wrapper == "Optional") {
        t = inner;
      } else if (wrapper == "Union") {
        auto args = split_top(inner, ',');
        if (!args) return std::nullopt;
        std::optional<std::string_view> only;
        for (std::string_view a : *args) {
          if (null_like(a)) continue;
          if (only) return std::nullopt;
          only = a;
        }
        if (!only) return std::nullopt;
        t = *only;
      } else {
        if (!split_top(inner, ',')) return std::nullopt;
        t = head;  // Foo[int]: the generic type itself
      }
    }
    if (t == before) break;
  }
  if (!split_top(t, ',')) return std::nullopt;
  t = last_component(t);
  if (!is_identifier(t) || null_like(t)) return std::nullopt;
  return t;
}

}  // namespace srcmesh::resolve
