#include "extract/rust/rust.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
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

// Attribute words that make a top-level function an HTTP handler:
// #[get("/")], #[actix::post("/")].
constexpr std::string_view kRouteVerbs[] = {"get",   "put",   "post",   "head",    "patch",
                                            "route", "trace", "delete", "options", "connect"};

// A foreign-function ABI, the attributes that export a function for it and
// the attributes an explicit export name is read from.
struct ExportRow {
  FfiAbi abi;
  std::span<const std::string_view> markers;
  std::span<const std::string_view> name_keys;
};
constexpr std::string_view kCMarkers[] = {"no_mangle", "export_name"};
constexpr std::string_view kCNames[] = {"export_name"};
constexpr std::string_view kPyMarkers[] = {"pyfunction"};
constexpr std::string_view kPyNames[] = {"pyfunction", "pyo3"};
constexpr std::string_view kWasm[] = {"wasm_bindgen"};
constexpr std::string_view kNapi[] = {"napi"};
constexpr ExportRow kExportRows[] = {
    {FfiAbi::C, kCMarkers, kCNames},
    {FfiAbi::Python, kPyMarkers, kPyNames},
    {FfiAbi::Wasm, kWasm, kWasm},
    {FfiAbi::NodeApi, kNapi, kNapi},
};
// An export under a JNI name is a Java native method's body, whatever the
// attribute that exported it.
constexpr std::string_view kJniPrefix = "Java_";

// Identifiers that are not reads: the name an item declares, the pattern a
// parameter or `let` binds, a call's callee, an assignment's target, and
// every identifier of a pattern wrapper, closure parameter list or path.
constexpr ReadSkip kReadSkips[] = {
    {"mod_item", "name"},           {"enum_item", "name"},
    {"type_item", "name"},          {"const_item", "name"},
    {"trait_item", "name"},         {"struct_item", "name"},
    {"static_item", "name"},        {"function_item", "name"},
    {"parameter", "pattern"},       {"let_declaration", "pattern"},
    {"call_expression", "function"},
    {"assignment_expression", "left"}, {"compound_assignment_expr", "left"},
    {"mut_pattern", ""},            {"ref_pattern", ""},
    {"closure_parameters", ""},     {"use_list", ""},
    {"use_as_clause", ""},          {"use_declaration", ""},
    {"scoped_use_list", ""},        {"scoped_identifier", ""},
};

// Names shorter than this give no read, write or associated-call reference.
constexpr size_t kMinRefName = 3;

// Item bodies open their scope over the body alone; a function opens one over
// the whole item and its body block opens no second one. Macros are opaque.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "block", .scope = ScopeKind::Block},
    {.kind = "function_item", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::NodeChildren},
    {.kind = "closure_expression", .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren, .missing = MissingField::NodeChildren},
    {.kind = "mod_item", .scope = ScopeKind::Module, .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::Transparent, .span_of_field = true},
    {.kind = "impl_item", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::Transparent, .span_of_field = true},
    {.kind = "trait_item", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::Transparent, .span_of_field = true},
    {.kind = "struct_item", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::Transparent, .span_of_field = true},
    {.kind = "enum_item", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::Transparent, .span_of_field = true},
    {.kind = "macro_definition", .walk = ScopeWalk::Nothing, .opens = false},
    {.kind = "macro_invocation", .walk = ScopeWalk::Nothing, .opens = false},
};
constexpr ScopeTable kScopes{kScopeRules, "block"};

// The kinds and fields the passes of the one walk test, resolved per grammar.
enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kFieldExpression,
  kCallExpression,
  kUseDeclaration,
  kModItem,
  kTraitItem,
  kImplItem,
  kParameter,
  kFunctionItem,
  kFieldDeclaration,
  kOrderedFieldDeclarationList,
  kAssignmentExpression,
  kCompoundAssignmentExpr,
  kMacroDefinition,
  kMacroInvocation,
  kLetDeclaration,
  kClosureExpression,
  kScopedIdentifier,
  kSelf,
  kFieldIdentifier,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "field_expression",
    "call_expression",
    "use_declaration",
    "mod_item",
    "trait_item",
    "impl_item",
    "parameter",
    "function_item",
    "field_declaration",
    "ordered_field_declaration_list",
    "assignment_expression",
    "compound_assignment_expr",
    "macro_definition",
    "macro_invocation",
    "let_declaration",
    "closure_expression",
    "scoped_identifier",
    "self",
    "field_identifier",
};
enum Field : uint8_t {
  kFieldName,
  kFieldType,
  kFieldReturnType,
  kFieldTrait,
  kFieldBounds,
  kFieldPath,
  kFieldAlias,
  kFieldList,
  kFieldArgument,
  kFieldField,
  kFieldValue,
  kFieldFunction,
  kFieldLeft,
  kFieldPattern,
  kFieldParameters,
  kFieldBody,
  kFieldTypeArguments,
};
constexpr std::string_view kFieldNames[] = {
    "name",  "type",     "return_type", "trait", "bounds",  "path",       "alias",     "list",
    "argument", "field", "value",       "function", "left", "pattern", "parameters", "body",
    "type_arguments",
};

