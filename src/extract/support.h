// Helpers through which every language extractor builds its records, so a
// symbol, reference, binding or scope means the same whatever the language.
//
// An extractor reads as its language's rules: tables of node kinds handed to
// these helpers (a `ScopeTable` for `collect_scopes`, kind lists for the
// reference passes), not as a copy of another extractor's walks.
#pragma once

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/facts.h"
#include "lang/language.h"

namespace srcmesh {

// The per-file input of every symbol-making helper.
struct FileContext {
  std::string_view source;
  std::string_view file;
  Language lang;
};

// ---------------------------------------------------------------------------
// Nodes and their text
// ---------------------------------------------------------------------------

// What every node text reads as when its bytes are not valid UTF-8.
inline constexpr std::string_view kInvalidUtf8 = "<invalid utf8>";

bool is_valid_utf8(std::string_view bytes);

// The node's grammar kind ("call", "identifier", "==").
inline std::string_view node_kind(TSNode node) { return ts_node_type(node); }
inline bool kind_is(TSNode node, std::string_view kind) { return node_kind(node) == kind; }
bool kind_in(TSNode node, std::initializer_list<std::string_view> kinds);

inline ByteSpan node_span(TSNode node) { return {ts_node_start_byte(node), ts_node_end_byte(node)}; }

// The node's source bytes, borrowed from `source`; "<invalid utf8>" when they
// are not valid UTF-8.
std::string_view node_text(TSNode node, std::string_view source);

// First child (anonymous ones included) whose kind is `kind`.
std::optional<TSNode> child_of_kind(TSNode node, std::string_view kind);
// First named child whose kind is `kind`.
std::optional<TSNode> named_child_of_kind(TSNode node, std::string_view kind);
// The child labelled `field`.
std::optional<TSNode> field_child(TSNode node, std::string_view field);

// Owned text of the first child of kind `kind`, anonymous children included.
std::optional<std::string> child_text(TSNode node, std::string_view kind, std::string_view source);
// Owned text of the child labelled `field`.
std::optional<std::string> field_text(TSNode node, std::string_view field, std::string_view source);

// The last component of a qualified type name: cut before the first "<", keep
// what follows the last `separator`, trim white space.
//   std::vec::Vec<T> with "::" -> Vec;  pkg.Map[str, int] with "." -> Map[str, int]
std::string simple_type_name(std::string_view text, std::string_view separator);

// A direct `storage_class_specifier` child reads exactly "static" (C, C++).
bool is_static(TSNode node, std::string_view source);

// ---------------------------------------------------------------------------
// Symbols and identities
// ---------------------------------------------------------------------------

// A symbol spanning `node`, with the global id of the context's language and
// `descriptors`; no entry points.
Symbol make_symbol(const FileContext& ctx, TSNode node, std::string name, SymbolKind kind,
                   Visibility visibility, std::vector<Descriptor> descriptors,
                   std::string signature);

// The module's display name: the last segment, else the file name cut before
// its first "." ("src/util/io.test.ts" -> "io"; "a/.env" -> "").
std::string module_name(const std::vector<std::string>& segments, std::string_view path);

// The file's Module symbol: one Namespace per segment (or the module name alone
// when there are no segments; no descriptors when that is empty too), spanning
// the whole text.
Symbol module_symbol(Language lang, const std::vector<std::string>& segments,
                     std::string_view path, uint64_t source_len);

// The non-empty pieces of `text` between `separator`s, as module path segments.
//   App\Http\Controllers split at '\\' -> App, Http, Controllers;  a//b at '/' -> a, b
std::vector<std::string> split_segments(std::string_view text, char separator);

// One Namespace per segment, then `last`: a definition at module level.
std::vector<Descriptor> namespace_descriptors(const std::vector<std::string>& segments,
                                              Descriptor last);

// `prefix`, then `last`: the descriptors of a member of what `prefix` names.
// Sized once, so the copy never grows a second time.
std::vector<Descriptor> descriptors_with(const std::vector<Descriptor>& prefix, Descriptor last);

// One Namespace per segment, Type(container), then `member`: a member of a type
// declared at module level.
std::vector<Descriptor> member_descriptors(const std::vector<std::string>& segments,
                                           std::string_view container, Descriptor member);

// The declaration cut at the first stop character outside (), [] and {} (else
// its first line), with white-space runs folded to single spaces.
//   "def f(d: dict = {1: 2}):\n  ..." with ":" -> "def f(d: dict = {1: 2})"
std::string one_line_signature(std::string_view text, std::string_view stop_chars);

// ---------------------------------------------------------------------------
// References (each push_* appends nothing when `name` is empty)
// ---------------------------------------------------------------------------

// The text of `file` shared with the occurrences made before it: those of one
// file hold one copy of its path.
const SharedText& shared_file(std::string_view file);

// Where `node` starts: line (1-based), byte column and byte offset.
Occurrence node_occurrence(TSNode node, std::string_view file);

// A reference of `role` at `node`; every optional field absent, flags false.
void push_ref(std::vector<Reference>& refs, std::string_view name, TSNode node,
              std::string_view file, RefRole role);

// A TypeRef with its syntactic position.
void push_type_ref(std::vector<Reference>& refs, std::string_view name, TSNode node,
                   std::string_view file, TypeRefContext ctx);

// An Import: `source_module` always present (possibly empty), `from_path`
// present only when non-empty.
void push_import_ref(std::vector<Reference>& refs, std::string_view name, TSNode node,
                     std::string_view file, std::string_view source_module,
                     std::string_view from_path);

// A depth-first, source-order walk over the nodes of one type expression, each
// carrying the TypeRefContext it was reached with. `run` calls
// step(node, ctx, walk) for every node; the step emits references and queues
// what lies below with `children` (the named children, visited in source order
// next) or `then` (one node, visited next).
//   Dict[str, Model] -> Dict, then str and Model as GenericArg
class TypeWalk {
 public:
  template <class Step>
  static void run(TSNode root, TypeRefContext ctx, Step&& step) {
    TypeWalk walk;
    walk.stack_.push_back({root, ctx});
    while (!walk.stack_.empty()) {
      Item it = walk.stack_.back();
      walk.stack_.pop_back();
      step(it.node, it.ctx, walk);
    }
  }
  void children(TSNode parent, TypeRefContext ctx);
  void then(TSNode node, TypeRefContext ctx) { stack_.push_back({node, ctx}); }

