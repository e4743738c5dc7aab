#include "extract/swift/swift.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <span>

#include "extract/calls.h"
#include "extract/file_walk.h"
#include "extract/kinds.h"
#include "extract/parse.h"
#include "extract/support.h"
#include "extract/walk.h"
#include "lang/language.h"

// Several children of this grammar carry two field names (an inner `name`
// plus the outer `return_type`, `type`, `key`, `value`); only a look-up by
// field on the node finds both, so fields are always read that way here and
// never from the cursor.

namespace srcmesh {

namespace {

// ---------------------------------------------------------------------------
// The language's rules
// ---------------------------------------------------------------------------

constexpr std::string_view kStopChars = "{\n";

// Names shorter than this give no read or write reference (`id`, `db`).
constexpr size_t kMinRefName = 3;

enum Kind : uint16_t {
  kOther,
  kSimpleIdentifier,
  kTypeIdentifier,
  kIdentifier,
  kClassDeclaration,
  kProtocolDeclaration,
  kFunctionDeclaration,
  kInitDeclaration,
  kPropertyDeclaration,
  kEnumEntry,
  kTypealiasDeclaration,
  kProtocolFunctionDeclaration,
  kProtocolPropertyDeclaration,
  kModifiers,
  kVisibilityModifier,
  kValueBindingPattern,
  kInheritanceSpecifier,
  kImportDeclaration,
  kTypeAnnotation,
  kParameter,
  kUserType,
  kTypeArguments,
  kArrayType,
  kOptionalType,
  kDictionaryType,
  kAssignment,
  kForStatement,
  kLambdaLiteral,
  kLambdaFunctionTypeParameters,
  kLambdaParameter,
};
constexpr std::string_view kKindNames[] = {
    "",
    "simple_identifier",
    "type_identifier",
    "identifier",
    "class_declaration",
    "protocol_declaration",
    "function_declaration",
    "init_declaration",
    "property_declaration",
    "enum_entry",
    "typealias_declaration",
    "protocol_function_declaration",
    "protocol_property_declaration",
    "modifiers",
    "visibility_modifier",
    "value_binding_pattern",
    "inheritance_specifier",
    "import_declaration",
    "type_annotation",
    "parameter",
    "user_type",
    "type_arguments",
    "array_type",
    "optional_type",
    "dictionary_type",
    "assignment",
    "for_statement",
    "lambda_literal",
    "lambda_function_type_parameters",
    "lambda_parameter",
};

enum Field : uint8_t {
  kFieldName,
  kFieldBody,
  kFieldDeclarationKind,
  kFieldBoundIdentifier,
  kFieldMutability,
  kFieldInheritsFrom,
  kFieldReturnType,
  kFieldType,
  kFieldElement,
  kFieldWrapped,
  kFieldKey,
  kFieldValue,
  kFieldTarget,
  kFieldItem,
};
constexpr std::string_view kFieldNames[] = {
    "name", "body",    "declaration_kind", "bound_identifier", "mutability",
    "inherits_from", "return_type", "type", "element", "wrapped", "key", "value", "target",
    "item"};

// Identifiers that are not reads: parent kind, and the field the identifier
// fills (empty: any position). Called names, member names after a dot,
// argument labels and assignment targets.
constexpr ReadSkip kReadSkips[] = {
    {"pattern", "bound_identifier"},
    {"parameter", "name"},
    {"parameter", "external_name"},
    {"enum_entry", "name", true},  // every case of `case north, south`
    {"function_declaration", "name"},
    {"protocol_function_declaration", "name"},
    {"call_expression", ""},
    {"navigation_suffix", ""},
    {"value_argument_label", ""},
    {"directly_assignable_expression", ""},
};

constexpr std::string_view kStatementLists[] = {"statements"};
constexpr std::string_view kTypeBodies[] = {"class_body", "enum_class_body", "protocol_body"};

// A function's statements belong to its own scope (no Block for the body);
// any other statement list is a block. Types walk their bodies only, so
// closures in parameters, return types or inheritance lists open nothing.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "statements", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
    {.kind = "lambda_literal", .scope = ScopeKind::Function, .walk = ScopeWalk::Children},
    {.kind = "function_declaration",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldKindsChildren,
     .child_kinds = kStatementLists},
    {.kind = "init_declaration",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldKindsChildren,
     .child_kinds = kStatementLists},
    {.kind = "class_declaration",
     .scope = ScopeKind::Type,
     .walk = ScopeWalk::ChildrenOfKinds,
     .child_kinds = kTypeBodies},
    {.kind = "protocol_declaration",
     .scope = ScopeKind::Type,
     .walk = ScopeWalk::ChildrenOfKinds,
     .child_kinds = kTypeBodies},
};
constexpr ScopeTable kScopes{kScopeRules, ""};

struct SwiftFile {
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
  // The `bound_identifier` of a declaration's `name` pattern.
  std::optional<TSNode> bound_name(TSNode decl) const {
    auto pattern = field(decl, kFieldName);
    return pattern ? field(*pattern, kFieldBoundIdentifier) : std::nullopt;
  }
};

std::optional<TSNode> first_child_of(const SwiftFile& f, TSNode node, uint16_t tag) {
  return find_child(node, [&](TSNode c) { return f.tag(c) == tag; });
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

// `public`/`open` -> Public, `private`/`fileprivate` -> Private, anything
// else (`internal`, `package`, `private(set)`, none) -> Internal.
Visibility read_visibility(const SwiftFile& f, TSNode decl) {
  auto modifiers = first_child_of(f, decl, kModifiers);
  if (!modifiers) return Visibility::Internal;
  auto modifier = first_child_of(f, *modifiers, kVisibilityModifier);
  if (!modifier) return Visibility::Internal;
  std::string_view t = f.text(*modifier);
  if (t == "open" || t == "public") return Visibility::Public;
  if (t == "private" || t == "fileprivate") return Visibility::Private;
  return Visibility::Internal;
}

// The first identifier of a type name in pre-order: `Outer.Inner` -> Outer.
std::optional<std::string_view> leaf_type_name(const SwiftFile& f, TSNode node) {
  std::vector<TSNode> stack{node}, kids;
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    uint16_t tag = f.tag(n);
    if (tag == kSimpleIdentifier || tag == kTypeIdentifier) return f.text(n);
    kids.clear();
    for_each_named_child(n, [&](TSNode c) { kids.push_back(c); });
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return std::nullopt;
}

// The declarations of the file and of type, extension and protocol bodies,
// in pre-order. An explicit stack, so nesting costs no native stack.
class DeclarationWalk {
 public:
  DeclarationWalk(const SwiftFile& f, std::vector<Symbol>& out) : f_(f), out_(out) {}

  void run(TSNode root) {
    std::vector<Descriptor> top;
    for (const auto& s : f_.segments) top.push_back(Descriptor::ns(s));
    prefixes_.push_back(std::move(top));
    push_children(root, 0);
    while (!stack_.empty()) {
      Item it = stack_.back();
      stack_.pop_back();
      visit(it);
    }
  }

 private:
  struct Item {
    TSNode node;
    uint32_t prefix;
  };

  void push_children(TSNode container, uint32_t prefix) {
    size_t mark = stack_.size();
    for_each_child(container, [&](TSNode c) { stack_.push_back({c, prefix}); });
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
  }

  std::vector<Descriptor> with(uint32_t prefix, Descriptor last) const {
    return descriptors_with(prefixes_[prefix], std::move(last));
  }

  Symbol& push_symbol(TSNode node, std::string name, SymbolKind kind,
                      std::vector<Descriptor> descriptors) {
    out_.push_back(make_symbol(f_.ctx, node, std::move(name), kind, read_visibility(f_, node),
                               std::move(descriptors),
                               one_line_signature(f_.text(node), kStopChars)));
    return out_.back();
  }

  void visit(const Item& it) {
    TSNode node = it.node;
    switch (f_.tag(node)) {
      case kClassDeclaration: type_declaration(it); break;
      case kProtocolDeclaration: protocol(it); break;
      case kFunctionDeclaration: {
        auto name = f_.field(node, kFieldName);
        if (!name) break;
        std::string n(f_.text(*name));
        const auto& prefix = prefixes_[it.prefix];
        bool member = !prefix.empty() && prefix.back().kind == Descriptor::Kind::Type;
        Symbol& sym = push_symbol(node, n, member ? SymbolKind::Method : SymbolKind::Function,
                                  with(it.prefix, Descriptor::method(n)));
        if (n == "main") sym.entry_points.push_back(EntryPoint::main());
        break;
      }
      case kInitDeclaration:
        push_symbol(node, "init", SymbolKind::Method, with(it.prefix, Descriptor::method("init")));
        break;
      case kPropertyDeclaration: {
        auto name = f_.bound_name(node);
        if (!name) break;
        std::string n(f_.text(*name));
        push_symbol(node, n, property_kind(node), with(it.prefix, Descriptor::term(n)));
        break;
      }
      case kEnumEntry: {
        auto name = f_.field(node, kFieldName);  // the first case of the line
        if (!name) break;
        std::string n(f_.text(*name));
        push_symbol(node, n, SymbolKind::Const, with(it.prefix, Descriptor::term(n)));
        break;
      }
      case kTypealiasDeclaration: {
        auto name = f_.field(node, kFieldName);
        if (!name) break;
        std::string n(f_.text(*name));
        push_symbol(node, n, SymbolKind::TypeAlias, with(it.prefix, Descriptor::type(n)));
        break;
      }
      default: break;
    }
  }

  // `var` -> Static; `let`, or no binding keyword -> Const.
  SymbolKind property_kind(TSNode decl) const {
    auto binding = first_child_of(f_, decl, kValueBindingPattern);
    if (!binding) return SymbolKind::Const;
    auto mutability = f_.field(*binding, kFieldMutability);
    return mutability && f_.text(*mutability) != "let" ? SymbolKind::Static : SymbolKind::Const;
  }

  // Classes, structs, enums, actors and extensions; an extension names its
  // members under the extended type and has no symbol of its own.
  void type_declaration(const Item& it) {
    auto name_node = f_.field(it.node, kFieldName);
    auto body = f_.field(it.node, kFieldBody);
    if (!name_node || !body) return;
    auto name = leaf_type_name(f_, *name_node);
    if (!name) return;
    std::string n(*name);
    std::optional<SymbolKind> kind = SymbolKind::Other;
    if (auto k = f_.field(it.node, kFieldDeclarationKind)) {
      std::string_view t = f_.text(*k);
      if (t == "class" || t == "actor") kind = SymbolKind::Class;
      else if (t == "struct") kind = SymbolKind::Struct;
      else if (t == "enum") kind = SymbolKind::Enum;
      else if (t == "extension") kind = std::nullopt;
    }
    std::vector<Descriptor> type = with(it.prefix, Descriptor::type(n));
    if (kind) push_symbol(it.node, n, *kind, type);
    prefixes_.push_back(std::move(type));
    push_children(*body, static_cast<uint32_t>(prefixes_.size() - 1));
  }

  // A protocol and its function and property requirements; nothing deeper.
  void protocol(const Item& it) {
    auto name_node = f_.field(it.node, kFieldName);
    if (!name_node) return;
    std::string n(f_.text(*name_node));
    std::vector<Descriptor> type = with(it.prefix, Descriptor::type(n));
    push_symbol(it.node, n, SymbolKind::Interface, type);
    auto body = f_.field(it.node, kFieldBody);
    if (!body) return;
    auto member_of = [&](Descriptor last) {
      std::vector<Descriptor> d(type);
      d.push_back(std::move(last));
      return d;
    };
    for_each_child(*body, [&](TSNode member) {
      uint16_t tag = f_.tag(member);
      if (tag == kProtocolFunctionDeclaration) {
        if (auto name = f_.field(member, kFieldName)) {
          std::string m(f_.text(*name));
          push_symbol(member, m, SymbolKind::Method, member_of(Descriptor::method(m)));
        }
      } else if (tag == kProtocolPropertyDeclaration) {
        if (auto name = f_.bound_name(member)) {
          std::string m(f_.text(*name));
          push_symbol(member, m, SymbolKind::Const, member_of(Descriptor::term(m)));
        }
      }
    });
  }

  const SwiftFile& f_;
  std::vector<Symbol>& out_;
  std::vector<std::vector<Descriptor>> prefixes_;
  std::vector<Item> stack_;
};

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `class A: Base, Codable` -> Base, Codable; `extension A: Swift.Equatable` ->
// Equatable.
void collect_inheritance(const SwiftFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kClassDeclaration && n.tag != kProtocolDeclaration) return;
  for_each_child(n.node, [&](TSNode spec) {
    if (f.tag(spec) != kInheritanceSpecifier) return;
    if (auto base = f.field(spec, kFieldInheritsFrom))
      push_ref(refs, simple_type_name(f.text(*base), "."), *base, f.ctx.file,
               RefRole::IsImplementation);
  });
}

// `import Foundation` -> Foundation; `import struct Models.User` -> User.
void collect_imports(const SwiftFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kImportDeclaration) return;
  if (auto ident = first_child_of(f, n.node, kIdentifier))
    push_ref(refs, simple_type_name(f.text(*ident), "."), *ident, f.ctx.file, RefRole::Import);
}

