/*
 * Builds the per-grammar lookup tables declared in kinds.h: KindTable maps each grammar symbol to
 * the position of its name in a rule list, and FieldTable maps list positions to field ids. Each
 * `of` returns a process-wide copy cached by grammar and the list's address.
 */
#include "extract/kinds.h"

namespace srcmesh {

KindTable::KindTable(const TSLanguage* grammar, std::span<const std::string_view> names) {
  uint32_t count = ts_language_symbol_count(grammar);
  tags_.assign(count, 0);
  for (uint32_t s = 0; s < count; ++s) {
    const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(s));
    if (!name) continue;
    std::string_view kind(name);
    // Starting at 1 skips names[0], so unmatched symbols keep tag 0; the break makes the first
    // listed position win.
    for (size_t i = 1; i < names.size(); ++i) {
      if (names[i] == kind) {
        tags_[s] = static_cast<uint16_t>(i);
        break;
      }
    }
  }
  // The ERROR symbol, (TSSymbol)-1, lies past `tags_`, so its tag is found by name here.
  for (size_t i = 1; i < names.size(); ++i) {
    if (names[i] == "ERROR") {
      error_tag_ = static_cast<uint16_t>(i);
      break;
    }
  }
}

const KindTable& KindTable::of(const TSLanguage* grammar,
                               std::span<const std::string_view> names) {
  return grammar_table<KindTable>(grammar, names.data(), names);
}

FieldTable::FieldTable(const TSLanguage* grammar, std::span<const std::string_view> names) {
  ids_.reserve(names.size());
  // An empty name gets id 0 without a lookup, and id 0 labels no child.
  for (std::string_view name : names)
    ids_.push_back(name.empty() ? 0
                                : ts_language_field_id_for_name(
                                      grammar, name.data(), static_cast<uint32_t>(name.size())));
}

const FieldTable& FieldTable::of(const TSLanguage* grammar,
                                 std::span<const std::string_view> names) {
  return grammar_table<FieldTable>(grammar, names.data(), names);
}

}  // namespace srcmesh
