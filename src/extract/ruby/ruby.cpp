/*
 * Extracts one Ruby file's definitions, references, scopes and bindings. An explicit stack walk
 * over the file and over class and module bodies produces the symbols. A single FileWalk pass then
 * feeds every node to the call collector, to the three reference passes and to binding collection.
 * Once that walk has gathered every scope, each reference and pending binding is placed in its
 * innermost scope. RbFile carries the source, the module segments and the grammar-resolved kind,
 * field and read-skip tables that every step reads.
 */
#include "extract/ruby/ruby.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "extract/calls.h"
#include "extract/file_walk.h"
#include "extract/kinds.h"
#include "extract/parse.h"
#include "extract/support.h"
#include "extract/walk.h"
#include "lang/language.h"

namespace srcmesh {

namespace {

// ---------------------------------------------------------------------------
// The language's rules
// ---------------------------------------------------------------------------

// Signatures are the first line of the definition.
constexpr std::string_view kStopChars = "";

// Names shorter than this give no read or write reference (`x`, `id`).
constexpr size_t kMinRefName = 3;

// Each enumerator's value is the index of its grammar name in kKindNames, so both lists must stay
// in the same order; kOther sits at 0 beside the empty name.
enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kConstant,
  kClass,
  kModule,
  kMethod,
  kSingletonMethod,
  kAssignment,
  kBlock,
  kDoBlock,
  kSplatParameter,
  kBlockParameter,
  kKeywordParameter,
  kOptionalParameter,
  kHashSplatParameter,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "constant",
    "class",
    "module",
    "method",
    "singleton_method",
    "assignment",
    "block",
    "do_block",
    "splat_parameter",
    "block_parameter",
    "keyword_parameter",
    "optional_parameter",
    "hash_splat_parameter",
};

// Kept index for index with kFieldNames, which the FieldTable resolves to the grammar's field ids.
enum Field : uint8_t { kFieldName, kFieldBody, kFieldLeft, kFieldSuperclass, kFieldParameters };
constexpr std::string_view kFieldNames[] = {"name", "body", "left", "superclass", "parameters"};

// Identifiers that are not reads: parent kind, and the field the identifier
// fills (empty: any position).
constexpr ReadSkip kReadSkips[] = {
    {"call", "method"},  // the call pass covers it
    {"assignment", "left"},
    {"method", "name"},
    {"singleton_method", "name"},
    {"splat_parameter", "name"},
    {"block_parameter", "name"},
    {"keyword_parameter", "name"},
    {"optional_parameter", "name"},
    {"hash_splat_parameter", "name"},
    {"method_parameters", ""},
    {"block_parameters", ""},
};

// Types and functions open scopes; blocks are functions too, and nothing
// opens a Block scope.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "class", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "module", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "singleton_class", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "method", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "singleton_method", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "block", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "do_block", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
};
constexpr ScopeTable kScopes{kScopeRules, "body_statement"};

// Per-file state shared by every pass; the table pointers are set once in extract and never owned
// here.
struct RbFile {
  FileContext ctx;
  std::vector<std::string> segments;
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;

  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
};

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

void push_symbol(const RbFile& f, TSNode node, std::string name, SymbolKind kind,
                 std::vector<Descriptor> descriptors, std::vector<Symbol>& out) {
  out.push_back(make_symbol(f.ctx, node, std::move(name), kind, Visibility::Unknown,
                            std::move(descriptors), one_line_signature(f.text(node), kStopChars)));
}

