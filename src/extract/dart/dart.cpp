#include "extract/dart/dart.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

constexpr Language kLang = Language::Dart;
constexpr std::string_view kTypeStops = "{;";
constexpr std::string_view kMethodStops = "{;=";
constexpr std::string_view kConstantStops = "{;,";
constexpr size_t kMinName = 3;

enum Kind : uint16_t {
  kOther,
  kProgram,
  // Declarations.
  kClassDefinition,
  kMixinDeclaration,
  kExtensionDeclaration,
  kExtensionTypeDeclaration,
  kEnumDeclaration,
  kEnumConstant,
  kTypeAlias,
  kClassBody,
  kMethodSignature,
  kFunctionSignature,
  kGetterSignature,
  kSetterSignature,
  kConstructorSignature,
  kFunctionBody,
  kDeclaration,
  kInitializedIdentifierList,
  kStaticFinalDeclarationList,
  kInitializedIdentifier,
  kStaticFinalDeclaration,
  kFormalParameterList,
  kFormalParameter,
  kTypedIdentifier,
  // Type parts.
  kTypeIdentifier,
  kTypeArguments,
  kNullableType,
  kFunctionType,
  kRecordType,
  kVoidType,
  // Variable-unit modifiers.
  kLate,
  kFinalBuiltin,
  kConstBuiltin,
  kInferredType,
  // Expressions and everything else the passes test.
  kIdentifier,
  kSelector,
  kArgumentPart,
  kUnconditionalSelector,
  kConditionalSelector,
  kCascadeSelector,
  kAssignmentExpression,
  kAssignableExpression,
  kLocalVariableDeclaration,
  kInitializedVariableDefinition,
  kBlock,
  kImportOrExport,
  kLibraryImport,
  kImportSpecification,
  kCombinator,
  kStringLiteral,
  kInterfaces,
  kComment,
  kDocComment,
  kDot,
  kSemicolon,
  kOn,
  kShow,
};
constexpr std::string_view kKindNames[] = {
    "",
    "program",
    "class_definition",
    "mixin_declaration",
    "extension_declaration",
    "extension_type_declaration",
    "enum_declaration",
    "enum_constant",
    "type_alias",
    "class_body",
    "method_signature",
    "function_signature",
    "getter_signature",
    "setter_signature",
    "constructor_signature",
    "function_body",
    "declaration",
    "initialized_identifier_list",
    "static_final_declaration_list",
    "initialized_identifier",
    "static_final_declaration",
    "formal_parameter_list",
    "formal_parameter",
    "typed_identifier",
    "type_identifier",
    "type_arguments",
    "nullable_type",
    "function_type",
    "record_type",
    "void_type",
    "late",
    "final_builtin",
    "const_builtin",
    "inferred_type",
    "identifier",
    "selector",
    "argument_part",
    "unconditional_assignable_selector",
    "conditional_assignable_selector",
    "cascade_selector",
    "assignment_expression",
    "assignable_expression",
    "local_variable_declaration",
    "initialized_variable_definition",
    "block",
    "import_or_export",
    "library_import",
    "import_specification",
    "combinator",
    "string_literal",
    "interfaces",
    "comment",
    "documentation_comment",
    ".",
    ";",
    "on",
    "show",
};

bool is_type_part(uint16_t tag) { return tag >= kTypeIdentifier && tag <= kVoidType; }
// The kinds a type run starts with (`User?` starts at `User`, never at `?`).
bool starts_type_run(uint16_t tag) {
  return tag == kTypeIdentifier || tag == kFunctionType || tag == kRecordType || tag == kVoidType;
}
bool is_identifier_list(uint16_t tag) {
  return tag == kInitializedIdentifierList || tag == kStaticFinalDeclarationList;
}
bool is_identifier_item(uint16_t tag) {
  return tag == kInitializedIdentifier || tag == kStaticFinalDeclaration;
}
bool is_comment(uint16_t tag) { return tag == kComment || tag == kDocComment; }

// Built-in types that name no declaration worth a reference.
bool is_builtin_type(std::string_view name) {
  for (std::string_view b : {"int", "num", "bool", "Never", "double", "String", "Object",
                             "dynamic"})
    if (name == b) return true;
  return false;
}

enum Field : uint8_t { kFieldName, kFieldBody, kFieldSuperclass, kFieldInterfaces, kFieldLeft };
constexpr std::string_view kFieldNames[] = {"name", "body", "superclass", "interfaces", "left"};

