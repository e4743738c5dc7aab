#include "extract/c/c_family.h"

#include <array>

#include "extract/support.h"
#include "extract/walk.h"

namespace srcmesh {

namespace {

constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "type_identifier",
    "field_identifier",
    "operator_name",
    "destructor_name",
    "qualified_identifier",
    "function_declarator",
    "assignment_expression",
};

// Names shorter than this never give write references.
constexpr size_t kMinRefName = 3;

// A stack of nodes that lives on the machine stack while declarator chains are
// short (they nearly always are) and spills to the heap when they are not.
template <class T>
class SmallStack {
 public:
  void push(T v) {
    if (size_ < inline_.size()) inline_[size_] = v;
    else heap_.push_back(v);
    ++size_;
  }
  T pop() {
    --size_;
    if (size_ < inline_.size()) return inline_[size_];
    T v = heap_.back();
    heap_.pop_back();
    return v;
  }
  bool empty() const { return size_ == 0; }

 private:
  std::array<T, 16> inline_{};
  std::vector<T> heap_;
  size_t size_ = 0;
};

// Pushes the children of `node` so that they pop in source order.
template <class T, class Make>
void push_children_reversed(TSNode node, SmallStack<T>& stack, Make make) {
  uint32_t n = ts_node_child_count(node);
  if (n == 0) return;
  if (n <= 8) {
    // Declarator chains have few children: index them from the back.
    for (uint32_t i = n; i-- > 0;) stack.push(make(ts_node_child(node, i)));
    return;
  }
  // Indexing costs a scan per child; one cursor pass does not (error nodes
  // may hold thousands).
  std::vector<TSNode> kids;
  kids.reserve(n);
  append_children(node, kids);
  for (size_t i = kids.size(); i-- > 0;) stack.push(make(kids[i]));
}

}  // namespace

Declarators::Declarators(const TSLanguage* grammar)
    : kinds_(&KindTable::of(grammar, kKindNames)),
      declarator_(ts_language_field_id_for_name(grammar, "declarator", 10)),
      left_(ts_language_field_id_for_name(grammar, "left", 4)) {}

const Declarators& Declarators::of(const TSLanguage* grammar) {
  // One per grammar, built on first use like the kind tables.
  return grammar_table<Declarators>(grammar, nullptr);
}

std::optional<DeclaratorName> Declarators::name(TSNode node, std::string_view source) const {
  struct Item {
    TSNode node;
    bool function;
  };
  SmallStack<Item> stack;
  stack.push({node, false});
  while (!stack.empty()) {
    Item it = stack.pop();
    switch (tag(it.node)) {
      case kIdentifier:
      case kTypeIdentifier:
      case kFieldIdentifier:
      case kOperatorName:
      case kDestructorName: return DeclaratorName{node_text(it.node, source), it.function};
      case kQualifiedIdentifier:
        return DeclaratorName{after_last_scope(node_text(it.node, source)), it.function};
      case kFunctionDeclarator:
        // Without its declarator it names nothing; a later sibling may.
        if (auto d = field_child(it.node, declarator_)) stack.push({*d, true});
        break;
      default:
        if (auto d = field_child(it.node, declarator_)) stack.push({*d, it.function});
        else push_children_reversed(it.node, stack, [&](TSNode c) { return Item{c, it.function}; });
        break;
    }
  }
  return std::nullopt;
}

std::optional<TSNode> Declarators::function_declarator(TSNode node) const {
  SmallStack<TSNode> stack;
  stack.push(node);
  while (!stack.empty()) {
    TSNode n = stack.pop();
    if (tag(n) == kFunctionDeclarator) return n;
    if (auto d = field_child(n, declarator_)) stack.push(*d);
    else push_children_reversed(n, stack, [](TSNode c) { return c; });
  }
  return std::nullopt;
}

std::optional<TSNode> Declarators::write_target(const WalkNode& s, std::string_view source) const {
  if (tag(s.symbol) != kAssignment) return std::nullopt;
  auto left = field_child(s.node, left_);
  if (!left || tag(*left) != kIdentifier) return std::nullopt;
  if (node_text(*left, source).size() < kMinRefName) return std::nullopt;
  return left;
}

std::string_view after_last_scope(std::string_view text) {
  size_t cut = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    char ch = text[i];
    if (ch == '<') ++depth;
    else if (ch == '>' && depth > 0) --depth;
    else if (ch == ':' && text[i + 1] == ':' && depth == 0) cut = i++;
  }
  return cut == std::string_view::npos ? text : text.substr(cut + 2);
}

void collect_c_write_references(const Declarators& d, const WalkNode& s, std::string_view source,
                                std::string_view file, std::vector<Reference>& refs) {
  if (auto target = d.write_target(s, source))
    push_ref(refs, node_text(*target, source), *target, file, RefRole::Write);
}

}  // namespace srcmesh