// Every named type inside a type expression; in `Outer<A>.Inner<B>` only the
// last argument list is read, as generic arguments.
void type_leaf_swift(const SwiftFile& f, TSNode type, TypeRefContext ctx,
                     std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    switch (f.tag(node)) {
      case kUserType: {
        std::optional<TSNode> last_args;
        for_each_child(node, [&](TSNode k) {
          uint16_t tag = f.tag(k);
          if (tag == kTypeIdentifier) push_type_ref(refs, f.text(k), k, f.ctx.file, c);
          else if (tag == kTypeArguments) last_args = k;
        });
        if (last_args) walk.children(*last_args, TypeRefContext::GenericArg);
        break;
      }
      case kArrayType:
        if (auto e = f.field(node, kFieldElement)) walk.then(*e, c);
        break;
      case kOptionalType:
        if (auto w = f.field(node, kFieldWrapped)) walk.then(*w, c);
        break;
      case kDictionaryType: {
        auto key = f.field(node, kFieldKey);
        auto value = f.field(node, kFieldValue);
        if (value) walk.then(*value, c);  // the stack: key is visited first
        if (key) walk.then(*key, c);
        break;
      }
      default: walk.children(node, c); break;
    }
  });
}

void collect_type_references(const SwiftFile& f, const WalkNode& n,
                             std::vector<Reference>& refs) {
  switch (n.tag) {
    case kFunctionDeclaration:
      if (auto t = f.field(n.node, kFieldReturnType))
        type_leaf_swift(f, *t, TypeRefContext::ReturnType, refs);
      break;
    case kPropertyDeclaration:
    case kProtocolPropertyDeclaration:
      for_each_child(n.node, [&](TSNode c) {
        if (f.tag(c) != kTypeAnnotation) return;
        if (auto t = f.field(c, kFieldType)) type_leaf_swift(f, *t, TypeRefContext::Field, refs);
      });
      break;
    case kParameter:
      if (auto t = f.field(n.node, kFieldType))
        type_leaf_swift(f, *t, TypeRefContext::ParameterType, refs);
      break;
    default: break;
  }
}

