/*
 * Extracts a Go file into FileFacts. Package-level symbols come from a direct scan of the root's
 * children. References, scopes and bindings come from one FileWalk, in which the call collector,
 * the four reference passes and the binding pass each see every node. Kind and field names are
 * resolved per grammar into the small Kind and Field numbers, so the passes compare integers.
 * After the walk, each reference and pending binding gets its innermost scope, package-level
 * locals are dropped, and definition and import bindings are appended. Namespaces come from the
 * path's directories or, for a file at the top level, from the package name.
 */
#include "extract/go/go.h"

#include <array>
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

constexpr std::string_view kStopChars = "{";

// Names shorter than this give no read or write reference (`i`, `ok`).
constexpr size_t kMinRefName = 3;

// A function's body block opens no scope of its own.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "block", .scope = ScopeKind::Block},
    {.kind = "function_declaration", .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "method_declaration", .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "func_literal", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
};
// "block" is the block kind that FieldBody and BlockPass test against.
constexpr ScopeTable kScopes{kScopeRules, "block"};

// The kinds and fields the passes of the one walk test, resolved per grammar.
enum Kind : uint16_t {
  // Entries line up with kKindNames by position, so a new kind needs its name at the same index.
  kOther,
  kIdentifier,
  kImportSpec,
  kFieldDeclaration,
  kParameterDeclaration,
  kVariadicParameterDeclaration,
  kFunctionDeclaration,
  kMethodDeclaration,
  kFuncLiteral,
  kVarSpec,
  kConstSpec,
  kCallExpression,
  kExpressionList,
  kRangeClause,
  kAssignmentStatement,
  kShortVarDeclaration,
  kParameterList,
  kCompositeLiteral,
  kTypeIdentifier,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "import_spec",
    "field_declaration",
    "parameter_declaration",
    "variadic_parameter_declaration",
    "function_declaration",
    "method_declaration",
    "func_literal",
    "var_spec",
    "const_spec",
    "call_expression",
    "expression_list",
    "range_clause",
    "assignment_statement",
    "short_var_declaration",
    "parameter_list",
    "composite_literal",
    "type_identifier",
};
// Entries line up with kFieldNames by position.
enum Field : uint8_t {
  kFieldName,
  kFieldType,
  kFieldPath,
  kFieldResult,
  kFieldFunction,
  kFieldLeft,
  kFieldRight,
  kFieldValue,
  kFieldParameters,
  kFieldReceiver,
  kFieldKey,
  kFieldElement,
  kFieldTypeArguments,
};
constexpr std::string_view kFieldNames[] = {
    "name",       "type",     "path", "result", "function", "left",         "right",
    "value", "parameters", "receiver", "key", "element",  "type_arguments",
};

// Per-file state shared by every pass. type_skip_depth is the only member that a pass changes
// during the walk.
struct GoFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::optional<std::string> package;
  const FieldTable* fields = nullptr;
  const KindTable* kinds = nullptr;
  // The type pass reads a declaration's types itself and skips what lies
  // below it (none: max).
  uint32_t type_skip_depth = std::numeric_limits<uint32_t>::max();

  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  TSFieldId field_id(Field f) const { return fields->id(f); }
  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
};

