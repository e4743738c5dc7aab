/*
 * Extracts one PHP file's definitions, references, scopes and bindings. The module's segments come
 * from the first named namespace declaration at the top level, or else from the path, and every
 * symbol in the file is nested under that one prefix. Definitions are gathered by an explicit
 * stack over the file and namespace bodies. A single FileWalk then feeds each node to the call
 * collector, to the five reference passes listed in kRefPasses and to the binding pass. References
 * are then scoped, and the pending bindings are settled against the scopes before definition and
 * import bindings are appended.
 */
#include "extract/php/php.h"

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

constexpr std::string_view kStopChars = "{;";

// Variables shorter than this give no read or write reference (`$id`).
constexpr size_t kMinRefName = 3;

// Each enumerator's position must match its name's position in kKindNames, because tags from
// KindTable are compared against these values.
enum Kind : uint16_t {
  kOther,
  kName,
  kQualifiedName,
  kRelativeName,
  kNamedType,
  kUnionType,
  kOptionalType,
  kIntersectionType,
  kVariableName,
  kByRef,
  kFunctionDefinition,
  kMethodDeclaration,
  kAnonymousFunction,
  kArrowFunction,
  kClassDeclaration,
  kTraitDeclaration,
  kInterfaceDeclaration,
  kEnumDeclaration,
  kNamespaceDefinition,
  kConstDeclaration,
  kConstElement,
  kPropertyDeclaration,
  kPropertyElement,
  kVisibilityModifier,
  kBaseClause,
  kClassInterfaceClause,
  kNamespaceUseClause,
  kSimpleParameter,
  kVariadicParameter,
  kPropertyPromotionParameter,
  kAssignmentExpression,
  kForeachStatement,
};
constexpr std::string_view kKindNames[] = {
    "",
    "name",
    "qualified_name",
    "relative_name",
    "named_type",
    "union_type",
    "optional_type",
    "intersection_type",
    "variable_name",
    "by_ref",
    "function_definition",
    "method_declaration",
    "anonymous_function",
    "arrow_function",
    "class_declaration",
    "trait_declaration",
    "interface_declaration",
    "enum_declaration",
    "namespace_definition",
    "const_declaration",
    "const_element",
    "property_declaration",
    "property_element",
    "visibility_modifier",
    "base_clause",
    "class_interface_clause",
    "namespace_use_clause",
    "simple_parameter",
    "variadic_parameter",
    "property_promotion_parameter",
    "assignment_expression",
    "foreach_statement",
};

// Indexes kFieldNames in the same order, and FieldTable maps each one to the grammar's field id.
enum Field : uint8_t { kFieldName, kFieldBody, kFieldType, kFieldLeft, kFieldParameters };
constexpr std::string_view kFieldNames[] = {"name", "body", "type", "left", "parameters"};

// The symbol kind of a type declaration; nullopt for any other node.
std::optional<SymbolKind> type_kind(uint16_t tag) {
  // The four declaration kinds that define a type, each with its symbol kind.
  switch (tag) {
    case kClassDeclaration: return SymbolKind::Class;
    case kTraitDeclaration: return SymbolKind::Trait;
    case kInterfaceDeclaration: return SymbolKind::Interface;
    case kEnumDeclaration: return SymbolKind::Enum;
    default: return std::nullopt;
  }
}

// These nodes carry a `parameters` field, which collect_bindings reads.
bool is_function_like(uint16_t tag) {
  return tag == kFunctionDefinition || tag == kMethodDeclaration || tag == kAnonymousFunction ||
         tag == kArrowFunction;
}
// The three parameter kinds that can bind a name.
bool is_parameter(uint16_t tag) {
  return tag == kSimpleParameter || tag == kVariadicParameter ||
         tag == kPropertyPromotionParameter;
}

// Each rule gives a node kind, the field holding its type and the context the type is used in;
// collect_type_references applies them through the AnnotationTable.
constexpr AnnotationRule kAnnotations[] = {
    {"simple_parameter", "type", TypeRefContext::ParameterType},
    {"property_promotion_parameter", "type", TypeRefContext::ParameterType},
    {"function_definition", "return_type", TypeRefContext::ReturnType},
    {"method_declaration", "return_type", TypeRefContext::ReturnType},
    {"property_declaration", "type", TypeRefContext::Field},
};