 private:
  struct Item {
    TSNode node;
    TypeRefContext ctx;
  };
  std::vector<Item> stack_;
  std::vector<TSNode> kids_;
};

// One rule of a language's type pass: the type written in the `field` of an
// `owner` node is used in the position `ctx`.
//   {"typed_parameter", "type", ParameterType}    def f(x: Model)
struct AnnotationRule {
  std::string_view owner;
  std::string_view field;
  TypeRefContext ctx;
};

// One rule of a language's read pass: an identifier in the position `field`
// of a `parent` node is not a read (an empty field: in any position).
//   {"call", "function"}    f(x)  -> f is the call pass's, not a read
struct ReadSkip {
  std::string_view parent;
  std::string_view field;
  // Every child carrying the field counts, not only the first one:
  //   {"declVar", "name", true}    var Count, Total: Integer;  -> neither is a read
  bool every = false;
};

// True when a rule of `skips` covers `ident` as a child of `parent`.
bool is_skipped_read(TSNode ident, TSNode parent, std::span<const ReadSkip> skips);

// ---------------------------------------------------------------------------
// Scopes and bindings
// ---------------------------------------------------------------------------

// Index of the innermost scope containing `pos` (start <= pos < end): the
// shortest, ties to the later one (the nested one, scopes being in pre-order).
// A linear scan; for many look-ups build a `ScopeLocator`.
std::optional<uint64_t> innermost_scope(uint64_t pos, const std::vector<Scope>& scopes);

// Answers `innermost_scope` in O(log n) per look-up, exactly as the linear scan
// does, after an O(n log n) build: the answer is constant between consecutive
// span ends, so it is precomputed per elementary interval.
class ScopeLocator {
 public:
  explicit ScopeLocator(const std::vector<Scope>& scopes);
  std::optional<uint64_t> innermost(uint64_t pos) const;
  // The innermost scope, or 0 (the module scope) when none contains `pos`.
  uint64_t innermost_or_module(uint64_t pos) const { return innermost(pos).value_or(0); }
  // The kind of the scope at `index` of the list the locator was built from
  // (Module past its end).
  ScopeKind kind(uint64_t index) const {
    return index < kinds_.size() ? kinds_[index] : ScopeKind::Module;
  }

