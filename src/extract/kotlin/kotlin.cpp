#include "extract/kotlin/kotlin.h"

#include <array>
#include <deque>
#include <iterator>
#include <limits>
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

// Declarations are cut at their body or at the end of their first line.
constexpr std::string_view kStopChars = "{\n";

// Names shorter than this give no read or write reference (`x`, `id`).
constexpr size_t kMinRefName = 3;

constexpr std::string_view kClassBodies[] = {"class_body", "enum_class_body"};
constexpr std::string_view kFunctionBodies[] = {"function_body"};
constexpr std::string_view kBlocks[] = {"block"};

// Types open a scope whose members are their bodies; a function body's block
// opens no second one; the headers of both are not walked.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "block", .scope = ScopeKind::Block},
    {.kind = "lambda_literal", .scope = ScopeKind::Function},
    {.kind = "class_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::ChildrenOfKinds,
     .child_kinds = kClassBodies},
    {.kind = "object_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::ChildrenOfKinds,
     .child_kinds = kClassBodies},
    {.kind = "companion_object", .scope = ScopeKind::Type, .walk = ScopeWalk::ChildrenOfKinds,
     .child_kinds = kClassBodies},
    {.kind = "function_declaration", .scope = ScopeKind::Function,
     .walk = ScopeWalk::BodiesOfKinds, .child_kinds = kFunctionBodies},
    {.kind = "anonymous_function", .scope = ScopeKind::Function,
     .walk = ScopeWalk::BodiesOfKinds, .child_kinds = kFunctionBodies},
    {.kind = "secondary_constructor", .scope = ScopeKind::Function,
     .walk = ScopeWalk::ChildrenOfKinds, .child_kinds = kBlocks},
};
constexpr ScopeTable kScopes{kScopeRules, "block"};

// The kinds and fields the passes of the one walk test, resolved per grammar.
enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kQualifiedIdentifier,
  kImport,
  kPackageHeader,
  kUserType,
  kNullableType,
  kFunctionType,
  kParenthesizedType,
  kTypeArguments,
  kParameter,
  kClassParameter,
  kVariableDeclaration,
  kClassDeclaration,
  kObjectDeclaration,
  kCompanionObject,
  kFunctionDeclaration,
  kTypeAlias,
  kAssignment,
  kCallExpression,
  kNavigationExpression,
  kFunctionValueParameters,
  kDelegationSpecifiers,
  kDelegationSpecifier,
  kAnonymousFunction,
  kSecondaryConstructor,
  kLambdaLiteral,
  kLambdaParameters,
  kForStatement,
  kPropertyDeclaration,
  kEnumClassBody,
  kClassBody,
  kModifiers,
  kVisibilityModifier,
  kVar,
  kMultiVariableDeclaration,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "qualified_identifier",
    "import",
    "package_header",
    "user_type",
    "nullable_type",
    "function_type",
    "parenthesized_type",
    "type_arguments",
    "parameter",
    "class_parameter",
    "variable_declaration",
    "class_declaration",
    "object_declaration",
    "companion_object",
    "function_declaration",
    "type_alias",
    "assignment",
    "call_expression",
    "navigation_expression",
    "function_value_parameters",
    "delegation_specifiers",
    "delegation_specifier",
    "anonymous_function",
    "secondary_constructor",
    "lambda_literal",
    "lambda_parameters",
    "for_statement",
    "property_declaration",
    "enum_class_body",
    "class_body",
    "modifiers",
    "visibility_modifier",
    "var",
    "multi_variable_declaration",
};
enum Field : uint8_t { kFieldName, kFieldType, kFieldLeft };
constexpr std::string_view kFieldNames[] = {"name", "type", "left"};

constexpr uint32_t kNoDepth = std::numeric_limits<uint32_t>::max();

