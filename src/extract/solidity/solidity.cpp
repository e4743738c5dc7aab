#include "extract/solidity/solidity.h"

#include <array>
#include <iterator>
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

constexpr Language kLang = Language::Solidity;
constexpr std::string_view kStopChars = "{;";
constexpr size_t kMinReadName = 3;

enum Kind : uint16_t {
  kOther,
  // Containers.
  kContractDeclaration,
  kLibraryDeclaration,
  kInterfaceDeclaration,
  // Function-likes.
  kFunctionDefinition,
  kModifierDefinition,
  kConstructorDefinition,
  kFallbackReceiveDefinition,
  // Other definitions.
  kStructDeclaration,
  kEnumDeclaration,
  kStateVariableDeclaration,
  kConstantVariableDeclaration,
  kUserDefinedTypeDefinition,
  kEventDefinition,
  kErrorDeclaration,
  kStructMember,
  kEnumValue,
  // Everything else the passes test.
  kIdentifier,
  kVisibility,
  kImmutable,
  kInheritanceSpecifier,
  kImportDirective,
  kParameter,
  kReturnTypeDefinition,
  kTypeName,
  kUserDefinedType,
  kExpression,
  kAssignmentExpression,
  kAugmentedAssignmentExpression,
  kCallExpression,
  kVariableDeclaration,
  kVariableDeclarationTuple,
};
constexpr std::string_view kKindNames[] = {
    "",
    "contract_declaration",
    "library_declaration",
    "interface_declaration",
    "function_definition",
    "modifier_definition",
    "constructor_definition",
    "fallback_receive_definition",
    "struct_declaration",
    "enum_declaration",
    "state_variable_declaration",
    "constant_variable_declaration",
    "user_defined_type_definition",
    "event_definition",
    "error_declaration",
    "struct_member",
    "enum_value",
    "identifier",
    "visibility",
    "immutable",
    "inheritance_specifier",
    "import_directive",
    "parameter",
    "return_type_definition",
    "type_name",
    "user_defined_type",
    "expression",
    "assignment_expression",
    "augmented_assignment_expression",
    "call_expression",
    "variable_declaration",
    "variable_declaration_tuple",
};

bool is_function_like(uint16_t tag) {
  return tag >= kFunctionDefinition && tag <= kFallbackReceiveDefinition;
}
bool is_assignment(uint16_t tag) {
  return tag == kAssignmentExpression || tag == kAugmentedAssignmentExpression;
}

enum Field : uint8_t {
  kFieldName,
  kFieldBody,
  kFieldVisibility,
  kFieldAncestor,
  kFieldType,
  kFieldLeft,
  kFieldFunction,
};
constexpr std::string_view kFieldNames[] = {"name", "body", "visibility", "ancestor",
                                            "type", "left", "function"};

// Identifiers that are not reads: parent kind, and the field the identifier
// must fill (empty: any position). An identifier under an `expression` is
// judged by where that expression stands (see `is_read`).
constexpr ReadSkip kReadSkips[] = {
    {"import_directive", ""},
    {"inheritance_specifier", ""},
    {"user_defined_type", ""},
    {"parameter", "name"},
    {"event_definition", "name"},
    {"error_declaration", "name"},
    {"enum_declaration", "name"},
    {"struct_declaration", "name"},
    {"function_definition", "name"},
    {"modifier_definition", "name"},
    {"variable_declaration", "name"},
    {"state_variable_declaration", "name"},
    {"constant_variable_declaration", "name"},
    {"user_defined_type_definition", "name"},
    {"struct_field_assignment", "name"},
    {"member_expression", "property"},    // token.balance reads token only
    {"type_name", "key_identifier"},      // named mapping keys and values
    {"type_name", "value_identifier"},
};