 private:
  std::vector<uint64_t> points_;   // sorted distinct span ends
  std::vector<int64_t> answers_;   // answer on [points_[i], points_[i+1]); -1 = none
  std::vector<ScopeKind> kinds_;   // by scope index
};

// Sets every reference's `scope` to the innermost scope of its `occ.byte`
// (absent when none); overwrites earlier values.
void attach_reference_scopes(std::vector<Reference>& refs, const std::vector<Scope>& scopes);

// Appends a binding with target Local in the innermost scope of `pos` (0 when
// none contains it), visible from `pos`.
void push_typed_binding(std::vector<Binding>& bindings, std::string name, uint64_t pos,
                        BindingKind kind, const std::vector<Scope>& scopes,
                        std::optional<std::string> type_name);
void push_typed_binding(std::vector<Binding>& bindings, std::string name, uint64_t pos,
                        BindingKind kind, const ScopeLocator& scopes,
                        std::optional<std::string> type_name);

// Where a pending binding is made at all, judged by the innermost scope of its
// position. C-family locals exist only inside code:
//   int n;               // file level: no binding
//   void f() { int n; }  // binding in f's scope
enum class BindWhere : uint8_t {
  Anywhere,         // parameters, Python locals
  OutsideModule,    // not when the innermost scope is the module scope
  FunctionOrBlock,  // only when the innermost scope is a Function or Block
};

// A local or parameter binding found during the walk, before the scopes are
// known; `settle_bindings` places each in the innermost scope of its position.
struct PendingBinding {
  std::string name;
  uint64_t pos;
  BindingKind kind;
  std::optional<std::string> type_name;
  BindWhere where = BindWhere::Anywhere;
};
// The order of bindings listed by a node the walk reaches after another
// node's: a function's parameters belong where the function is reached, ahead
// of what its annotations or default values bind, though the walk meets them
// later. Each pending binding keeps the ordinal of the node that lists it, and
// `restore` puts the list back in that order.
//
//   order.reach(n.depth);                        // every node the pass sees
//   ... pending.push_back(...) ...
//   order.stamp(pending.size(), order.at(n.depth - 1));  // listed by the parent
//   order.restore(pending);                      // once the walk is done
class BindingOrder {
 public:
  // Gives the node at `depth` the next ordinal; returns it.
  uint32_t reach(uint32_t depth) {
    if (depth >= at_depth_.size()) at_depth_.resize(depth + 1, 0);
    return at_depth_[depth] = ++reached_;
  }
  // The ordinal of the last node reached at `depth`: a node's parent's, asked
  // at depth - 1 while the node is being visited.
  uint32_t at(uint32_t depth) const { return depth < at_depth_.size() ? at_depth_[depth] : 0; }
  // The bindings pushed since the last stamp are listed by the node `key`.
  void stamp(size_t count, uint32_t key) { keys_.resize(count, key); }
  void restore(std::vector<PendingBinding>& pending) const;

 private:
  std::vector<uint32_t> at_depth_;
  std::vector<uint32_t> keys_;  // for each pending binding, its node's ordinal
  uint32_t reached_ = 0;
};

// Makes the pending bindings whose `where` the innermost scope allows.
std::vector<Binding> settle_bindings(std::vector<PendingBinding> pending,
                                     const ScopeLocator& scopes);
// Makes the pending bindings whose `where` the innermost scope allows; `scopes`
// is the list `locator` was built from.
std::vector<Binding> settle_bindings(std::vector<PendingBinding> pending,
                                     const ScopeLocator& locator,
                                     const std::vector<Scope>& scopes);

// One Definition binding per symbol, in scope 0, visible from the symbol's
// span start.
std::vector<Binding> definition_bindings(const std::vector<Symbol>& symbols);

// Keeps the first symbol of every identity, in order. With `def_bindings`, the
// definition bindings of `symbols` (one per symbol, in the same order), each
// dropped symbol's binding is pointed at the kept symbol's identity: an equal
// one, so nothing it says changes, but no longer a copy of its own.
void remove_duplicate_symbols(std::vector<Symbol>& symbols,
                              std::vector<Binding>* def_bindings = nullptr);

// One Import binding per Import reference, in the innermost scope of the
// reference (0 when none), its target the reference's from_path (or "").
std::vector<Binding> import_bindings(const std::vector<Reference>& refs,
                                     const std::vector<Scope>& scopes);

// The record an extractor returns: the path as given, the language's tag, and
// no FFI exports (extractors that export append them afterwards).
FileFacts file_facts(std::string_view path, Language lang, std::vector<Symbol> symbols,
                     std::vector<Reference> refs, std::vector<Scope> scopes,
                     std::vector<Binding> bindings);

// Moves every reference of `from` onto the end of `to` and frees `from`'s
// buffer: on a large file the lists being merged hold as much as the merged
// one, and what follows a merge (the bindings, the result) would otherwise
// grow on top of both.
inline void move_references(std::vector<Reference>& from, std::vector<Reference>& to) {
  std::move(from.begin(), from.end(), std::back_inserter(to));
  std::vector<Reference>().swap(from);
}

// The lists a walk's reference passes write, one per pass. A pass writes into
// its list's open segment; between nodes, each open segment that has reached
// `kSegment` references is set aside whole and a new one of that size opened.
// A list that kept doubling instead would, on a file of millions of
// references, copy itself while its old copy is still alive, and that copy
// would be the peak of the whole extraction.
template <size_t N>
class PassLists {
 public:
  static constexpr size_t kSegment = size_t{1} << 16;
  // Nodes between two looks at the segments' sizes: few enough that a segment
  // seldom outgrows its size in between, many enough that looking costs
  // nothing.
  static constexpr uint32_t kNodesPerSeal = 256;