void collect_read_references(const SwiftFile& f, const WalkNode& n,
                             std::vector<Reference>& refs) {
  if (n.tag != kSimpleIdentifier || !n.has_parent()) return;
  std::string_view name = f.text(n.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(n)) return;
  push_ref(refs, name, n.node, f.ctx.file, RefRole::Read);
}

// `count = 0` writes count; `self.count = 0` and `a[i] = 0` write no name.
void collect_write_references(const SwiftFile& f, const WalkNode& n,
                              std::vector<Reference>& refs) {
  if (n.tag != kAssignment) return;
  auto target = f.field(n.node, kFieldTarget);
  if (!target) return;
  TSNode first = ts_node_named_child(*target, 0);
  if (ts_node_is_null(first) || f.tag(first) != kSimpleIdentifier) return;
  std::string_view name = f.text(first);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, first, f.ctx.file, RefRole::Write);
}

using RefPass = void (*)(const SwiftFile&, const WalkNode&, std::vector<Reference>&);
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_imports, collect_type_references,
                                  collect_read_references, collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// `let d: Foundation.Date` -> Date; `var u: User?` -> User?.
std::optional<std::string> swift_property_type_name(const SwiftFile& f, TSNode decl) {
  auto annotation = first_child_of(f, decl, kTypeAnnotation);
  if (!annotation) return std::nullopt;
  auto type = f.field(*annotation, kFieldType);
  if (!type) return std::nullopt;
  return simple_type_name(f.text(*type), ".");
}