constexpr ScopeRule kScopeRules[] = {
    {.kind = "block_statement", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
    {.kind = "function_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "modifier_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "constructor_definition",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "fallback_receive_definition",
     .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "contract_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "interface_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "library_declaration", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
};
constexpr ScopeTable kScopes{kScopeRules, ""};

struct SolFile {
  FileContext ctx;
  std::vector<std::string> segments;
  const KindTable* kinds;
  const FieldTable* fields;
  const ReadSkipTable* read_skips;

  uint16_t tag(TSNode n) const { return kinds->tag(n); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string text(TSNode n) const { return std::string(node_text(n, ctx.source)); }
};

// `contracts/token/ERC20.sol` -> contracts, token, ERC20.
std::vector<std::string> module_segments(std::string_view path) {
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".sol") path.remove_suffix(4);
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

Visibility visibility_of(std::string_view keyword) {
  if (keyword == "public" || keyword == "external") return Visibility::Public;
  if (keyword == "private") return Visibility::Private;
  if (keyword == "internal") return Visibility::Internal;
  return Visibility::Unknown;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

void push_symbol(const SolFile& f, TSNode node, std::string name, SymbolKind kind,
                 Visibility vis, std::vector<Descriptor> descriptors, std::vector<Symbol>& out) {
  out.push_back(make_symbol(f.ctx, node, std::move(name), kind, vis, std::move(descriptors),
                            one_line_signature(node_text(node, f.ctx.source), kStopChars)));
}

// "fallback" or "receive": the keyword the definition begins with.
std::optional<std::string> fallback_receive_name(const SolFile& f, TSNode node) {
  std::string_view t = node_text(node, f.ctx.source);
  size_t i = t.find_first_not_of(" \t\r\n\f\v");
  t = i == std::string_view::npos ? std::string_view() : t.substr(i);
  for (std::string_view kw : {std::string_view("fallback"), std::string_view("receive")})
    if (t.substr(0, kw.size()) == kw) return std::string(kw);
  return std::nullopt;
}

// Whether a state variable's text has the word `constant` (an `immutable`
// child makes it a constant too, which the walk sees).
bool has_constant_word(const SolFile& f, TSNode decl) {
  std::string_view t = node_text(decl, f.ctx.source);
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    size_t start = i;
    while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (t.substr(start, i - start) == "constant") return true;
  }
  return false;
}

// The definitions of the file, gathered as the walk reaches them: each
// container followed by its members, each struct by its members, each enum by
// its values. The lists whose children may be definitions (the file, and the
// body of each definition that has members) are kept on a stack; a body goes
// on it when its owner is reached, and counts once the walk gets to it.
class Declarations {
 public:
  Declarations(const SolFile& f, std::vector<Descriptor> prefix, std::vector<Symbol>& out)
      : f_(f), out_(out) {
    lists_.push_back(List{TSNode{}, 0, true, Members::Definitions, std::move(prefix)});
  }

  void visit(const WalkNode& n) {
    if (watch_ != Watch::None) {
      if (n.depth <= watched_depth_) {
        watch_ = Watch::None;
      } else if (n.depth == watched_depth_ + 1) {
        if (watch_ == Watch::Visibility && n.tag == kVisibility) {
          out_[watched_].visibility = visibility_of(node_text(n.node, f_.ctx.source));
          watch_ = Watch::None;
        } else if (watch_ == Watch::Immutable && n.tag == kImmutable) {
          out_[watched_].kind = SymbolKind::Const;
          watch_ = Watch::None;
        }
      }
    }
    // Lists whose subtree the walk has left (or, for a body not yet reached,
    // whose owner's subtree it has left) are done; the file's list never is.
    while (lists_.size() > 1 && n.depth <= lists_.back().depth) lists_.pop_back();
    List& top = lists_.back();
    if (!top.reached) {
      if (ts_node_eq(n.node, top.node)) {
        top.reached = true;
        top.depth = n.depth;
      }
      return;
    }
    if (n.depth == top.depth + 1) declare(n);
  }

 private:
  enum class Members : uint8_t { Definitions, StructMembers, EnumValues };
  struct List {
    TSNode node;      // the body (null for the file)
    uint32_t depth;   // the body's depth once reached, its owner's until then
    bool reached;
    Members members;
    std::vector<Descriptor> prefix;
  };

  // `owner`'s body, if it has one, holds members of the given sort.
  void opens(const WalkNode& owner, Members members, std::vector<Descriptor> prefix) {
    if (auto body = f_.field(owner.node, kFieldBody))
      lists_.push_back(List{*body, owner.depth, false, members, std::move(prefix)});
  }

  // `n`, a child of the list on top of the stack.
  void declare(const WalkNode& n) {
    const SolFile& f = f_;
    TSNode c = n.node;
    uint16_t tag = n.tag;
    // Read before any body is opened: opening one grows the stack.
    Members members = lists_.back().members;
    // Every list but the file's is a body: its functions are methods.
    bool in_container = lists_.size() > 1;
    const std::vector<Descriptor>& prefix = lists_.back().prefix;
    if (members == Members::StructMembers) {
      if (tag != kStructMember) return;
      auto member = f.field(c, kFieldName);
      if (!member) return;
      std::string mname = f.text(*member);
      push_symbol(f, c, mname, SymbolKind::Static, Visibility::Public,
                  descriptors_with(prefix, Descriptor::term(mname)), out_);
      return;
    }
    if (members == Members::EnumValues) {
      if (tag != kEnumValue) return;
      std::string vname = f.text(c);
      if (vname.empty()) return;
      push_symbol(f, c, vname, SymbolKind::Const, Visibility::Public,
                  descriptors_with(prefix, Descriptor::term(vname)), out_);
      return;
    }
    if (tag == kConstructorDefinition) {
      push_symbol(f, c, "constructor", SymbolKind::Method, Visibility::Public,
                  descriptors_with(prefix, Descriptor::method("constructor")), out_);
      return;
    }
    if (tag == kFallbackReceiveDefinition) {
      if (auto name = fallback_receive_name(f, c))
        push_symbol(f, c, *name, SymbolKind::Method, Visibility::Public,
                    descriptors_with(prefix, Descriptor::method(*name)), out_);
      return;
    }
    if (tag == kOther || tag > kEnumValue || tag == kStructMember || tag == kEnumValue) return;
    auto name_node = f.field(c, kFieldName);
    if (!name_node) return;
    std::string name = f.text(*name_node);
    switch (tag) {
      case kContractDeclaration:
      case kLibraryDeclaration:
      case kInterfaceDeclaration: {
        SymbolKind kind = tag == kInterfaceDeclaration ? SymbolKind::Interface : SymbolKind::Class;
        std::vector<Descriptor> inner = descriptors_with(prefix, Descriptor::type(name));
        push_symbol(f, c, name, kind, Visibility::Public, inner, out_);
        opens(n, Members::Definitions, std::move(inner));
        return;
      }
      case kStructDeclaration: {
        std::vector<Descriptor> inner = descriptors_with(prefix, Descriptor::type(name));
        push_symbol(f, c, name, SymbolKind::Struct, Visibility::Public, inner, out_);
        opens(n, Members::StructMembers, std::move(inner));
        return;
      }
      case kEnumDeclaration: {
        std::vector<Descriptor> inner = descriptors_with(prefix, Descriptor::type(name));
        push_symbol(f, c, name, SymbolKind::Enum, Visibility::Public, inner, out_);
        opens(n, Members::EnumValues, std::move(inner));
        return;
      }
      case kFunctionDefinition:
        // Internal until the walk reaches a visibility among its children.
        push_symbol(f, c, name, in_container ? SymbolKind::Method : SymbolKind::Function,
                    Visibility::Internal, descriptors_with(prefix, Descriptor::method(name)),
                    out_);
        watch(Watch::Visibility, n);
        return;
      case kModifierDefinition:
        push_symbol(f, c, name, SymbolKind::Method, Visibility::Internal,
                    descriptors_with(prefix, Descriptor::method(name)), out_);
        return;
      case kStateVariableDeclaration: {
        auto vis_node = f.field(c, kFieldVisibility);
        Visibility vis =
            vis_node ? visibility_of(node_text(*vis_node, f.ctx.source)) : Visibility::Internal;
        bool constant = has_constant_word(f, c);
        push_symbol(f, c, name, constant ? SymbolKind::Const : SymbolKind::Static, vis,
                    descriptors_with(prefix, Descriptor::term(name)), out_);
        if (!constant) watch(Watch::Immutable, n);
        return;
      }
      case kConstantVariableDeclaration:
        push_symbol(f, c, name, SymbolKind::Const, Visibility::Public,
                    descriptors_with(prefix, Descriptor::term(name)), out_);
        return;
      case kUserDefinedTypeDefinition:
        push_symbol(f, c, name, SymbolKind::TypeAlias, Visibility::Public,
                    descriptors_with(prefix, Descriptor::type(name)), out_);
        return;
      case kEventDefinition:
      case kErrorDeclaration:
        push_symbol(f, c, name, SymbolKind::Other, Visibility::Public,
                    descriptors_with(prefix, Descriptor::term(name)), out_);
        return;
      default: return;
    }
  }

  // A definition just pushed whose children the walk has yet to pass: a
  // function takes the visibility of its first `visibility` child, a state
  // variable with an `immutable` child is a constant.
  enum class Watch : uint8_t { None, Visibility, Immutable };
  void watch(Watch what, const WalkNode& n) {
    watch_ = what;
    watched_ = out_.size() - 1;
    watched_depth_ = n.depth;
  }

  const SolFile& f_;
  std::vector<Symbol>& out_;
  std::vector<List> lists_;
  Watch watch_ = Watch::None;
  size_t watched_ = 0;
  uint32_t watched_depth_ = 0;
};

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `contract Token is ERC20, lib.Ownable` -> ERC20, Ownable.
void collect_inheritance(const SolFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kContractDeclaration && s.tag != kInterfaceDeclaration) return;
  for_each_child(s.node, [&](TSNode spec) {
    if (f.tag(spec) != kInheritanceSpecifier) return;
    if (auto ancestor = f.field(spec, kFieldAncestor))
      push_ref(refs, simple_type_name(node_text(*ancestor, f.ctx.source), "."), *ancestor,
               f.ctx.file, RefRole::IsImplementation);
  });
}

// `import {IERC20, SafeMath as SM} from './lib.sol';` -> IERC20, SafeMath.
void collect_imports(const SolFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kImportDirective) return;
  for_each_field_child(s.node, "import_name", [&](TSNode name) {
    push_ref(refs, node_text(name, f.ctx.source), name, f.ctx.file, RefRole::Import);
  });
}

// The named types inside a type: `mapping(address => Lib.Config)` -> Config.
void type_leaf(const SolFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    uint16_t tag = f.tag(node);
    if (tag == kTypeName) {
      walk.children(node, c);
    } else if (tag == kUserDefinedType) {
      std::optional<TSNode> last;
      for_each_child(node, [&](TSNode id) {
        if (f.tag(id) == kIdentifier) last = id;
      });
      if (last) push_type_ref(refs, node_text(*last, f.ctx.source), *last, f.ctx.file, c);
    }
  });
}

