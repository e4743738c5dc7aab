#include "extract/scala/scala.h"

#include <array>
#include <optional>
#include <string>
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

constexpr Language kLang = Language::Scala;
constexpr std::string_view kTypeStops = "{;";         // classes, traits, objects, enums
constexpr std::string_view kTermStops = "{;=";        // defs, vals, vars, type aliases
constexpr std::string_view kEnumCaseStops = "{;,";    // enum cases
constexpr size_t kMinName = 3;

enum Kind : uint16_t {
  kOther,
  // Definitions the symbol walk recognises, in the order of its table.
  kPackageClause,
  kClassDefinition,
  kTraitDefinition,
  kObjectDefinition,
  kPackageObject,
  kEnumDefinition,
  kFunctionDefinition,
  kValDefinition,
  kVarDefinition,
  kTypeDefinition,
  // Everything else the passes test.
  kEnumCaseDefinitions,
  kSimpleEnumCase,
  kFullEnumCase,
  kIdentifier,
  kOperatorIdentifier,
  kTypeIdentifier,
  kGenericType,
  kStableTypeIdentifier,
  kTupleType,
  kFunctionType,
  kModifiers,
  kAccessModifier,
  kAccessQualifier,
  kAnnotation,
  kExtendsClause,
  kImportDeclaration,
  kNamespaceSelectors,
  kParameters,
  kParameter,
  kClassParameter,
  kAssignmentExpression,
  kInstanceExpression,
  kTemplateBody,
};
constexpr std::string_view kKindNames[] = {
    "",
    "package_clause",
    "class_definition",
    "trait_definition",
    "object_definition",
    "package_object",
    "enum_definition",
    "function_definition",
    "val_definition",
    "var_definition",
    "type_definition",
    "enum_case_definitions",
    "simple_enum_case",
    "full_enum_case",
    "identifier",
    "operator_identifier",
    "type_identifier",
    "generic_type",
    "stable_type_identifier",
    "tuple_type",
    "function_type",
    "modifiers",
    "access_modifier",
    "access_qualifier",
    "annotation",
    "extends_clause",
    "import_declaration",
    "namespace_selectors",
    "parameters",
    "parameter",
    "class_parameter",
    "assignment_expression",
    "instance_expression",
    "template_body",
};

bool is_name_kind(uint16_t tag) { return tag == kIdentifier || tag == kOperatorIdentifier; }

enum Field : uint8_t {
  kFieldName,
  kFieldBody,
  kFieldPattern,
  kFieldType,
  kFieldValue,
  kFieldLeft,
  kFieldArguments,
};
constexpr std::string_view kFieldNames[] = {"name",  "body", "pattern",  "type",
                                            "value", "left", "arguments"};

// Identifiers that are not reads: declared names, called names, member names
// after a dot, assignment targets and import paths.
constexpr ReadSkip kReadSkips[] = {
    {"parameter", "name"},
    {"class_parameter", "name"},
    {"class_definition", "name"},
    {"trait_definition", "name"},
    {"object_definition", "name"},
    {"package_object", "name"},
    {"enum_definition", "name"},
    {"type_definition", "name"},
    {"function_definition", "name"},
    {"val_definition", "pattern"},
    {"var_definition", "pattern"},
    {"call_expression", "function"},
    {"generic_function", "function"},
    {"field_expression", "field"},         // repo.save(x) reads repo only
    {"assignment_expression", "left"},     // a write
    {"import_declaration", ""},
};

// Where a written type is used.
constexpr AnnotationRule kAnnotations[] = {
    {"parameter", "type", TypeRefContext::ParameterType},
    {"class_parameter", "type", TypeRefContext::ParameterType},
    {"val_definition", "type", TypeRefContext::Field},
    {"var_definition", "type", TypeRefContext::Field},
    {"function_definition", "return_type", TypeRefContext::ReturnType},
};

// A def's scope covers the whole definition but only its body is walked (a
// block body opens no second scope); templates walk their body's members.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "block", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
    {.kind = "function_definition",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "class_definition", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "trait_definition", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "object_definition", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "package_object", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "enum_definition", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
};
constexpr ScopeTable kScopes{kScopeRules, ""};

struct ScalaFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  const KindTable* kinds;
  const FieldTable* fields;
  const ReadSkipTable* read_skips;
  const AnnotationTable* annotations;

  uint16_t tag(TSNode n) const { return kinds->tag(n); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view view(TSNode n) const { return node_text(n, ctx.source); }
  std::string text(TSNode n) const { return std::string(view(n)); }
};