// The first code point of `text` (0 when it is empty or not UTF-8).
uint32_t first_code_point(std::string_view text) {
  // For example, "É" is the bytes C3 89: the lead byte gives len 2, the payload is C3 & 1F = 03,
  // and (03 << 6) | 09 = C9.
  if (text.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t c = b(0);
  if (c < 0x80) return c;
  // The count of leading 1 bits in the lead byte gives the sequence length. A continuation byte
  // (80..BF) in the lead position gives 0.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || text.size() < len) return 0;
  // `0x7F >> len` keeps the payload bits of the lead byte: 1F for two bytes, 0F for three and 07
  // for four.
  uint32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  return cp;
}

// Uppercase letters (Unicode Lu) of the scripts identifiers are written in:
// Latin, Greek, Cyrillic, Armenian, Georgian, Cherokee, Glagolitic, letterlike
// symbols, fullwidth and Deseret letters.
bool is_upper_letter(uint32_t cp) {
  struct Range {
    uint32_t lo, hi;
    uint8_t step;  // 1: every code point; 2: every other one, from lo
  };
  static constexpr Range kUpper[] = {
      {0x41, 0x5A, 1},       {0xC0, 0xD6, 1},       {0xD8, 0xDE, 1},     {0x100, 0x136, 2},
      {0x139, 0x147, 2},     {0x14A, 0x176, 2},     {0x178, 0x179, 1},   {0x17B, 0x17D, 2},
      {0x181, 0x182, 1},     {0x184, 0x186, 2},     {0x187, 0x187, 1},   {0x189, 0x18B, 1},
      {0x18E, 0x191, 1},     {0x193, 0x194, 1},     {0x196, 0x198, 1},   {0x19C, 0x19D, 1},
      {0x19F, 0x1A0, 1},     {0x1A2, 0x1A4, 2},     {0x1A6, 0x1A7, 1},   {0x1A9, 0x1AC, 3},
      {0x1AE, 0x1AF, 1},     {0x1B1, 0x1B3, 1},     {0x1B5, 0x1B5, 1},   {0x1B7, 0x1B8, 1},
      {0x1BC, 0x1BC, 1},     {0x1C4, 0x1C4, 1},     {0x1C7, 0x1C7, 1},   {0x1CA, 0x1CA, 1},
      {0x1CD, 0x1DB, 2},     {0x1DE, 0x1EE, 2},     {0x1F1, 0x1F1, 1},   {0x1F4, 0x1F4, 1},
      {0x1F6, 0x1F8, 1},     {0x1FA, 0x232, 2},     {0x23A, 0x23B, 1},   {0x23D, 0x23E, 1},
      {0x241, 0x241, 1},     {0x243, 0x246, 1},     {0x248, 0x24E, 2},   {0x370, 0x372, 2},
      {0x376, 0x376, 1},     {0x37F, 0x37F, 1},     {0x386, 0x386, 1},   {0x388, 0x38A, 1},
      {0x38C, 0x38C, 1},     {0x38E, 0x38F, 1},     {0x391, 0x3A1, 1},   {0x3A3, 0x3AB, 1},
      {0x3CF, 0x3CF, 1},     {0x3D2, 0x3D4, 1},     {0x3D8, 0x3EE, 2},   {0x3F4, 0x3F4, 1},
      {0x3F7, 0x3F7, 1},     {0x3F9, 0x3FA, 1},     {0x3FD, 0x42F, 1},   {0x460, 0x480, 2},
      {0x48A, 0x4BE, 2},     {0x4C0, 0x4C1, 1},     {0x4C3, 0x4CD, 2},   {0x4D0, 0x52E, 2},
      {0x531, 0x556, 1},     {0x10A0, 0x10C5, 1},   {0x10C7, 0x10C7, 1}, {0x10CD, 0x10CD, 1},
      {0x13A0, 0x13F5, 1},   {0x1E00, 0x1E94, 2},   {0x1E9E, 0x1E9E, 1}, {0x1EA0, 0x1EFE, 2},
      {0x1F08, 0x1F0F, 1},   {0x1F18, 0x1F1D, 1},   {0x1F28, 0x1F2F, 1}, {0x1F38, 0x1F3F, 1},
      {0x1F48, 0x1F4D, 1},   {0x1F59, 0x1F5F, 2},   {0x1F68, 0x1F6F, 1}, {0x1FB8, 0x1FBB, 1},
      {0x1FC8, 0x1FCB, 1},   {0x1FD8, 0x1FDB, 1},   {0x1FE8, 0x1FEC, 1}, {0x1FF8, 0x1FFB, 1},
      {0x2102, 0x2102, 1},   {0x2107, 0x2107, 1},   {0x210B, 0x210D, 1}, {0x2110, 0x2112, 1},
      {0x2115, 0x2115, 1},   {0x2119, 0x211D, 1},   {0x2124, 0x2128, 2}, {0x212A, 0x212D, 1},
      {0x2130, 0x2133, 1},   {0x213E, 0x213F, 1},   {0x2145, 0x2145, 1}, {0x2C00, 0x2C2F, 1},
      {0xFF21, 0xFF3A, 1},   {0x10400, 0x10427, 1},
  };
  // A code point inside [lo, hi] matches only when its distance from lo is a multiple of step. A
  // code point below lo lies in a gap between ranges.
  for (const Range& r : kUpper) {
    if (cp < r.lo) return false;  // ranges are in ascending order
    if (cp <= r.hi) return (cp - r.lo) % r.step == 0;
  }
  return false;
}

// Exported names (an uppercase first letter) are public; all others, the
// empty name included, are visible inside their package only.
Visibility go_visibility(std::string_view name) {
  // For example, "Server" is Public, while "server" and "_Server" are Internal.
  return is_upper_letter(first_code_point(name)) ? Visibility::Public : Visibility::Internal;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

std::optional<std::string> go_package_name(TSNode root, std::string_view source) {
  std::optional<TSNode> clause = child_of_kind(root, "package_clause");
  if (!clause) return std::nullopt;
  auto name = child_text(*clause, "package_identifier", source);
  // An empty name counts as none, so go_namespaces falls back to the file name.
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// The simple name of a type: `*pkg.Server[T]` -> Server.
std::optional<std::string> go_type_leaf_name(const GoFile& f, TSNode node) {
  // Peels wrappers until a type_identifier is reached. For `*pkg.Server[T]`: pointer_type leads to
  // generic_type, its type field to qualified_type, its name field to Server. Any other kind
  // (slice, map, func) gives none.
  for (;;) {
    std::string_view kind = node_kind(node);
    if (kind == "type_identifier") return std::string(f.text(node));
    std::optional<TSNode> next;
    if (kind == "pointer_type") {
      // The pointed-to type (a comment is the only other named child).
      for_each_named_child(node, [&](TSNode c) {
        if (!next && !kind_is(c, "comment")) next = c;
      });
    } else if (kind == "generic_type") {
      next = f.field(node, kFieldType);
    } else if (kind == "qualified_type") {
      next = f.field(node, kFieldName);
    }
    if (!next) return std::nullopt;
    node = *next;
  }
}

std::vector<EntryPoint> entry_points_for_go(const GoFile& f, std::string_view name,
                                            SymbolKind kind) {
  std::vector<EntryPoint> entries;
  // main counts only as a function in package main. ServeHTTP counts as a method on any receiver.
  if (kind == SymbolKind::Function && name == "main" && f.package == "main")
    entries.push_back(EntryPoint::main());
  if (kind == SymbolKind::Method && name == "ServeHTTP")
    entries.push_back(EntryPoint::http_route("ServeHTTP"));
  return entries;
}

void push_symbol(const GoFile& f, TSNode node, std::string_view name, SymbolKind kind,
                 std::vector<Descriptor> descriptors, std::vector<Symbol>& out) {
  Symbol sym = make_symbol(f.ctx, node, std::string(name), kind, go_visibility(name),
                           std::move(descriptors), one_line_signature(f.text(node), kStopChars));
  sym.entry_points = entry_points_for_go(f, name, kind);
  out.push_back(std::move(sym));
}

// Every name of a `var` or `const` spec: `var a, B = 1, 2` -> a, B.
void spec_symbols(const GoFile& f, TSNode decl, std::string_view spec_kind, SymbolKind kind,
                  std::vector<Symbol>& out) {
  // Every name in a spec gets the whole spec as its node, so `var a, B = 1, 2` gives two symbols
  // with the same span. Only direct identifier children are names; values sit inside an
  // expression_list.
  for_each_child(decl, [&](TSNode spec) {
    if (!kind_is(spec, spec_kind)) return;
    for_each_child(spec, [&](TSNode c) {
      if (f.tag(c) != kIdentifier) return;
      std::string_view name = f.text(c);
      push_symbol(f, spec, name, kind, namespace_descriptors(f.segments, Descriptor::term(std::string(name))),
                  out);
    });
  });
}

// Only the root's direct children are scanned, so declarations inside function bodies never become
// symbols.
void collect_symbols(const GoFile& f, TSNode root, std::vector<Symbol>& out) {
  for_each_child(root, [&](TSNode decl) {
    std::string_view kind = node_kind(decl);
    if (kind == "var_declaration") {
      spec_symbols(f, decl, "var_spec", SymbolKind::Static, out);
    } else if (kind == "const_declaration") {
      spec_symbols(f, decl, "const_spec", SymbolKind::Const, out);
    } else if (kind == "type_declaration") {
      for_each_child(decl, [&](TSNode spec) {
        bool alias = kind_is(spec, "type_alias");
        if (!alias && !kind_is(spec, "type_spec")) return;
        auto name = f.field(spec, kFieldName);
        if (!name) return;
        // Aliases and named non-struct, non-interface types (`type ID int`) stay TypeAlias.
        SymbolKind sk = SymbolKind::TypeAlias;
        if (!alias) {
          if (auto type = f.field(spec, kFieldType)) {
            if (kind_is(*type, "struct_type")) sk = SymbolKind::Struct;
            else if (kind_is(*type, "interface_type")) sk = SymbolKind::Interface;
          }
        }
        std::string_view n = f.text(*name);
        push_symbol(f, spec, n, sk, namespace_descriptors(f.segments, Descriptor::type(std::string(n))),
                    out);
      });
    } else if (kind == "function_declaration") {
      auto name = f.field(decl, kFieldName);
      if (!name) return;
      std::string_view n = f.text(*name);
      push_symbol(f, decl, n, SymbolKind::Function,
                  namespace_descriptors(f.segments, Descriptor::method(std::string(n))), out);
    } else if (kind == "method_declaration") {
      auto name = f.field(decl, kFieldName);
      if (!name) return;
      std::string_view n = f.text(*name);
      std::optional<std::string> receiver_type;
      // The first parameter_declaration of the receiver list gives the type: `(s *Server)` gives
      // Server. A receiver type that cannot be resolved falls back to plain namespace descriptors.
      if (auto receiver = f.field(decl, kFieldReceiver)) {
        std::optional<TSNode> param;
        for_each_named_child(*receiver, [&](TSNode c) {
          if (!param && f.tag(c) == kParameterDeclaration) param = c;
        });
        if (param)
          if (auto type = f.field(*param, kFieldType)) receiver_type = go_type_leaf_name(f, *type);
      }
      std::vector<Descriptor> d =
          receiver_type
              ? member_descriptors(f.segments, *receiver_type, Descriptor::method(std::string(n)))
              : namespace_descriptors(f.segments, Descriptor::method(std::string(n)));
      push_symbol(f, decl, n, SymbolKind::Method, std::move(d), out);
    }
  });
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `import f "net/http"` -> http; neither the alias nor the full path is kept.
void collect_imports(GoFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kImportSpec) return;
  auto path = f.field(s.node, kFieldPath);
  if (!path) return;
  // Double quotes and backticks are stripped from both ends, which covers both Go string literal
  // forms.
  std::string_view p = f.text(*path);
  while (!p.empty() && p.front() == '"') p.remove_prefix(1);
  while (!p.empty() && p.back() == '"') p.remove_suffix(1);
  while (!p.empty() && p.front() == '`') p.remove_prefix(1);
  while (!p.empty() && p.back() == '`') p.remove_suffix(1);
  push_ref(refs, simple_type_name(p, "/"), *path, f.ctx.file, RefRole::Import);
}

// The named types of one type expression: `map[string][]*pkg.User` -> string,
// User; `Page[Item]` -> Page, then Item as a generic argument.
void type_leaf(const GoFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    std::string_view kind = node_kind(node);
    auto then_field = [&](Field fd, TypeRefContext fc) {
      if (auto x = f.field(node, fd)) walk.then(*x, fc);
    };
    if (kind == "type_identifier") {
      push_type_ref(refs, f.text(node), node, f.ctx.file, c);
    } else if (kind == "map_type") {
      then_field(kFieldValue, c);
      then_field(kFieldKey, c);
    } else if (kind == "slice_type" || kind == "array_type") {
      then_field(kFieldElement, c);
    } else if (kind == "channel_type") {
      then_field(kFieldValue, c);
    } else if (kind == "generic_type") {
      if (auto args = f.field(node, kFieldTypeArguments))
        walk.children(*args, TypeRefContext::GenericArg);
      then_field(kFieldType, c);
    } else if (kind == "qualified_type") {
      // Only the name is kept and the package qualifier is dropped: `pkg.User` gives User.
      then_field(kFieldName, c);
    } else {
      // Any other kind (pointer, func, parenthesized) descends into all its children under the
      // same context.
      walk.children(node, c);
    }
  });
}

// Field, parameter and result types; below a field or parameter declaration
// nothing more is looked at.
void collect_type_references(GoFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // The walk is pre-order, so the first node at or above the skipping declaration's depth lies
  // outside it. For example, a field_declaration at depth 4 sets the skip; its type nodes at depth
  // 5 and deeper return here, and the next node at depth 4 resets the skip and is handled.
  if (f.type_skip_depth != std::numeric_limits<uint32_t>::max()) {
    if (s.depth > f.type_skip_depth) return;
    f.type_skip_depth = std::numeric_limits<uint32_t>::max();
  }
  switch (s.tag) {
    case kFieldDeclaration:
    case kParameterDeclaration:
    case kVariadicParameterDeclaration: {
      if (auto type = f.field(s.node, kFieldType))
        type_leaf(f, *type,
                  s.tag == kFieldDeclaration ? TypeRefContext::Field
                                             : TypeRefContext::ParameterType,
                  refs);
      f.type_skip_depth = s.depth;
      return;
    }
    case kFunctionDeclaration:
    case kMethodDeclaration: {
      auto result = f.field(s.node, kFieldResult);
      if (!result) return;
      // The result is either a single type or a list such as `(int, error)` or `(n int, err
      // error)`.
      if (f.tag(*result) != kParameterList) {
        type_leaf(f, *result, TypeRefContext::ReturnType, refs);
        return;
      }
      for_each_named_child(*result, [&](TSNode r) {
        if (f.tag(r) == kParameterDeclaration) {
          if (auto type = f.field(r, kFieldType))
            type_leaf(f, *type, TypeRefContext::ReturnType, refs);
        } else {
          // Unnamed result entries are bare type nodes.
          type_leaf(f, r, TypeRefContext::ReturnType, refs);
        }
      });
      return;
    }
    default: return;
  }
}

// An identifier the walk meets as a name being declared, a callee, or a
// target on the left of `=`, `:=` or `range`.
bool is_excluded_read(const GoFile& f, const WalkNode& s) {
  switch (s.parent_tag) {
    case kVarSpec:
    case kConstSpec:
    case kParameterDeclaration:
    case kVariadicParameterDeclaration:
    case kFunctionDeclaration:
    case kMethodDeclaration:
    // s.field() reads the cursor's field id, so this holds only when the identifier is the
    // declared name itself.
    case kFuncLiteral: return s.field() == f.field_id(kFieldName);
    case kCallExpression: return s.field() == f.field_id(kFieldFunction);
    // `a, b := f()` puts the identifiers in an expression_list whose parent, the grandparent here,
    // is the statement.
    case kExpressionList: {
      TSNode owner = s.grandparent;
      if (ts_node_is_null(owner)) return false;
      uint16_t t = f.tag(owner);
      if (t != kRangeClause && t != kAssignmentStatement && t != kShortVarDeclaration)
        return false;
      auto left = f.field(owner, kFieldLeft);
      // The list must be the statement's left side, so identifiers on the right of `=` or `:=`
      // still count as reads.
      return left && ts_node_eq(*left, s.parent);
    }
    default: return false;
  }
}

void collect_read_references(GoFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // Only `identifier` nodes count; field and type identifiers are other kinds.
  if (!s.has_parent() || s.tag != kIdentifier) return;
  std::string_view name = f.text(s.node);
  if (name.size() < kMinRefName || is_excluded_read(f, s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

void collect_write_references(GoFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kAssignmentStatement) return;
  auto left = f.field(s.node, kFieldLeft);
  if (!left) return;
  // Only direct identifier children count, so `s.x = v` and `a[i] = v` give no write.
  for_each_child(*left, [&](TSNode c) {
    if (f.tag(c) != kIdentifier) return;
    std::string_view name = f.text(c);
    if (name.size() >= kMinRefName) push_ref(refs, name, c, f.ctx.file, RefRole::Write);
  });
}

// The reference passes after the calls, in the order their results are listed.
using RefPass = void (*)(GoFile&, const WalkNode&, std::vector<Reference>&);
// Pass i writes bucket i, and buckets are appended in this order after the calls.
constexpr RefPass kRefPasses[] = {collect_imports, collect_type_references,
                                  collect_read_references, collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// `func (s *Server) Serve(l net.Listener, opts ...Option)` -> s Server,
// l Listener, opts Option.
void collect_params(const GoFile& f, TSNode list, std::vector<PendingBinding>& out) {
  // Every name in one declaration shares its type: `a, b int` gives both names int. A type that
  // go_type_leaf_name cannot resolve (`[]int`) leaves them untyped.
  for_each_named_child(list, [&](TSNode p) {
    uint16_t t = f.tag(p);
    if (t != kParameterDeclaration && t != kVariadicParameterDeclaration) return;
    std::optional<std::string> type;
    if (auto tn = f.field(p, kFieldType)) type = go_type_leaf_name(f, *tn);
    for_each_child(p, [&](TSNode c) {
      if (f.tag(c) != kIdentifier) return;
      std::string_view name = f.text(c);
      if (name == "_") return;
      out.push_back({std::string(name), ts_node_start_byte(c), BindingKind::Param, type});
    });
  });
}

// The type a value at `index` of an expression list gives its name:
// `x := Config{}` -> Config; `x := &Config{}` gives none.
std::optional<std::string> composite_type_at(const GoFile& f, std::optional<TSNode> values,
                                             uint32_t index) {
  if (!values || index >= ts_node_named_child_count(*values)) return std::nullopt;
  TSNode v = ts_node_named_child(*values, index);
  // `&Config{}` is a unary expression, not a composite literal, so it gives no type.
  if (f.tag(v) != kCompositeLiteral) return std::nullopt;
  auto type = f.field(v, kFieldType);
  return type ? go_type_leaf_name(f, *type) : std::nullopt;
}

// Binds every identifier child of `names`; `values` gives each its type
// from a composite literal at the same position.
void bind_identifiers(const GoFile& f, TSNode names, std::optional<std::string> declared,
                      std::optional<TSNode> values, bool typed, std::vector<PendingBinding>& out) {
  // The index counts every identifier, "_" included, so each name lines up with the value at its
  // position: `_, x := a, T{}` gives x the type T.
  uint32_t index = 0;
  for_each_child(names, [&](TSNode c) {
    if (f.tag(c) != kIdentifier) return;
    uint32_t at = index++;
    std::string_view name = f.text(c);
    if (name == "_") return;
    std::optional<std::string> type;
    // A declared type wins over the value: `var x Base = Derived{}` gives Base. Untyped callers
    // (const, range) get no type.
    if (typed) type = declared ? declared : composite_type_at(f, values, at);
    out.push_back({std::string(name), ts_node_start_byte(c), BindingKind::Local, std::move(type)});
  });
}

// Local and parameter bindings in walk order; locals at package level are
// dropped once the scopes are known.
void collect_bindings_dfs(const GoFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  switch (s.tag) {
    case kVarSpec: {
      std::optional<std::string> declared;
      if (auto type = f.field(s.node, kFieldType)) declared = go_type_leaf_name(f, *type);
      bind_identifiers(f, s.node, std::move(declared), f.field(s.node, kFieldValue), true, out);
      return;
    }
    // Constants are bound without a type, even when they declare one.
    case kConstSpec: bind_identifiers(f, s.node, std::nullopt, std::nullopt, false, out); return;
    case kShortVarDeclaration:
      if (auto left = f.field(s.node, kFieldLeft))
        bind_identifiers(f, *left, std::nullopt, f.field(s.node, kFieldRight), true, out);
      return;
    case kRangeClause:
      if (auto left = f.field(s.node, kFieldLeft))
        bind_identifiers(f, *left, std::nullopt, std::nullopt, false, out);
      return;
    case kFunctionDeclaration:
    case kMethodDeclaration:
    case kFuncLiteral:
      // Both parameters and the receiver become Param bindings; named results are not bound.
      if (auto params = f.field(s.node, kFieldParameters)) collect_params(f, *params, out);
      if (auto receiver = f.field(s.node, kFieldReceiver)) collect_params(f, *receiver, out);
      return;
    default: return;
  }
}

}  // namespace

std::vector<std::string> go_namespaces(std::string_view path,
                                       const std::optional<std::string>& package) {
  // A leading "src/" is dropped before the directories are split.
  if (path.size() >= 4 && path.substr(0, 4) == "src/") path.remove_prefix(4);
  std::vector<std::string> segments;
  size_t last_slash = path.rfind('/');
  if (last_slash != std::string_view::npos) {
    std::string_view dirs = path.substr(0, last_slash);
    size_t start = 0;
    for (;;) {
      size_t slash = dirs.find('/', start);
      size_t end = slash == std::string_view::npos ? dirs.size() : slash;
      // Empty pieces (from "a//b") are skipped. For example, "src/app/server/main.go" gives app,
      // server.
      if (end > start) segments.emplace_back(dirs.substr(start, end - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // When the file sits in a directory, the directories alone form the namespace and the package
    // name is ignored.
    return segments;
  }
  // A top-level file uses its package name, or else its file name without ".go": "main.go" without
  // a package clause gives main.
  if (package) {
    segments.push_back(*package);
  } else {
    if (path.size() >= 3 && path.substr(path.size() - 3) == ".go") path.remove_suffix(3);
    if (!path.empty()) segments.emplace_back(path);
  }
  return segments;
}

Result<FileFacts, SrcmeshError> GoExtractor::extract(std::string_view source,
                                                     std::string_view path) {
  constexpr Language lang = Language::Go;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  // A parse failure becomes the extractor's error and no facts are produced.
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  auto package = go_package_name(root, source);
  GoFile f{FileContext{source, path, lang}, go_namespaces(path, package), package,
           &FieldTable::of(grammar, kFieldNames), &KindTable::of(grammar, kKindNames)};

  // Symbols: package-level declarations with their bindings, the module last.
  std::vector<Symbol> symbols;
  collect_symbols(f, root, symbols);
  // Definition bindings are made before the module symbol is appended, so the module gets none.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(lang, f.segments, path, source.size()));

  // References: calls first, then the other passes; the same walk collects
  // the scopes and the bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  // Each pass appends to its own list. Appending the lists in pass order gives the same ordering
  // as running each pass over the whole tree separately.
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
    collect_bindings_dfs(f, s, pending);
    buckets.node_done();
  });
  // Call references come first, followed by each pass's list in kRefPasses order.
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  // Scopes are only complete once the walk ends, so references get their innermost scope only
  // here.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // Package-level variables and constants are definitions, not locals.
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  // Scope 0 is the Module scope, so locals there are package-level vars and consts, which already
  // have definition bindings from the symbols.
  std::erase_if(bindings,
                [](const Binding& b) { return b.kind == BindingKind::Local && b.scope == 0; });
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