void type_of(const SolFile& f, TSNode owner, TypeRefContext ctx, std::vector<Reference>& refs) {
  if (auto t = f.field(owner, kFieldType)) type_leaf(f, *t, ctx, refs);
}

// Parameter, return and field types. A function's own parameters and return
// list, and struct members, are read where they stand and not walked again.
class TypePass {
 public:
  // False while the walk is inside a skipped subtree; the first node past it
  // ends the skip. All `visit` does with a node that has no tag.
  bool reaches(const WalkNode& s) {
    if (s.depth > skip_below_) return false;
    skip_below_ = UINT32_MAX;
    return true;
  }

  void visit(const SolFile& f, const WalkNode& s, std::vector<Reference>& refs) {
    if (!reaches(s)) return;
    if (is_function_like(s.parent_tag) && s.tag == kReturnTypeDefinition) {
      for_each_child(s.node, [&](TSNode p) {
        if (f.tag(p) == kParameter) type_of(f, p, TypeRefContext::ReturnType, refs);
      });
      skip_below_ = s.depth;
    } else if (is_function_like(s.parent_tag) && s.tag == kParameter) {
      type_of(f, s.node, TypeRefContext::ParameterType, refs);
      skip_below_ = s.depth;
    } else if (s.tag == kParameter) {
      type_of(f, s.node, TypeRefContext::ParameterType, refs);
    } else if (s.tag == kStructMember) {
      type_of(f, s.node, TypeRefContext::Field, refs);
      skip_below_ = s.depth;
    } else if (s.tag == kStateVariableDeclaration) {
      type_of(f, s.node, TypeRefContext::Field, refs);
    }
  }