struct KtFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  const FieldTable* fields = nullptr;
  const KindTable* kinds = nullptr;
  // The type pass reads a parameter's or variable's type itself and skips
  // what lies below it.
  uint32_t type_skip_depth = kNoDepth;
  // The function whose parameter list the type pass has passed last.
  const void* params_passed = nullptr;
  // The node `last_named_identifier` was last asked about, and its answer.
  mutable const void* last_identifier_of = nullptr;
  mutable std::optional<TSNode> last_identifier{};
  // What the walk has passed at each depth, so that a node can learn about
  // its parent and earlier siblings without searching the tree.
  struct AtDepth {
    uint32_t params_owner = kNoOwner;  // a parameter list here: its owner's ordinal
    const void* identified = nullptr;  // the parent whose first identifier came here
  };
  static constexpr uint32_t kNoOwner = std::numeric_limits<uint32_t>::max();
  std::vector<AtDepth> at_depth{};
  BindingOrder binding_order{};

  AtDepth& at(uint32_t depth) {
    if (depth >= at_depth.size()) at_depth.resize(depth + 1);
    return at_depth[depth];
  }

  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }

  // First child (anonymous ones included) with the tag `t`.
  std::optional<TSNode> child(TSNode node, uint16_t t) const {
    return find_child(node, [&](TSNode c) { return tag(c) == t; });
  }
  // First named child with the tag `t`.
  std::optional<TSNode> named_child(TSNode node, uint16_t t) const {
    return find_named_child(node, [&](TSNode c) { return tag(c) == t; });
  }
};