std::optional<TSNode> first_child_tagged(const ScalaFile& f, TSNode node, uint16_t tag) {
  return find_child(node, [&](TSNode c) { return f.tag(c) == tag; });
}

// `package com.acme` then `package util` -> com, acme, util (clauses at the
// top of the file only). Without one, the path: `src/main/scala/Api.scala` ->
// main, scala, Api; `scripts/build.test.sc` -> scripts, build.test.
std::vector<std::string> module_segments(const ScalaFile& f, TSNode root, std::string_view path) {
  std::vector<std::string> segments;
  for_each_child(root, [&](TSNode c) {
    if (f.tag(c) != kPackageClause) return;
    if (auto name = f.field(c, kFieldName))
      for (std::string& s : split_segments(f.view(*name), '.')) segments.push_back(std::move(s));
  });
  if (!segments.empty()) return segments;
  auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends_with(".scala")) path.remove_suffix(6);
  else if (ends_with(".sc")) path.remove_suffix(3);
  if (path.size() >= 4 && path.substr(0, 4) == "src/") path.remove_prefix(4);
  return split_segments(path, '/');
}

// The last component of a qualified type, cut at the last "." outside
// brackets so that the type arguments stay whole (and before a "<" outside
// them), trimmed:
//   pkg.Base -> Base;  pkg.Base[Int] -> Base[Int];  Map[String, pkg.User] -> Map[String, pkg.User]
std::string scala_type_name(std::string_view text) {
  size_t start = 0, end = text.size();
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == '(' || c == '{') ++depth;
    else if (c == ']' || c == ')' || c == '}') --depth;
    else if (depth == 0 && c == '<') {
      end = i;
      break;
    } else if (depth == 0 && c == '.') start = i + 1;
  }
  std::string_view name = text.substr(start, end - start);
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = name.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = name.find_last_not_of(kSpace);
  return std::string(name.substr(first, last - first + 1));
}

// What a definition writes before its name: its first `modifiers` and
// whether an annotation reads `@main`. Both precede the name, so the scan
// stops there instead of stepping over the whole definition's children.
struct Leading {
  std::optional<TSNode> modifiers;
  bool main_annotation = false;
};

Leading leading_children(const ScalaFile& f, TSNode def) {
  Leading out;
  if (ts_node_child_count(def) == 0) return out;
  Cursor cur(def);
  if (!ts_tree_cursor_goto_first_child(cur.get())) return out;
  TSFieldId name_field = f.fields->id(kFieldName);
  do {
    if (ts_tree_cursor_current_field_id(cur.get()) == name_field) break;
    TSNode c = ts_tree_cursor_current_node(cur.get());
    uint16_t tag = f.tag(c);
    if (tag == kModifiers && !out.modifiers) {
      out.modifiers = c;
    } else if (tag == kAnnotation && !out.main_annotation) {
      if (auto n = f.field(c, kFieldName))
        out.main_annotation = scala_type_name(f.view(*n)) == "main";
    }
  } while (ts_tree_cursor_goto_next_sibling(cur.get()));
  return out;
}

// `private[acme]` and `protected[this]` are Internal; `protected`, `private`
// as written; no access modifier is Public.
Visibility read_visibility(const ScalaFile& f, const Leading& leading) {
  if (!leading.modifiers) return Visibility::Public;
  auto access = first_child_tagged(f, *leading.modifiers, kAccessModifier);
  if (!access) return Visibility::Public;
  if (first_child_tagged(f, *access, kAccessQualifier)) return Visibility::Internal;
  TSNode keyword = ts_node_child(*access, 0);
  if (ts_node_is_null(keyword)) return Visibility::Public;
  std::string_view word = f.view(keyword);
  if (word == "protected") return Visibility::Protected;
  if (word == "private") return Visibility::Private;
  return Visibility::Public;
}

// ---------------------------------------------------------------------------
// Definitions (`collect_defs_in` at the top, `collect_members_in` in bodies)
// ---------------------------------------------------------------------------

// The symbol walk, on an explicit stack so that nesting costs no native stack.
// At the top every node that is no definition is descended into (package
// blocks, statements of a script); in a template body such nodes are skipped,
// so definitions inside defs, initialisers and nested blocks give no symbols.
class DefinitionWalk {
 public:
  DefinitionWalk(const ScalaFile& f, std::vector<Symbol>& out) : f_(f), out_(out) {}

