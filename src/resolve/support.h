// Operations both resolution tiers share: the common prelude (validation,
// last-wins file selection, first-wins symbols), written-path normalisation,
// suffix tests on identities and the smallest-enclosing-span search.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh::resolve {

// Segments of a written module or item path, borrowed from `text`: split at
// '.', '/' and ':', empty segments and "self", "super", "crate" dropped.
//   crate::a::b -> a, b      ./utils/strings -> utils, strings
std::vector<std::string_view> normalize_from_path(std::string_view text);

// One entry per distinct `file` path, the last occurrence of each, in input order.
std::vector<const FileFacts*> dedup_files_last_wins(std::span<const FileFacts> files);

// Drops, in place, every symbol whose identity equals an earlier one's.
void retain_first_symbol_by_id(std::vector<Symbol>& symbols);

// Validates every input file in order (the first failure wins), then selects
// the files to resolve.
Result<std::vector<const FileFacts*>, SrcmeshError> prelude(std::span<const FileFacts> files);

// The symbols of the selected files, concatenated, first of equal identities kept.
std::vector<Symbol> merged_symbols(std::span<const FileFacts* const> selected);

// True when the Namespace descriptors of `id` end with `suffix` (never for an
// empty suffix or a local).
bool namespaces_end_with(const SymbolId& id, std::span<const std::string_view> suffix);

// True when the names of all descriptors but the last end with `suffix`:
// app/User#save(). has the enclosing path app, User.
bool enclosing_path_ends_with(const SymbolId& id, std::span<const std::string_view> suffix);

// True for a member of a type: a global whose next-to-last descriptor is a
// Type (app/User#save(). or app/User#name.).
bool is_member_id(const SymbolId& id);

// A use of the very symbol it occurs in that still tells something: a call
// (recursion), or a type's own body reading the type (`new Foo()` in Foo's
// factory). A variable read in its own initializer is not one: it reads an
// earlier binding of the name (`str = str`).
bool is_use_of_itself(RefRole role, const SymbolId& from);

// The leaf name: a local's id, or the last descriptor's name of a global
// (a method's without disambiguator); none for a global without descriptors.
std::optional<std::string_view> leaf_name(const SymbolId& id);

// Name of the last Namespace descriptor of a global; none when it has none.
std::optional<std::string_view> last_namespace(const SymbolId& id);

// Name of the second-to-last descriptor (the last element of the enclosing
// path); none when there are fewer than two descriptors or for a local.
std::optional<std::string_view> enclosing_leaf(const SymbolId& id);

inline constexpr uint32_t kNoSymbol = UINT32_MAX;

// For each offset, the symbol (a position into `spans`) whose span contains
// it with the smallest length, the first listed on equal lengths; kNoSymbol
// when none contains it. One sort and one heap sweep instead of a scan of all
// spans per offset.
std::vector<uint32_t> smallest_enclosing(std::span<const ByteSpan> spans,
                                         std::span<const uint64_t> offsets);

// Hash for a pair of borrowed texts.
struct TextPairHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& p) const {
    size_t a = std::hash<std::string_view>{}(p.first);
    size_t b = std::hash<std::string_view>{}(p.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

}  // namespace srcmesh::resolve
