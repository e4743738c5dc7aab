#include "extract/java/java.h"

#include <array>
#include <iterator>
#include <optional>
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

constexpr Language kLang = Language::Java;
constexpr std::string_view kStopChars = "{;";

// Names shorter than this never give read or write references (`i`, `db`).
constexpr size_t kMinRefName = 3;

// Annotations that make a type or method a web handler, by simple name.
constexpr std::string_view kHttpAnnotations[] = {
    "GET",        "PUT",        "POST",        "HEAD",         "Path",          "PATCH",
    "DELETE",     "OPTIONS",    "Controller",  "GetMapping",   "PutMapping",    "PostMapping",
    "PatchMapping", "DeleteMapping", "RestController", "RequestMapping"};

// The kinds and fields the passes test, resolved per grammar.
enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kClassDeclaration,
  kRecordDeclaration,
  kEnumDeclaration,
  kInterfaceDeclaration,
  kAnnotationTypeDeclaration,
  kFieldDeclaration,
  kConstantDeclaration,
  kMethodDeclaration,
  kConstructorDeclaration,
  kCompactConstructorDeclaration,
  kEnumBodyDeclarations,
  kImportDeclaration,
  kPackageDeclaration,
  kScopedIdentifier,
  kScopedTypeIdentifier,
  kFormalParameter,
  kSpreadParameter,
  kFormalParameters,
  kInferredParameters,
  kLambdaExpression,
  kLocalVariableDeclaration,
  kEnhancedForStatement,
  kCatchFormalParameter,
  kAssignmentExpression,
  kTypeIdentifier,
  kArrayType,
  kGenericType,
  kTypeArguments,
  kWildcard,
  kModifiers,
  kAnnotation,
  kMarkerAnnotation,
  kTypeList,
  kExtendsInterfaces,
  kAsterisk,
  kVariableDeclarator,
  kObjectCreationExpression,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "class_declaration",
    "record_declaration",
    "enum_declaration",
    "interface_declaration",
    "annotation_type_declaration",
    "field_declaration",
    "constant_declaration",
    "method_declaration",
    "constructor_declaration",
    "compact_constructor_declaration",
    "enum_body_declarations",
    "import_declaration",
    "package_declaration",
    "scoped_identifier",
    "scoped_type_identifier",
    "formal_parameter",
    "spread_parameter",
    "formal_parameters",
    "inferred_parameters",
    "lambda_expression",
    "local_variable_declaration",
    "enhanced_for_statement",
    "catch_formal_parameter",
    "assignment_expression",
    "type_identifier",
    "array_type",
    "generic_type",
    "type_arguments",
    "wildcard",
    "modifiers",
    "annotation",
    "marker_annotation",
    "type_list",
    "extends_interfaces",
    "asterisk",
    "variable_declarator",
    "object_creation_expression",
};
enum Field : uint8_t {
  kFieldName,
  kFieldBody,
  kFieldType,
  kFieldSuperclass,
  kFieldInterfaces,
  kFieldDeclarator,
  kFieldParameters,
  kFieldLeft,
  kFieldValue,
  kFieldScope,
  kFieldElement,
};
constexpr std::string_view kFieldNames[] = {"name",       "body",       "type",  "superclass",
                                            "interfaces", "declarator", "parameters", "left",
                                            "value",      "scope",      "element"};

// Top-level type declarations and the symbol kind each gives.
struct TypeRule {
  Kind kind;
  SymbolKind symbol;
  bool interface_like;  // members without an access keyword are public
};
constexpr TypeRule kTypeRules[] = {
    {kClassDeclaration, SymbolKind::Class, false},
    {kRecordDeclaration, SymbolKind::Class, false},
    {kEnumDeclaration, SymbolKind::Enum, false},
    {kInterfaceDeclaration, SymbolKind::Interface, true},
    {kAnnotationTypeDeclaration, SymbolKind::Interface, true},
};

// The types whose `native` methods imply calls into native code.
constexpr Kind kNativeOwners[] = {kClassDeclaration, kEnumDeclaration, kRecordDeclaration,
                                  kInterfaceDeclaration};