// The children of one node, listed once, for finding a child's siblings by
// position: the tree's own sibling lookups search down from the parent on
// every call.
struct ChildList {
  std::vector<TSNode> kids;
  bool usable = false;  // no child is empty
  size_t at = 0;        // where the last child asked about stands

  explicit ChildList(TSNode parent) {
    append_children(parent, kids);
    usable = std::none_of(kids.begin(), kids.end(), [](TSNode k) {
      return ts_node_start_byte(k) == ts_node_end_byte(k);
    });
  }

  // The position of `node` among the children; none when a child is empty (a
  // missing token), whose siblings the tree's own lookups find in their own way.
  std::optional<size_t> position(TSNode node) {
    if (!usable) return std::nullopt;
    // Children are asked about in order, mostly: the search goes on from the
    // last one and comes round to the first.
    for (size_t k = 0, n = kids.size(); k < n; ++k) {
      size_t i = at + k < n ? at + k : at + k - n;
      if (ts_node_eq(kids[i], node)) return at = i;
    }
    return std::nullopt;
  }
};

struct DartFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  const KindTable* kinds;
  const FieldTable* fields;
  TSNode root{};
  // The children of the root and of class bodies, by node.
  mutable std::unordered_map<const void*, ChildList> child_lists{};

  ChildList& children_of(TSNode parent) const {
    auto it = child_lists.find(parent.id);
    if (it == child_lists.end()) it = child_lists.emplace(parent.id, ChildList(parent)).first;
    return it->second;
  }

  uint16_t tag(TSNode n) const { return kinds->tag(n); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view view(TSNode n) const { return node_text(n, ctx.source); }
  std::string text(TSNode n) const { return std::string(view(n)); }
  // The source between two byte offsets (an unwrapped unit has no node of
  // its own), read as node text is.
  std::string_view span_text(uint64_t start, uint64_t end) const {
    if (start > end || end > ctx.source.size()) return {};
    std::string_view t = ctx.source.substr(start, end - start);
    return is_valid_utf8(t) ? t : kInvalidUtf8;
  }
};

// `lib/src/widgets/button.dart` -> src, widgets, button.
std::vector<std::string> module_segments(std::string_view path) {
  if (path.size() >= 5 && path.substr(path.size() - 5) == ".dart") path.remove_suffix(5);
  if (path.size() >= 4 && (path.substr(0, 4) == "lib/" || path.substr(0, 4) == "src/"))
    path.remove_prefix(4);
  return split_segments(path, '/');
}

std::optional<TSNode> first_child_tagged(const DartFile& f, TSNode node, uint16_t tag) {
  return find_child(node, [&](TSNode c) { return f.tag(c) == tag; });
}