// Variables that are not reads (besides foreach loop variables): parameter
// names and assignment targets.
constexpr ReadSkip kReadSkips[] = {
    {"simple_parameter", "name"},
    {"variadic_parameter", "name"},
    {"property_promotion_parameter", "name"},
    {"assignment_expression", "left"},
};

// Functions walk their body's children (the body opens no block of its own);
// a namespace without a body is transparent.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "compound_statement", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
    {.kind = "function_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "method_declaration", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "anonymous_function", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "arrow_function", .scope = ScopeKind::Function, .walk = ScopeWalk::Children},
    {.kind = "class_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "trait_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "interface_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "enum_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "namespace_definition",
     .scope = ScopeKind::Type,
     .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::Transparent},
};
constexpr ScopeTable kScopes{kScopeRules, ""};

// Per-file state shared by the passes, with the tables borrowed from those built for the grammar
// in extract.
struct PhpFile {
  FileContext ctx;
  std::vector<std::string> segments;
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  const AnnotationTable* annotations = nullptr;

  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  // Returns a view into the source, so the text lives only as long as the source does.
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
};

// Returns an empty view for empty or all-whitespace text; "  User\n" gives "User".
std::string_view trim_space(std::string_view t) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t start = t.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return t.substr(start, t.find_last_not_of(kSpace) - start + 1);
}