bool one_of(std::string_view s, std::span<const std::string_view> set) {
  for (auto x : set)
    if (x == s) return true;
  return false;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

struct RsFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  bool crate_root = false;    // main.rs, lib.rs or mod.rs: `crate` names this module
  const FieldTable* fields = nullptr;
  const KindTable* kinds = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  // Depth of the macro the walk is inside (none: max); reads, field reads
  // and writes are not looked for in macro token trees.
  uint32_t macro_depth = std::numeric_limits<uint32_t>::max();

  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  TSFieldId field_id(Field f) const { return fields->id(f); }
  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
  std::string_view field_text(TSNode node, Field f) const {
    auto c = field(node, f);
    return c ? text(*c) : std::string_view();
  }
};

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

// `pub` is public; `pub(crate)`, `pub(super)`, `pub(in path)` reach only the
// crate; anything else, or no modifier, is private.
Visibility read_visibility(TSNode node, std::string_view source) {
  auto vis = child_of_kind(node, "visibility_modifier");
  if (!vis) return Visibility::Private;
  std::string_view t = node_text(*vis, source);
  if (t == "pub") return Visibility::Public;
  if (t.size() >= 4 && starts_with(t, "pub(")) return Visibility::Internal;
  return Visibility::Private;
}

// The type an impl block is for: `impl<T> fmt::Display for Wrapper<T>` -> Wrapper.
std::string impl_type_name(const RsFile& f, TSNode impl) {
  auto type = f.field(impl, kFieldType);
  if (!type) return "impl";
  return simple_type_name(f.text(*type), "::");
}

std::optional<std::string> first_child_text(const RsFile& f, TSNode node, std::string_view kind) {
  return child_text(node, kind, f.ctx.source);
}

// The verb of a route attribute: #[get("/")] -> get, #[actix::post("/")] -> post.
std::optional<std::string_view> route_verb(const RsFile& f, TSNode attribute_item) {
  TSNode attr = ts_node_named_child(attribute_item, 0);
  if (ts_node_is_null(attr) || !kind_is(attr, "attribute")) return std::nullopt;
  TSNode path = ts_node_named_child(attr, 0);
  if (ts_node_is_null(path)) return std::nullopt;
  std::string_view word;
  if (kind_is(path, "scoped_identifier")) word = f.field_text(path, kFieldName);
  else if (kind_is(path, "identifier")) word = f.text(path);
  else return std::nullopt;
  if (!one_of(word, kRouteVerbs)) return std::nullopt;
  return word;
}

// A top-level function with the attribute items written directly above it,
// in source order (a comment in between ends them).
struct TopFunction {
  size_t symbol;
  std::vector<TSNode> attrs;
};

std::vector<EntryPoint> function_entry_points(const RsFile& f, std::string_view name,
                                              std::span<const TSNode> attrs) {
  std::vector<EntryPoint> entries;
  if (name == "main") entries.push_back(EntryPoint::main());
  for (TSNode a : attrs)
    if (auto verb = route_verb(f, a)) entries.push_back(EntryPoint::http_route(std::string(*verb)));
  return entries;
}

// The inside of an attribute text "#[...]", trimmed; none when the text is
// not one attribute.
std::optional<std::string_view> attribute_inside(std::string_view text) {
  std::string_view t = trim(text);
  if (t.size() < 3 || !starts_with(t, "#[") || !ends_with(t, "]")) return std::nullopt;
  return trim(t.substr(2, t.size() - 3));
}

std::string_view before_eq(std::string_view s) { return trim(s.substr(0, s.find('='))); }