 private:
  uint32_t skip_below_ = UINT32_MAX;
};

bool is_field(const SolFile& f, TSNode parent, Field field, TSNode child) {
  auto c = f.field(parent, field);
  return c && ts_node_eq(*c, child);
}

void collect_read_references(const SolFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kIdentifier || !s.has_parent()) return;
  std::string_view name = node_text(s.node, f.ctx.source);
  if (name.size() < kMinReadName || f.read_skips->skipped(s)) return;
  if (s.parent_tag == kExpression && !ts_node_is_null(s.grandparent)) {
    // `total = x` and `f(x)`: the expression is the write's or the call's.
    uint16_t outer = f.tag(s.grandparent);
    if (is_assignment(outer) && is_field(f, s.grandparent, kFieldLeft, s.parent)) return;
    if (outer == kCallExpression && is_field(f, s.grandparent, kFieldFunction, s.parent)) return;
  }
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// `amount += 2` writes amount; `balances[to] += v` writes nothing.
void collect_write_references(const SolFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (!is_assignment(s.tag)) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left) return;
  if (f.tag(*left) == kExpression) {
    TSNode inner = ts_node_named_child(*left, 0);
    if (ts_node_is_null(inner)) return;
    left = inner;
  }
  if (f.tag(*left) != kIdentifier) return;
  std::string_view name = node_text(*left, f.ctx.source);
  if (name.size() < kMinReadName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// A function's parameters are listed where the function is reached, though
// the walk meets each one after it.
void collect_bindings(const SolFile& f, const WalkNode& s, std::vector<PendingBinding>& out,
                      BindingOrder& order) {
  auto bind = [&](TSNode name, BindingKind kind) {
    out.push_back({f.text(name), ts_node_start_byte(name), kind, std::nullopt});
  };
  uint32_t key = order.at(s.depth);
  if (s.tag == kParameter && is_function_like(s.parent_tag)) {
    if (auto name = f.field(s.node, kFieldName)) bind(*name, BindingKind::Param);
    key = order.at(s.depth - 1);
  } else if (s.tag == kVariableDeclaration) {
    if (auto name = f.field(s.node, kFieldName)) bind(*name, BindingKind::Local);
  } else if (s.tag == kVariableDeclarationTuple) {
    for_each_child(s.node, [&](TSNode id) {
      if (f.tag(id) == kIdentifier) bind(id, BindingKind::Local);
    });
  }
  order.stamp(out.size(), key);
}

}  // namespace