// The next sibling of `node` (a child of `parent`) that is not a comment.
std::optional<TSNode> next_sibling(const DartFile& f, TSNode parent, TSNode node) {
  ChildList& list = f.children_of(parent);
  if (auto i = list.position(node)) {
    for (size_t j = *i + 1; j < list.kids.size(); ++j)
      if (!is_comment(f.tag(list.kids[j]))) return list.kids[j];
    return std::nullopt;
  }
  for (TSNode s = ts_node_next_sibling(node); !ts_node_is_null(s); s = ts_node_next_sibling(s))
    if (!is_comment(f.tag(s))) return s;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Units: a signature and the body that follows it as a sibling
// ---------------------------------------------------------------------------

// A method or function unit: `void run() { ... }` is a signature node and its
// sibling body; `external int ext();` ends at the `;` (top level only).
struct Unit {
  TSNode signature;
  std::optional<TSNode> body;
  uint64_t start, end;
};

Unit unit_of(const DartFile& f, TSNode parent, TSNode signature, bool semicolon_ends) {
  Unit u{signature, std::nullopt, ts_node_start_byte(signature), ts_node_end_byte(signature)};
  auto next = next_sibling(f, parent, signature);
  if (!next) return u;
  if (f.tag(*next) == kFunctionBody) {
    u.body = next;
    u.end = ts_node_end_byte(*next);
  } else if (semicolon_ends && f.tag(*next) == kSemicolon) {
    u.end = ts_node_end_byte(*next);
  }
  return u;
}

// A top-level variable: `late final math.Random rnd;` is a run of root
// children around its identifier list.
struct VariableUnit {
  TSNode first;  // the first member (a modifier, a type part or the list)
  TSNode list;
  uint64_t end;
  // Where `first` and `list` stand among the root's children, when the list
  // of them could be used.
  std::optional<size_t> first_at{}, list_at{};
};

bool is_variable_unit_member(uint16_t t) {
  return t == kLate || t == kFinalBuiltin || t == kConstBuiltin || t == kInferredType ||
         is_type_part(t) || t == kDot;
}

// `list` is a child of the root.
VariableUnit variable_unit_of(const DartFile& f, TSNode list) {
  VariableUnit u{list, list, ts_node_end_byte(list)};
  ChildList& top = f.children_of(f.root);
  if (auto i = top.position(list)) {
    u.first_at = u.list_at = i;
    for (size_t j = *i; j-- > 0 && is_variable_unit_member(f.tag(top.kids[j]));) {
      u.first = top.kids[j];
      u.first_at = j;
    }
  } else {
    for (TSNode p = ts_node_prev_sibling(list); !ts_node_is_null(p); p = ts_node_prev_sibling(p)) {
      if (!is_variable_unit_member(f.tag(p))) break;
      u.first = p;
    }
  }
  auto next = next_sibling(f, f.root, list);
  if (next && f.tag(*next) == kSemicolon) u.end = ts_node_end_byte(*next);
  return u;
}

// The type written among the children of `owner` before `stop` (exclusive;
// null: all children): `Map<String, User>`, `User?`, `math.Random`.
std::vector<TSNode> type_run(const DartFile& f, TSNode owner, std::optional<TSNode> stop) {
  std::vector<TSNode> run;
  bool done = false;
  for_each_child(owner, [&](TSNode c) {
    if (done) return;
    if (stop && ts_node_eq(c, *stop)) {
      done = true;
      return;
    }
    uint16_t t = f.tag(c);
    if (run.empty()) {
      if (starts_type_run(t)) run.push_back(c);
      return;
    }
    if (is_type_part(t) || t == kDot) {
      run.push_back(c);
    } else {
      done = true;
    }
  });
  // A `.` belongs to the run only between two type identifiers.
  while (!run.empty() && f.tag(run.back()) == kDot) run.pop_back();
  return run;
}

std::optional<std::string> run_type_name(const DartFile& f, const std::vector<TSNode>& run) {
  if (run.empty()) return std::nullopt;
  return simple_type_name(f.span_text(ts_node_start_byte(run.front()),
                                      ts_node_end_byte(run.back())),
                          ".");
}

// The name child of a declaration with a name field, or the first child of
// the kind that names it.
std::optional<TSNode> name_stop(const DartFile& f, TSNode owner) {
  if (auto name = f.field(owner, kFieldName)) return name;
  return std::nullopt;
}

std::optional<TSNode> identifier_list_of(const DartFile& f, TSNode owner) {
  return find_child(owner, [&](TSNode c) { return is_identifier_list(f.tag(c)); });
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

// A symbol over [start, end), its line where `first` starts.
Symbol unit_symbol(const DartFile& f, TSNode first, uint64_t end, std::string name,
                   SymbolKind kind, std::vector<Descriptor> descriptors, std::string_view stops) {
  uint64_t start = ts_node_start_byte(first);
  Symbol s = make_symbol(f.ctx, first, std::move(name), kind, Visibility::Unknown,
                         std::move(descriptors),
                         one_line_signature(f.span_text(start, end), stops));
  s.span = ByteSpan{start, end};
  return s;
}

Symbol node_symbol(const DartFile& f, TSNode node, std::string name, SymbolKind kind,
                   std::vector<Descriptor> descriptors, std::string_view stops) {
  return make_symbol(f.ctx, node, std::move(name), kind, Visibility::Unknown,
                     std::move(descriptors), one_line_signature(f.view(node), stops));
}

// One Static per item of the identifier lists among `owner`'s children, all
// spanning [first, end).
void emit_initialized_identifiers(const DartFile& f, TSNode owner, TSNode first, uint64_t end,
                                  const std::vector<Descriptor>& prefix,
                                  std::vector<Symbol>& out) {
  auto emit_list = [&](TSNode list) {
    for_each_child(list, [&](TSNode item) {
      if (!is_identifier_item(f.tag(item))) return;
      auto name = first_child_tagged(f, item, kIdentifier);
      if (!name) return;
      std::string text = f.text(*name);
      out.push_back(unit_symbol(f, first, end, text, SymbolKind::Static,
                                descriptors_with(prefix, Descriptor::term(text)), kTypeStops));
    });
  };
  if (is_identifier_list(f.tag(owner))) {
    emit_list(owner);
    return;
  }
  for_each_child(owner, [&](TSNode c) {
    if (is_identifier_list(f.tag(c))) emit_list(c);
  });
}

// Methods (only those written with a function signature), constructors and
// fields of a class, mixin or extension body.
void collect_class_members(const DartFile& f, TSNode body, const std::vector<Descriptor>& prefix,
                           std::vector<Symbol>& out) {
  for (TSNode member : f.children_of(body).kids) {
    uint16_t tag = f.tag(member);
    if (tag == kMethodSignature) {
      auto fn = first_child_tagged(f, member, kFunctionSignature);
      auto name = fn ? f.field(*fn, kFieldName) : f.field(member, kFieldName);
      if (!name) continue;
      Unit u = unit_of(f, body, member, false);
      std::string text = f.text(*name);
      out.push_back(unit_symbol(f, member, u.end, text, SymbolKind::Method,
                                descriptors_with(prefix, Descriptor::method(text)), kMethodStops));
    } else if (tag == kDeclaration) {
      bool constructors = false;
      for_each_child(member, [&](TSNode c) {
        if (f.tag(c) != kConstructorSignature) return;
        constructors = true;
        // `Point.origin()`: the first name child is the class name.
        auto name = f.field(c, kFieldName);
        if (!name) return;
        std::string text = f.text(*name);
        out.push_back(node_symbol(f, c, text, SymbolKind::Method,
                                  descriptors_with(prefix, Descriptor::method(text)),
                                  kMethodStops));
      });
      if (!constructors)
        emit_initialized_identifiers(f, member, member, ts_node_end_byte(member), prefix, out);
    }
  }
}

void collect_definitions(const DartFile& f, TSNode root, std::vector<Symbol>& out) {
  std::vector<Descriptor> prefix;
  for (const auto& s : f.segments) prefix.push_back(Descriptor::ns(s));
  for (TSNode top : f.children_of(root).kids) {
    uint16_t tag = f.tag(top);
    switch (tag) {
      case kClassDefinition:
      case kExtensionDeclaration: {
        auto name = f.field(top, kFieldName);
        if (!name) continue;
        std::string text = f.text(*name);
        std::vector<Descriptor> inner = descriptors_with(prefix, Descriptor::type(text));
        out.push_back(node_symbol(f, top, text, SymbolKind::Class, inner, kTypeStops));
        if (auto body = f.field(top, kFieldBody)) collect_class_members(f, *body, inner, out);
        continue;
      }
      case kMixinDeclaration: {
        auto name = first_child_tagged(f, top, kIdentifier);
        if (!name) continue;
        std::string text = f.text(*name);
        std::vector<Descriptor> inner = descriptors_with(prefix, Descriptor::type(text));
        out.push_back(node_symbol(f, top, text, SymbolKind::Trait, inner, kTypeStops));
        if (auto body = first_child_tagged(f, top, kClassBody))
          collect_class_members(f, *body, inner, out);
        continue;
      }
      case kEnumDeclaration: {
        auto name = f.field(top, kFieldName);
        if (!name) continue;
        std::string text = f.text(*name);
        std::vector<Descriptor> inner = descriptors_with(prefix, Descriptor::type(text));
        out.push_back(node_symbol(f, top, text, SymbolKind::Enum, inner, kTypeStops));
        auto body = f.field(top, kFieldBody);
        if (!body) continue;
        for_each_child(*body, [&](TSNode c) {
          if (f.tag(c) != kEnumConstant) return;
          auto cname = f.field(c, kFieldName);
          if (!cname) return;
          std::string ctext = f.text(*cname);
          out.push_back(node_symbol(f, c, ctext, SymbolKind::Const,
                                    descriptors_with(inner, Descriptor::term(ctext)),
                                    kConstantStops));
        });
        continue;
      }
      case kFunctionSignature: {
        auto name = f.field(top, kFieldName);
        if (!name) continue;
        Unit u = unit_of(f, root, top, true);
        std::string text = f.text(*name);
        out.push_back(unit_symbol(f, top, u.end, text, SymbolKind::Function,
                                  descriptors_with(prefix, Descriptor::method(text)),
                                  kMethodStops));
        continue;
      }
      case kTypeAlias: {
        // The first type identifier: `typedef int Compare(...)` is named int.
        auto name = first_child_tagged(f, top, kTypeIdentifier);
        if (!name) continue;
        std::string text = f.text(*name);
        out.push_back(node_symbol(f, top, text, SymbolKind::TypeAlias,
                                  descriptors_with(prefix, Descriptor::type(text)), kTypeStops));
        continue;
      }
      case kInitializedIdentifierList:
      case kStaticFinalDeclarationList: {
        VariableUnit u = variable_unit_of(f, top);
        emit_initialized_identifiers(f, top, u.first, u.end, prefix, out);
        continue;
      }
      default: continue;
    }
  }
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// Every type identifier below `node`: `Base<Item>` -> Base, Item.
void emit_type_identifier_refs(const DartFile& f, TSNode node, std::vector<Reference>& refs) {
  TypeWalk::run(node, TypeRefContext::Field, [&](TSNode n, TypeRefContext c, TypeWalk& walk) {
    if (f.tag(n) == kTypeIdentifier) {
      push_ref(refs, f.view(n), n, f.ctx.file, RefRole::IsImplementation);
    } else {
      walk.children(n, c);
    }
  });
}

// `class A extends Base<Item> with Logger implements Comparable<A>`
// -> Base, Item, Logger, Comparable, A; `mixin M on B implements C` -> B, C.
void collect_inheritance(const DartFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag == kClassDefinition) {
    if (auto sup = f.field(s.node, kFieldSuperclass)) emit_type_identifier_refs(f, *sup, refs);
    if (auto itf = f.field(s.node, kFieldInterfaces)) emit_type_identifier_refs(f, *itf, refs);
  } else if (s.tag == kMixinDeclaration) {
    bool after_on = false, done = false;
    std::optional<TSNode> interfaces;
    for_each_child(s.node, [&](TSNode c) {
      uint16_t t = f.tag(c);
      if (t == kInterfaces && !interfaces) interfaces = c;
      if (done) return;
      if (t == kClassBody) {
        done = true;
      } else if (t == kOn) {
        after_on = true;
      } else if (after_on && (t == kTypeIdentifier || t == kTypeArguments ||
                              t == kFunctionType || t == kRecordType)) {
        emit_type_identifier_refs(f, c, refs);
      }
    });
    if (interfaces) emit_type_identifier_refs(f, *interfaces, refs);
  }
}

// The URI of an import: the first string literal, without its quotes.
std::optional<std::string> import_uri(const DartFile& f, TSNode spec) {
  std::optional<TSNode> literal;
  walk_tree(spec, [&](const WalkStep& st) {
    if (literal) return false;
    if (f.tag(st.node) == kStringLiteral) {
      literal = st.node;
      return false;
    }
    return true;
  });
  if (!literal) return std::nullopt;
  std::string_view t = f.view(*literal);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    t = t.substr(1, t.size() - 2);
  return std::string(t);
}

// `import 'package:app/models.dart' show User, Team;` -> User, Team;
// `import 'dart:math' as math;` -> math; a bare import gives nothing.
void collect_imports(const DartFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kImportOrExport) return;
  for_each_child(s.node, [&](TSNode lib) {
    if (f.tag(lib) != kLibraryImport) return;
    for_each_child(lib, [&](TSNode spec) {
      if (f.tag(spec) != kImportSpecification) return;
      auto uri = import_uri(f, spec);
      if (!uri) return;
      std::vector<TSNode> shown;
      std::optional<TSNode> alias;
      for_each_child(spec, [&](TSNode c) {
        uint16_t t = f.tag(c);
        if (t == kIdentifier) {
          alias = c;
        } else if (t == kCombinator) {
          TSNode keyword = ts_node_child(c, 0);
          if (ts_node_is_null(keyword) || f.tag(keyword) != kShow) return;
          for_each_child(c, [&](TSNode id) {
            if (f.tag(id) == kIdentifier) shown.push_back(id);
          });
        }
      });
      if (!shown.empty()) {
        for (TSNode id : shown)
          push_import_ref(refs, f.view(id), id, f.ctx.file, f.source_module, *uri);
      } else if (alias) {
        push_import_ref(refs, f.view(*alias), *alias, f.ctx.file, f.source_module, *uri);
      }
    });
  });
}

// `Map<String, User>` -> Map; `User?` -> User; `Future<void>` -> Future.
void type_leaf(const DartFile& f, const std::vector<TSNode>& run, TypeRefContext ctx,
               std::vector<Reference>& refs) {
  for (TSNode n : run) {
    if (!ts_node_is_named(n)) continue;
    uint16_t t = f.tag(n);
    if (t == kTypeIdentifier) {
      std::string_view name = f.view(n);
      if (!is_builtin_type(name)) push_type_ref(refs, name, n, f.ctx.file, ctx);
    } else if (t == kVoidType || t == kNullableType) {
      continue;
    } else {
      push_type_ref(refs, simple_type_name(f.view(n), "."), n, f.ctx.file, ctx);
    }
  }
}

void collect_type_references(const DartFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  switch (s.tag) {
    case kFormalParameter:
      type_leaf(f, type_run(f, s.node, name_stop(f, s.node)), TypeRefContext::ParameterType, refs);
      return;
    case kMethodSignature:
      if (auto fn = first_child_tagged(f, s.node, kFunctionSignature))
        type_leaf(f, type_run(f, *fn, name_stop(f, *fn)), TypeRefContext::ReturnType, refs);
      return;
    case kFunctionSignature:
      if (s.parent_tag == kProgram)
        type_leaf(f, type_run(f, s.node, name_stop(f, s.node)), TypeRefContext::ReturnType, refs);
      return;
    case kDeclaration:
      type_leaf(f, type_run(f, s.node, identifier_list_of(f, s.node)), TypeRefContext::Field,
                refs);
      return;
    case kInitializedIdentifierList:
    case kStaticFinalDeclarationList: {
      // A top-level variable's type parts precede its list among the root's
      // children; nothing between them yields a type reference, so reading
      // the run at the list keeps the walk's order.
      if (s.parent_tag != kProgram) return;
      VariableUnit u = variable_unit_of(f, s.node);
      std::vector<TSNode> run;
      bool started = false;
      // False once the run has ended.
      auto take = [&](TSNode c) {
        uint16_t t = f.tag(c);
        if (!started && !starts_type_run(t)) return true;
        started = true;
        if (!is_type_part(t) && t != kDot) return false;
        run.push_back(c);
        return true;
      };
      if (u.first_at && u.list_at) {
        const std::vector<TSNode>& top = f.children_of(f.root).kids;
        for (size_t k = *u.first_at; k < *u.list_at && take(top[k]); ++k) {}
      } else {
        for (TSNode c = u.first; !ts_node_is_null(c) && !ts_node_eq(c, u.list) && take(c);
             c = ts_node_next_sibling(c)) {}
      }
      while (!run.empty() && f.tag(run.back()) == kDot) run.pop_back();
      type_leaf(f, run, TypeRefContext::Field, refs);
      return;
    }
    default: return;
  }
}

bool is_first_identifier(const DartFile& f, TSNode parent, TSNode ident) {
  auto first = first_child_tagged(f, parent, kIdentifier);
  return first && ts_node_eq(*first, ident);
}

// `count = 0`: the bare target is the write's, not a read.
bool is_bare_assignable_target(const DartFile& f, const WalkNode& s) {
  if (s.parent_tag != kAssignableExpression || ts_node_is_null(s.grandparent)) return false;
  if (f.tag(s.grandparent) != kAssignmentExpression) return false;
  auto left = f.field(s.grandparent, kFieldLeft);
  if (!left || !ts_node_eq(*left, s.parent)) return false;
  size_t count = 0;
  for_each_child(s.parent, [&](TSNode c) { count += f.tag(c) == kIdentifier; });
  return count == 1;
}

bool is_read(const DartFile& f, const WalkNode& s) {
  switch (s.parent_tag) {
    case kCombinator:
    case kImportSpecification:
    case kUnconditionalSelector:
    case kConditionalSelector:
    case kCascadeSelector:
    case kTypedIdentifier: return false;
    case kClassDefinition:
    case kEnumDeclaration:
    case kExtensionDeclaration:
    case kExtensionTypeDeclaration:
    case kFunctionSignature:
    case kGetterSignature:
    case kSetterSignature:
    case kConstructorSignature: {
      // `Point.origin(...)`: only the first name child is the declared name.
      auto name = f.field(s.parent, kFieldName);
      if (name && ts_node_eq(*name, s.node)) return false;
      break;
    }
    case kMixinDeclaration:
    case kInitializedIdentifier:
    case kStaticFinalDeclaration:
      if (is_first_identifier(f, s.parent, s.node)) return false;
      break;
    case kAssignableExpression:
      if (is_bare_assignable_target(f, s)) return false;
      break;
    default: break;
  }
  return true;
}

// True when a read was added.
bool collect_read_references(const DartFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kIdentifier || !s.has_parent()) return false;
  std::string_view name = f.view(s.node);
  if (name.size() < kMinName || !is_read(f, s)) return false;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
  return true;
}

