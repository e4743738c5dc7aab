#include "extract/ecmascript/ecmascript.h"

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

namespace srcmesh {

namespace {

// ---------------------------------------------------------------------------
// The language's rules
// ---------------------------------------------------------------------------

constexpr std::string_view kStopChars = "{";

// Names shorter than this never give read, property or write references.
constexpr size_t kMinRefName = 3;

// Module-level declarations: the child whose text names the symbol, its kind
// and the descriptor that ends its identity.
struct DeclRule {
  std::string_view kind;
  std::string_view name_kind;
  SymbolKind symbol;
  Descriptor (*last)(std::string);
};
constexpr DeclRule kDeclarations[] = {
    {"function_declaration", "identifier", SymbolKind::Function, Descriptor::method},
    {"generator_function_declaration", "identifier", SymbolKind::Function, Descriptor::method},
    {"class_declaration", "type_identifier", SymbolKind::Class, Descriptor::type},
    {"abstract_class_declaration", "type_identifier", SymbolKind::Class, Descriptor::type},
    {"interface_declaration", "type_identifier", SymbolKind::Interface, Descriptor::type},
    {"type_alias_declaration", "type_identifier", SymbolKind::TypeAlias, Descriptor::type},
    {"enum_declaration", "identifier", SymbolKind::Enum, Descriptor::type},
};

// `const`, `let` and `var`: every declared name is a Const.
constexpr std::string_view kVariableDeclarations[] = {"lexical_declaration",
                                                      "variable_declaration"};

constexpr std::string_view kClassKinds[] = {"class_declaration", "abstract_class_declaration"};

// Method names that make a method symbol (`#secret` keeps its "#").
constexpr std::string_view kMethodNameKinds[] = {"property_identifier",
                                                 "private_property_identifier"};

// Nodes whose base types are IsImplementation references, and where they stand.
constexpr std::string_view kHeritageTypeKinds[] = {"type_identifier", "nested_type_identifier",
                                                   "generic_type"};

// Import specifiers whose extension is dropped: "./util.js" -> "./util".
constexpr std::string_view kImportExtensions[] = {"ts",  "js",  "tsx", "jsx",
                                                  "mts", "cts", "mjs", "cjs"};

// Annotation positions and the context of the types written there. Return
// types are read from every function-like form that can carry one.
constexpr AnnotationRule kAnnotations[] = {
    {"required_parameter", "type", TypeRefContext::ParameterType},
    {"optional_parameter", "type", TypeRefContext::ParameterType},
    {"arrow_function", "return_type", TypeRefContext::ReturnType},
    {"method_definition", "return_type", TypeRefContext::ReturnType},
    {"function_signature", "return_type", TypeRefContext::ReturnType},
    {"function_declaration", "return_type", TypeRefContext::ReturnType},
    {"generator_function_declaration", "return_type", TypeRefContext::ReturnType},
    {"function_expression", "return_type", TypeRefContext::ReturnType},
    {"generator_function", "return_type", TypeRefContext::ReturnType},
    {"method_signature", "return_type", TypeRefContext::ReturnType},
    {"abstract_method_signature", "return_type", TypeRefContext::ReturnType},
    {"property_signature", "type", TypeRefContext::Field},
    {"public_field_definition", "type", TypeRefContext::Field},
};

// What a type node contributes: `Map<K, ns.V>[]` -> Map (Other), K and V
// (GenericArg).
enum class TypeStep : uint8_t {
  Name,           // a TypeRef of the node's text
  Children,       // each named child, same context
  ChildrenOther,  // each named child, context Other
  Generic,        // the "name" field, then the type arguments as GenericArg
  NameField,      // the "name" field, same context (the last component)
};
struct TypeRule {
  std::string_view kind;
  TypeStep step;
};
constexpr TypeRule kTypeRules[] = {
    {"type_identifier", TypeStep::Name},
    {"type_annotation", TypeStep::Children},
    {"union_type", TypeStep::Children},
    {"intersection_type", TypeStep::Children},
    {"parenthesized_type", TypeStep::Children},
    {"array_type", TypeStep::ChildrenOther},
    {"readonly_type", TypeStep::ChildrenOther},
    {"generic_type", TypeStep::Generic},
    {"nested_type_identifier", TypeStep::NameField},
};

// Identifiers that are not reads: parent kind, and the field the identifier
// must fill (empty: any position).
constexpr ReadSkip kReadSkips[] = {
    {"pair", "key"},
    {"call_expression", "function"},  // the call pass covers it
    {"class_declaration", "name"},
    {"method_definition", "name"},
    {"function_signature", "name"},
    {"function_expression", "name"},
    {"generator_function", "name"},
    {"function_declaration", "name"},
    {"generator_function_declaration", "name"},
    {"variable_declarator", "name"},
    {"enum_declaration", "name"},  // the enum's own name, not a use of it
    {"required_parameter", "pattern"},
    {"optional_parameter", "pattern"},
    {"assignment_expression", "left"},  // a write
    {"augmented_assignment_expression", "left"},
    {"import_clause", ""},
    {"import_specifier", ""},
};

constexpr ScopeRule kScopeRules[] = {
    {.kind = "arrow_function", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "method_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "generator_function", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "function_expression", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "function_declaration", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "generator_function_declaration",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldBody},
    {.kind = "statement_block", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
};
constexpr ScopeTable kScopes{kScopeRules, "statement_block"};

// The kinds and fields the passes of the one walk test, resolved per grammar.
enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kInterfaceDeclaration,
  kClassDeclaration,
  kAbstractClassDeclaration,
  kImportStatement,
  kMemberExpression,
  kCallExpression,
  kAssignmentExpression,
  kAugmentedAssignmentExpression,
  kVariableDeclarator,
  kArrowFunction,
  kMethodDefinition,
  kGeneratorFunction,
  kFunctionExpression,
  kFunctionDeclaration,
  kGeneratorFunctionDeclaration,
  kPropertyIdentifier,
  kThis,
  kExportStatement,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "interface_declaration",
    "class_declaration",
    "abstract_class_declaration",
    "import_statement",
    "member_expression",
    "call_expression",
    "assignment_expression",
    "augmented_assignment_expression",
    "variable_declarator",
    "arrow_function",
    "method_definition",
    "generator_function",
    "function_expression",
    "function_declaration",
    "generator_function_declaration",
    "property_identifier",
    "this",
    "export_statement",
};
enum Field : uint8_t {
  kFieldProperty,
  kFieldFunction,
  kFieldObject,
  kFieldLeft,
  kFieldName,
  kFieldType,
  kFieldValue,
  kFieldBody,
  kFieldSource,
  kFieldConstructor,
  kFieldParameters,
  kFieldParameter,
  kFieldPattern,
  kFieldTypeArguments,
};
constexpr std::string_view kFieldNames[] = {
    "property", "function", "object",      "left",       "name",      "type",    "value",
    "body",     "source",   "constructor", "parameters", "parameter", "pattern", "type_arguments",
};

bool one_of(std::string_view s, std::span<const std::string_view> set) {
  for (auto x : set)
    if (x == s) return true;
  return false;
}

struct EsFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  const AnnotationTable* annotations = nullptr;

  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
};

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

std::string signature_of(const EsFile& f, TSNode node) {
  return one_line_signature(node_text(node, f.ctx.source), kStopChars);
}

// `private` and `protected` methods keep their access; everything else is
// public.
Visibility method_visibility(const EsFile& f, TSNode method) {
  auto modifier = child_of_kind(method, "accessibility_modifier");
  if (!modifier) return Visibility::Public;
  std::string_view text = node_text(*modifier, f.ctx.source);
  if (text == "private") return Visibility::Private;
  if (text == "protected") return Visibility::Protected;
  return Visibility::Public;
}

// Methods named by a plain or private identifier; fields, computed and string
// names and static blocks give nothing.
void collect_class_methods(const EsFile& f, TSNode cls, std::string_view container,
                           std::vector<Symbol>& out) {
  auto body = f.field(cls, kFieldBody);
  if (!body) return;
  for_each_child(*body, [&](TSNode member) {
    if (!kind_is(member, "method_definition")) return;
    auto name = f.field(member, kFieldName);
    if (!name || !one_of(node_kind(*name), kMethodNameKinds)) return;
    std::string text(node_text(*name, f.ctx.source));
    out.push_back(make_symbol(f.ctx, member, text, SymbolKind::Method,
                              method_visibility(f, member),
                              member_descriptors(f.segments, container, Descriptor::method(text)),
                              signature_of(f, member)));
  });
}

// Method and property signatures of an interface body or an object type.
void collect_interface_members(const EsFile& f, TSNode body, std::string_view container,
                               std::vector<Symbol>& out) {
  for_each_child(body, [&](TSNode member) {
    bool method = kind_is(member, "method_signature");
    if (!method && !kind_is(member, "property_signature")) return;
    auto name = f.field(member, kFieldName);
    if (!name || !kind_is(*name, "property_identifier")) return;
    std::string text(node_text(*name, f.ctx.source));
    out.push_back(make_symbol(
        f.ctx, member, text, method ? SymbolKind::Method : SymbolKind::Field, Visibility::Public,
        member_descriptors(f.segments, container,
                           method ? Descriptor::method(text) : Descriptor::term(text)),
        signature_of(f, member)));
  });
}

// One Const per declarator named by a plain identifier; the symbol covers the
// whole statement. The declarator's "name" field decides: in `const {a} = obj`
// the identifier `obj` is the value, not a name.
void emit_variables(const EsFile& f, TSNode decl, Visibility vis, std::vector<Symbol>& out) {
  for_each_child(decl, [&](TSNode declarator) {
    if (!kind_is(declarator, "variable_declarator")) return;
    auto name = f.field(declarator, kFieldName);
    if (!name || !kind_is(*name, "identifier")) return;
    std::string text(node_text(*name, f.ctx.source));
    out.push_back(make_symbol(f.ctx, decl, text, SymbolKind::Const, vis,
                              namespace_descriptors(f.segments, Descriptor::term(text)),
                              signature_of(f, decl)));
  });
}

void emit_declaration(const EsFile& f, TSNode node, Visibility vis, std::vector<Symbol>& out) {
  std::string_view kind = node_kind(node);
  if (one_of(kind, kVariableDeclarations)) {
    emit_variables(f, node, vis, out);
    return;
  }
  for (const auto& rule : kDeclarations) {
    if (rule.kind != kind) continue;
    auto name = child_of_kind(node, rule.name_kind);
    if (!name) return;  // `export default class {}`
    std::string text(node_text(*name, f.ctx.source));
    out.push_back(make_symbol(f.ctx, node, text, rule.symbol, vis,
                              namespace_descriptors(f.segments, rule.last(text)),
                              signature_of(f, node)));
    if (one_of(kind, kClassKinds)) {
      collect_class_methods(f, node, text, out);
    } else if (kind == "interface_declaration") {
      if (auto body = f.field(node, kFieldBody)) collect_interface_members(f, *body, text, out);
    } else if (kind == "type_alias_declaration") {
      auto value = f.field(node, kFieldValue);
      if (value && kind_is(*value, "object_type")) collect_interface_members(f, *value, text, out);
    }
    return;
  }
}

// Module-level declarations in order: exported ones are Public, the rest
// Private. Nothing nested is a symbol (class and interface members aside).
// Looks at the root's children and at the children of an export statement
// among them, as the walk reaches them in order.
void collect_declarations(const EsFile& f, const WalkNode& s, std::vector<Symbol>& out) {
  if (s.depth == 1) {
    if (s.tag != kExportStatement) emit_declaration(f, s.node, Visibility::Private, out);
  } else if (s.depth == 2 && s.parent_tag == kExportStatement) {
    emit_declaration(f, s.node, Visibility::Public, out);
  }
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

void push_base_type(const EsFile& f, TSNode type, std::vector<Reference>& refs) {
  push_ref(refs, simple_type_name(node_text(type, f.ctx.source), "."), type, f.ctx.file,
           RefRole::IsImplementation);
}

void push_heritage_types(const EsFile& f, TSNode clause, std::vector<Reference>& refs) {
  for_each_named_child(clause, [&](TSNode t) {
    if (one_of(node_kind(t), kHeritageTypeKinds)) push_base_type(f, t, refs);
  });
}

// `class A extends ns.Base<T> implements I` -> Base, I;
// `interface J extends K, L<M>` -> K, L.
void collect_inheritance(const EsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag == kInterfaceDeclaration) {
    if (auto clause = child_of_kind(s.node, "extends_type_clause"))
      push_heritage_types(f, *clause, refs);
  } else if (s.tag == kClassDeclaration || s.tag == kAbstractClassDeclaration) {
    auto heritage = child_of_kind(s.node, "class_heritage");
    if (!heritage) return;
    for_each_child(*heritage, [&](TSNode clause) {
      if (kind_is(clause, "implements_clause")) {
        push_heritage_types(f, clause, refs);
      } else if (kind_is(clause, "extends_clause")) {
        for_each_field_child(clause, "value", [&](TSNode v) { push_base_type(f, v, refs); });
      }
    });
  }
}

// The module specifier as resolution compares it: quotes trimmed, a source
// extension dropped ("./util.js" -> "./util"; "../lib" and ".env" stay).
std::string_view import_specifier_path(std::string_view text) {
  auto trim = [&](char q) {
    while (!text.empty() && text.front() == q) text.remove_prefix(1);
    while (!text.empty() && text.back() == q) text.remove_suffix(1);
  };
  trim('"');
  trim('\'');
  size_t dot = text.rfind('.');
  if (dot != std::string_view::npos && dot != 0 &&
      one_of(text.substr(dot + 1), kImportExtensions))
    text = text.substr(0, dot);
  return text;
}

// `import Foo, { bar as baz } from "./lib.js"` -> Foo and bar from ./lib.
// Namespace and side-effect imports give nothing.
void collect_imports(const EsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kImportStatement) return;
  auto clause = child_of_kind(s.node, "import_clause");
  if (!clause) return;
  auto source = f.field(s.node, kFieldSource);
  std::string_view from = source ? import_specifier_path(node_text(*source, f.ctx.source))
                                 : std::string_view();
  auto push = [&](TSNode name) {
    push_import_ref(refs, node_text(name, f.ctx.source), name, f.ctx.file, f.source_module, from);
  };
  for_each_child(*clause, [&](TSNode c) {
    if (kind_is(c, "identifier")) {
      push(c);
    } else if (kind_is(c, "named_imports")) {
      for_each_child(c, [&](TSNode specifier) {
        if (!kind_is(specifier, "import_specifier")) return;
        auto name = f.field(specifier, kFieldName);
        if (name && kind_is(*name, "identifier")) push(*name);
      });
    }
  });
}

std::optional<TypeStep> type_step(std::string_view kind) {
  for (const auto& rule : kTypeRules)
    if (rule.kind == kind) return rule.step;
  return std::nullopt;
}

// TypeRefs for the names inside one type, in source order.
void emit_type_node(const EsFile& f, TSNode type, TypeRefContext ctx,
                    std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    auto step = type_step(node_kind(node));
    if (!step) return;
    switch (*step) {
      case TypeStep::Name:
        push_type_ref(refs, node_text(node, f.ctx.source), node, f.ctx.file, c);
        break;
      case TypeStep::Children: walk.children(node, c); break;
      case TypeStep::ChildrenOther: walk.children(node, TypeRefContext::Other); break;
      case TypeStep::Generic:
        // Arguments are queued first so that the name is seen first.
        if (auto args = f.field(node, kFieldTypeArguments))
          walk.children(*args, TypeRefContext::GenericArg);
        if (auto name = f.field(node, kFieldName)) walk.then(*name, c);
        break;
      case TypeStep::NameField:
        if (auto name = f.field(node, kFieldName)) walk.then(*name, c);
        break;
    }
  });
}