// `$total` -> total: the `name` child, else the text without its leading `$`s.
std::string_view var_bare_name(const PhpFile& f, TSNode var) {
  // Takes the first `name` child, if there is one.
  std::optional<TSNode> name;
  for_each_child(var, [&](TSNode c) {
    if (!name && f.tag(c) == kName) name = c;
  });
  if (name) return f.text(*name);
  std::string_view t = f.text(var);
  while (!t.empty() && t.front() == '$') t.remove_prefix(1);
  return t;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

// The first visibility modifier decides; none is public.
Visibility read_visibility(const PhpFile& f, TSNode decl) {
  // Only the first visibility modifier is read, and later ones are ignored.
  std::optional<TSNode> modifier;
  for_each_child(decl, [&](TSNode c) {
    if (!modifier && f.tag(c) == kVisibilityModifier) modifier = c;
  });
  if (!modifier) return Visibility::Public;
  std::string_view m = f.text(*modifier);
  // Any modifier text other than private or protected counts as Public.
  if (m == "private") return Visibility::Private;
  if (m == "protected") return Visibility::Protected;
  return Visibility::Public;
}

// The signature is the node's text cut at the first '{' or ';'.
void push_symbol(const PhpFile& f, TSNode node, std::string name, SymbolKind kind,
                 Visibility vis, std::vector<Descriptor> descriptors, std::vector<Symbol>& out) {
  out.push_back(make_symbol(f.ctx, node, std::move(name), kind, vis, std::move(descriptors),
                            one_line_signature(f.text(node), kStopChars)));
}

// The constants, properties and methods of a type's body.
void collect_members(const PhpFile& f, TSNode body, const std::vector<Descriptor>& type,
                     bool in_interface, std::vector<Symbol>& out) {
  // Only constants, properties and methods of the body are recorded, and every other child of the
  // body is skipped.
  for_each_child(body, [&](TSNode member) {
    uint16_t tag = f.tag(member);
    if (tag != kConstDeclaration && tag != kPropertyDeclaration && tag != kMethodDeclaration)
      return;
    // Interface members are always Public, whatever modifier they carry.
    Visibility vis = in_interface ? Visibility::Public : read_visibility(f, member);
    if (tag == kMethodDeclaration) {
      if (auto name = f.field(member, kFieldName)) {
        std::string n(f.text(*name));
        push_symbol(f, member, n, SymbolKind::Method, vis,
                    descriptors_with(type, Descriptor::method(n)), out);
      }
      return;
    }
    // `const A = 1, B = 2;` and `private $a, $b;` share the declaration's span.
    std::string signature = one_line_signature(f.text(member), kStopChars);
    for_each_child(member, [&](TSNode element) {
      std::optional<std::string> name;
      SymbolKind kind = SymbolKind::Const;
      // A constant takes its first `name` child.
      if (tag == kConstDeclaration && f.tag(element) == kConstElement) {
        kind = SymbolKind::Const;
        for_each_child(element, [&](TSNode c) {
          if (!name && f.tag(c) == kName) name = std::string(f.text(c));
        });
      } else if (tag == kPropertyDeclaration && f.tag(element) == kPropertyElement) {
        // A property drops one leading '$', so `$count` gives "count".
        kind = SymbolKind::Static;
        if (auto n = f.field(element, kFieldName)) {
          std::string_view t = f.text(*n);
          if (!t.empty() && t.front() == '$') t.remove_prefix(1);
          name = std::string(t);
        }
      }
      // Children that are not elements of the declaration, such as commas and modifiers, yield no
      // name and give no symbol.
      if (!name) return;
      out.push_back(make_symbol(f.ctx, member, *name, kind, vis,
                                descriptors_with(type, Descriptor::term(*name)), signature));
    });
  });
}

// Functions and types among the children of the file and of namespace
// bodies, in source order, each type followed by its members. Declarations
// inside functions, conditionals and blocks give no symbols.
void collect_defs(const PhpFile& f, TSNode root, std::vector<Symbol>& out) {
  // The prefix is built once from the file's segments, so declarations in a second namespace still
  // get the first one's prefix.
  std::vector<Descriptor> prefix;
  for (const auto& s : f.segments) prefix.push_back(Descriptor::ns(s));
  std::vector<TSNode> stack;
  // The newly appended children are reversed so that popping from the back visits them in source
  // order.
  auto push_children = [&](TSNode container) {
    size_t mark = stack.size();
    append_children(container, stack);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  };
  push_children(root);
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    uint16_t tag = f.tag(node);
    // A namespace's body children are spliced in at its place. A braceless namespace has no body,
    // and its declarations are already its siblings at the top level.
    if (tag == kNamespaceDefinition) {
      if (auto body = f.field(node, kFieldBody)) push_children(*body);
      continue;
    }
    // Functions are recorded only at the top level or in namespace bodies, since nothing else is
    // descended into.
    if (tag == kFunctionDefinition) {
      if (auto name = f.field(node, kFieldName)) {
        std::string n(f.text(*name));
        push_symbol(f, node, n, SymbolKind::Function, Visibility::Public,
                    descriptors_with(prefix, Descriptor::method(n)), out);
      }
      continue;
    }
    auto kind = type_kind(tag);
    // Nodes that are not types are dropped without being descended into, so declarations inside
    // functions or conditionals are never reached.
    if (!kind) continue;
    auto name = f.field(node, kFieldName);
    if (!name) continue;
    std::string n(f.text(*name));
    std::vector<Descriptor> type = descriptors_with(prefix, Descriptor::type(n));
    push_symbol(f, node, n, *kind, Visibility::Public, type, out);
    // Members nest under the type's descriptors, and interface members are forced Public.
    if (auto body = f.field(node, kFieldBody))
      collect_members(f, *body, type, tag == kInterfaceDeclaration, out);
  }
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `class User extends \App\Base implements JsonSerializable` -> Base,
// JsonSerializable.
void collect_inheritance(const PhpFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  // Only class and interface declarations are examined. Their extends and implements clauses give
  // IsImplementation references.
  if (n.tag != kClassDeclaration && n.tag != kInterfaceDeclaration) return;
  for_each_child(n.node, [&](TSNode clause) {
    uint16_t ct = f.tag(clause);
    if (ct != kBaseClause && ct != kClassInterfaceClause) return;
    for_each_child(clause, [&](TSNode base) {
      uint16_t bt = f.tag(base);
      // Each base name goes through simple_type_name with '\' as the separator.
      if (bt == kQualifiedName || bt == kRelativeName || bt == kName)
        push_ref(refs, simple_type_name(f.text(base), "\\"), base, f.ctx.file,
                 RefRole::IsImplementation);
    });
  });
}

// `use App\Models\User as U;` imports User; grouped uses one name per clause.
void collect_imports(const PhpFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  // Only the first name or qualified name of the clause is used, so an `as` alias gives no
  // reference.
  if (n.tag != kNamespaceUseClause) return;
  std::optional<TSNode> target;
  for_each_child(n.node, [&](TSNode c) {
    uint16_t t = f.tag(c);
    if (!target && (t == kName || t == kQualifiedName)) target = c;
  });
  if (target)
    push_ref(refs, simple_type_name(f.text(*target), "\\"), *target, f.ctx.file, RefRole::Import);
}

// `?User`, `A|B`, `\App\Models\User`: the class names a type is made of.
void type_leaf(const PhpFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  // A plain name is pushed as it is. A qualified or relative name keeps only the text after its
  // last '\' and is trimmed, so `\App\Models\User` gives "User". Type wrappers are descended into,
  // and other nodes give nothing.
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    switch (f.tag(node)) {
      case kName: push_type_ref(refs, f.text(node), node, f.ctx.file, c); break;
      case kQualifiedName:
      case kRelativeName: {
        std::string_view t = f.text(node);
        size_t slash = t.rfind('\\');
        if (slash != std::string_view::npos) t.remove_prefix(slash + 1);
        push_type_ref(refs, trim_space(t), node, f.ctx.file, c);
        break;
      }
      case kNamedType:
      case kUnionType:
      case kOptionalType:
      case kIntersectionType: walk.children(node, c); break;
      default: break;
    }
  });
}

