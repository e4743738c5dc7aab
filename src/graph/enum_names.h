// Variant names of the record enumerations, in declaration order. The dict form
// writes an enumeration as its variant name and reads it back by that name.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace srcmesh {

// Specialised next to each enumeration: `static constexpr std::array names`.
template <class E>
struct EnumNames;

template <class E>
constexpr std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<size_t>(e)];
}

template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`": the list of expected names in
// the unknown-variant message.
std::string expected_names(std::span<const std::string_view> names);

}  // namespace srcmesh
