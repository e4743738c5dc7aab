// Tree walks that never recurse: a tree cursor steps through any depth in
// constant stack space (100,000 nested brackets are just a long walk).
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace srcmesh {

// RAII holder of a tree cursor positioned at `node`. A new cursor allocates
// its stack and the extractors open one for nearly every loop over children,
// so cursors come from a small per-thread pool and are reset, keeping their
// stacks; nested holders each get their own.
class Cursor {
 public:
  explicit Cursor(TSNode node);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  TSTreeCursor* get() { return c_; }

 private:
  TSTreeCursor* c_;
};

// The id of field `field` in `grammar` (0 when it has none), from a small
// per-thread cache: the grammar's own lookup compares the name with each of
// its field names in turn.
TSFieldId field_id_of(const TSLanguage* grammar, std::string_view field);

// A cursor of its own for a walk of any depth, whose stack may grow large:
// not one to keep in the pool.
class WalkCursor {
 public:
  explicit WalkCursor(TSNode node) : c_(ts_tree_cursor_new(node)) {}
  ~WalkCursor() { ts_tree_cursor_delete(&c_); }
  WalkCursor(const WalkCursor&) = delete;
  WalkCursor& operator=(const WalkCursor&) = delete;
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

// The first child of `node` (anonymous ones included) for which pred(child)
// holds; the children after it are not visited.
template <class P>
std::optional<TSNode> find_child(TSNode node, P&& pred) {
  if (ts_node_child_count(node) == 0) return std::nullopt;
  Cursor cur(node);
  if (!ts_tree_cursor_goto_first_child(cur.get())) return std::nullopt;
  do {
    TSNode c = ts_tree_cursor_current_node(cur.get());
    if (pred(c)) return c;
  } while (ts_tree_cursor_goto_next_sibling(cur.get()));
  return std::nullopt;
}

// The first named child of `node` for which pred(child) holds.
template <class P>
std::optional<TSNode> find_named_child(TSNode node, P&& pred) {
  return find_child(node, [&](TSNode c) { return ts_node_is_named(c) && pred(c); });
}

// Calls f(child) for every named child of `node`, in source order.
template <class F>
void for_each_named_child(TSNode node, F&& f) {
  for_each_child(node, [&](TSNode c) {
    if (ts_node_is_named(c)) f(c);
  });
}

// Calls f(child) for every child of `node` labelled `field`, in source order
// (a field may label several children: `import a, b`). Uses the cursor's field
// ids; Swift's doubly labelled children need `field_child` instead.
template <class F>
void for_each_field_child(TSNode node, std::string_view field, F&& f) {
  TSFieldId id = field_id_of(ts_node_language(node), field);
  if (id == 0 || ts_node_child_count(node) == 0) return;
  Cursor cur(node);
  if (!ts_tree_cursor_goto_first_child(cur.get())) return;
  do {
    if (ts_tree_cursor_current_field_id(cur.get()) == id) f(ts_tree_cursor_current_node(cur.get()));
  } while (ts_tree_cursor_goto_next_sibling(cur.get()));
}

// The same, by field id (0 labels nothing).
template <class F>
void for_each_field_child(TSNode node, TSFieldId id, F&& f) {
  if (id == 0 || ts_node_child_count(node) == 0) return;
  Cursor cur(node);
  if (!ts_tree_cursor_goto_first_child(cur.get())) return;
  do {
    if (ts_tree_cursor_current_field_id(cur.get()) == id) f(ts_tree_cursor_current_node(cur.get()));
  } while (ts_tree_cursor_goto_next_sibling(cur.get()));
}

// True when `child` is the child of `parent` labelled `field`.
inline bool is_field_of(TSNode parent, std::string_view field, TSNode child) {
  TSNode c = ts_node_child_by_field_name(parent, field.data(), static_cast<uint32_t>(field.size()));
  return !ts_node_is_null(c) && ts_node_eq(c, child);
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
  WalkCursor cur(root);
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