// The comma-separated pieces between the first "(" and the final ")" of `inside`
// (which must end with ")"); none without parentheses.
template <class F>
bool for_each_paren_piece(std::string_view inside, F&& f) {
  size_t open = inside.find('(');
  if (open == std::string_view::npos || !ends_with(inside, ")")) return false;
  std::string_view args = inside.substr(open + 1, inside.size() - open - 2);
  size_t start = 0;
  for (;;) {
    size_t comma = args.find(',', start);
    if (f(args.substr(start, comma == std::string_view::npos ? args.npos : comma - start)))
      return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// #[no_mangle], #[unsafe(no_mangle)], #[export_name = "..."],
// #[unsafe(export_name = "...")], #[napi(...)] all mark their attribute word.
bool attribute_marks(std::string_view text, std::string_view word) {
  auto inside = attribute_inside(text);
  if (!inside) return false;
  std::string_view i = *inside;
  if (i == word || before_eq(i) == word) return true;
  if (i.size() >= 8 && starts_with(i, "unsafe(") && ends_with(i, ")")) {
    // Edition 2024 wraps every export attribute, the named ones included.
    std::string_view wrapped = trim(i.substr(7, i.size() - 8));
    if (wrapped == word || before_eq(wrapped) == word) return true;
  }
  return i.size() > word.size() && starts_with(i, word) && i[word.size()] == '(';
}

// True when the attribute (its inside, `inside`) carries an export name under
// `key`: export_name = "x", pyo3(name = "x"), wasm_bindgen(js_name = "x").
bool carries_name_key(std::string_view inside, std::string_view key) {
  std::string_view i = inside;
  return before_eq(i) == key ||
         (i.size() > key.size() && starts_with(i, key) && i[key.size()] == '(') ||
         for_each_paren_piece(i, [&](std::string_view piece) { return before_eq(piece) == key; });
}

// The quoted value of a name-carrying attribute: after the "=" of the first
// piece in parentheses that has one, or after the "=" of the whole attribute
// when it has no parentheses. None when the value is not a quoted string.
std::optional<std::string_view> quoted_export_name(std::string_view inside) {
  std::optional<std::string_view> value;
  if (inside.find('(') != std::string_view::npos) {
    for_each_paren_piece(inside, [&](std::string_view piece) {
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) return false;
      value = piece.substr(eq + 1);
      return true;
    });
  } else if (size_t eq = inside.find('='); eq != std::string_view::npos) {
    value = inside.substr(eq + 1);
  }
  if (!value) return std::nullopt;
  std::string_view v = trim(*value);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  return v.substr(1, v.size() - 2);
}

// The explicit export name of a row: the attributes from the highest in the
// file down, each decided by the first name key it carries.
std::optional<std::string_view> explicit_export_name(std::span<const std::string_view> nearest_first,
                                                     const ExportRow& row) {
  for (size_t i = nearest_first.size(); i-- > 0;) {
    auto inside = attribute_inside(nearest_first[i]);
    if (!inside) continue;
    for (std::string_view key : row.name_keys) {
      if (!carries_name_key(*inside, key)) continue;
      if (auto name = quoted_export_name(*inside)) return name;
      break;
    }
  }
  return std::nullopt;
}

// One export per ABI row whose marker the function carries, named explicitly
// or after the function.
void function_exports(const RsFile& f, std::span<const TSNode> attrs, const Symbol& sym,
                      std::vector<FfiExport>& out) {
  if (attrs.empty()) return;
  std::vector<std::string_view> texts;  // nearest first
  for (size_t i = attrs.size(); i-- > 0;) texts.push_back(f.text(attrs[i]));
  for (const ExportRow& row : kExportRows) {
    bool marked = false;
    for (std::string_view t : texts)
      for (std::string_view m : row.markers) marked = marked || attribute_marks(t, m);
    if (!marked) continue;
    auto name = explicit_export_name(texts, row);
    std::string export_name = name ? std::string(*name) : sym.name;
    FfiAbi abi = starts_with(export_name, kJniPrefix) ? FfiAbi::Jni : row.abi;
    out.push_back(FfiExport{sym.id, abi, std::move(export_name)});
  }
}

Symbol item_symbol(const RsFile& f, TSNode node, std::string name, SymbolKind kind,
                   Visibility vis, std::vector<Descriptor> descriptors) {
  return make_symbol(f.ctx, node, std::move(name), kind, vis, std::move(descriptors),
                     one_line_signature(f.text(node), kStopChars));
}

// Members of a struct, enum, trait or inherent impl named `owner`.
void collect_members(const RsFile& f, TSNode owner_node, std::string_view owner_kind,
                     std::string_view owner, std::vector<Symbol>& out) {
  auto body = f.field(owner_node, kFieldBody);
  if (!body) return;
  for_each_child(*body, [&](TSNode m) {
    std::string_view kind = node_kind(m);
    std::optional<std::string> name;
    SymbolKind sk;
    bool method = false;
    Visibility vis = Visibility::Public;
    if (owner_kind == "struct_item") {
      if (kind != "field_declaration") return;
      auto n = f.field(m, kFieldName);
      if (n) name = std::string(f.text(*n));
      sk = SymbolKind::Field;
      vis = read_visibility(m, f.ctx.source);
    } else if (owner_kind == "enum_item") {
      if (kind != "enum_variant") return;
      auto n = f.field(m, kFieldName);
      if (n) name = std::string(f.text(*n));
      sk = SymbolKind::Variant;
      vis = read_visibility(m, f.ctx.source);
    } else {
      bool trait = owner_kind == "trait_item";
      if (kind == "function_item" || (trait && kind == "function_signature_item")) {
        sk = SymbolKind::Method;
        method = true;
      } else if (kind == "const_item") {
        sk = SymbolKind::Const;
      } else {
        return;
      }
      name = first_child_text(f, m, "identifier");
      if (!trait) vis = read_visibility(m, f.ctx.source);
    }
    if (!name) return;
    Descriptor d = method ? Descriptor::method(*name) : Descriptor::term(*name);
    out.push_back(item_symbol(f, m, std::move(*name), sk, vis,
                              member_descriptors(f.segments, owner, std::move(d))));
  });
}

// The items at the top of the file, each followed by its members; `functions`
// receives each top-level function's symbol index and attributes.
void collect_definitions(const RsFile& f, TSNode root, std::vector<Symbol>& out,
                         std::vector<TopFunction>& functions) {
  std::vector<TSNode> attrs;  // the attribute items right above the current child
  for_each_child(root, [&](TSNode item) {
    std::string_view kind = node_kind(item);
    if (kind == "attribute_item") {
      attrs.push_back(item);
      return;
    }
    // Whatever this child is, the attributes above it end here.
    struct Clear {
      std::vector<TSNode>& v;
      ~Clear() { v.clear(); }
    } clear{attrs};
    if (kind == "impl_item") {
      if (!f.field(item, kFieldTrait)) collect_members(f, item, kind, impl_type_name(f, item), out);
      return;
    }
    std::string_view name_kind = "identifier";
    SymbolKind sk;
    bool is_type = false;
    if (kind == "mod_item") {
      if (!f.field(item, kFieldBody)) return;
      sk = SymbolKind::Module;
    } else if (kind == "struct_item") {
      sk = SymbolKind::Struct, is_type = true;
    } else if (kind == "enum_item") {
      sk = SymbolKind::Enum, is_type = true;
    } else if (kind == "trait_item") {
      sk = SymbolKind::Trait, is_type = true;
    } else if (kind == "type_item") {
      sk = SymbolKind::TypeAlias, is_type = true;
    } else if (kind == "const_item") {
      sk = SymbolKind::Const;
    } else if (kind == "static_item") {
      sk = SymbolKind::Static;
    } else if (kind == "function_item") {
      sk = SymbolKind::Function;
    } else {
      return;
    }
    if (is_type) name_kind = "type_identifier";
    auto name = first_child_text(f, item, name_kind);
    if (!name) return;
    Descriptor d = sk == SymbolKind::Module     ? Descriptor::ns(*name)
                   : is_type                    ? Descriptor::type(*name)
                   : sk == SymbolKind::Function ? Descriptor::method(*name)
                                                : Descriptor::term(*name);
    Symbol sym = item_symbol(f, item, *name, sk, read_visibility(item, f.ctx.source),
                             namespace_descriptors(f.segments, std::move(d)));
    if (sk == SymbolKind::Function) {
      sym.entry_points = function_entry_points(f, *name, attrs);
      functions.push_back({out.size(), attrs});
    }
    out.push_back(std::move(sym));
    if (kind == "struct_item" || kind == "enum_item" || kind == "trait_item")
      collect_members(f, item, kind, *name, out);
  });
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `trait Shape: Debug + fmt::Display` -> Debug, Display (qualifier Shape);
// `impl fmt::Display for Wrapper<T>` -> Display (qualifier Wrapper).
void collect_inheritance(RsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag == kTraitItem) {
    auto bounds = f.field(s.node, kFieldBounds);
    if (!bounds) return;
    auto trait_name = first_child_text(f, s.node, "type_identifier");
    for_each_child(*bounds, [&](TSNode b) {
      if (!kind_in(b, {"type_identifier", "scoped_type_identifier", "generic_type"})) return;
      size_t before = refs.size();
      push_ref(refs, simple_type_name(f.text(b), "::"), b, f.ctx.file, RefRole::IsImplementation);
      if (refs.size() > before && trait_name) refs.back().qualifier = *trait_name;
    });
  } else if (s.tag == kImplItem) {
    auto trait = f.field(s.node, kFieldTrait);
    if (!trait) return;
    size_t before = refs.size();
    push_ref(refs, simple_type_name(f.text(*trait), "::"), *trait, f.ctx.file,
             RefRole::IsImplementation);
    if (refs.size() > before) refs.back().qualifier = impl_type_name(f, s.node);
  }
}

// `mod util;` and `mod tests { ... }` both name a module.
void collect_module_decl_refs(RsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kModItem) return;
  if (auto name = f.field(s.node, kFieldName))
    push_ref(refs, f.text(*name), *name, f.ctx.file, RefRole::ModuleRef);
}