// `foo()` and `foo<int>()`: the identifier is the call's, not a read. It is
// the one whose next sibling (comments skipped) is a selector opening with
// arguments. The walk meets the identifier first, so the selector withdraws
// the read taken at it. Looking for the sibling from the identifier instead
// would cost the identifier's depth each time (`f(f(f(...)))` quadratic).
class CalleeReads {
 public:
  void visit(const DartFile& f, const WalkNode& s, bool read_added, size_t read_index) {
    if (is_comment(s.tag)) return;
    if (s.depth >= last_.size()) last_.resize(s.depth + 1);
    Last& last = last_[s.depth];
    if (s.tag == kSelector && last.parent == s.parent.id && last.read != kNone) {
      TSNode first = ts_node_named_child(s.node, 0);
      if (!ts_node_is_null(first) && f.tag(first) == kArgumentPart) withdrawn_.push_back(last.read);
    }
    last = Last{s.parent.id, read_added ? read_index : kNone};
  }

  // Removes the withdrawn reads, keeping the order of the rest.
  void apply(std::vector<Reference>& reads) {
    if (withdrawn_.empty()) return;
    // An identifier and its selector are next to each other in the walk, so
    // withdrawals come in order already; sorting keeps that an assumption.
    std::sort(withdrawn_.begin(), withdrawn_.end());
    size_t out = 0, w = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
      if (w < withdrawn_.size() && withdrawn_[w] == i) {
        ++w;
        continue;
      }
      if (out != i) reads[out] = std::move(reads[i]);
      ++out;
    }
    reads.resize(out);
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  struct Last {
    const void* parent = nullptr;
    size_t read = kNone;  // the read taken at this node
  };
  std::vector<Last> last_;        // the last node met at each depth
  std::vector<size_t> withdrawn_;  // indexes into the reads, ascending
};