bool is_type_node(uint16_t t) {
  return t == kUserType || t == kNullableType || t == kFunctionType || t == kParenthesizedType;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

Visibility read_visibility(const KtFile& f, TSNode node) {
  auto mods = f.child(node, kModifiers);
  if (!mods) return Visibility::Public;
  auto vis = f.child(*mods, kVisibilityModifier);
  if (!vis) return Visibility::Public;
  std::string_view t = f.text(*vis);
  if (t == "private") return Visibility::Private;
  if (t == "internal") return Visibility::Internal;
  if (t == "protected") return Visibility::Protected;
  return Visibility::Public;
}

// `interface Repo`, `fun interface Action`, `sealed interface Shape`: the word
// stands among the ones before the name.
bool declares_interface(const KtFile& f, TSNode decl, TSNode name) {
  uint32_t start = ts_node_start_byte(decl), end = ts_node_start_byte(name);
  if (end <= start || end > f.ctx.source.size()) return false;
  std::string_view head = f.ctx.source.substr(start, end - start);
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t i = 0;
  while (i < head.size()) {
    size_t b = head.find_first_not_of(kSpace, i);
    if (b == std::string_view::npos) break;
    size_t e = head.find_first_of(kSpace, b);
    if (e == std::string_view::npos) e = head.size();
    if (head.substr(b, e - b) == "interface") return true;
    i = e;
  }
  return false;
}

// The name a property declares: `val limit = 10` -> limit; none for a
// destructuring `val (a, b) = pair`.
std::optional<TSNode> property_name(const KtFile& f, TSNode prop) {
  std::optional<TSNode> name;
  bool done = false;
  for_each_child(prop, [&](TSNode c) {
    if (done) return;
    uint16_t t = f.tag(c);
    if (t == kVariableDeclaration) {
      name = f.child(c, kIdentifier);
      done = true;
    } else if (t == kMultiVariableDeclaration) {
      done = true;
    }
  });
  return name;
}

// The declarations among the children of the root, each type followed by
// the declarations of its bodies (to any depth, without recursion).
void collect_decls(const KtFile& f, TSNode root, std::vector<Symbol>& out) {
  struct Pending {
    TSNode node;
    size_t prefix;  // index into `prefixes`
    bool in_class;
  };
  std::deque<std::vector<Descriptor>> prefixes;
  prefixes.emplace_back();
  for (const auto& s : f.segments) prefixes.back().push_back(Descriptor::ns(s));
  std::vector<Pending> stack;
  std::vector<TSNode> kids;
  auto push_children = [&](TSNode parent, size_t prefix, bool in_class) {
    kids.clear();
    append_children(parent, kids);
    for (size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], prefix, in_class});
  };
  push_children(root, 0, false);

  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    TSNode node = p.node;
    uint16_t t = f.tag(node);
    auto emit = [&](std::string name, SymbolKind kind, Descriptor own) {
      std::vector<Descriptor> d = prefixes[p.prefix];
      d.push_back(std::move(own));
      if (kind == SymbolKind::Class || kind == SymbolKind::Enum || kind == SymbolKind::Interface)
        prefixes.push_back(d);  // the prefix of the type's members
      Symbol sym = make_symbol(f.ctx, node, std::move(name), kind, read_visibility(f, node),
                               std::move(d), one_line_signature(f.text(node), kStopChars));
      if (kind == SymbolKind::Function && sym.name == "main")
        sym.entry_points.push_back(EntryPoint::main());
      out.push_back(std::move(sym));
    };
    if (t == kClassDeclaration || t == kObjectDeclaration || t == kCompanionObject) {
      auto name_node = f.field(node, kFieldName);
      std::string name;
      if (name_node) name = std::string(f.text(*name_node));
      else if (t == kCompanionObject) name = "Companion";
      else continue;
      SymbolKind kind = SymbolKind::Class;
      if (t == kClassDeclaration) {
        if (f.child(node, kEnumClassBody)) kind = SymbolKind::Enum;
        else if (declares_interface(f, node, *name_node)) kind = SymbolKind::Interface;
      }
      emit(name, kind, Descriptor::type(name));
      size_t body_prefix = prefixes.size() - 1;
      // Bodies in reverse so the first is handled first.
      std::vector<TSNode> bodies;
      for_each_child(node, [&](TSNode c) {
        uint16_t ct = f.tag(c);
        if (ct == kClassBody || ct == kEnumClassBody) bodies.push_back(c);
      });
      for (size_t i = bodies.size(); i-- > 0;) {
        kids.clear();
        append_children(bodies[i], kids);
        for (size_t k = kids.size(); k-- > 0;) stack.push_back({kids[k], body_prefix, true});
      }
    } else if (t == kFunctionDeclaration) {
      auto name = f.field(node, kFieldName);
      if (!name) continue;
      std::string n(f.text(*name));
      emit(n, p.in_class ? SymbolKind::Method : SymbolKind::Function, Descriptor::method(n));
    } else if (t == kPropertyDeclaration) {
      auto name = property_name(f, node);
      if (!name) continue;
      std::string n(f.text(*name));
      emit(n, f.child(node, kVar) ? SymbolKind::Static : SymbolKind::Const, Descriptor::term(n));
    } else if (t == kTypeAlias) {
      auto name = f.field(node, kFieldType);
      if (!name) continue;
      std::string n(f.text(*name));
      emit(n, SymbolKind::TypeAlias, Descriptor::type(n));
    } else if (kind_is(node, "enum_entry")) {
      auto name = f.child(node, kIdentifier);
      if (!name) continue;
      std::string n(f.text(*name));
      emit(n, SymbolKind::Const, Descriptor::term(n));
    } else if (t == kSecondaryConstructor) {
      emit("constructor", SymbolKind::Method, Descriptor::method("constructor"));
    }
  }
}