// A ModuleRef for every module named along a path: `std::collections` -> std,
// collections; `crate` names this file's module in a crate or module root.
void push_path_module_refs(const RsFile& f, TSNode path, std::vector<Reference>& refs) {
  std::vector<TSNode> chain;  // scoped identifiers, outermost first
  TSNode leaf = path;
  while (f.tag(leaf) == kScopedIdentifier) {
    chain.push_back(leaf);
    auto inner = f.field(leaf, kFieldPath);
    if (!inner) break;
    leaf = *inner;
  }
  if (f.tag(leaf) == kIdentifier) {
    push_ref(refs, f.text(leaf), leaf, f.ctx.file, RefRole::ModuleRef);
  } else if (kind_is(leaf, "crate") && f.crate_root) {
    push_ref(refs, module_name(f.segments, f.ctx.file), leaf, f.ctx.file, RefRole::ModuleRef);
  }
  for (size_t i = chain.size(); i-- > 0;) {
    auto name = f.field(chain[i], kFieldName);
    if (!name) continue;
    std::string_view n = f.text(*name);
    if (n == "self" || n == "Self" || n == "crate" || n == "super") continue;
    push_ref(refs, n, *name, f.ctx.file, RefRole::ModuleRef);
  }
}

// The leaves of a use tree, each an Import from the path written before it.
//   use std::io::{self, Read as R};  -> Import R (imported name Read) from std::io
void collect_use_leaves(const RsFile& f, TSNode tree, std::vector<Reference>& refs) {
  struct Item {
    TSNode node;
    std::string_view prefix;
    size_t rename_from = 0;  // > 0: rename the imports appended since (index + 1)
  };
  std::vector<Item> stack{{tree, {}, 0}};
  std::vector<TSNode> kids;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    TSNode node = it.node;
    if (it.rename_from > 0) {
      // `Read as R`: the import is known as the alias.
      std::string_view alias = f.field_text(node, kFieldAlias);
      for (size_t i = it.rename_from - 1; i < refs.size(); ++i) {
        Reference& r = refs[i];
        if (r.role != RefRole::Import) continue;
        r.imported_name = std::move(r.name);
        r.name = std::string(alias);
      }
      continue;
    }
    std::string_view kind = node_kind(node);
    if (kind == "use_list") {
      kids.clear();
      for_each_named_child(node, [&](TSNode c) { kids.push_back(c); });
      for (size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], it.prefix, 0});
    } else if (kind == "identifier") {
      push_import_ref(refs, f.text(node), node, f.ctx.file, f.source_module, it.prefix);
    } else if (kind == "use_as_clause") {
      stack.push_back({node, it.prefix, refs.size() + 1});
      if (auto path = f.field(node, kFieldPath)) stack.push_back({*path, it.prefix, 0});
    } else if (kind == "scoped_use_list") {
      if (auto list = f.field(node, kFieldList))
        stack.push_back({*list, f.field_text(node, kFieldPath), 0});
    } else if (kind == "scoped_identifier") {
      auto path = f.field(node, kFieldPath);
      if (path) push_path_module_refs(f, *path, refs);
      auto name = f.field(node, kFieldName);
      if (name)
        push_import_ref(refs, f.text(*name), *name, f.ctx.file, f.source_module,
                        path ? f.text(*path) : std::string_view());
    }
  }
}

