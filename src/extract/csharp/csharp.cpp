#include "extract/csharp/csharp.h"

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

// Types, fields, methods, constructors and properties are cut at these.
constexpr std::string_view kStopChars = "{;";
// Enum members: `Red = 1,` -> `Red = 1`.
constexpr std::string_view kEnumMemberStopChars = "{;,";

// Names shorter than this give no read, write or local binding (`i`, `id`).
constexpr size_t kMinRefName = 3;

// The kinds and fields the rules are written in, resolved per grammar.
enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kQualifiedName,
  kGenericName,
  kPredefinedType,
  kArrayType,
  kNullableType,
  kImplicitType,
  kClassDeclaration,
  kRecordDeclaration,
  kStructDeclaration,
  kEnumDeclaration,
  kInterfaceDeclaration,
  kNamespaceDeclaration,
  kFileScopedNamespaceDeclaration,
  kFieldDeclaration,
  kVariableDeclaration,
  kVariableDeclarator,
  kMethodDeclaration,
  kConstructorDeclaration,
  kPropertyDeclaration,
  kEnumMemberDeclaration,
  kModifier,
  kBaseList,
  kUsingDirective,
  kParameter,
  kAssignmentExpression,
  kLocalDeclarationStatement,
  kForeachStatement,
  kCatchClause,
  kCatchDeclaration,
  kObjectCreationExpression,
  kPreprocIf,
  kPreprocElif,
  kPreprocElse,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "qualified_name",
    "generic_name",
    "predefined_type",
    "array_type",
    "nullable_type",
    "implicit_type",
    "class_declaration",
    "record_declaration",
    "struct_declaration",
    "enum_declaration",
    "interface_declaration",
    "namespace_declaration",
    "file_scoped_namespace_declaration",
    "field_declaration",
    "variable_declaration",
    "variable_declarator",
    "method_declaration",
    "constructor_declaration",
    "property_declaration",
    "enum_member_declaration",
    "modifier",
    "base_list",
    "using_directive",
    "parameter",
    "assignment_expression",
    "local_declaration_statement",
    "foreach_statement",
    "catch_clause",
    "catch_declaration",
    "object_creation_expression",
    "preproc_if",
    "preproc_elif",
    "preproc_else",
};

enum Field : uint8_t {
  kFieldName,
  kFieldBody,
  kFieldType,
  kFieldReturns,
  kFieldLeft,
  kFieldParameters,
};
constexpr std::string_view kFieldNames[] = {"name", "body", "type", "returns", "left",
                                            "parameters"};

// What a type declaration is.
SymbolKind type_kind(uint16_t tag) {
  switch (tag) {
    case kStructDeclaration: return SymbolKind::Struct;
    case kEnumDeclaration: return SymbolKind::Enum;
    case kInterfaceDeclaration: return SymbolKind::Interface;
    default: return SymbolKind::Class;  // classes and records
  }
}
bool is_type_declaration(uint16_t tag) {
  return tag == kClassDeclaration || tag == kRecordDeclaration || tag == kStructDeclaration ||
         tag == kEnumDeclaration || tag == kInterfaceDeclaration;
}
bool is_namespace(uint16_t tag) {
  return tag == kNamespaceDeclaration || tag == kFileScopedNamespaceDeclaration;
}
// `#if` / `#elif` / `#else` regions wrap the declarations written in them;
// those are declarations of the enclosing file, namespace or type all the same.
bool is_conditional_region(uint16_t tag) {
  return tag == kPreprocIf || tag == kPreprocElif || tag == kPreprocElse;
}

// Types written in these positions are type references.
constexpr AnnotationRule kAnnotations[] = {
    {"parameter", "type", TypeRefContext::ParameterType},
    {"property_declaration", "type", TypeRefContext::Field},
    {"method_declaration", "returns", TypeRefContext::ReturnType},
};

