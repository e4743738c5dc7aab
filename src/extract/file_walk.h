// The one walk of a file: a pre-order cursor walk over every node (anonymous
// ones included) that hands each node, with its tag and its parent's, to the
// extractor's passes, and collects the file's scopes on the way. Each pass
// writes its own list, so results keep the order of separate passes while the
// tree is walked once.
//
//   FileWalk walk(&kinds, &scope_rules, source.size());
//   walk.run(root, [&](const WalkNode& n) {
//     collect_imports(f, n, buckets[0]);
//     collect_read_references(f, n, buckets[1]);
//   });
//   std::vector<Scope> scopes = walk.take_scopes();
//
// Constant stack space per level of the tree: a cursor and one frame per
// ancestor on the heap, never recursion.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "extract/kinds.h"
#include "extract/support.h"
#include "graph/facts.h"

namespace srcmesh {

// A language's `ScopeTable` resolved for one grammar: which symbols open a
// scope under which rule, and the field ids and kinds the rules name.
class ScopeRules {
 public:
  // Cached per (grammar, table); the table must be static.
  static const ScopeRules& of(const TSLanguage* grammar, const ScopeTable& table);
  ScopeRules(const TSLanguage* grammar, const ScopeTable& table);

  // The rule of `symbol`, or null when the node is transparent.
  const ScopeRule* rule(TSSymbol symbol) const {
    int16_t i = symbol < by_symbol_.size() ? by_symbol_[symbol] : -1;
    return i < 0 ? nullptr : &table_.rules[static_cast<size_t>(i)];
  }
  TSFieldId field(const ScopeRule* r) const { return fields_[r - table_.rules.data()]; }
  bool is_block(TSSymbol symbol) const { return contains(block_, symbol); }
  bool is_child_kind(const ScopeRule* r, TSSymbol symbol) const {
    return contains(child_kinds_[r - table_.rules.data()], symbol);
  }

 private:
  static bool contains(const std::vector<TSSymbol>& set, TSSymbol s) {
    for (TSSymbol x : set)
      if (x == s) return true;
    return false;
  }
  const ScopeTable& table_;
  std::vector<int16_t> by_symbol_;
  std::vector<TSFieldId> fields_;
  std::vector<TSSymbol> block_;
  std::vector<std::vector<TSSymbol>> child_kinds_;
};

// One node of the walk.
struct WalkNode {
  TSNode node;
  TSNode parent;          // null at the root
  uint16_t tag;           // the node's tag in the walk's KindTable
  uint16_t parent_tag;    // 0 at the root
  TSSymbol symbol;        // the node's grammar symbol
  TSSymbol parent_symbol; // 0 at the root
  TSNode grandparent;     // null at the root and its children
  uint32_t depth;         // 0 at the root
  TSTreeCursor* cursor;   // positioned at `node` while the passes run

  bool has_parent() const { return !ts_node_is_null(parent); }
  // The field that labels the node in its parent (0 when none).
  TSFieldId field() const { return ts_tree_cursor_current_field_id(cursor); }
};

// A language's `ReadSkip` rules resolved for one grammar.
//   {"call", "function"}: an identifier that is the call's "function" child is
//   not a read (the first child carrying the field, as a lookup by name finds).
class ReadSkipTable {
 public:
  static const ReadSkipTable& of(const TSLanguage* grammar, std::span<const ReadSkip> skips);
  ReadSkipTable(const TSLanguage* grammar, std::span<const ReadSkip> skips);

  // True when a rule covers `n` (an identifier) as a child of its parent.
  bool skipped(const WalkNode& n) const;

 private:
  static constexpr TSFieldId kAnyField = static_cast<TSFieldId>(-1);
  struct Rule {
    TSFieldId field;
    bool every;
  };
  std::vector<std::vector<Rule>> by_parent_;  // by parent symbol
};

// A language's `AnnotationRule`s resolved for one grammar: for each owner
// symbol, the fields whose type expressions the type pass reads, in rule order.
class AnnotationTable {
 public:
  static const AnnotationTable& of(const TSLanguage* grammar,
                                   std::span<const AnnotationRule> rules);
  AnnotationTable(const TSLanguage* grammar, std::span<const AnnotationRule> rules);

  // Calls f(type_node, ctx) for every rule of `n`'s kind whose field is there.
  // True when some rule names `symbol` as its owner.
  bool owns(TSSymbol symbol) const {
    return symbol < by_owner_.size() && !by_owner_[symbol].empty();
  }

  template <class F>
  void for_each(const WalkNode& n, F&& f) const {
    if (n.symbol >= by_owner_.size()) return;
    for (const Entry& e : by_owner_[n.symbol])
      if (auto t = field_child(n.node, e.field)) f(*t, e.ctx);
  }

 private:
  struct Entry {
    TSFieldId field;
    TypeRefContext ctx;
  };
  std::vector<std::vector<Entry>> by_owner_;  // by owner symbol
};

class FileWalk {
 public:
  // `scopes` may be null: the walk then collects no scopes.
  // `kinds` may be null too: every tag is then 0.
  FileWalk(const KindTable* kinds, const ScopeRules* scopes, uint64_t source_len)
      : kinds_(kinds), rules_(scopes), source_len_(source_len) {}