void collect_imports(RsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kUseDeclaration) return;
  auto arg = f.field(s.node, kFieldArgument);
  if (!arg) return;
  size_t before = refs.size();
  collect_use_leaves(f, *arg, refs);
  if (read_visibility(s.node, f.ctx.source) != Visibility::Public) return;
  for (size_t i = before; i < refs.size(); ++i)
    if (refs[i].role == RefRole::Import) refs[i].is_reexport = true;
}

// The named types of one type expression: `HashMap<String, Vec<Item>>` ->
// HashMap, then String, Vec and Item as generic arguments.
void collect_named_type_nodes(const RsFile& f, TSNode type, TypeRefContext ctx,
                              std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    std::string_view kind = node_kind(node);
    if (kind == "lifetime" || kind == "primitive_type") return;
    if (kind == "generic_type") {
      if (auto args = f.field(node, kFieldTypeArguments))
        walk.children(*args, TypeRefContext::GenericArg);
      if (auto t = f.field(node, kFieldType)) walk.then(*t, c);
    } else if (kind == "type_identifier") {
      push_type_ref(refs, f.text(node), node, f.ctx.file, c);
    } else if (kind == "scoped_type_identifier") {
      auto name = f.field(node, kFieldName);
      if (!name) return;
      size_t before = refs.size();
      push_type_ref(refs, f.text(*name), *name, f.ctx.file, c);
      if (refs.size() > before)
        if (auto path = f.field(node, kFieldPath)) refs.back().qualifier = std::string(f.text(*path));
    } else {
      walk.children(node, c);
    }
  });
}