// `count = 0` writes count; `user.name = x` writes user; `..x = 1` nothing.
void collect_write_references(const DartFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kAssignmentExpression) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left) return;
  std::optional<TSNode> target;
  if (f.tag(*left) == kIdentifier) {
    target = left;
  } else if (f.tag(*left) == kAssignableExpression) {
    size_t count = 0;
    for_each_child(*left, [&](TSNode c) {
      if (f.tag(c) != kIdentifier) return;
      ++count;
      target = c;
    });
    if (count != 1) target.reset();
  }
  if (!target) return;
  std::string_view name = f.view(*target);
  if (name.size() < kMinName) return;
  push_ref(refs, name, *target, f.ctx.file, RefRole::Write);
}

// ---------------------------------------------------------------------------
// Scopes
// ---------------------------------------------------------------------------

// The scopes of the file, found in the shared walk. A method or function
// opens its Function scope at its signature and spans its sibling body, whose
// children are then walked with the new scope; the signature is not walked.
class ScopePass {
 public:
  explicit ScopePass(uint64_t source_len) {
    scopes_.push_back(Scope{std::nullopt, ByteSpan{0, source_len}, ScopeKind::Module});
  }

  void visit(const DartFile& f, const WalkNode& s) {
    if (s.depth == 0) {
      frames_.assign(1, Frame{Reach::Visit, 0, TSNode{}});
      return;
    }
    if (frames_.size() < s.depth) return;  // cannot happen in a pre-order walk
    frames_.resize(s.depth);
    const Frame parent = frames_.back();
    Reach reach = parent.children;
    if (reach == Reach::Only) reach = ts_node_eq(parent.only, s.node) ? Reach::Pass : Reach::Hidden;
    Frame frame{Reach::Hidden, parent.scope, TSNode{}};
    if (reach == Reach::Pass) {
      frame.children = Reach::Visit;
    } else if (reach == Reach::Visit) {
      enter(f, s, frame);
    }
    frames_.push_back(frame);
  }