std::vector<std::string> kotlin_namespaces(const KtFile& f, TSNode root) {
  std::vector<std::string> segments;
  auto split = [&](std::string_view text) {
    size_t start = 0;
    for (;;) {
      size_t dot = text.find('.', start);
      size_t end = dot == std::string_view::npos ? text.size() : dot;
      if (end > start) segments.emplace_back(text.substr(start, end - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  };
  if (auto header = f.child(root, kPackageHeader)) {
    std::optional<TSNode> name;
    for_each_child(*header, [&](TSNode c) {
      uint16_t t = f.tag(c);
      if (!name && (t == kQualifiedIdentifier || t == kIdentifier)) name = c;
    });
    if (name) split(f.text(*name));
    return segments;
  }
  std::string_view path = f.ctx.file;
  auto ends_with = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends_with(".kts")) path.remove_suffix(4);
  else if (ends_with(".kt")) path.remove_suffix(3);
  if (path.size() >= 4 && path.substr(0, 4) == "src/") path.remove_prefix(4);
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// The first user type in a pre-order search of `node`, `node` included.
std::optional<TSNode> first_user_type(const KtFile& f, TSNode node) {
  std::vector<TSNode> stack{node}, kids;
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    if (f.tag(n) == kUserType) return n;
    kids.clear();
    append_children(n, kids);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return std::nullopt;
}

// `class Repo : Base(), Closeable` -> Base, Closeable.
void collect_inheritance(KtFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kClassDeclaration && s.tag != kObjectDeclaration) return;
  for_each_child(s.node, [&](TSNode specs) {
    if (f.tag(specs) != kDelegationSpecifiers) return;
    for_each_child(specs, [&](TSNode spec) {
      if (f.tag(spec) != kDelegationSpecifier) return;
      if (auto type = first_user_type(f, spec))
        push_ref(refs, simple_type_name(f.text(*type), "."), *type, f.ctx.file,
                 RefRole::IsImplementation);
    });
  });
}

// `import a.b.C` -> C from a.b; star imports name nothing; aliases are not kept.
void collect_imports(KtFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kImport) return;
  if (f.text(s.node).find('*') != std::string_view::npos) return;
  std::optional<TSNode> path;
  for_each_child(s.node, [&](TSNode c) {
    uint16_t t = f.tag(c);
    if (!path && (t == kIdentifier || t == kQualifiedIdentifier)) path = c;
  });
  if (!path) return;
  std::string_view text = f.text(*path);
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos)
    push_import_ref(refs, text, *path, f.ctx.file, f.source_module, {});
  else
    push_import_ref(refs, text.substr(dot + 1), *path, f.ctx.file, f.source_module,
                    text.substr(0, dot));
}

// The names of one type: `Map<String, List<User>>?` -> Map, then String,
// List and User as generic arguments; every segment of a dotted name counts.
void type_leaf(const KtFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  struct Item {
    TSNode node;
    TypeRefContext ctx;
    bool name;  // an identifier of a user type: a type name
  };
  std::vector<Item> stack{{type, ctx, false}};
  std::vector<TSNode> kids;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    uint16_t t = f.tag(it.node);
    if (it.name) {
      push_type_ref(refs, f.text(it.node), it.node, f.ctx.file, it.ctx);
      continue;
    }
    kids.clear();
    for_each_named_child(it.node, [&](TSNode k) { kids.push_back(k); });
    for (size_t i = kids.size(); i-- > 0;) {
      uint16_t kt = f.tag(kids[i]);
      if (t == kUserType) {
        if (kt == kIdentifier) stack.push_back({kids[i], it.ctx, true});
        else if (kt == kTypeArguments) stack.push_back({kids[i], TypeRefContext::GenericArg, false});
      } else {
        stack.push_back({kids[i], t == kTypeArguments ? TypeRefContext::GenericArg : it.ctx, false});
      }
    }
  }
}

void kotlin_type_child(const KtFile& f, TSNode node, TypeRefContext ctx,
                       std::vector<Reference>& refs) {
  std::optional<TSNode> type;
  for_each_named_child(node, [&](TSNode c) {
    if (!type && is_type_node(f.tag(c))) type = c;
  });
  if (type) type_leaf(f, *type, ctx, refs);
}

// False while the walk is inside a subtree the type pass skips; the first node
// past it ends the skip.
bool type_pass_reaches(KtFile& f, const WalkNode& s) {
  if (s.depth > f.type_skip_depth) return false;
  f.type_skip_depth = kNoDepth;
  return true;
}

// Parameter, property, variable and return types; an extension function's
// receiver type is not one.
void collect_type_references(KtFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (!type_pass_reaches(f, s)) return;
  switch (s.tag) {
    case kFunctionValueParameters:
      // Types after this in the function are its return type, not its receiver.
      if (s.parent_tag == kFunctionDeclaration) f.params_passed = s.parent.id;
      return;
    case kParameter:
    case kClassParameter:
      kotlin_type_child(f, s.node, TypeRefContext::ParameterType, refs);
      f.type_skip_depth = s.depth;
      return;
    case kVariableDeclaration:
      kotlin_type_child(f, s.node, TypeRefContext::Field, refs);
      f.type_skip_depth = s.depth;
      return;
    default: break;
  }
  if (s.parent_tag == kFunctionDeclaration && is_type_node(s.tag)) {
    if (f.params_passed == s.parent.id) type_leaf(f, s.node, TypeRefContext::ReturnType, refs);
    f.type_skip_depth = s.depth;
  }
}