// Types written as a parameter's, a function's return, or a field's type, met
// in the order their type nodes start.
void collect_type_references(RsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (!s.has_parent() || !ts_node_is_named(s.node)) return;
  TypeRefContext ctx;
  switch (s.parent_tag) {
    case kParameter:
      if (s.field() != f.field_id(kFieldType)) return;
      ctx = TypeRefContext::ParameterType;
      break;
    case kFunctionItem:
      if (s.field() != f.field_id(kFieldReturnType)) return;
      ctx = TypeRefContext::ReturnType;
      break;
    case kFieldDeclaration:
    case kOrderedFieldDeclarationList:
      if (s.field() != f.field_id(kFieldType)) return;
      ctx = TypeRefContext::Field;
      break;
    default: return;
  }
  collect_named_type_nodes(f, s.node, ctx, refs);
}

// `Config::load()` -> Config; `std::fs::read(p)` -> fs (qualifier std).
void collect_associated_call_type_references(RsFile& f, const WalkNode& s,
                                             std::vector<Reference>& refs) {
  if (s.tag != kCallExpression) return;
  auto fn = f.field(s.node, kFieldFunction);
  if (!fn || f.tag(*fn) != kScopedIdentifier) return;
  auto subject = f.field(*fn, kFieldPath);
  auto name = f.field(*fn, kFieldName);
  if (!subject || !name || f.tag(*name) != kIdentifier || !ts_node_is_named(*subject)) return;
  std::string_view text = f.text(*subject);
  std::string_view p = text.substr(0, text.find('<'));
  size_t sep = p.rfind("::");
  // The limit is on the subject as written, so `std::fs` gives `fs` while
  // `Rc` gives nothing; `Vec::<u8>` names no type at all.
  if (trim(p).size() < kMinRefName) return;
  std::string_view type = trim(sep == std::string_view::npos ? p : p.substr(sep + 2));
  if (type.empty()) return;
  push_type_ref(refs, type, *subject, f.ctx.file, TypeRefContext::Other);
  if (size_t q = text.rfind("::"); q != std::string_view::npos)
    refs.back().qualifier = std::string(text.substr(0, q));
}

// Tracks whether the walk is inside a macro's token tree, where names are
// not resolved syntax; true for nodes inside one.
bool in_macro(RsFile& f, const WalkNode& s) {
  if (f.macro_depth != std::numeric_limits<uint32_t>::max()) {
    if (s.depth > f.macro_depth) return true;
    f.macro_depth = std::numeric_limits<uint32_t>::max();
  }
  if (s.tag == kMacroDefinition || s.tag == kMacroInvocation) {
    f.macro_depth = s.depth;
    return true;
  }
  return false;
}