  std::vector<Scope> take() { return std::move(scopes_); }

 private:
  // How a node is reached: not at all, checked against the rules, passed
  // through (its children checked), or, as `children` of a frame, only one
  // child passed through.
  enum class Reach : uint8_t { Hidden, Visit, Pass, Only };
  struct Frame {
    Reach children;
    uint32_t scope;  // the parent scope of the children
    TSNode only;     // Reach::Only: the child passed through
  };

  uint32_t open(uint32_t parent, uint64_t start, uint64_t end, ScopeKind kind) {
    scopes_.push_back(Scope{parent, ByteSpan{start, end}, kind});
    return static_cast<uint32_t>(scopes_.size() - 1);
  }

  void enter(const DartFile& f, const WalkNode& s, Frame& frame) {
    uint32_t parent = frame.scope;
    if (pending_body_ && ts_node_eq(*pending_body_, s.node)) {
      // The body of the unit just opened: its children go in the unit's scope.
      frame.children = Reach::Visit;
      frame.scope = pending_scope_;
      pending_body_.reset();
      return;
    }
    switch (s.tag) {
      case kMethodSignature:
      case kFunctionSignature: {
        if (s.tag == kFunctionSignature && s.parent_tag != kProgram) break;
        Unit u = unit_of(f, s.parent, s.node, s.tag == kFunctionSignature);
        uint32_t scope = open(parent, u.start, u.end, ScopeKind::Function);
        if (u.body) {
          pending_body_ = u.body;
          pending_scope_ = scope;
        }
        frame.children = Reach::Hidden;
        return;
      }
      case kBlock:
        frame.scope = open(parent, ts_node_start_byte(s.node), ts_node_end_byte(s.node),
                           ScopeKind::Block);
        frame.children = Reach::Visit;
        return;
      case kClassDefinition:
      case kEnumDeclaration:
      case kExtensionDeclaration:
      case kMixinDeclaration: {
        frame.scope = open(parent, ts_node_start_byte(s.node), ts_node_end_byte(s.node),
                           ScopeKind::Type);
        auto body = s.tag == kMixinDeclaration ? first_child_tagged(f, s.node, kClassBody)
                                               : f.field(s.node, kFieldBody);
        if (body) {
          frame.children = Reach::Only;
          frame.only = *body;
        }
        return;
      }
      default: break;
    }
    frame.children = Reach::Visit;
  }

