/*
 * Turns a language's name-based rule tables (scope rules, read skips, type-annotation owners) into
 * lookups indexed by grammar symbol, and decides, through FileWalk::enter, whether each node the
 * scope walk reaches opens a scope and which of its children the walk reaches next. Every table
 * goes from kind and field names to ids through symbols_named and the grammar's field lookup. It
 * is built once per grammar and table through grammar_table and then queried for each node of the
 * one walk. enter works on the Frame that FileWalk::run has just made for a node, and run then
 * uses the frame's policy for that node's children through reach_of.
 */
#include "extract/file_walk.h"

#include "extract/walk.h"

namespace srcmesh {

namespace {

// Scans every symbol because a grammar may give one name to several symbols. An empty name returns
// no symbols, so a rule field left empty matches nothing.
std::vector<TSSymbol> symbols_named(const TSLanguage* grammar, std::string_view name) {
  std::vector<TSSymbol> out;
  if (name.empty()) return out;
  uint32_t count = ts_language_symbol_count(grammar);
  for (uint32_t s = 0; s < count; ++s) {
    const char* n = ts_language_symbol_name(grammar, static_cast<TSSymbol>(s));
    if (n && name == n) out.push_back(static_cast<TSSymbol>(s));
  }
  // Tree-sitter gives ERROR nodes the symbol (TSSymbol)-1, which lies outside 0..count, so the
  // scan above cannot find it and it is added by hand. The tables indexed by symbol drop it
  // through their `s < size()` checks, while plain lists such as block_ keep it.
  if (name == "ERROR") out.push_back(static_cast<TSSymbol>(-1));
  return out;
}

}  // namespace

// by_symbol_ maps a symbol to its rule index, with -1 meaning no rule. fields_ and child_kinds_
// run parallel to table.rules and are indexed by `r - table_.rules.data()`.
ScopeRules::ScopeRules(const TSLanguage* grammar, const ScopeTable& table) : table_(table) {
  by_symbol_.assign(ts_language_symbol_count(grammar), -1);
  // For example, if rules 0 and 2 both name "block", rule 2 is written first and then overwritten
  // by rule 0.
  for (size_t i = table.rules.size(); i-- > 0;) {
    // Walking the rules backwards leaves the first rule of a kind in place,
    // as a search from the front finds it.
    for (TSSymbol s : symbols_named(grammar, table.rules[i].kind))
      if (s < by_symbol_.size()) by_symbol_[s] = static_cast<int16_t>(i);
  }
  for (const ScopeRule& r : table.rules) {
    // 0 stands for "no field", so a rule without a field name stores 0.
    fields_.push_back(r.field.empty() ? 0
                                      : ts_language_field_id_for_name(
                                            grammar, r.field.data(),
                                            static_cast<uint32_t>(r.field.size())));
    std::vector<TSSymbol> kinds;
    for (std::string_view k : r.child_kinds)
      for (TSSymbol s : symbols_named(grammar, k)) kinds.push_back(s);
    child_kinds_.push_back(std::move(kinds));
  }
  // is_block uses this list. It decides whether a field body or a BlockPass child is passed
  // through (Pass) or checked against its own rule (Visit).
  block_ = symbols_named(grammar, table.block_kind);
}

const ScopeRules& ScopeRules::of(const TSLanguage* grammar, const ScopeTable& table) {
  return grammar_table<ScopeRules>(grammar, &table, table);
}

// by_parent_ holds, for each parent symbol, the rules that apply to its children. An empty field
// name becomes kAnyField, which marks every child of that parent as skipped.
ReadSkipTable::ReadSkipTable(const TSLanguage* grammar, std::span<const ReadSkip> skips) {
  by_parent_.resize(ts_language_symbol_count(grammar));
  for (const ReadSkip& skip : skips) {
    TSFieldId field = skip.field.empty()
                          ? kAnyField
                          : ts_language_field_id_for_name(grammar, skip.field.data(),
                                                          static_cast<uint32_t>(skip.field.size()));
    if (field == 0) continue;  // the grammar has no such field: labels nothing
    for (TSSymbol s : symbols_named(grammar, skip.parent))
      if (s < by_parent_.size()) by_parent_[s].push_back({field, skip.every});
  }
}

const ReadSkipTable& ReadSkipTable::of(const TSLanguage* grammar,
                                       std::span<const ReadSkip> skips) {
  return grammar_table<ReadSkipTable>(grammar, skips.data(), skips);
}

// Tries the parent's rules in order, and the first rule that matches wins. An `every` rule
// compares the node with every child carrying the field; any other rule compares it only with the
// first such child.
bool ReadSkipTable::skipped(const WalkNode& n) const {
  // The root has no parent. A parent symbol outside the table, such as ERROR, has no rules.
  if (!n.has_parent() || n.parent_symbol >= by_parent_.size()) return false;
  const auto& fields = by_parent_[n.parent_symbol];
  if (fields.empty()) return false;
  for (const Rule& r : fields) {
    if (r.field == kAnyField) return true;
    if (r.every) {
      bool found = false;
      for_each_field_child(n.parent, r.field, [&](TSNode c) {
        found = found || ts_node_eq(c, n.node);
      });
      if (found) return true;
      continue;
    }
    // Only the first child carrying the field counts, as a lookup by name
    // finds it (a child may carry two fields in some grammars, so the
    // cursor's one field id is not enough).
    TSNode first = ts_node_child_by_field_id(n.parent, r.field);
    if (!ts_node_is_null(first) && ts_node_eq(first, n.node)) return true;
  }
  return false;
}

// An empty field name gets no wildcard here, unlike in ReadSkipTable: a field id of 0 drops the
// rule, and so does a field the grammar lacks.
AnnotationTable::AnnotationTable(const TSLanguage* grammar,
                                 std::span<const AnnotationRule> rules) {
  by_owner_.resize(ts_language_symbol_count(grammar));
  for (const AnnotationRule& rule : rules) {
    TSFieldId field = ts_language_field_id_for_name(grammar, rule.field.data(),
                                                    static_cast<uint32_t>(rule.field.size()));
    if (field == 0) continue;
    for (TSSymbol s : symbols_named(grammar, rule.owner))
      if (s < by_owner_.size()) by_owner_[s].push_back({field, rule.ctx});
  }
}

const AnnotationTable& AnnotationTable::of(const TSLanguage* grammar,
                                           std::span<const AnnotationRule> rules) {
  return grammar_table<AnnotationTable>(grammar, rules.data(), rules);
}

// Sets the scope to the parent's first, so every early return leaves the children in the parent's
// scope.
void FileWalk::enter(Frame& frame, Reach reach, uint32_t parent) {
  frame.scope = parent;
  // A node reached as a body is not checked against the rules. For Go, a function's body block is
  // reached through FieldChildren with Reach::Pass, so it opens no Block scope even though "block"
  // has a rule.
  if (reach == Reach::Pass || reach == Reach::PassBody) {
    frame.policy = reach == Reach::Pass ? Policy::AllVisit : Policy::BlockPass;
    return;
  }
  // run copied the parent's rule into frame.rule before calling enter, so KindsPass can test this
  // node's children against that rule's kinds.
  if (reach == Reach::PassKinds) {  // frame.rule is the parent's rule
    frame.policy = Policy::KindsPass;
    return;
  }
  const ScopeRule* rule = rules_->rule(frame.symbol);
  std::optional<TSNode> field;
  if (rule) {
    bool needs_field = rule->walk == ScopeWalk::FieldBody ||
                       rule->walk == ScopeWalk::FieldChildren ||
                       rule->walk == ScopeWalk::FieldKindsChildren || rule->span_of_field;
    if (needs_field) {
      field = field_child(frame.node, rules_->field(rule));
      // If the field is absent, a Transparent rule is treated as no rule at all: no scope is
      // opened and every child is visited.
      if (!field && rule->missing == MissingField::Transparent) rule = nullptr;
    }
  }
  if (!rule) {
    frame.policy = Policy::AllVisit;
    return;
  }
  uint32_t scope = parent;
  if (rule->opens) {
    // span_of_field makes the scope cover only the field child's bytes instead of the whole node.
    ByteSpan span = rule->span_of_field && field ? node_span(*field) : node_span(frame.node);
    scopes_.push_back(Scope{parent, span, rule->scope});
    // A scope's index is its position in scopes_, and index 0 is the Module scope that run pushes
    // first.
    scope = static_cast<uint32_t>(scopes_.size() - 1);
  }
  frame.scope = scope;
  auto only_field = [&](Reach r) {
    frame.policy = Policy::OnlyField;
    frame.field = *field;
    frame.field_reach = r;
  };
  // The scope is already opened. NodeChildren visits every child; any other MissingField value
  // hides all of them.
  auto missing = [&] {
    frame.policy = rule->missing == MissingField::NodeChildren ? Policy::AllVisit
                                                               : Policy::AllHidden;
  };
  switch (rule->walk) {
    case ScopeWalk::Children: frame.policy = Policy::AllVisit; break;
    case ScopeWalk::FieldBody:
      if (!field) missing();
      else only_field(rules_->is_block(ts_node_symbol(*field)) ? Reach::Pass : Reach::Visit);
      break;
    case ScopeWalk::FieldChildren:
      if (!field) missing();
      else only_field(Reach::Pass);
      break;
    case ScopeWalk::FieldKindsChildren:
      if (!field) {
        missing();
      } else {
        only_field(Reach::PassKinds);
        // The field child gets PassKinds, and run then copies this rule into that child's frame,
        // so the child's children of the rule's kinds are passed through.
        frame.rule = rule;
      }
      break;
    case ScopeWalk::ChildrenOfKinds:
    case ScopeWalk::BodiesOfKinds:
      // Children of the rule's kinds are passed through (PassBody also passes a block found among
      // their children); all other children are hidden.
      frame.policy =
          rule->walk == ScopeWalk::ChildrenOfKinds ? Policy::KindsPass : Policy::KindsPassBody;
      frame.rule = rule;
      break;
    // The scope is still opened, but nothing inside it is reached.
    case ScopeWalk::Nothing: frame.policy = Policy::AllHidden; break;
  }
}

}  // namespace srcmesh