void collect_read_references(RsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (!s.has_parent() || s.tag != kIdentifier) return;
  std::string_view name = f.text(s.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// `self.count` -> count (self receiver); `cfg.path` -> path (qualifier cfg);
// the method of a method call is the call pass's.
void collect_field_access_references(RsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kFieldExpression) return;
  if (s.parent_tag == kCallExpression && s.field() == f.field_id(kFieldFunction)) return;
  auto field = f.field(s.node, kFieldField);
  if (!field || f.tag(*field) != kFieldIdentifier) return;
  std::string_view name = f.text(*field);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *field, f.ctx.file, RefRole::Read);
  auto value = f.field(s.node, kFieldValue);
  if (!value) return;
  if (f.tag(*value) == kIdentifier) refs.back().qualifier = std::string(f.text(*value));
  else if (f.tag(*value) == kSelf) refs.back().self_receiver = true;
}

void collect_write_references(RsFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kAssignmentExpression && s.tag != kCompoundAssignmentExpr) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left || f.tag(*left) != kIdentifier) return;
  std::string_view name = f.text(*left);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// The reference passes after the calls, in the order their results are listed.
using RefPass = void (*)(RsFile&, const WalkNode&, std::vector<Reference>&);
constexpr RefPass kTreePasses[] = {collect_inheritance, collect_module_decl_refs,
                                   collect_imports, collect_type_references,
                                   collect_associated_call_type_references};
constexpr RefPass kMacroFreePasses[] = {collect_read_references, collect_field_access_references,
                                        collect_write_references};
constexpr size_t kTreePassCount = std::size(kTreePasses);
constexpr size_t kRefPassCount = kTreePassCount + std::size(kMacroFreePasses);
constexpr size_t kTypePass = 3;  // the bucket of collect_type_references

// A type written at one position is listed once, even when two rules reach it
// (a parameter inside a parameter's type).
void drop_repeated_type_refs(std::vector<Reference>& refs) {
  std::vector<size_t> order(refs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return refs[a].occ.byte < refs[b].occ.byte; });
  std::vector<bool> drop(refs.size(), false);
  bool any = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const Reference& r = refs[order[i]];
    for (size_t j = i; j-- > 0 && refs[order[j]].occ.byte == r.occ.byte;) {
      const Reference& e = refs[order[j]];
      if (!drop[order[j]] && e.name == r.name && e.type_ref_ctx == r.type_ref_ctx) {
        drop[order[i]] = any = true;
        break;
      }
    }
  }
  if (!any) return;
  size_t out = 0;
  for (size_t i = 0; i < refs.size(); ++i)
    if (!drop[i]) {
      if (out != i) refs[out] = std::move(refs[i]);
      ++out;
    }
  refs.resize(out);
}

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// The identifier a pattern binds: `x`, `mut x`, `ref x`; none for others.
std::optional<TSNode> resolve_pattern_ident(const RsFile& f, TSNode pattern) {
  if (f.tag(pattern) == kIdentifier) return pattern;
  if (kind_in(pattern, {"mut_pattern", "ref_pattern"})) {
    std::optional<TSNode> id;
    for_each_named_child(pattern, [&](TSNode c) {
      if (!id && f.tag(c) == kIdentifier) id = c;
    });
    return id;
  }
  return std::nullopt;
}

// `let m: Map = ...` -> Map; `let m = HashMap::new()` -> HashMap;
// `let p = Point { x: 1 }` -> Point.
std::optional<std::string> let_declaration_type_name(const RsFile& f, TSNode let) {
  if (auto type = f.field(let, kFieldType)) return simple_type_name(f.text(*type), "::");
  auto value = f.field(let, kFieldValue);
  if (!value) return std::nullopt;
  if (f.tag(*value) == kCallExpression) {
    auto fn = f.field(*value, kFieldFunction);
    if (fn && f.tag(*fn) == kScopedIdentifier)
      if (auto path = f.field(*fn, kFieldPath)) return simple_type_name(f.text(*path), "::");
  } else if (kind_is(*value, "struct_expression")) {
    if (auto name = f.field(*value, kFieldName)) return simple_type_name(f.text(*name), "::");
  }
  return std::nullopt;
}