  std::vector<Scope> scopes_;
  std::vector<Frame> frames_;  // by depth: what the children of that node get
  std::optional<TSNode> pending_body_;
  uint32_t pending_scope_ = 0;
};

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// `final Map<String, User> cache = {};` binds cache with the type Map.
void bind_locals(const DartFile& f, TSNode decl, std::vector<PendingBinding>& out) {
  for_each_child(decl, [&](TSNode def) {
    if (f.tag(def) != kInitializedVariableDefinition) return;
    auto name = f.field(def, kFieldName);
    std::optional<std::string> type = run_type_name(f, type_run(f, def, name));
    auto bind = [&](TSNode n) {
      std::string text = f.text(n);
      if (text.size() < kMinName) return;
      out.push_back({std::move(text), ts_node_start_byte(n), BindingKind::Local, type,
                     BindWhere::OutsideModule});
    };
    if (name) bind(*name);
    for_each_named_child(def, [&](TSNode item) {
      if (f.tag(item) != kInitializedIdentifier) return;
      if (auto id = first_child_tagged(f, item, kIdentifier)) bind(*id);
    });
  });
}

// Parameters written with a type or a modifier: `(int a, User? b)`.
void bind_parameters(const DartFile& f, TSNode signature, std::vector<PendingBinding>& out) {
  auto list = first_child_tagged(f, signature, kFormalParameterList);
  if (!list) return;
  for_each_named_child(*list, [&](TSNode p) {
    if (f.tag(p) != kFormalParameter) return;
    auto name = f.field(p, kFieldName);
    if (!name) return;
    out.push_back({f.text(*name), ts_node_start_byte(p), BindingKind::Param,
                   run_type_name(f, type_run(f, p, name)), BindWhere::Anywhere});
  });
}