// Classes, modules, methods and constants among the children of the file and
// of class and module bodies, in source order, each type before its body's
// definitions. Nothing inside methods, blocks or conditionals counts.
void walk(const RbFile& f, TSNode root, std::vector<Symbol>& out) {
  // `prefix` indexes into `prefixes`, the descriptor chains: entry 0 is the file's module
  // segments, and each class or module with a body appends its own chain, so nested members carry
  // the full path.
  struct Item {
    TSNode node;
    uint32_t prefix;
  };
  std::vector<std::vector<Descriptor>> prefixes(1);
  for (const auto& s : f.segments) prefixes[0].push_back(Descriptor::ns(s));
  std::vector<Item> stack;
  // Reversing the newly pushed range makes pops come out in source order; a body's children are
  // pushed above the remaining siblings, so they are handled right after their type. Example:
  // children A, B become stack [.., B, A], and A pops first.
  auto push_children = [&](TSNode container, uint32_t prefix) {
    size_t mark = stack.size();
    for_each_child(container, [&](TSNode c) { stack.push_back({c, prefix}); });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  };
  auto with = [&](uint32_t prefix, Descriptor last) {
    // Copies the chain by value, since later push_backs on `prefixes` may reallocate and a
    // reference would dangle.
    std::vector<Descriptor> d(prefixes[prefix]);
    d.push_back(std::move(last));
    return d;
  };
  push_children(root, 0);
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    switch (f.tag(it.node)) {
      case kClass:
      case kModule: {
        // A class or module whose name field is absent gives no symbol, and its body is not
        // walked.
        auto name = f.field(it.node, kFieldName);
        if (!name) break;
        std::string n(f.text(*name));  // `Billing::Invoice` as written
        std::vector<Descriptor> type = with(it.prefix, Descriptor::type(n));
        push_symbol(f, it.node, n, f.tag(it.node) == kClass ? SymbolKind::Class : SymbolKind::Module,
                    type, out);
        if (auto body = f.field(it.node, kFieldBody)) {
          // Stored indices stay valid as `prefixes` grows. Example: in lib/billing/invoice.rb,
          // `module Billing` gets [billing, invoice, Billing], and a method inside it gets that
          // chain plus its method descriptor.
          prefixes.push_back(std::move(type));
          push_children(*body, static_cast<uint32_t>(prefixes.size() - 1));
        }
        break;
      }
      case kMethod:
      case kSingletonMethod: {
        auto name = f.field(it.node, kFieldName);
        if (!name) break;
        std::string n(f.text(*name));
        push_symbol(f, it.node, n, SymbolKind::Method, with(it.prefix, Descriptor::method(n)), out);
        break;
      }
      case kAssignment: {
        auto left = f.field(it.node, kFieldLeft);
        // Only a constant target defines anything: `RATE = 0.1` gives a Const, while `rate = 0.1`
        // gives nothing here.
        if (!left || f.tag(*left) != kConstant) break;
        std::string n(f.text(*left));
        push_symbol(f, it.node, n, SymbolKind::Const, with(it.prefix, Descriptor::term(n)), out);
        break;
      }
      default: break;
    }
  }
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `class Admin < Accounts::User` -> User.
void collect_inheritance(const RbFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kClass) return;
  auto superclass = f.field(n.node, kFieldSuperclass);
  if (!superclass) return;
  // The base is the superclass node's first named child; when there is none, no reference is made.
  TSNode base = ts_node_named_child(*superclass, 0);
  if (ts_node_is_null(base)) return;
  push_ref(refs, simple_type_name(f.text(base), "::"), base, f.ctx.file,
           RefRole::IsImplementation);
}

void collect_read_references(const RbFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  // The root has no parent and is never a read. The length limit is checked before the skip table
  // is consulted.
  if (n.tag != kIdentifier || !n.has_parent()) return;
  std::string_view name = f.text(n.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(n)) return;
  push_ref(refs, name, n.node, f.ctx.file, RefRole::Read);
}

// `total = 0` writes total; `@count = 1` and `self.x = 1` write no local.
void collect_write_references(const RbFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kAssignment) return;
  auto left = f.field(n.node, kFieldLeft);
  // Only a plain identifier target counts. Note that `x = 1` still passes this test and is then
  // dropped by the length limit.
  if (!left || f.tag(*left) != kIdentifier) return;
  std::string_view name = f.text(*left);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

using RefPass = void (*)(const RbFile&, const WalkNode&, std::vector<Reference>&);
// Pass i writes only into bucket i, so reordering this array reorders the buckets.
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_read_references,
                                  collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// `|item, (x, y)|`, `(a, *rest, b = 1, c:, **opts, &blk)`: every plain name;