void collect_params(const RsFile& f, TSNode params, std::vector<PendingBinding>& out) {
  for_each_named_child(params, [&](TSNode p) {
    std::string_view kind = node_kind(p);
    if (kind == "self_parameter") {
      if (auto self = child_of_kind(p, "self"))
        out.push_back({"self", ts_node_start_byte(*self), BindingKind::Param, std::nullopt});
    } else if (f.tag(p) == kIdentifier) {
      out.push_back({std::string(f.text(p)), ts_node_start_byte(p), BindingKind::Param,
                     std::nullopt});
    } else if (f.tag(p) == kParameter) {
      auto pattern = f.field(p, kFieldPattern);
      if (!pattern) return;
      if (f.tag(*pattern) == kSelf) {
        out.push_back({"self", ts_node_start_byte(*pattern), BindingKind::Param, std::nullopt});
        return;
      }
      auto ident = resolve_pattern_ident(f, *pattern);
      if (!ident) return;
      std::optional<std::string> type;
      if (auto t = f.field(p, kFieldType)) type = simple_type_name(f.text(*t), "::");
      out.push_back({std::string(f.text(*ident)), ts_node_start_byte(*ident), BindingKind::Param,
                     std::move(type)});
    }
  });
}

// Parameter and `let` bindings in walk order; their scopes are settled once
// the walk has collected every scope.
void collect_bindings_dfs(const RsFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  if (s.tag == kFunctionItem || s.tag == kClosureExpression) {
    if (auto params = f.field(s.node, kFieldParameters)) collect_params(f, *params, out);
  } else if (s.tag == kLetDeclaration) {
    auto pattern = f.field(s.node, kFieldPattern);
    if (!pattern) return;
    auto ident = resolve_pattern_ident(f, *pattern);
    if (!ident) return;
    out.push_back({std::string(f.text(*ident)), ts_node_start_byte(*ident), BindingKind::Local,
                   let_declaration_type_name(f, s.node)});
  }
}

std::string_view file_name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> rust_namespaces(std::string_view path) {
  if (ends_with(path, ".rs")) path.remove_suffix(3);
  if (path.size() >= 4 && starts_with(path, "src/")) path.remove_prefix(4);
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!segments.empty() && segments.back() == "mod") {
    segments.pop_back();
  } else if (segments.size() == 1 && (segments[0] == "lib" || segments[0] == "main")) {
    segments.clear();
  }
  return segments;
}

Result<FileFacts, SrcmeshError> RustExtractor::extract(std::string_view source,
                                                       std::string_view path,
                                                       const BindingRules& rules) {
  constexpr Language lang = Language::Rust;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  std::string_view file_name = file_name_of(path);
  RsFile f{FileContext{source, path, lang},
           rust_namespaces(path),
           {},
           file_name == "main.rs" || file_name == "lib.rs" || file_name == "mod.rs",
           &FieldTable::of(grammar, kFieldNames),
           &KindTable::of(grammar, kKindNames),
           &ReadSkipTable::of(grammar, kReadSkips)};

  // Symbols: items with their members, definition bindings, exports, the
  // module last.
  std::vector<Symbol> symbols;
  std::vector<TopFunction> functions;
  collect_definitions(f, root, symbols, functions);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  std::vector<FfiExport> exports;
  for (const TopFunction& fn : functions) function_exports(f, fn.attrs, symbols[fn.symbol], exports);
  Symbol module = module_symbol(lang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: calls first, then the other passes; the same walk collects
  // the scopes and the bindings. SQL last.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  std::array<std::vector<Reference>, kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    for (size_t i = 0; i < kTreePassCount; ++i) kTreePasses[i](f, s, buckets[i]);
    if (!in_macro(f, s))
      for (size_t i = 0; i < std::size(kMacroFreePasses); ++i)
        kMacroFreePasses[i](f, s, buckets[kTreePassCount + i]);
    collect_bindings_dfs(f, s, pending);
  });
  drop_repeated_type_refs(buckets[kTypePass]);
  std::vector<Reference> refs = calls->finish(root);
  append_reference_passes(refs, buckets);
  collect_query_bindings_rust(root, source, path, rules, refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  FileFacts facts;
  facts.file = std::string(path);
  facts.lang = std::string(as_str(lang));
  facts.symbols = std::move(symbols);
  facts.references = std::move(refs);
  facts.scopes = std::move(scopes);
  facts.bindings = std::move(bindings);
  facts.ffi_exports = std::move(exports);
  return facts;
}

}  // namespace srcmesh