// The last named identifier child of `node`.
std::optional<TSNode> last_named_identifier(const KtFile& f, TSNode node) {
  // Asked once for each identifier child of the same node, one after another.
  if (f.last_identifier_of == node.id) return f.last_identifier;
  std::optional<TSNode> last;
  for_each_named_child(node, [&](TSNode c) {
    if (f.tag(c) == kIdentifier) last = c;
  });
  f.last_identifier_of = node.id;
  f.last_identifier = last;
  return last;
}

bool same(std::optional<TSNode> a, TSNode b) { return a && ts_node_eq(*a, b); }

// A name being declared or imported, a callee, a member after a dot, or the
// target of an assignment.
bool is_excluded_read(const KtFile& f, const WalkNode& s) {
  switch (s.parent_tag) {
    case kImport:
    case kPackageHeader:
    case kQualifiedIdentifier:
    case kUserType: return true;
    case kClassDeclaration:
    case kObjectDeclaration:
    case kCompanionObject:
    case kFunctionDeclaration: return same(f.field(s.parent, kFieldName), s.node);
    case kTypeAlias: return same(f.field(s.parent, kFieldType), s.node);
    case kAssignment: return same(f.field(s.parent, kFieldLeft), s.node);
    case kCallExpression: {
      TSNode first = ts_node_named_child(s.parent, 0);
      return !ts_node_is_null(first) && ts_node_eq(first, s.node);
    }
    case kNavigationExpression: return same(last_named_identifier(f, s.parent), s.node);
    default: return false;
  }
}

// Whether identifier `s` is the name its parameter, class parameter or
// variable declaration declares: the first named identifier among the
// parent's children, which the walk reaches in order. Asked of every
// identifier, whatever its length, so that the first one is seen.
bool declares_name(KtFile& f, const WalkNode& s) {
  if (s.parent_tag != kParameter && s.parent_tag != kClassParameter &&
      s.parent_tag != kVariableDeclaration)
    return false;
  KtFile::AtDepth& here = f.at(s.depth);
  if (here.identified == s.parent.id || !ts_node_is_named(s.node)) return false;
  here.identified = s.parent.id;
  return true;
}