  void run(TSNode root) {
    std::vector<Descriptor> top;
    for (const auto& s : f_.segments) top.push_back(Descriptor::ns(s));
    prefixes_.push_back(std::move(top));
    push_children(root, 0, Mode::Top);
    while (!stack_.empty()) {
      Item it = stack_.back();
      stack_.pop_back();
      visit(it);
    }
  }

 private:
  enum class Mode : uint8_t { Top, Member };
  struct Item {
    TSNode node;
    uint32_t prefix;  // index into prefixes_
    Mode mode;
  };

  void push_children(TSNode node, uint32_t prefix, Mode mode) {
    kids_.clear();
    append_children(node, kids_);
    for (size_t i = kids_.size(); i-- > 0;) stack_.push_back({kids_[i], prefix, mode});
  }

  void visit(const Item& it) {
    uint16_t tag = f_.tag(it.node);
    bool top = it.mode == Mode::Top;
    switch (tag) {
      case kPackageClause:
        if (!top) return;
        if (auto body = f_.field(it.node, kFieldBody)) push_children(*body, it.prefix, Mode::Top);
        return;
      case kClassDefinition: emit_type_def(it, SymbolKind::Class); return;
      case kTraitDefinition: emit_type_def(it, SymbolKind::Trait); return;
      case kObjectDefinition: emit_type_def(it, SymbolKind::Module); return;
      case kPackageObject:
        if (top) emit_type_def(it, SymbolKind::Module);
        return;
      case kEnumDefinition: emit_enum_def(it); return;
      case kFunctionDefinition: emit_function(it); return;
      case kValDefinition: emit_val_or_var(it, SymbolKind::Const); return;
      case kVarDefinition: emit_val_or_var(it, SymbolKind::Static); return;
      case kTypeDefinition: emit_type_alias(it); return;
      default:
        if (top) push_children(it.node, it.prefix, Mode::Top);
        return;
    }
  }

  std::optional<std::string> name_text(TSNode node) const {
    auto name = f_.field(node, kFieldName);
    if (!name) return std::nullopt;
    return f_.text(*name);
  }

  Symbol& emit(TSNode node, std::string name, SymbolKind kind, uint32_t prefix, Descriptor last,
               std::string_view stops, const Leading& leading) {
    std::vector<Descriptor> descriptors = prefixes_[prefix];
    descriptors.push_back(std::move(last));
    out_.push_back(make_symbol(f_.ctx, node, std::move(name), kind, read_visibility(f_, leading),
                               std::move(descriptors),
                               one_line_signature(f_.view(node), stops)));
    return out_.back();
  }

  // The prefix of a type's members: the enclosing one, then Type(name).
  uint32_t inner_prefix(uint32_t prefix, const std::string& name) {
    std::vector<Descriptor> inner = prefixes_[prefix];
    inner.push_back(Descriptor::type(name));
    prefixes_.push_back(std::move(inner));
    return static_cast<uint32_t>(prefixes_.size() - 1);
  }

  void emit_type_def(const Item& it, SymbolKind kind) {
    auto name = name_text(it.node);
    if (!name) return;
    emit(it.node, *name, kind, it.prefix, Descriptor::type(*name), kTypeStops,
         leading_children(f_, it.node));
    if (auto body = f_.field(it.node, kFieldBody))
      push_children(*body, inner_prefix(it.prefix, *name), Mode::Member);
  }

  // `enum Color { case Red, Green; case Rgb(r: Int) }` -> Enum Color, then
  // Const Red, Green and Rgb, then the enum's other members.
  void emit_enum_def(const Item& it) {
    auto name = name_text(it.node);
    if (!name) return;
    emit(it.node, *name, SymbolKind::Enum, it.prefix, Descriptor::type(*name), kTypeStops,
         leading_children(f_, it.node));
    auto body = f_.field(it.node, kFieldBody);
    if (!body) return;
    uint32_t inner = inner_prefix(it.prefix, *name);
    for_each_child(*body, [&](TSNode defs) {
      if (f_.tag(defs) != kEnumCaseDefinitions) return;
      for_each_child(defs, [&](TSNode c) {
        uint16_t tag = f_.tag(c);
        if (tag != kSimpleEnumCase && tag != kFullEnumCase) return;
        for_each_field_child(c, f_.fields->id(kFieldName), [&](TSNode n) {
          if (!is_name_kind(f_.tag(n))) return;
          std::string text = f_.text(n);
          emit(c, text, SymbolKind::Const, inner, Descriptor::term(text), kEnumCaseStops,
               leading_children(f_, c));
        });
      });
    });
    push_children(*body, inner, Mode::Member);
  }