void collect_bindings(const DartFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  if (s.tag == kLocalVariableDeclaration) {
    bind_locals(f, s.node, out);
  } else if (s.tag == kMethodSignature) {
    if (auto fn = first_child_tagged(f, s.node, kFunctionSignature)) bind_parameters(f, *fn, out);
  } else if (s.tag == kFunctionSignature && s.parent_tag == kProgram) {
    bind_parameters(f, s.node, out);
  }
}

}  // namespace

Result<FileFacts, SrcmeshError> DartExtractor::extract(std::string_view source,
                                                       std::string_view path) {
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());
  DartFile f{FileContext{source, path, kLang}, module_segments(path), {},
             &KindTable::of(grammar, kKindNames), &FieldTable::of(grammar, kFieldNames), root};

  std::vector<Symbol> symbols;
  collect_definitions(f, root, symbols);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  Symbol module = module_symbol(kLang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: calls, then implementations, imports, types, reads, writes;
  // the same walk collects the scopes and the bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  std::array<std::vector<Reference>, 5> buckets;
  std::vector<PendingBinding> pending;
  ScopePass scope_pass(source.size());
  CalleeReads callees;
  FileWalk walk(f.kinds, nullptr, source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    collect_inheritance(f, s, buckets[0]);
    collect_imports(f, s, buckets[1]);
    collect_type_references(f, s, buckets[2]);
    size_t read_index = buckets[3].size();
    callees.visit(f, s, collect_read_references(f, s, buckets[3]), read_index);
    collect_write_references(f, s, buckets[4]);
    scope_pass.visit(f, s);
    collect_bindings(f, s, pending);
  });
  callees.apply(buckets[3]);
  std::vector<Reference> refs = calls->finish(root);
  append_reference_passes(refs, buckets);

  std::vector<Scope> scopes = scope_pass.take();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator, scopes);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
