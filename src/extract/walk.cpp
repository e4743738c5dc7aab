#include "extract/walk.h"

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

Cursor::Cursor(TSNode node) : c_(pool().take(node)) {}

Cursor::~Cursor() { pool().give(c_); }

}  // namespace srcmesh