  // Every def is a Method, at the top of the file too; its body is not walked.
  // `main` is an entry point wherever it is defined, and so is a def annotated
  // `@main` (Scala 3's program entry, whatever its name).
  void emit_function(const Item& it) {
    auto name = name_text(it.node);
    if (!name) return;
    Leading leading = leading_children(f_, it.node);
    bool main = *name == "main" || leading.main_annotation;
    Symbol& s = emit(it.node, *name, SymbolKind::Method, it.prefix, Descriptor::method(*name),
                     kTermStops, leading);
    if (main) s.entry_points.push_back(EntryPoint::main());
  }

  // `val id = 1` names id; `val (a, b) = pair` names nothing.
  void emit_val_or_var(const Item& it, SymbolKind kind) {
    std::optional<std::string> name;
    if (auto pattern = f_.field(it.node, kFieldPattern)) {
      if (f_.tag(*pattern) == kIdentifier) name = f_.text(*pattern);
    } else {
      name = name_text(it.node);
    }
    if (!name) return;
    emit(it.node, *name, kind, it.prefix, Descriptor::term(*name), kTermStops,
         leading_children(f_, it.node));
  }

  void emit_type_alias(const Item& it) {
    auto name = name_text(it.node);
    if (!name) return;
    emit(it.node, *name, SymbolKind::TypeAlias, it.prefix, Descriptor::type(*name), kTermStops,
         leading_children(f_, it.node));
  }

  const ScalaFile& f_;
  std::vector<Symbol>& out_;
  std::vector<std::vector<Descriptor>> prefixes_;
  std::vector<Item> stack_;
  std::vector<TSNode> kids_;
};

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `class Dog extends Animal(n) with Pet[Dog] with pkg.Base` -> Animal,
// Pet[Dog], Base; constructor arguments and compound types name nothing.
void collect_inheritance(const ScalaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kExtendsClause) return;
  for_each_named_child(s.node, [&](TSNode t) {
    switch (f.tag(t)) {
      case kIdentifier:
      case kTypeIdentifier:
        push_ref(refs, f.view(t), t, f.ctx.file, RefRole::IsImplementation);
        break;
      case kGenericType:
      case kStableTypeIdentifier:
        push_ref(refs, scala_type_name(f.view(t)), t, f.ctx.file, RefRole::IsImplementation);
        break;
      default: break;
    }
  });
}

// The path of an import is its identifiers (comma-separated paths make one
// list); the last one is imported from the ones before it:
//   import java.util.List    -> List from java.util
//   import a.b._             -> b from a
// A braced selector list names its plain members instead, each from the whole
// path (renamings and wildcards bind no name of the path's own):
//   import a.b.{C, D => E, _} -> C from a.b
void collect_imports(const ScalaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kImportDeclaration) return;
  std::vector<TSNode> path;
  std::optional<TSNode> selectors;
  for_each_named_child(s.node, [&](TSNode c) {
    uint16_t tag = f.tag(c);
    if (is_name_kind(tag)) path.push_back(c);
    else if (tag == kNamespaceSelectors && !selectors) selectors = c;
  });
  auto joined = [&](size_t count) {
    std::string from;
    for (size_t i = 0; i < count; ++i) {
      if (i) from += '.';
      from += f.view(path[i]);
    }
    return from;
  };
  if (selectors) {
    std::string from = joined(path.size());
    for_each_named_child(*selectors, [&](TSNode c) {
      if (is_name_kind(f.tag(c)))
        push_import_ref(refs, f.view(c), c, f.ctx.file, f.source_module, from);
    });
    return;
  }
  if (path.empty()) return;
  TSNode last = path.back();
  std::string_view name = f.view(last);
  if (name == "_" || name == "*") return;
  push_import_ref(refs, name, last, f.ctx.file, f.source_module, joined(path.size() - 1));
}

// The named types of a written type: `Either[Error, pkg.User]` is one
// reference (type arguments stay with their type), `A with B` two, tuples and
// function types none.
void type_leaf(const ScalaFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    switch (f.tag(node)) {
      case kTupleType:
      case kFunctionType: break;
      case kIdentifier:
      case kTypeIdentifier: push_type_ref(refs, f.view(node), node, f.ctx.file, c); break;
      case kGenericType:
      case kStableTypeIdentifier:
        push_type_ref(refs, scala_type_name(f.view(node)), node, f.ctx.file, c);
        break;
      default: walk.children(node, c); break;
    }
  });
}

