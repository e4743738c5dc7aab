// The node kinds and field names an extractor's rules are written in, resolved
// once per grammar to the grammar's own ids, so the walk compares small
// integers instead of strings.
//
//   enum PyKind : uint16_t { kOther, kCall, kIdentifier };
//   constexpr std::string_view kPyKinds[] = {"", "call", "identifier"};
//   const KindTable& kinds = KindTable::of(grammar, kPyKinds);
//   if (kinds.tag(node) == kCall) ...        // same answer as kind_is(node, "call")
//
// A name is matched against every symbol of the grammar that carries it, named
// or anonymous, exactly as comparing the kind strings would; a name the grammar
// does not define never matches. Tables are built on first use and kept for
// the life of the process: they depend on the grammar alone.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace srcmesh {

// `Table(grammar, args...)` for the static rule list whose address is `id`
// (null when the table depends on the grammar alone): built on first use and
// kept for the life of the process. Each thread remembers its last answer,
// since a file's extraction asks for the same table as the file before it.
template <class Table, class... Args>
const Table& grammar_table(const TSLanguage* grammar, const void* id, const Args&... args) {
  using Key = std::pair<const TSLanguage*, const void*>;
  struct Last {
    Key key{nullptr, nullptr};
    const Table* table = nullptr;
  };
  thread_local Last last;
  Key key{grammar, id};
  if (last.table && last.key == key) return *last.table;
  static std::mutex mutex;
  static std::map<Key, std::unique_ptr<Table>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = cache[key];
  if (!slot) slot = std::make_unique<Table>(grammar, args...);
  last = Last{key, slot.get()};
  return *slot;
}

class KindTable {
 public:
  // The table of `names` for `grammar`: a node whose kind is names[i] gets the
  // tag i (so names[0] is conventionally "" and tag 0 means "none of these").
  // When a name is listed twice the first position wins. `names` must outlive
  // the process (a constexpr array).
  static const KindTable& of(const TSLanguage* grammar, std::span<const std::string_view> names);

  uint16_t tag(TSSymbol symbol) const {
    if (symbol < tags_.size()) return tags_[symbol];
    return symbol == static_cast<TSSymbol>(-1) ? error_tag_ : 0;
  }
  uint16_t tag(TSNode node) const { return tag(ts_node_symbol(node)); }

  // Builds a table without caching it (tests; the cached `of` is the way in).
  KindTable(const TSLanguage* grammar, std::span<const std::string_view> names);

 private:
  std::vector<uint16_t> tags_;  // by grammar symbol
  uint16_t error_tag_ = 0;      // the ERROR node's symbol lies past the table
};

class FieldTable {
 public:
  // The ids of `names` in `grammar` (0 for a name the grammar lacks, which
  // then labels no child). Cached like `KindTable::of`.
  static const FieldTable& of(const TSLanguage* grammar, std::span<const std::string_view> names);
  FieldTable(const TSLanguage* grammar, std::span<const std::string_view> names);

  TSFieldId id(size_t index) const { return index < ids_.size() ? ids_[index] : 0; }

 private:
  std::vector<TSFieldId> ids_;
};

// The child labelled `field` (the first one when several are): the same node
// as looking the field up by name.
inline std::optional<TSNode> field_child(TSNode node, TSFieldId field) {
  if (field == 0) return std::nullopt;
  TSNode c = ts_node_child_by_field_id(node, field);
  if (ts_node_is_null(c)) return std::nullopt;
  return c;
}

}  // namespace srcmesh