  std::vector<Reference>& operator[](size_t pass) { return open_[pass]; }

  // Called by the walk after the passes have seen a node.
  void node_done() {
    if (++unsealed_ < kNodesPerSeal) return;
    unsealed_ = 0;
    seal();
  }

  // Moves every reference onto the end of `refs`, pass by pass and each in
  // the order it was written, freeing each segment as soon as it is moved.
  void append_to(std::vector<Reference>& refs) {
    size_t total = refs.size();
    for (size_t i = 0; i < N; ++i) {
      for (const auto& seg : sealed_[i]) total += seg.size();
      total += open_[i].size();
    }
    refs.reserve(total);
    for (size_t i = 0; i < N; ++i) {
      for (auto& seg : sealed_[i]) move_references(seg, refs);
      std::vector<std::vector<Reference>>().swap(sealed_[i]);
      move_references(open_[i], refs);
    }
  }

 private:
  void seal() {
    for (size_t i = 0; i < N; ++i) {
      if (open_[i].size() < kSegment) continue;
      sealed_[i].push_back(std::move(open_[i]));
      open_[i] = std::vector<Reference>();
      open_[i].reserve(kSegment);
    }
  }

  std::array<std::vector<Reference>, N> open_;
  std::array<std::vector<std::vector<Reference>>, N> sealed_;
  uint32_t unsealed_ = 0;
};

// The closing steps every extractor shares: the references of its passes
// appended in pass order (each pass is left empty, its buffer freed; passes
// written through `PassLists` are appended by its `append_to`), and the
// binding list completed with the definition bindings, then the import
// bindings.
void append_reference_passes(std::vector<Reference>& refs,
                             std::span<std::vector<Reference>> passes);
void append_definition_and_import_bindings(std::vector<Binding>& bindings,
                                           std::vector<Binding> definitions,
                                           const std::vector<Reference>& refs,
                                           const std::vector<Scope>& scopes);

// What the scope walk visits below a node that opens a scope.
enum class ScopeWalk : uint8_t {
  // All the node's children.
  Children,
  // The `field` child: when it is of the table's block kind its children are
  // visited directly (the body opens no second scope), else the child itself.
  FieldBody,
  // The children of the `field` child.
  FieldChildren,
  // The children of every direct child whose kind is in `child_kinds`.
  ChildrenOfKinds,
  // As ChildrenOfKinds, and a child of the table's block kind below such a
  // child has its children visited directly (opens no second scope):
  //   fun f() { ... }    function_declaration > function_body > block
  //   fun g() = expr     function_declaration > function_body > expression
  BodiesOfKinds,
  // In the `field` child, the children of every child whose kind is in
  // `child_kinds`: a body's statement list walked directly, opening no scope
  // of its own.
  //   func f() { let x = 1 }   // function_body > statements: x is in f's scope
  FieldKindsChildren,
  // Nothing below (also usable with `opens = false` to hide a subtree).
  Nothing,
};

// What happens when a FieldBody/FieldChildren rule finds no `field` child.
enum class MissingField : uint8_t {
  Nothing,       // the scope is still opened; nothing is walked below
  NodeChildren,  // the scope is still opened; the node's children are walked
  Transparent,   // no scope: the node is walked like any other node
};

// One row of a language's scope table: `kind` opens a scope of `scope` over the
// node (or over the `field` child when `span_of_field`), then `walk` says what
// is visited below with the new scope as parent.
struct ScopeRule {
  std::string_view kind;
  ScopeKind scope = ScopeKind::Block;
  ScopeWalk walk = ScopeWalk::Children;
  std::string_view field = "body";
  MissingField missing = MissingField::Nothing;
  bool span_of_field = false;
  bool opens = true;  // false: no scope, only `walk` decides what is below
  std::span<const std::string_view> child_kinds = {};
};

// A language's scope-opening kinds. `block_kind` is the kind of a function body
// that a FieldBody rule visits through (Python "block").
struct ScopeTable {
  std::span<const ScopeRule> rules;
  std::string_view block_kind;
};

// The file's scopes: the Module scope over the whole text at index 0, then one
// per node that the table opens, in pre-order (parents first). Every node not
// in the table is transparent. A walk of its own: extractors collect scopes in
// their one `FileWalk` instead.
std::vector<Scope> collect_scopes(TSNode root, uint64_t source_len, const ScopeTable& table);

}  // namespace srcmesh