// Identifiers that are not reads, besides the "type" and "returns" child of
// any node: parent kind, and the field the identifier fills (empty: any).
constexpr ReadSkip kReadSkips[] = {
    {"qualified_name", ""},
    {"using_directive", ""},
    {"generic_name", ""},                  // the generic's own name
    {"invocation_expression", "function"}, // the call pass covers it
    {"assignment_expression", "left"},     // a write
    {"member_access_expression", "name"},  // order.Total reads order only
    {"parameter", "name"},
    {"class_declaration", "name"},
    {"struct_declaration", "name"},
    {"record_declaration", "name"},
    {"interface_declaration", "name"},
    {"enum_declaration", "name"},
    {"method_declaration", "name"},
    {"constructor_declaration", "name"},
    {"property_declaration", "name"},
    {"enum_member_declaration", "name"},
    {"variable_declarator", "name"},
};

// Types, methods and namespaces open scopes; a method's block body opens none
// of its own, and a declaration without a body walks nothing below.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "block", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
    {.kind = "class_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "record_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "struct_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "enum_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "interface_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "method_declaration", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "constructor_declaration", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "namespace_declaration", .scope = ScopeKind::Module, .walk = ScopeWalk::FieldChildren},
    {.kind = "file_scoped_namespace_declaration",
     .scope = ScopeKind::Module,
     .walk = ScopeWalk::FieldChildren},
};
constexpr ScopeTable kScopes{kScopeRules, "block"};

struct CsFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  const AnnotationTable* annotations = nullptr;

  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
};

// ---------------------------------------------------------------------------
// Module path
// ---------------------------------------------------------------------------