// Where written types are used. An interface's fields are constant
// declarations in this grammar; they are fields all the same.
constexpr AnnotationRule kAnnotations[] = {
    {"field_declaration", "type", TypeRefContext::Field},
    {"constant_declaration", "type", TypeRefContext::Field},
    {"formal_parameter", "type", TypeRefContext::ParameterType},
    {"method_declaration", "type", TypeRefContext::ReturnType},
};

// Identifiers that are not reads: declared names, member names after a dot,
// method names (the call pass covers them) and assignment targets (writes).
// Names in imports and the package clause are handled with their ancestors.
constexpr ReadSkip kReadSkips[] = {
    {"field_access", "field"},
    {"class_declaration", "name"},
    {"interface_declaration", "name"},
    {"enum_declaration", "name"},
    {"record_declaration", "name"},
    {"annotation_type_declaration", "name"},
    {"method_declaration", "name"},
    {"constructor_declaration", "name"},
    {"compact_constructor_declaration", "name"},
    {"formal_parameter", "name"},
    {"variable_declarator", "name"},
    {"method_invocation", "name"},
    {"assignment_expression", "left"},
    {"import_declaration", ""},
    {"package_declaration", ""},
};

constexpr ScopeRule kScopeRules[] = {
    {.kind = "block", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
    {.kind = "class_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "enum_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "record_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "interface_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "annotation_type_declaration",
     .scope = ScopeKind::Type,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "method_declaration", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "constructor_declaration",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "compact_constructor_declaration",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    // A block body's statements belong to the lambda's scope; an expression
    // body is walked as it is.
    {.kind = "lambda_expression", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
};
constexpr ScopeTable kScopes{kScopeRules, "block"};

struct JavaFile {
  FileContext ctx;
  std::vector<std::string> segments;
  // The package alone: a class of the default package has no package part in
  // its native functions' names, whatever the path.
  std::vector<std::string> package;
  std::string source_module;  // SCIP string of the module symbol
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  const AnnotationTable* annotations = nullptr;
  // End of the import or package declaration the walk is in (0 outside).
  mutable uint32_t qualified_name_end = 0;
  // By depth, for the scoped names on the walk's current path: whether their
  // chain of scoped names leads up to an import or package declaration.
  mutable std::vector<uint8_t> in_declaration_at;

  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
  std::optional<TSNode> child_tagged(TSNode node, Kind kind) const {
    return find_child(node, [&](TSNode c) { return tag(c) == kind; });
  }
};

bool one_of(std::string_view s, std::span<const std::string_view> set) {
  for (auto x : set)
    if (x == s) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Module path and modifiers
// ---------------------------------------------------------------------------

void split_into(std::string_view text, char sep, std::vector<std::string>& out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t at = text.find(sep, start);
    size_t end = at == std::string_view::npos ? text.size() : at;
    if (end > start) out.emplace_back(text.substr(start, end - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
}

// `package com.acme.billing;` -> com, acme, billing.
std::optional<std::vector<std::string>> package_segments(const JavaFile& f, TSNode root) {
  auto package = f.child_tagged(root, kPackageDeclaration);
  if (!package) return std::nullopt;
  std::vector<std::string> segments;
  std::optional<TSNode> name;
  for_each_child(*package, [&](TSNode c) {
    uint16_t t = f.tag(c);
    if (!name && (t == kIdentifier || t == kScopedIdentifier)) name = c;
  });
  if (name) split_into(f.text(*name), '.', segments);
  return segments;
}

// Without a package, the path's segments: src/tools/Main.java -> tools, Main.
std::vector<std::string> path_segments(const JavaFile& f) {
  std::vector<std::string> segments;
  std::string_view path = f.ctx.file;
  if (path.size() >= 5 && path.substr(path.size() - 5) == ".java") path.remove_suffix(5);
  if (path.substr(0, 4) == "src/") path.remove_prefix(4);
  split_into(path, '/', segments);
  return segments;
}

// The keywords of a declaration's first `modifiers` child.
struct Modifiers {
  bool is_public = false, is_protected = false, is_private = false;
  bool is_static = false, is_native = false;
  std::optional<TSNode> node;
};

Modifiers modifiers_of(const JavaFile& f, TSNode decl) {
  Modifiers m;
  m.node = f.child_tagged(decl, kModifiers);
  if (!m.node) return m;
  for_each_child(*m.node, [&](TSNode c) {
    std::string_view word = f.text(c);
    if (word == "public") m.is_public = true;
    else if (word == "protected") m.is_protected = true;
    else if (word == "private") m.is_private = true;
    else if (word == "static") m.is_static = true;
    else if (word == "native") m.is_native = true;
  });
  return m;
}

Visibility visibility_of(const Modifiers& m, bool interface_member) {
  if (m.is_private) return Visibility::Private;
  if (m.is_protected) return Visibility::Protected;
  if (m.is_public) return Visibility::Public;
  return interface_member ? Visibility::Public : Visibility::Internal;
}

// `main` when static, then the web annotations in source order.
std::vector<EntryPoint> entry_points_for_java(const JavaFile& f, const Modifiers& m,
                                              std::optional<std::string_view> method) {
  std::vector<EntryPoint> entries;
  if (method && *method == "main" && m.is_static) entries.push_back(EntryPoint::main());
  if (!m.node) return entries;
  for_each_child(*m.node, [&](TSNode c) {
    uint16_t t = f.tag(c);
    if (t != kAnnotation && t != kMarkerAnnotation) return;
    auto name = f.field(c, kFieldName);
    if (!name) return;
    std::string simple = simple_type_name(f.text(*name), ".");
    if (one_of(simple, kHttpAnnotations)) entries.push_back(EntryPoint::http_route(simple));
  });
  return entries;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

void member_symbol(const JavaFile& f, TSNode node, std::string_view name, SymbolKind kind,
                   Descriptor last, std::string_view type_name, Visibility vis,
                   std::vector<Symbol>& out) {
  out.push_back(make_symbol(f.ctx, node, std::string(name), kind, vis,
                            member_descriptors(f.segments, type_name, std::move(last)),
                            one_line_signature(f.text(node), kStopChars)));
}

// Fields, methods and constructors written directly in a type's body (an
// enum's after its constants).
void collect_members(const JavaFile& f, TSNode body, std::string_view type_name,
                     bool interface_like, std::vector<Symbol>& out) {
  std::vector<TSNode> pending{body};  // the body, then an enum's declarations
  while (!pending.empty()) {
    TSNode container = pending.back();
    pending.pop_back();
    for_each_child(container, [&](TSNode member) {
      uint16_t t = f.tag(member);
      if (t == kFieldDeclaration || t == kConstantDeclaration) {
        Visibility vis = visibility_of(modifiers_of(f, member), interface_like);
        for_each_field_child(member, f.fields->id(kFieldDeclarator), [&](TSNode d) {
          if (f.tag(d) != kVariableDeclarator) return;
          auto name = f.field(d, kFieldName);
          if (!name) return;
          std::string_view n = f.text(*name);
          member_symbol(f, member, n, SymbolKind::Static, Descriptor::term(std::string(n)),
                        type_name, vis, out);
        });
      } else if (t == kMethodDeclaration || t == kConstructorDeclaration) {
        auto name = f.field(member, kFieldName);
        if (!name) return;
        std::string_view n = f.text(*name);
        Modifiers m = modifiers_of(f, member);
        member_symbol(f, member, n, SymbolKind::Method, Descriptor::method(std::string(n)),
                      type_name, visibility_of(m, interface_like), out);
        out.back().entry_points = entry_points_for_java(f, m, n);
      } else if (t == kEnumBodyDeclarations) {
        pending.push_back(member);
      }
    });
  }
}

const TypeRule* type_rule(uint16_t tag) {
  for (const TypeRule& r : kTypeRules)
    if (r.kind == tag) return &r;
  return nullptr;
}

// Each top-level type followed by its members. Nested and local types are not
// symbols.
void collect_symbols(const JavaFile& f, TSNode root, std::vector<Symbol>& out) {
  for_each_child(root, [&](TSNode decl) {
    const TypeRule* rule = type_rule(f.tag(decl));
    if (!rule) return;
    auto name = f.field(decl, kFieldName);
    if (!name) return;
    std::string_view n = f.text(*name);
    Modifiers m = modifiers_of(f, decl);
    Symbol sym = make_symbol(f.ctx, decl, std::string(n), rule->symbol, visibility_of(m, false),
                             namespace_descriptors(f.segments, Descriptor::type(std::string(n))),
                             one_line_signature(f.text(decl), kStopChars));
    sym.entry_points = entry_points_for_java(f, m, std::nullopt);
    out.push_back(std::move(sym));
    if (auto body = f.field(decl, kFieldBody))
      collect_members(f, *body, n, rule->interface_like, out);
  });
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

// A `native` method of a top-level type calls the native function the JVM
// binds it to.
void collect_jni_natives(const JavaFile& f, TSNode root, std::vector<Reference>& refs) {
  for_each_child(root, [&](TSNode decl) {
    uint16_t t = f.tag(decl);
    bool owner = false;
    for (Kind k : kNativeOwners) owner = owner || k == t;
    if (!owner) return;
    auto name = f.field(decl, kFieldName);
    auto body = f.field(decl, kFieldBody);
    if (!name || !body) return;
    std::string_view type_name = f.text(*name);
    // An enum's methods follow its constants in one declarations node.
    std::vector<TSNode> containers{*body};
    if (t == kEnumDeclaration)
      if (auto decls = f.child_tagged(*body, kEnumBodyDeclarations)) containers.push_back(*decls);
    for (TSNode container : containers) {
      for_each_child(container, [&](TSNode member) {
        if (f.tag(member) != kMethodDeclaration || !modifiers_of(f, member).is_native) return;
        auto method = f.field(member, kFieldName);
        if (!method) return;
        push_ref(refs, jni_function_name(f.package, type_name, f.text(*method)), *method, f.ctx.file,
                 RefRole::Call);
      });
    }
  });
}

void push_type_list_refs(const JavaFile& f, TSNode clause, std::vector<Reference>& refs) {
  auto list = f.child_tagged(clause, kTypeList);
  if (!list) return;
  for_each_named_child(*list, [&](TSNode t) {
    push_ref(refs, simple_type_name(f.text(t), "."), t, f.ctx.file, RefRole::IsImplementation);
  });
}

// `class A extends Base implements Runnable` -> Base, Runnable;
// `interface I extends J, K` -> J, K.
void collect_inheritance(const JavaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag == kClassDeclaration) {
    if (auto super = f.field(s.node, kFieldSuperclass)) {
      TSNode base = ts_node_named_child(*super, 0);
      if (!ts_node_is_null(base))
        push_ref(refs, simple_type_name(f.text(base), "."), base, f.ctx.file,
                 RefRole::IsImplementation);
    }
    if (auto ifaces = f.field(s.node, kFieldInterfaces)) push_type_list_refs(f, *ifaces, refs);
  } else if (s.tag == kInterfaceDeclaration) {
    if (auto ext = f.child_tagged(s.node, kExtendsInterfaces)) push_type_list_refs(f, *ext, refs);
  }
}

// `import java.util.List;` -> List from java.util; wildcard imports give
// nothing.
void collect_imports(const JavaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag == kImportDeclaration || s.tag == kPackageDeclaration)
    f.qualified_name_end = ts_node_end_byte(s.node);
  if (s.tag != kImportDeclaration) return;
  std::optional<TSNode> scoped, ident;
  bool wildcard = false;
  for_each_child(s.node, [&](TSNode c) {
    uint16_t t = f.tag(c);
    if (t == kScopedIdentifier && !scoped) scoped = c;
    else if (t == kIdentifier && !ident) ident = c;
    else if (t == kAsterisk) wildcard = true;
  });
  if (wildcard) return;
  if (scoped) {
    auto name = f.field(*scoped, kFieldName);
    if (!name) return;
    auto scope = f.field(*scoped, kFieldScope);
    push_import_ref(refs, f.text(*name), *name, f.ctx.file, f.source_module,
                    scope ? f.text(*scope) : std::string_view());
  } else if (ident) {
    push_import_ref(refs, f.text(*ident), *ident, f.ctx.file, f.source_module, {});
  }
}

// The simple type names inside one written type:
//   Map<String, List<? extends Item>>[] -> Map, then String, List and Item as
//   generic arguments; java.util.List -> List.
void type_leaf(const JavaFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    switch (f.tag(node)) {
      case kTypeIdentifier: push_type_ref(refs, f.text(node), node, f.ctx.file, c); break;
      case kArrayType:
        if (auto element = f.field(node, kFieldElement)) walk.then(*element, c);
        break;
      case kScopedTypeIdentifier: {
        std::optional<TSNode> last;
        for_each_child(node, [&](TSNode k) {
          if (f.tag(k) == kTypeIdentifier) last = k;
        });
        if (last) push_type_ref(refs, f.text(*last), *last, f.ctx.file, c);
        break;
      }
      case kGenericType: {
        // Queued last-first: the type itself, then its arguments.
        if (auto args = f.child_tagged(node, kTypeArguments))
          walk.children(*args, TypeRefContext::GenericArg);
        TSNode head = ts_node_named_child(node, 0);
        if (!ts_node_is_null(head)) walk.then(head, c);
        break;
      }
      case kWildcard: walk.children(node, TypeRefContext::GenericArg); break;
      default: break;
    }
  });
}

void collect_type_references(const JavaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  f.annotations->for_each(s, [&](TSNode type, TypeRefContext ctx) { type_leaf(f, type, ctx, refs); });
  if (s.tag == kSpreadParameter) {
    TSNode type = ts_node_named_child(s.node, 0);
    if (!ts_node_is_null(type)) type_leaf(f, type, TypeRefContext::ParameterType, refs);
  }
}

// A name inside an import or the package clause: its dotted path leads up to
// the declaration. The walk is pre-order, so a scoped name's parent was
// settled at the depth above before the name is reached.
bool is_scoped(uint16_t tag) { return tag == kScopedIdentifier || tag == kScopedTypeIdentifier; }

void note_scoped_name(const JavaFile& f, const WalkNode& s) {
  if (!is_scoped(s.tag)) return;
  bool in = s.parent_tag == kImportDeclaration || s.parent_tag == kPackageDeclaration ||
            (is_scoped(s.parent_tag) && s.depth > 0 && s.depth - 1 < f.in_declaration_at.size() &&
             f.in_declaration_at[s.depth - 1]);
  if (f.in_declaration_at.size() <= s.depth) f.in_declaration_at.resize(s.depth + 1);
  f.in_declaration_at[s.depth] = in;
}

bool in_qualified_declaration(const JavaFile& f, const WalkNode& s) {
  if (!is_scoped(s.parent_tag)) return false;
  if (ts_node_start_byte(s.node) >= f.qualified_name_end) return false;
  return s.depth > 0 && s.depth - 1 < f.in_declaration_at.size() &&
         f.in_declaration_at[s.depth - 1];
}

void collect_read_references(const JavaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  note_scoped_name(f, s);
  if (s.tag != kIdentifier || !s.has_parent()) return;
  std::string_view name = f.text(s.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(s) || in_qualified_declaration(f, s))
    return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// `total = n`, `total += n`; fields and array elements are not written names.
void collect_write_references(const JavaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kAssignmentExpression) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left || f.tag(*left) != kIdentifier) return;
  std::string_view name = f.text(*left);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// The passes of the one walk, in the order their results are listed; the
// native-method calls (a look at the top-level types only) take their slot
// between imports and type references.
using RefPass = void (*)(const JavaFile&, const WalkNode&, std::vector<Reference>&);
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_imports, nullptr,
                                  collect_type_references, collect_read_references,
                                  collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);
constexpr size_t kNativeSlot = 2;

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

void collect_params(const JavaFile& f, TSNode params, std::vector<PendingBinding>& out) {
  for_each_named_child(params, [&](TSNode p) {
    uint16_t t = f.tag(p);
    if (t == kFormalParameter) {
      auto name = f.field(p, kFieldName);
      if (!name) return;
      std::optional<std::string> type_name;
      if (auto type = f.field(p, kFieldType)) type_name = simple_type_name(f.text(*type), ".");
      out.push_back({std::string(f.text(*name)), ts_node_start_byte(*name), BindingKind::Param,
                     std::move(type_name)});
    } else if (t == kSpreadParameter) {
      auto decl = f.child_tagged(p, kVariableDeclarator);
      if (!decl) return;
      auto name = f.field(*decl, kFieldName);
      if (!name) return;
      out.push_back({std::string(f.text(*name)), ts_node_start_byte(*name), BindingKind::Param,
                     std::nullopt});
    }
  });
}

// `List<String> l` -> List; `var m = new HashMap<..>()` -> HashMap; `int n`
// -> none.
std::optional<std::string> local_type_name(const JavaFile& f, TSNode decl, TSNode declarator) {
  if (auto type = f.field(decl, kFieldType)) {
    uint16_t t = f.tag(*type);
    std::string_view text = f.text(*type);
    if ((t == kTypeIdentifier && text != "var") || t == kScopedTypeIdentifier ||
        t == kGenericType)
      return simple_type_name(text, ".");
  }
  if (auto value = f.field(declarator, kFieldValue))
    if (f.tag(*value) == kObjectCreationExpression)
      if (auto type = f.field(*value, kFieldType)) return simple_type_name(f.text(*type), ".");
  return std::nullopt;
}

void push_local(const JavaFile& f, TSNode name, std::optional<std::string> type_name,
                std::vector<PendingBinding>& out) {
  out.push_back({std::string(f.text(name)), ts_node_start_byte(name), BindingKind::Local,
                 std::move(type_name), BindWhere::OutsideModule});
}

void collect_bindings_dfs(const JavaFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  switch (s.tag) {
    case kMethodDeclaration:
    case kConstructorDeclaration:
    case kCompactConstructorDeclaration:
      if (auto params = f.field(s.node, kFieldParameters)) collect_params(f, *params, out);
      break;
    case kLambdaExpression: {
      auto params = f.field(s.node, kFieldParameters);
      if (!params) break;
      uint16_t t = f.tag(*params);
      if (t == kIdentifier) {
        out.push_back({std::string(f.text(*params)), ts_node_start_byte(*params),
                       BindingKind::Param, std::nullopt});
      } else if (t == kFormalParameters) {
        collect_params(f, *params, out);
      } else if (t == kInferredParameters) {
        for_each_child(*params, [&](TSNode c) {
          if (f.tag(c) == kIdentifier)
            out.push_back({std::string(f.text(c)), ts_node_start_byte(c), BindingKind::Param,
                           std::nullopt});
        });
      }
      break;
    }
    case kLocalVariableDeclaration:
      for_each_field_child(s.node, f.fields->id(kFieldDeclarator), [&](TSNode d) {
        auto name = f.field(d, kFieldName);
        if (name) push_local(f, *name, local_type_name(f, s.node, d), out);
      });
      break;
    case kEnhancedForStatement:
    case kCatchFormalParameter:
      if (auto name = f.field(s.node, kFieldName)) push_local(f, *name, std::nullopt, out);
      break;
    default: break;
  }
}

}  // namespace

std::string jni_function_name(const std::vector<std::string>& segments, std::string_view type_name,
                              std::string_view method) {
  std::string out = "Java_";
  for (const std::string& s : segments) {
    out += s;
    out += '_';
  }
  out += type_name;
  out += '_';
  out += method;
  return out;
}

Result<FileFacts, SrcmeshError> JavaExtractor::extract(std::string_view source,
                                                       std::string_view path) {
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  JavaFile f{FileContext{source, path, kLang}, {}, {}, {},
             &KindTable::of(grammar, kKindNames), &FieldTable::of(grammar, kFieldNames),
             &ReadSkipTable::of(grammar, kReadSkips), &AnnotationTable::of(grammar, kAnnotations), 0, {}};
  auto package = package_segments(f, root);
  if (package) f.package = std::move(*package);
  f.segments = package ? f.package : path_segments(f);

  // Symbols: the top-level types with their members, then the module.
  std::vector<Symbol> symbols;
  collect_symbols(f, root, symbols);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  Symbol module = module_symbol(kLang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: one walk feeds the passes, collects the scopes and the local
  // bindings and feeds the call nodes to the call passes; the calls, run at each call
  // node the walk meets, start the list.
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  collect_jni_natives(f, root, buckets[kNativeSlot]);
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    // Every other pass starts from a tag of the kind table or an annotation
    // rule; most nodes have neither.
    if (s.tag == 0 && !f.annotations->owns(s.symbol)) return;
    for (size_t i = 0; i < kRefPassCount; ++i)
      if (kRefPasses[i]) kRefPasses[i](f, s, buckets[i]);
    collect_bindings_dfs(f, s, pending);
    buckets.node_done();
  });
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator, scopes);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