// For each annotation rule matching the node, its type node is walked with the rule's context.
void collect_type_references(const PhpFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  f.annotations->for_each(n, [&](TSNode type, TypeRefContext ctx) { type_leaf(f, type, ctx, refs); });
}

// True for the loop variables of `foreach ($items as $item)`: a direct child
// of the statement other than its first named child.
bool is_foreach_variable(const WalkNode& n) {
  // A node without a parent is never a loop variable.
  if (ts_node_is_null(n.parent)) return false;
  TSNode first = ts_node_named_child(n.parent, 0);
  // The first named child is the iterated expression, so any other direct child counts as a loop
  // variable.
  return !ts_node_eq(first, n.node);
}

void collect_read_references(const PhpFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  // The length is checked on the bare name, so `$id` ("id", 2 bytes) gives no read.
  if (n.tag != kVariableName || !n.has_parent()) return;
  std::string_view name = var_bare_name(f, n.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(n)) return;
  // Loop variables are bindings, not reads.
  if (n.parent_tag == kForeachStatement && is_foreach_variable(n)) return;
  push_ref(refs, name, n.node, f.ctx.file, RefRole::Read);
}

void collect_write_references(const PhpFile& f, const WalkNode& n, std::vector<Reference>& refs) {
  // Only an assignment to a plain variable is a write; `$this->x = 1` and `$a['k'] = 1` give none.
  if (n.tag != kAssignmentExpression) return;
  auto left = f.field(n.node, kFieldLeft);
  if (!left || f.tag(*left) != kVariableName) return;
  std::string_view name = var_bare_name(f, *left);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

using RefPass = void (*)(const PhpFile&, const WalkNode&, std::vector<Reference>&);
// The order here fixes each pass's bucket and so the order references are appended in:
// inheritance, imports, types, reads, writes.
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_imports, collect_type_references,
                                  collect_read_references, collect_write_references};
// Sizes PassLists in extract to match the table.
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

void bind_local(const PhpFile& f, TSNode var, std::vector<PendingBinding>& out) {
  // There is no minimum length here, unlike for references; only an empty name is skipped.
  std::string_view name = var_bare_name(f, var);
  if (name.empty()) return;
  out.push_back({std::string(name), ts_node_start_byte(var), BindingKind::Local, std::nullopt,
                 BindWhere::FunctionOrBlock});
}