// The name of the first namespace declared at file level, split at its dots;
// the path when there is none.
std::vector<std::string> module_segments(const CsFile& f, TSNode root) {
  std::optional<std::vector<std::string>> found;
  for_each_child(root, [&](TSNode c) {
    if (found || !is_namespace(f.tag(c))) return;
    if (auto name = f.field(c, kFieldName)) found = split_segments(f.text(*name), '.');
  });
  if (found) return std::move(*found);
  return csharp_path_segments(f.ctx.file);
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

// Private beats protected beats public; no modifier (or `internal`) is
// internal. `protected internal` -> Protected, `private protected` -> Private.
Visibility read_visibility(const CsFile& f, TSNode decl) {
  bool is_private = false, is_protected = false, is_public = false;
  for_each_child(decl, [&](TSNode c) {
    if (f.tag(c) != kModifier) return;
    std::string_view m = f.text(c);
    is_private |= m == "private";
    is_protected |= m == "protected";
    is_public |= m == "public";
  });
  if (is_private) return Visibility::Private;
  if (is_protected) return Visibility::Protected;
  if (is_public) return Visibility::Public;
  return Visibility::Internal;
}

bool has_static_modifier(const CsFile& f, TSNode decl) {
  return find_child(decl, [&](TSNode c) {
           return f.tag(c) == kModifier && f.text(c) == "static";
         }).has_value();
}

// The type declarations of the file with their members, in source order: each
// type directly followed by its members, nested types in place. An explicit
// stack, so nesting depth costs no native stack.
class DeclarationWalk {
 public:
  DeclarationWalk(const CsFile& f, std::vector<Symbol>& out) : f_(f), out_(out) {}

  void run(TSNode root) {
    std::vector<Descriptor> top;
    for (const auto& s : f_.segments) top.push_back(Descriptor::ns(s));
    prefixes_.push_back(std::move(top));
    push_children(root, Item{root, 0, Mode::TypesIn, false});
    while (!stack_.empty()) {
      Item it = stack_.back();
      stack_.pop_back();
      visit(it);
    }
  }

 private:
  // TypesIn: a child of the file or a namespace body (`collect_types_in`);
  // Member: a child of a type body (`collect_members`).
  enum class Mode : uint8_t { TypesIn, Member };
  struct Item {
    TSNode node;
    uint32_t prefix;
    Mode mode;
    bool in_interface;
  };

  // Queues the children of `container` as `like` says, first child on top.
  void push_children(TSNode container, Item like) {
    size_t mark = stack_.size();
    for_each_child(container, [&](TSNode c) {
      like.node = c;
      stack_.push_back(like);
    });
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
  }

  void visit(const Item& it) {
    uint16_t tag = f_.tag(it.node);
    if (is_conditional_region(tag)) {
      push_children(it.node, it);
      return;
    }
    if (is_type_declaration(tag)) {
      type_declaration(it, tag);
      return;
    }
    if (it.mode == Mode::TypesIn) {
      if (is_namespace(tag))
        if (auto body = f_.field(it.node, kFieldBody))
          push_children(*body, Item{*body, it.prefix, Mode::TypesIn, false});
      return;
    }
    switch (tag) {
      case kFieldDeclaration: field_declaration(it); break;
      case kMethodDeclaration:
      case kConstructorDeclaration:
      case kPropertyDeclaration: method_like(it, tag); break;
      case kEnumMemberDeclaration: enum_member(it); break;
      default: break;
    }
  }

  Visibility member_visibility(const Item& it) const {
    return it.in_interface ? Visibility::Public : read_visibility(f_, it.node);
  }

  void type_declaration(const Item& it, uint16_t tag) {
    auto name_node = f_.field(it.node, kFieldName);
    if (!name_node) return;
    std::string name(f_.text(*name_node));
    Visibility vis = it.mode == Mode::Member ? member_visibility(it) : read_visibility(f_, it.node);
    std::vector<Descriptor> descriptors =
        descriptors_with(prefixes_[it.prefix], Descriptor::type(name));
    out_.push_back(make_symbol(f_.ctx, it.node, name, type_kind(tag), vis, descriptors,
                               one_line_signature(f_.text(it.node), kStopChars)));
    auto body = f_.field(it.node, kFieldBody);
    if (!body) return;
    prefixes_.push_back(std::move(descriptors));
    push_children(*body, Item{*body, static_cast<uint32_t>(prefixes_.size() - 1), Mode::Member,
                              tag == kInterfaceDeclaration});
  }

  // `int a, b;` gives a and b, both spanning the whole declaration.
  void field_declaration(const Item& it) {
    Visibility vis = member_visibility(it);
    std::string signature = one_line_signature(f_.text(it.node), kStopChars);
    for_each_child(it.node, [&](TSNode decl) {
      if (f_.tag(decl) != kVariableDeclaration) return;
      for_each_child(decl, [&](TSNode declarator) {
        if (f_.tag(declarator) != kVariableDeclarator) return;
        auto ident = child_of_kind(declarator, "identifier");
        if (!ident) return;
        std::string name(f_.text(*ident));
        out_.push_back(make_symbol(f_.ctx, it.node, name, SymbolKind::Static, vis,
                                   descriptors_with(prefixes_[it.prefix], Descriptor::term(name)),
                                   signature));
      });
    });
  }

  // Methods, constructors and properties are all methods; a static Main is
  // the program's entry point.
  void method_like(const Item& it, uint16_t tag) {
    auto name_node = f_.field(it.node, kFieldName);
    if (!name_node) return;
    std::string name(f_.text(*name_node));
    Symbol sym = make_symbol(f_.ctx, it.node, name, SymbolKind::Method, member_visibility(it),
                             descriptors_with(prefixes_[it.prefix], Descriptor::method(name)),
                             one_line_signature(f_.text(it.node), kStopChars));
    if (tag == kMethodDeclaration && name == "Main" && has_static_modifier(f_, it.node))
      sym.entry_points.push_back(EntryPoint::main());
    out_.push_back(std::move(sym));
  }

  void enum_member(const Item& it) {
    auto name_node = f_.field(it.node, kFieldName);
    if (!name_node) return;
    std::string name(f_.text(*name_node));
    out_.push_back(make_symbol(f_.ctx, it.node, name, SymbolKind::Const, Visibility::Public,
                               descriptors_with(prefixes_[it.prefix], Descriptor::term(name)),
                               one_line_signature(f_.text(it.node), kEnumMemberStopChars)));
  }

  const CsFile& f_;
  std::vector<Symbol>& out_;
  std::vector<std::vector<Descriptor>> prefixes_;
  std::vector<Item> stack_;
};

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// Base lists: `class Repo : Base<Order>, IDisposable` -> Base, IDisposable.
void collect_inheritance(const CsFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kBaseList) return;
  for_each_child(n.node, [&](TSNode base) {
    uint16_t tag = f.tag(base);
    if (tag == kIdentifier)
      push_ref(refs, f.text(base), base, f.ctx.file, RefRole::IsImplementation);
    else if (tag == kQualifiedName || tag == kGenericName)
      push_ref(refs, simple_type_name(f.text(base), "."), base, f.ctx.file,
               RefRole::IsImplementation);
  });
}