void collect_read_references(KtFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (!s.has_parent() || s.tag != kIdentifier) return;
  bool declared = declares_name(f, s);
  std::string_view name = f.text(s.node);
  if (name.size() < kMinRefName || declared || is_excluded_read(f, s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

void collect_write_references(KtFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kAssignment) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left || f.tag(*left) != kIdentifier) return;
  std::string_view name = f.text(*left);
  if (name.size() >= kMinRefName) push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// The reference passes after the calls, in the order their results are listed.
using RefPass = void (*)(KtFile&, const WalkNode&, std::vector<Reference>&);
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_imports, collect_type_references,
                                  collect_read_references, collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// `val m: MutableMap<String, Int>` -> MutableMap; `val r = Repo(db)` -> Repo;
// `val s: String? = null` and `val x = 1` -> none.
std::optional<std::string> property_declaration_type_name(const KtFile& f, TSNode decl,
                                                          TSNode var) {
  if (auto type = f.named_child(var, kUserType)) return simple_type_name(f.text(*type), ".");
  // The named sibling after `var`, found from the declaration: asking the
  // node for its sibling would search down from the root.
  TSNode next{};
  bool after_var = false;
  for_each_named_child(decl, [&](TSNode c) {
    if (after_var) {
      if (ts_node_is_null(next)) next = c;
    } else if (ts_node_eq(c, var)) {
      after_var = true;
    }
  });
  if (ts_node_is_null(next) || f.tag(next) != kCallExpression) return std::nullopt;
  TSNode callee = ts_node_named_child(next, 0);
  if (ts_node_is_null(callee) || f.tag(callee) != kIdentifier) return std::nullopt;
  return std::string(f.text(callee));
}

// A binding of the first identifier of `node`, if any.
void bind_first_identifier(const KtFile& f, TSNode node, BindingKind kind,
                           std::optional<std::string> type, std::vector<PendingBinding>& out) {
  if (auto id = f.child(node, kIdentifier))
    out.push_back({std::string(f.text(*id)), ts_node_start_byte(*id), kind, std::move(type)});
}

// Parameter and local bindings; locals outside function and block scopes are
// dropped once the scopes are known. A function's or lambda's parameters are
// listed where the function or lambda itself is reached, before anything
// inside it.
void collect_bindings(KtFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  uint32_t key = f.binding_order.at(s.depth);
  switch (s.tag) {
    case kFunctionValueParameters:
    case kLambdaParameters: {
      bool owned = s.tag == kLambdaParameters ? s.parent_tag == kLambdaLiteral
                                              : s.parent_tag == kFunctionDeclaration ||
                                                    s.parent_tag == kAnonymousFunction ||
                                                    s.parent_tag == kSecondaryConstructor;
      f.at(s.depth).params_owner = owned ? f.binding_order.at(s.depth - 1) : KtFile::kNoOwner;
      return;
    }
    case kParameter: {
      if (s.parent_tag != kFunctionValueParameters || !ts_node_is_named(s.node)) return;
      key = f.at(s.depth - 1).params_owner;
      if (key == KtFile::kNoOwner) return;
      std::optional<TSNode> id, type;
      for_each_child(s.node, [&](TSNode c) {
        uint16_t t = f.tag(c);
        if (t == kIdentifier && !id) id = c;
        else if (t == kUserType && !type && ts_node_is_named(c)) type = c;
      });
      if (id)
        out.push_back({std::string(f.text(*id)), ts_node_start_byte(*id), BindingKind::Param,
                       type ? std::optional<std::string>(simple_type_name(f.text(*type), "."))
                            : std::nullopt});
      break;
    }
    case kVariableDeclaration:
      if (s.parent_tag != kLambdaParameters) return;
      key = f.at(s.depth - 1).params_owner;
      if (key == KtFile::kNoOwner) return;
      bind_first_identifier(f, s.node, BindingKind::Param, std::nullopt, out);
      break;
    case kForStatement:
      if (auto v = f.child(s.node, kVariableDeclaration))
        bind_first_identifier(f, *v, BindingKind::Local, std::nullopt, out);
      break;
    case kPropertyDeclaration:
      if (auto v = f.child(s.node, kVariableDeclaration))
        bind_first_identifier(f, *v, BindingKind::Local,
                              property_declaration_type_name(f, s.node, *v), out);
      break;
    default: return;
  }
  f.binding_order.stamp(out.size(), key);
}

}  // namespace

Result<FileFacts, SrcmeshError> KotlinExtractor::extract(std::string_view source,
                                                         std::string_view path) {
  constexpr Language lang = Language::Kotlin;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  KtFile f{FileContext{source, path, lang}, {}, {}, &FieldTable::of(grammar, kFieldNames),
           &KindTable::of(grammar, kKindNames)};
  f.segments = kotlin_namespaces(f, root);

  // Symbols: declarations with their bindings, the module last.
  std::vector<Symbol> symbols;
  collect_decls(f, root, symbols);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  Symbol module = module_symbol(lang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: calls first, then the other passes; the same walk collects
  // the scopes and the bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    if (s.tag == 0) {
      // The passes start from a tag, and most nodes have none; such a node
      // may only end the type pass's skipping of a subtree.
      type_pass_reaches(f, s);
      return;
    }
    f.binding_order.reach(s.depth);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
    collect_bindings(f, s, pending);
    buckets.node_done();
  });
  f.binding_order.restore(pending);
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // Properties of classes and files are definitions, not locals.
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  std::erase_if(bindings, [&](const Binding& b) {
    if (b.kind != BindingKind::Local) return false;
    ScopeKind k = scopes[b.scope].kind;
    return k != ScopeKind::Function && k != ScopeKind::Block;
  });
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