void collect_type_references(const ScalaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  f.annotations->for_each(s,
                          [&](TSNode type, TypeRefContext ctx) { type_leaf(f, type, ctx, refs); });
}

void collect_read_references(const ScalaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kIdentifier || !s.has_parent()) return;
  std::string_view name = f.view(s.node);
  if (name.size() < kMinName || f.read_skips->skipped(s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// `total = total + 1` writes total; `this.total = 0` writes nothing.
void collect_write_references(const ScalaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kAssignmentExpression) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left || f.tag(*left) != kIdentifier) return;
  std::string_view name = f.view(*left);
  if (name.size() < kMinName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// `List[Int]` -> List; `pkg.Repo` -> Repo; tuples, functions and the like
// have no simple name.
std::optional<std::string> scala_simple_type_name(const ScalaFile& f, TSNode type) {
  // Nested generic types (`F[A][B]`) are unwrapped in a loop.
  while (f.tag(type) == kGenericType) {
    auto inner = f.field(type, kFieldType);
    if (!inner) return std::nullopt;
    type = *inner;
  }
  uint16_t tag = f.tag(type);
  if (tag == kTypeIdentifier || tag == kStableTypeIdentifier) return scala_type_name(f.view(type));
  return std::nullopt;
}

// The written type, else the class of a `new`: `val c = new Client(url)` ->
// Client; `val n = 1` -> none.
std::optional<std::string> val_definition_type_name(const ScalaFile& f, TSNode def) {
  if (auto type = f.field(def, kFieldType)) return scala_simple_type_name(f, *type);
  auto value = f.field(def, kFieldValue);
  if (!value || f.tag(*value) != kInstanceExpression) return std::nullopt;
  auto args = f.field(*value, kFieldArguments);
  std::optional<TSNode> created;
  for_each_named_child(*value, [&](TSNode c) {
    if (created || (args && ts_node_eq(c, *args)) || f.tag(c) == kTemplateBody) return;
    created = c;
  });
  if (!created) return std::nullopt;
  return scala_simple_type_name(f, *created);
}

// Vals and vars of at least three bytes (placed later: those at the top of
// the file do not bind) and every parameter of a def.
void collect_bindings_dfs(const ScalaFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  if (s.tag == kValDefinition || s.tag == kVarDefinition) {
    auto pattern = f.field(s.node, kFieldPattern);
    if (!pattern || f.tag(*pattern) != kIdentifier) return;
    std::string name = f.text(*pattern);
    if (name.size() < kMinName) return;
    out.push_back({std::move(name), ts_node_start_byte(*pattern), BindingKind::Local,
                   val_definition_type_name(f, s.node), BindWhere::OutsideModule});
  } else if (s.tag == kFunctionDefinition) {
    for_each_child(s.node, [&](TSNode params) {
      if (f.tag(params) != kParameters) return;
      for_each_named_child(params, [&](TSNode p) {
        uint16_t tag = f.tag(p);
        if (tag != kParameter && tag != kClassParameter) return;
        auto name = f.field(p, kFieldName);
        if (!name) return;
        std::optional<std::string> type_name;
        if (auto type = f.field(p, kFieldType)) type_name = scala_simple_type_name(f, *type);
        out.push_back({f.text(*name), ts_node_start_byte(p), BindingKind::Param,
                       std::move(type_name)});
      });
    });
  }
}

}  // namespace

Result<FileFacts, SrcmeshError> ScalaExtractor::extract(std::string_view source,
                                                        std::string_view path) {
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());
  ScalaFile f{FileContext{source, path, kLang},
              {},
              {},
              &KindTable::of(grammar, kKindNames),
              &FieldTable::of(grammar, kFieldNames),
              &ReadSkipTable::of(grammar, kReadSkips),
              &AnnotationTable::of(grammar, kAnnotations)};
  f.segments = module_segments(f, root, path);

  // Symbols in pre-order (a type before its members), their bindings, the
  // module last.
  std::vector<Symbol> symbols;
  DefinitionWalk(f, symbols).run(root);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  Symbol module = module_symbol(kLang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: calls, then inheritance, imports, types, reads, writes; the
  // same walk collects the scopes and the bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  PassLists<5> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    collect_inheritance(f, s, buckets[0]);
    collect_imports(f, s, buckets[1]);
    collect_type_references(f, s, buckets[2]);
    collect_read_references(f, s, buckets[3]);
    collect_write_references(f, s, buckets[4]);
    collect_bindings_dfs(f, s, pending);
    buckets.node_done();
  });
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