// Every variable of a foreach header part: `$v`, `$k => $v`, `&$v`,
// `[$a, $b]`, at any depth.
void collect_foreach_var(const PhpFile& f, TSNode part, std::vector<PendingBinding>& out) {
  // Walks the named children depth first in source order, and stops descending at each variable.
  std::vector<TSNode> stack{part}, kids;
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    if (f.tag(node) == kVariableName) {
      bind_local(f, node, out);
      continue;
    }
    kids.clear();
    for_each_named_child(node, [&](TSNode c) { kids.push_back(c); });
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

void collect_bindings(const PhpFile& f, const WalkNode& n, std::vector<PendingBinding>& out) {
  // Each parameter of a function, method, closure or arrow function becomes a Param binding at its
  // variable's start.
  if (is_function_like(n.tag)) {
    auto params = f.field(n.node, kFieldParameters);
    if (!params) return;
    for_each_named_child(*params, [&](TSNode p) {
      if (!is_parameter(f.tag(p))) return;
      auto name = f.field(p, kFieldName);
      if (!name) return;
      std::optional<TSNode> var;
      // A by-reference parameter `&$x` wraps its variable, which is found among the wrapper's
      // named children.
      if (f.tag(*name) == kVariableName) {
        var = name;
      } else if (f.tag(*name) == kByRef) {
        for_each_named_child(*name, [&](TSNode c) {
          if (!var && f.tag(c) == kVariableName) var = c;
        });
      }
      if (!var) return;
      std::string_view bare = var_bare_name(f, *var);
      if (bare.empty()) return;
      std::optional<std::string> type;
      // The declared type, if any, is passed through simple_type_name with '\' as the separator.
      if (auto t = f.field(p, kFieldType)) type = simple_type_name(f.text(*t), "\\");
      out.push_back({std::string(bare), ts_node_start_byte(*var), BindingKind::Param,
                     std::move(type)});
    });
  } else if (n.tag == kForeachStatement) {
    // Every named child except the iterated expression and the body is a header part whose
    // variables bind as locals.
    auto body = f.field(n.node, kFieldBody);
    bool first = true;
    for_each_named_child(n.node, [&](TSNode c) {
      if (first) {
        first = false;  // the iterated expression
        return;
      }
      if (body && ts_node_eq(c, *body)) return;
      collect_foreach_var(f, c, out);
    });
  } else if (n.tag == kAssignmentExpression) {
    auto left = f.field(n.node, kFieldLeft);
    // Each assignment to a plain variable adds a local binding, so `$a = 1; $a = 2;` adds two.
    if (left && f.tag(*left) == kVariableName) bind_local(f, *left, out);
  }
}

}  // namespace

// "src/App/Models/User.php" loses its extension and its "src/" to give App, Models, User.
std::vector<std::string> php_path_segments(std::string_view path) {
  constexpr std::string_view kExt = ".php";
  if (path.size() >= kExt.size() && path.substr(path.size() - kExt.size()) == kExt)
    path.remove_suffix(kExt.size());
  if (path.size() >= 4 && path.substr(0, 4) == "src/") path.remove_prefix(4);
  return split_segments(path, '/');
}

Result<FileFacts, SrcmeshError> PhpExtractor::extract(std::string_view source,
                                                      std::string_view path) {
  constexpr Language lang = Language::Php;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  // Kept in a local because both the PhpFile and the FileWalk need it.
  const KindTable& kinds = KindTable::of(grammar, kKindNames);
  PhpFile f{FileContext{source, path, lang},
            {},
            &kinds,
            &FieldTable::of(grammar, kFieldNames),
            &ReadSkipTable::of(grammar, kReadSkips),
            &AnnotationTable::of(grammar, kAnnotations)};

  // The first namespace with a name names the module; else the path.
  std::optional<std::vector<std::string>> from_namespace;
  // Only a top-level namespace with a name is considered; `namespace App\Http;` gives App, Http.
  for_each_child(root, [&](TSNode c) {
    if (from_namespace || f.tag(c) != kNamespaceDefinition) return;
    if (auto name = f.field(c, kFieldName)) from_namespace = split_segments(f.text(*name), '\\');
  });
  f.segments = from_namespace ? std::move(*from_namespace) : php_path_segments(path);

  // Symbols: functions and types with their members (and their bindings), the
  // module last.
  std::vector<Symbol> symbols;
  collect_defs(f, root, symbols);
  // Computed before the module symbol is appended, so the module gets no definition binding.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(lang, f.segments, path, source.size()));

  // References: calls first, then the other passes from one walk, which also
  // collects the scopes and the local and parameter bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  // One bucket per entry of kRefPasses.
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(&kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& n) {
    calls->visit(n);
    // Pass i writes only to bucket i.
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, n, buckets[i]);
    collect_bindings(f, n, pending);
    buckets.node_done();
  });
  // Call references come first in the list, followed by the buckets in table order.
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  // Each reference is scoped by the byte offset where it occurs.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // The pending bindings are resolved against the scopes through the locator, which uses each
  // binding's BindWhere to place it.
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  // Definition and import bindings are added after the local and parameter bindings.
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