void collect_type_references(const EsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  f.annotations->for_each(s, [&](TSNode annotation, TypeRefContext ctx) {
    for_each_named_child(annotation, [&](TSNode t) { emit_type_node(f, t, ctx, refs); });
  });
}

void collect_read_references(const EsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kIdentifier || !s.has_parent()) return;
  std::string_view name = node_text(s.node, f.ctx.source);
  if (name.size() < kMinRefName || f.read_skips->skipped(s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// `repo.items` -> Read `items` qualified by repo; `this.items` -> a self read.
// Called members are left to the call pass.
void collect_property_access_references(const EsFile& f, const WalkNode& s,
                                        std::vector<Reference>& refs) {
  if (s.tag != kMemberExpression) return;
  auto property = f.field(s.node, kFieldProperty);
  if (!property || f.kinds->tag(*property) != kPropertyIdentifier) return;
  std::string_view name = node_text(*property, f.ctx.source);
  if (name.size() < kMinRefName) return;
  if (s.parent_tag == kCallExpression) {
    auto callee = f.field(s.parent, kFieldFunction);
    if (callee && ts_node_eq(*callee, s.node)) return;
  }
  push_ref(refs, name, *property, f.ctx.file, RefRole::Read);
  auto object = f.field(s.node, kFieldObject);
  if (!object) return;
  uint16_t object_tag = f.kinds->tag(*object);
  if (object_tag == kIdentifier) {
    refs.back().qualifier = std::string(node_text(*object, f.ctx.source));
  } else if (object_tag == kThis) {
    refs.back().self_receiver = true;
  }
}

void collect_write_references(const EsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kAssignmentExpression && s.tag != kAugmentedAssignmentExpression) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left || f.kinds->tag(*left) != kIdentifier) return;
  std::string_view name = node_text(*left, f.ctx.source);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// The reference passes after the calls, in the order their results are listed.
using RefPass = void (*)(const EsFile&, const WalkNode&, std::vector<Reference>&);
constexpr RefPass kRefPasses[] = {collect_inheritance,     collect_imports,
                                  collect_type_references, collect_read_references,
                                  collect_property_access_references, collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// The type a binding is declared with: `x: Array<Foo>` -> Array, `ns.Foo` ->
// Foo; `A | B` stays whole.
std::optional<std::string> annotation_type_name(const EsFile& f, TSNode node) {
  auto annotation = f.field(node, kFieldType);
  if (!annotation) return std::nullopt;
  TSNode type = ts_node_named_child(*annotation, 0);
  if (ts_node_is_null(type)) return std::nullopt;
  return simple_type_name(node_text(type, f.ctx.source), ".");
}

void bind_parameters(const EsFile& f, TSNode fn, std::vector<PendingBinding>& out) {
  auto bind = [&](TSNode name, std::optional<std::string> type) {
    out.push_back({std::string(node_text(name, f.ctx.source)), ts_node_start_byte(name),
                   BindingKind::Param, std::move(type)});
  };
  auto params = f.field(fn, kFieldParameters);
  if (!params) {
    // `x => x + 1`
    auto single = f.field(fn, kFieldParameter);
    if (single && kind_is(*single, "identifier")) bind(*single, std::nullopt);
    return;
  }
  // Destructured and rest parameters bind nothing.
  for_each_named_child(*params, [&](TSNode p) {
    if (kind_is(p, "identifier")) {
      bind(p, std::nullopt);
    } else if (kind_in(p, {"required_parameter", "optional_parameter"})) {
      auto pattern = f.field(p, kFieldPattern);
      if (pattern && kind_is(*pattern, "identifier"))
        bind(*pattern, annotation_type_name(f, p));
    }
  });
}

// `let m: Map<K, V>` and `let m = new Map<K, V>()` both bind m with type Map.
void bind_declarator(const EsFile& f, TSNode declarator, std::vector<PendingBinding>& out) {
  auto name = f.field(declarator, kFieldName);
  if (!name || !kind_is(*name, "identifier")) return;
  std::optional<std::string> type = annotation_type_name(f, declarator);
  if (!type) {
    auto value = f.field(declarator, kFieldValue);
    if (value && kind_is(*value, "new_expression"))
      if (auto ctor = f.field(*value, kFieldConstructor))
        type = simple_type_name(node_text(*ctor, f.ctx.source), ".");
  }
  out.push_back({std::string(node_text(*name, f.ctx.source)), ts_node_start_byte(*name),
                 BindingKind::Local, std::move(type)});
}

// Parameters and declared variables at one node of the shared walk.
void collect_bindings(const EsFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  if (s.tag == kVariableDeclarator) bind_declarator(f, s.node, out);
  else if (s.tag >= kArrowFunction && s.tag <= kGeneratorFunctionDeclaration)
    bind_parameters(f, s.node, out);
}

// ---------------------------------------------------------------------------
// Assembly
// ---------------------------------------------------------------------------

// The passes over a parsed tree. `module_span` is the module scope: the whole
// text, or the script's part of it.
Result<FileFacts, SrcmeshError> extract_tree(TreePtr tree, const TSLanguage* grammar,
                                             std::string_view source, std::string_view path,
                                             Language lang, const BindingRules* rules,
                                             ByteSpan module_span) {
  TSNode root = ts_tree_root_node(tree.get());
  EsFile f{FileContext{source, path, lang},
           module_namespaces(path),
           {},
           &KindTable::of(grammar, kKindNames),
           &FieldTable::of(grammar, kFieldNames),
           &ReadSkipTable::of(grammar, kReadSkips),
           &AnnotationTable::of(grammar, kAnnotations)};
  Symbol module = module_symbol(lang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();

  // One walk collects the declarations, the references (calls first, then
  // the other passes), the scopes and the local and parameter bindings. SQL
  // last.
  std::vector<Symbol> symbols;
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  // The passes' lists, then the SQL found in database calls.
  PassLists<kRefPassCount + 1> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    if (s.depth <= 2) collect_declarations(f, s, symbols);
    calls->visit(s);
    // Every other pass starts from a tag of the kind table; most nodes have
    // none.
    if (s.tag == 0 && !f.annotations->owns(s.symbol)) return;
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
    collect_bindings(f, s, pending);
    buckets.node_done();
  });
  // Symbols: declarations with their members, their bindings, the module last.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  // Overloads and names declared again are one symbol each: the copies go now
  // rather than after the references are merged.
  remove_duplicate_symbols(symbols, &def_bindings);
  symbols.push_back(std::move(module));

  std::vector<Reference> refs = calls->finish(root);
  if (rules)
    collect_query_bindings_ecmascript(root, source, path, lang, *rules, buckets[kRefPassCount]);
  // Nothing reads the tree past this point, and a large file's tree weighs as
  // much as its facts: it goes before the lists are merged.
  tree.reset();
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  scopes.front().span = module_span;
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // Bindings: locals and parameters, then definitions, then imports.
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace

std::vector<std::string> module_namespaces(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!segments.empty()) {
    std::string& last = segments.back();
    size_t dot = last.rfind('.');
    if (dot != std::string::npos) last.resize(dot);
  }
  return segments;
}

Result<FileFacts, SrcmeshError> EcmaScriptExtractor::extract(std::string_view source,
                                                             std::string_view path, Language lang,
                                                             const BindingRules* rules) {
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  return extract_tree(std::move(tree).value(), grammar, source, path, lang, rules,
                      ByteSpan{0, source.size()});
}

Result<FileFacts, SrcmeshError> extract_ecmascript_script(std::string_view source,
                                                          std::string_view path, Language lang,
                                                          const TSRange& script) {
  const TSLanguage* grammar = typescript_grammar();
  auto tree = parse_source_ranges(grammar, source, path, std::span<const TSRange>(&script, 1));
  if (!tree) return make_err(std::move(tree).error());
  return extract_tree(std::move(tree).value(), grammar, source, path, lang, nullptr,
                      ByteSpan{script.start_byte, script.end_byte});
}

}  // namespace srcmesh