  template <class F>
  void run(TSNode root, F&& visit);

  // The Module scope at index 0, then one per scope-opening node reached the
  // way `collect_scopes` reaches it, in pre-order.
  std::vector<Scope> take_scopes() { return std::move(scopes_); }

 private:
  // How the scope walk treats a node: not reached, reached and checked
  // against the rules, reached as a body whose children are visited directly
  // (a function's block), reached like that with a block among the children
  // passed through too (PassBody: a function body wrapping its block), or
  // reached as a body whose children of the rule's kinds are passed through
  // (PassKinds: a function body's statement list).
  enum class Reach : uint8_t { Hidden, Visit, Pass, PassBody, PassKinds };
  // What the children of a node get.
  enum class Policy : uint8_t {
    AllHidden, AllVisit, OnlyField, KindsPass, KindsPassBody, BlockPass
  };
  struct Frame {
    TSNode node;
    uint16_t tag;
    TSSymbol symbol;
    Policy policy;
    Reach field_reach;       // OnlyField: what the field child gets
    uint32_t scope;          // the parent scope of the children
    TSNode field;            // OnlyField: the field child
    const ScopeRule* rule;   // KindsPass, OnlyField: the rule naming the kinds
  };

  // Decides how `node`, reached as `reach` under scope `parent`, treats its
  // children; appends the scope it opens.
  void enter(Frame& frame, Reach reach, uint32_t parent);
  Reach reach_of(const Frame& parent, TSNode child) const {
    switch (parent.policy) {
      case Policy::AllHidden: return Reach::Hidden;
      case Policy::AllVisit: return Reach::Visit;
      case Policy::OnlyField:
        return ts_node_eq(child, parent.field) ? parent.field_reach : Reach::Hidden;
      case Policy::KindsPass:
        return rules_->is_child_kind(parent.rule, ts_node_symbol(child)) ? Reach::Pass
                                                                          : Reach::Hidden;
      case Policy::KindsPassBody:
        return rules_->is_child_kind(parent.rule, ts_node_symbol(child)) ? Reach::PassBody
                                                                          : Reach::Hidden;
      case Policy::BlockPass:
        return rules_->is_block(ts_node_symbol(child)) ? Reach::Pass : Reach::Visit;
    }
    return Reach::Hidden;
  }

  uint16_t tag(TSSymbol s) const { return kinds_ ? kinds_->tag(s) : 0; }

  const KindTable* kinds_;
  const ScopeRules* rules_;
  uint64_t source_len_;
  std::vector<Scope> scopes_;
  std::vector<Frame> frames_;
};

template <class F>
void FileWalk::run(TSNode root, F&& visit) {
  scopes_.clear();
  if (rules_) scopes_.push_back(Scope{std::nullopt, ByteSpan{0, source_len_}, ScopeKind::Module});
  frames_.clear();
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  TSNode null_node{};

  // The root itself is not a scope candidate: its children are.
  TSSymbol root_symbol = ts_node_symbol(root);
  Frame top{root, tag(root_symbol), root_symbol,
            rules_ ? Policy::AllVisit : Policy::AllHidden, Reach::Hidden, 0, null_node, nullptr};
  visit(WalkNode{root, null_node, top.tag, 0, root_symbol, 0, null_node, 0, &cursor});
  if (!ts_tree_cursor_goto_first_child(&cursor)) {
    ts_tree_cursor_delete(&cursor);
    return;
  }
  frames_.push_back(top);
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    Frame& parent = frames_.back();
    TSSymbol symbol = ts_node_symbol(node);
    Frame frame{node, tag(symbol), symbol, Policy::AllHidden, Reach::Hidden, 0, null_node, nullptr};
    if (rules_) {
      Reach reach = reach_of(parent, node);
      if (reach == Reach::Visit && !rules_->rule(symbol)) {
        // Most nodes: no rule of their own, their children visited in turn.
        frame.policy = Policy::AllVisit;
        frame.scope = parent.scope;
      } else if (reach != Reach::Hidden) {
        if (reach == Reach::PassKinds) frame.rule = parent.rule;
        enter(frame, reach, parent.scope);
      }
    }
    TSNode grandparent = frames_.size() >= 2 ? frames_[frames_.size() - 2].node : null_node;
    visit(WalkNode{node, parent.node, frame.tag, parent.tag, symbol, parent.symbol, grandparent,
                   static_cast<uint32_t>(frames_.size()), &cursor});
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      frames_.push_back(frame);
      continue;
    }
    for (;;) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      if (!ts_tree_cursor_goto_parent(&cursor) || frames_.size() <= 1) {
        ts_tree_cursor_delete(&cursor);
        frames_.clear();
        return;
      }
      frames_.pop_back();
    }
  }
}

}  // namespace srcmesh