// Bindings in the order of the nodes that make them. A function's parameters
// belong to the function node (they bind where it is met, before anything in
// its body); the walk finds each parameter on its own and files it under its
// owner: the nearest enclosing function, initialiser, closure or parameter,
// which must be a function or an initialiser.
class BindingCollector {
 public:
  explicit BindingCollector(const SwiftFile& f) : f_(f) {}

  void visit(const WalkNode& n) {
    uint64_t index = visits_++;
    while (!open_.empty() && open_.back().depth >= n.depth) open_.pop_back();
    switch (n.tag) {
      case kParameter: parameter(n); break;
      case kForStatement:
        if (auto item = f_.field(n.node, kFieldItem))
          if (auto name = f_.field(*item, kFieldBoundIdentifier))
            add(index, *name, BindingKind::Local, std::nullopt, BindWhere::FunctionOrBlock);
        break;
      case kLambdaLiteral: lambda(n, index); break;
      case kPropertyDeclaration:
        if (auto name = f_.bound_name(n.node))
          add(index, *name, BindingKind::Local, swift_property_type_name(f_, n.node),
              BindWhere::FunctionOrBlock);
        break;
      default: break;
    }
    if (n.tag == kParameter || n.tag == kFunctionDeclaration || n.tag == kInitDeclaration ||
        n.tag == kLambdaLiteral)
      open_.push_back({n.depth, n.tag, index});
  }