Result<FileFacts, SrcmeshError> SolidityExtractor::extract(std::string_view source,
                                                           std::string_view path) {
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());
  SolFile f{FileContext{source, path, kLang}, module_segments(path),
            &KindTable::of(grammar, kKindNames), &FieldTable::of(grammar, kFieldNames),
            &ReadSkipTable::of(grammar, kReadSkips)};

  // Symbols: definitions (a container followed by its members), their
  // bindings, the module last. References: calls, then inheritance, imports,
  // types, reads, writes. One walk gathers them all, the scopes and the
  // bindings too.
  std::vector<Descriptor> prefix;
  for (const auto& seg : f.segments) prefix.push_back(Descriptor::ns(seg));
  std::vector<Symbol> symbols;
  Declarations declarations(f, std::move(prefix), symbols);
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  PassLists<5> buckets;
  std::vector<PendingBinding> pending;
  BindingOrder binding_order;
  TypePass types;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    declarations.visit(s);
    calls->visit(s);
    if (s.tag == 0) {  // every other pass starts from a tag; most nodes have none
      types.reaches(s);
      return;
    }
    collect_inheritance(f, s, buckets[0]);
    collect_imports(f, s, buckets[1]);
    types.visit(f, s, buckets[2]);
    collect_read_references(f, s, buckets[3]);
    collect_write_references(f, s, buckets[4]);
    binding_order.reach(s.depth);
    collect_bindings(f, s, pending, binding_order);
    buckets.node_done();
  });
  binding_order.restore(pending);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(kLang, f.segments, path, source.size()));
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // Locals only inside functions and blocks; parameters anywhere.
  std::vector<Binding> bindings;
  for (auto& p : pending) {
    if (p.kind == BindingKind::Local) {
      ScopeKind kind = scopes[locator.innermost_or_module(p.pos)].kind;
      if (kind != ScopeKind::Function && kind != ScopeKind::Block) continue;
    }
    push_typed_binding(bindings, std::move(p.name), p.pos, p.kind, locator, std::nullopt);
  }
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