// `using System.Text;` imports Text from System; `using System;` imports
// System; an alias (`using Json = System.Text.Json;`) imports nothing.
void collect_imports(const CsFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kUsingDirective || f.field(n.node, kFieldName)) return;
  std::optional<TSNode> target;
  for_each_child(n.node, [&](TSNode c) {
    uint16_t tag = f.tag(c);
    if (!target && (tag == kIdentifier || tag == kQualifiedName)) target = c;
  });
  if (!target) return;
  std::string_view text = f.text(*target);
  if (f.tag(*target) == kIdentifier) {
    push_import_ref(refs, text, *target, f.ctx.file, f.source_module, "");
    return;
  }
  size_t dot = text.rfind('.');
  std::string_view name = dot == std::string_view::npos ? text : text.substr(dot + 1);
  std::string_view from = dot == std::string_view::npos ? std::string_view() : text.substr(0, dot);
  TSNode at = f.field(*target, kFieldName).value_or(*target);
  push_import_ref(refs, name, at, f.ctx.file, f.source_module, from);
}

// The names a type expression uses: `Dictionary<string, Order>` ->
// Dictionary only; `Order[]`, `Order?` -> Order; predefined types nothing.
void type_leaf(const CsFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    switch (f.tag(node)) {
      case kIdentifier: push_type_ref(refs, f.text(node), node, f.ctx.file, c); break;
      case kGenericName:
      case kQualifiedName:
        push_type_ref(refs, simple_type_name(f.text(node), "."), node, f.ctx.file, c);
        break;
      case kArrayType:
      case kNullableType: {
        TSNode first = ts_node_named_child(node, 0);
        if (!ts_node_is_null(first)) walk.then(first, c);
        break;
      }
      case kPredefinedType: break;
      default: walk.children(node, c); break;
    }
  });
}

void collect_type_references(const CsFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag == kFieldDeclaration) {
    for_each_child(n.node, [&](TSNode decl) {
      if (f.tag(decl) != kVariableDeclaration) return;
      if (auto type = f.field(decl, kFieldType)) type_leaf(f, *type, TypeRefContext::Field, refs);
    });
    return;
  }
  f.annotations->for_each(n, [&](TSNode type, TypeRefContext ctx) { type_leaf(f, type, ctx, refs); });
}

// True when `n` is the "type" or "returns" child of its parent, whatever the
// parent: a type name, not a read.
bool is_type_position(const CsFile& f, const WalkNode& n) {
  TSFieldId field = n.field();
  if (field == 0) return false;
  if (field != f.fields->id(kFieldType) && field != f.fields->id(kFieldReturns)) return false;
  TSNode first = ts_node_child_by_field_id(n.parent, field);
  return !ts_node_is_null(first) && ts_node_eq(first, n.node);
}

void collect_read_references(const CsFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kIdentifier || !n.has_parent()) return;
  std::string_view name = f.text(n.node);
  if (name.size() < kMinRefName || is_type_position(f, n) || f.read_skips->skipped(n)) return;
  push_ref(refs, name, n.node, f.ctx.file, RefRole::Read);
}