// destructuring binds nothing.
void collect_params(const RbFile& f, TSNode params, std::vector<PendingBinding>& out) {
  for_each_named_child(params, [&](TSNode p) {
    std::optional<TSNode> name;
    switch (f.tag(p)) {
      // A bare identifier is its own name. Wrapped parameters read their name field. Every other
      // kind, destructuring included, falls to default and binds nothing.
      case kIdentifier: name = p; break;
      case kSplatParameter:
      case kBlockParameter:
      case kKeywordParameter:
      case kOptionalParameter:
      case kHashSplatParameter: name = f.field(p, kFieldName); break;
      default: break;
    }
    // A wrapped parameter without a name field is skipped. The binding's position is the name's
    // start byte, not the parameter's.
    if (name)
      out.push_back({std::string(f.text(*name)), ts_node_start_byte(*name), BindingKind::Param,
                     std::nullopt});
  });
}

void collect_bindings(const RbFile& f, const WalkNode& n, std::vector<PendingBinding>& out) {
  switch (n.tag) {
    case kMethod:
    case kSingletonMethod:
    case kBlock:
    case kDoBlock:
      // Methods and both block forms bind their parameters alike; a definition with no parameter
      // list adds nothing.
      if (auto params = f.field(n.node, kFieldParameters)) collect_params(f, *params, out);
      break;
    case kAssignment: {
      // Only inside a method or block: Ruby opens no Block scopes, so the
      // function-or-block place is the function place.
      auto left = f.field(n.node, kFieldLeft);
      // No length limit applies here, so `x = 1` binds x as a Local even though it gives no Write
      // reference.
      if (left && f.tag(*left) == kIdentifier)
        out.push_back({std::string(f.text(*left)), ts_node_start_byte(*left), BindingKind::Local,
                       std::nullopt, BindWhere::FunctionOrBlock});
      break;
    }
    default: break;
  }
}

}  // namespace

// Strips a trailing ".rb" and then at most one leading "lib/", "app/" or "src/". Example:
// "test/foo_test.rb" gives test, foo_test, because "test/" is kept.
std::vector<std::string> ruby_module_path(std::string_view path) {
  constexpr std::string_view kExt = ".rb";
  if (path.size() >= kExt.size() && path.substr(path.size() - kExt.size()) == kExt)
    path.remove_suffix(kExt.size());
  if (path.size() >= 4) {
    std::string_view head = path.substr(0, 4);
    if (head == "lib/" || head == "app/" || head == "src/") path.remove_prefix(4);
  }
  return split_segments(path, '/');
}

Result<FileFacts, SrcmeshError> RubyExtractor::extract(std::string_view source,
                                                       std::string_view path) {
  constexpr Language lang = Language::Ruby;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  // A parse failure returns its error before any facts are gathered.
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  const KindTable& kinds = KindTable::of(grammar, kKindNames);
  RbFile f{FileContext{source, path, lang}, ruby_module_path(path), &kinds,
           &FieldTable::of(grammar, kFieldNames), &ReadSkipTable::of(grammar, kReadSkips)};

  // Symbols: definitions (with their bindings), the module last.
  std::vector<Symbol> symbols;
  walk(f, root, symbols);
  // Taken before the module symbol is appended, so these bindings come from the definitions alone.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(lang, f.segments, path, source.size()));

  // References: calls first, then the other passes from one walk, which also
  // collects the scopes and the local and parameter bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  // If the call collector cannot start, the whole extraction fails.
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk file_walk(&kinds, &ScopeRules::of(grammar, kScopes), source.size());
  file_walk.run(root, [&](const WalkNode& n) {
    calls->visit(n);
    // Every node is offered to all passes; each pass filters by tag itself.
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, n, buckets[i]);
    collect_bindings(f, n, pending);
    buckets.node_done();
  });
  // The call references lead the list, and the pass buckets are appended after them.
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = file_walk.take_scopes();
  ScopeLocator locator(scopes);
  // Runs only after the walk, because innermost-scope lookup needs every scope; each reference is
  // keyed by its occurrence's byte.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // Pending bindings are settled against the same locator. Then the definition bindings are merged
  // with the references and scopes.
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