  // The bindings in the order of their owners (stable within an owner).
  std::vector<PendingBinding> take() {
    std::vector<size_t> order(pending_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return owners_[a] < owners_[b]; });
    std::vector<PendingBinding> out;
    out.reserve(pending_.size());
    for (size_t i : order) out.push_back(std::move(pending_[i]));
    return out;
  }

 private:
  struct Open {
    uint32_t depth;
    uint16_t tag;
    uint64_t index;
  };

  void add(uint64_t owner, TSNode name, BindingKind kind, std::optional<std::string> type,
           BindWhere place = BindWhere::Anywhere) {
    pending_.push_back({std::string(f_.text(name)), ts_node_start_byte(name), kind,
                        std::move(type), place});
    owners_.push_back(owner);
  }

  // `func move(to point: Point)` binds point with type Point; the label never.
  void parameter(const WalkNode& n) {
    if (open_.empty()) return;
    const Open& owner = open_.back();
    if (owner.tag != kFunctionDeclaration && owner.tag != kInitDeclaration) return;
    auto name = f_.field(n.node, kFieldName);
    if (!name || f_.tag(*name) != kSimpleIdentifier) return;
    std::optional<std::string> type;
    if (auto t = f_.field(n.node, kFieldType)) type = simple_type_name(f_.text(*t), ".");
    add(owner.index, *name, BindingKind::Param, std::move(type));
  }

  // `{ a, b in ... }` and `{ (a, b) in ... }` bind a and b; `{ $0 }` nothing.
  void lambda(const WalkNode& n, uint64_t index) {
    auto type = f_.field(n.node, kFieldType);
    if (!type) return;
    for_each_child(*type, [&](TSNode params) {
      if (f_.tag(params) != kLambdaFunctionTypeParameters) return;
      for_each_child(params, [&](TSNode p) {
        if (f_.tag(p) != kLambdaParameter) return;
        auto name = f_.field(p, kFieldName);
        if (name && f_.tag(*name) == kSimpleIdentifier)
          add(index, *name, BindingKind::Param, std::nullopt);
      });
    });
  }

  const SwiftFile& f_;
  uint64_t visits_ = 0;
  std::vector<Open> open_;
  std::vector<PendingBinding> pending_;
  std::vector<uint64_t> owners_;  // by pending binding: the owner's visit index
};

}  // namespace

std::vector<std::string> swift_module_path(std::string_view path) {
  std::vector<std::string> segments = split_segments(path, '/');
  if (!segments.empty()) {
    std::string& last = segments.back();
    size_t dot = last.rfind('.');
    if (dot != std::string::npos) last.resize(dot);
  }
  return segments;
}

Result<FileFacts, SrcmeshError> SwiftExtractor::extract(std::string_view source,
                                                        std::string_view path) {
  constexpr Language lang = Language::Swift;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  const KindTable& kinds = KindTable::of(grammar, kKindNames);
  SwiftFile f{FileContext{source, path, lang}, swift_module_path(path), &kinds,
              &FieldTable::of(grammar, kFieldNames), &ReadSkipTable::of(grammar, kReadSkips)};

  // Symbols: declarations (with their bindings), the module last.
  std::vector<Symbol> symbols;
  DeclarationWalk(f, symbols).run(root);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(lang, f.segments, path, source.size()));

  // References: calls first, then the other passes from one walk, which also
  // collects the scopes and the local and parameter bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  BindingCollector binder(f);
  FileWalk walk(&kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& n) {
    calls->visit(n);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, n, buckets[i]);
    binder.visit(n);
    buckets.node_done();
  });
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  std::vector<Binding> bindings = settle_bindings(binder.take(), locator);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