// `total = 5;` and `total += 5;` write total; members and elements give none.
void collect_write_references(const CsFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  if (n.tag != kAssignmentExpression) return;
  auto left = f.field(n.node, kFieldLeft);
  if (!left || f.tag(*left) != kIdentifier) return;
  std::string_view name = f.text(*left);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// The reference passes after the calls, in the order their results are listed.
using RefPass = void (*)(const CsFile&, const WalkNode&, std::vector<Reference>&);
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_imports, collect_type_references,
                                  collect_read_references, collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

std::optional<std::string> type_name_of(const CsFile& f, TSNode node) {
  auto type = f.field(node, kFieldType);
  if (!type) return std::nullopt;
  return simple_type_name(f.text(*type), ".");
}

// The type a local is declared with; for `var` the type of a `new`
// initializer (`var m = new Dictionary<string, int>()` -> Dictionary).
std::optional<std::string> local_type_name(const CsFile& f, TSNode declaration,
                                           TSNode declarator) {
  auto type = f.field(declaration, kFieldType);
  if (!type) return std::nullopt;
  if (f.tag(*type) != kImplicitType) return simple_type_name(f.text(*type), ".");
  auto name = f.field(declarator, kFieldName);
  std::optional<TSNode> init;
  for_each_named_child(declarator, [&](TSNode c) {
    if (!init && !(name && ts_node_eq(c, *name))) init = c;
  });
  if (!init || f.tag(*init) != kObjectCreationExpression) return std::nullopt;
  return type_name_of(f, *init);
}

void collect_bindings(const CsFile& f, const WalkNode& n, std::vector<PendingBinding>& out) {
  switch (n.tag) {
    case kMethodDeclaration:
    case kConstructorDeclaration: {
      auto params = f.field(n.node, kFieldParameters);
      if (!params) return;
      for_each_named_child(*params, [&](TSNode p) {
        if (f.tag(p) != kParameter) return;
        auto name = f.field(p, kFieldName);
        if (!name) return;
        out.push_back({std::string(f.text(*name)), ts_node_start_byte(*name), BindingKind::Param,
                       type_name_of(f, p)});
      });
      break;
    }
    case kLocalDeclarationStatement:
      for_each_child(n.node, [&](TSNode decl) {
        if (f.tag(decl) != kVariableDeclaration) return;
        for_each_child(decl, [&](TSNode declarator) {
          if (f.tag(declarator) != kVariableDeclarator) return;
          auto ident = child_of_kind(declarator, "identifier");
          if (!ident) return;
          std::string_view name = f.text(*ident);
          if (name.size() < kMinRefName) return;
          out.push_back({std::string(name), ts_node_start_byte(*ident), BindingKind::Local,
                         local_type_name(f, decl, declarator), BindWhere::OutsideModule});
        });
      });
      break;
    case kForeachStatement: {
      auto left = f.field(n.node, kFieldLeft);
      if (left && f.tag(*left) == kIdentifier)
        out.push_back({std::string(f.text(*left)), ts_node_start_byte(*left), BindingKind::Local,
                       std::nullopt, BindWhere::OutsideModule});
      break;
    }
    case kCatchClause: {
      std::optional<TSNode> decl;
      for_each_child(n.node, [&](TSNode c) {
        if (!decl && f.tag(c) == kCatchDeclaration) decl = c;
      });
      if (!decl) return;
      if (auto name = f.field(*decl, kFieldName))
        out.push_back({std::string(f.text(*name)), ts_node_start_byte(*name), BindingKind::Param,
                       std::nullopt});
      break;
    }
    default: break;
  }
}

}  // namespace

std::vector<std::string> csharp_path_segments(std::string_view path) {
  constexpr std::string_view kExt = ".cs";
  if (path.size() >= kExt.size() && path.substr(path.size() - kExt.size()) == kExt)
    path.remove_suffix(kExt.size());
  if (path.size() >= 4 && path.substr(0, 4) == "src/") path.remove_prefix(4);
  return split_segments(path, '/');
}

Result<FileFacts, SrcmeshError> CSharpExtractor::extract(std::string_view source,
                                                         std::string_view path) {
  constexpr Language lang = Language::CSharp;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  const KindTable& kinds = KindTable::of(grammar, kKindNames);
  CsFile f{FileContext{source, path, lang},
           {},
           {},
           &kinds,
           &FieldTable::of(grammar, kFieldNames),
           &ReadSkipTable::of(grammar, kReadSkips),
           &AnnotationTable::of(grammar, kAnnotations)};
  f.segments = module_segments(f, root);

  // Symbols: types and members (with their bindings), the module last.
  std::vector<Symbol> symbols;
  DeclarationWalk(f, symbols).run(root);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  Symbol module = module_symbol(lang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: calls first, then the other passes from one walk, which also
  // collects the scopes and the local and parameter bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(&kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& n) {
    calls->visit(n);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, n, buckets[i]);
    collect_bindings(f, n, pending);
    buckets.node_done();
  });
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
