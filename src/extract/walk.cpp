#include "extract/walk.h"

#include <array>
#include <cstring>
#include <functional>
#include <memory>

namespace srcmesh {

namespace {

// The cursors of one thread not held right now. A cursor keeps its stack
// across resets; one that grew deep (a 100,000-level walk) is freed rather
// than kept.
class CursorPool {
 public:
  ~CursorPool() {
    for (TSTreeCursor* c : free_) {
      ts_tree_cursor_delete(c);
      delete c;
    }
  }
  TSTreeCursor* take(TSNode node) {
    if (free_.empty()) return new TSTreeCursor(ts_tree_cursor_new(node));
    TSTreeCursor* c = free_.back();
    free_.pop_back();
    ts_tree_cursor_reset(c, node);
    return c;
  }
  void give(TSTreeCursor* c) {
    constexpr uint32_t kKeptDepth = 64;
    constexpr size_t kKeptCursors = 16;
    if (free_.size() >= kKeptCursors || ts_tree_cursor_current_depth(c) > kKeptDepth) {
      ts_tree_cursor_delete(c);
      delete c;
      return;
    }
    free_.push_back(c);
  }

 private:
  std::vector<TSTreeCursor*> free_;
};

CursorPool& pool() {
  thread_local CursorPool p;
  return p;
}

}  // namespace

// The id of a field name. The grammar finds it by comparing the name with
// each of its field names in turn; the extractors ask for the same few names
// over and over, so a small per-thread cache keyed by grammar and name answers
// instead (the name is kept as text: a view's address says nothing).
TSFieldId field_id_of(const TSLanguage* grammar, std::string_view field) {
  struct Entry {
    const TSLanguage* grammar = nullptr;
    uint8_t size = 0;
    char name[31] = {};
    TSFieldId id = 0;
  };
  if (field.size() > sizeof(Entry::name))
    return ts_language_field_id_for_name(grammar, field.data(), static_cast<uint32_t>(field.size()));
  thread_local std::array<Entry, 64> cache;
  size_t h = std::hash<std::string_view>{}(field) ^ (reinterpret_cast<uintptr_t>(grammar) >> 4);
  Entry& e = cache[h % cache.size()];
  if (e.grammar == grammar && e.size == field.size() &&
      std::memcmp(e.name, field.data(), field.size()) == 0)
    return e.id;
  e.grammar = grammar;
  e.size = static_cast<uint8_t>(field.size());
  std::memcpy(e.name, field.data(), field.size());
  e.id = ts_language_field_id_for_name(grammar, field.data(), static_cast<uint32_t>(field.size()));
  return e.id;
}

Cursor::Cursor(TSNode node) : c_(pool().take(node)) {}

Cursor::~Cursor() { pool().give(c_); }

}  // namespace srcmesh
