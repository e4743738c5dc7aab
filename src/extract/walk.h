// Tree walks that never recurse: a tree cursor steps through any depth in
// constant stack space (100,000 nested brackets are just a long walk).
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <vector>

namespace srcmesh {

// RAII holder of a tree cursor.
class Cursor {
 public:
  explicit Cursor(TSNode node) : c_(ts_tree_cursor_new(node)) {}
  ~Cursor() { ts_tree_cursor_delete(&c_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  TSTreeCursor* get() { return &c_; }

 private:
  TSTreeCursor c_;
};

// Calls f(child) for every child of `node` (anonymous ones included) in source
// order. Linear in the number of children, unlike indexing each child.
template <class F>
void for_each_child(TSNode node, F&& f) {
  if (ts_node_child_count(node) == 0) return;
  Cursor cur(node);
  if (!ts_tree_cursor_goto_first_child(cur.get())) return;
  do {
    f(ts_tree_cursor_current_node(cur.get()));
  } while (ts_tree_cursor_goto_next_sibling(cur.get()));
}

// Calls f(child) for every named child of `node`, in source order.
template <class F>
void for_each_named_child(TSNode node, F&& f) {
  for_each_child(node, [&](TSNode c) {
    if (ts_node_is_named(c)) f(c);
  });
}

// Appends the children of `node` to `out` (anonymous ones included).
inline void append_children(TSNode node, std::vector<TSNode>& out) {
  for_each_child(node, [&](TSNode c) { out.push_back(c); });
}

// One step of `walk_tree`: the node and its parent in the walk (null for the
// walk's root).
struct WalkStep {
  TSNode node;
  TSNode parent;
  bool has_parent() const { return !ts_node_is_null(parent); }
};

// Pre-order walk of `root` and all its descendants, anonymous nodes included,
// in source order. f(const WalkStep&) returns true to descend below the node,
// false to skip its subtree.
template <class F>
void walk_tree(TSNode root, F&& f) {
  Cursor cur(root);
  std::vector<TSNode> ancestors;  // the parents of the cursor's current node
  TSNode null_node{};
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(cur.get());
    WalkStep step{node, ancestors.empty() ? null_node : ancestors.back()};
    if (f(step) && ts_tree_cursor_goto_first_child(cur.get())) {
      ancestors.push_back(node);
      continue;
    }
    for (;;) {
      if (ancestors.empty()) return;  // back at the root
      if (ts_tree_cursor_goto_next_sibling(cur.get())) break;
      ts_tree_cursor_goto_parent(cur.get());
      ancestors.pop_back();
    }
  }
}

// Pre-order visit of every node under `root`, root included.
template <class F>
void for_each_node(TSNode root, F&& f) {
  walk_tree(root, [&](const WalkStep& s) {
    f(s);
    return true;
  });
}

}  // namespace srcmesh
