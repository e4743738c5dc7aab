/*
 * Extracts facts from one Lua or Luau file. It parses the file with tree-sitter and turns its
 * top-level statements into symbols (functions, table methods, module tables with their fields,
 * and Luau type aliases), then adds a module symbol. One shared walk then feeds the call
 * collector, three reference passes (require imports, reads and writes), scope collection and
 * pending bindings. Node kinds and fields are resolved per grammar through tables indexed by the
 * enum positions below. After the walk, each reference gets its innermost scope, bindings are
 * settled, chunk-level locals are dropped, and definition and import bindings are added.
 */
#include "extract/lua/lua.h"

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

constexpr std::string_view kFunctionStops = "{(";
// These stop characters are handed to one_line_signature to cut the signature text: assignments
// and tables use { and =, type aliases use only =, and functions (above) use { and (.
constexpr std::string_view kAssignmentStops = "{=";
constexpr std::string_view kTypeStops = "=";

// Names shorter than this give no read, write, import or parameter binding.
constexpr size_t kMinRefName = 3;

// Identifiers that are not reads: declared names, parameters, assignment
// targets, callees and the member after a "." or ":".
constexpr ReadSkip kReadSkips[] = {
    {"field", "name"},          {"parameters", ""},
    {"function_call", "name"},  {"variable_list", ""},
    {"dot_index_expression", "field"}, {"function_declaration", "name"},
    {"method_index_expression", "method"},
};

// A function's body block opens no scope of its own.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "block", .scope = ScopeKind::Block},
    {.kind = "function_declaration", .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
    {.kind = "function_definition", .scope = ScopeKind::Function,
     .walk = ScopeWalk::FieldChildren},
};
// The rules and the body-block kind name are turned into per-grammar ScopeRules inside extract,
// where FileWalk uses them to build the scope list.
constexpr ScopeTable kScopes{kScopeRules, "block"};

// The kinds and fields the passes of the one walk test, resolved per grammar.
enum Kind : uint16_t {
  // Tag 0 means a kind this file does not track; the walk callback skips every pass except calls
  // for such nodes.
  kOther,
  kIdentifier,
  kFunctionCall,
  kFunctionDeclaration,
  kFunctionDefinition,
  kAssignmentStatement,
  kVariableDeclaration,
  kVariableList,
  kExpressionList,
  kTableConstructor,
  kField,
  kDotIndexExpression,
  kMethodIndexExpression,
  kTypeDefinition,
  kString,
  kStringContent,
  kParameter,
  kGenericType,
};
// Each name sits at the index of its Kind value, so reordering either list without the other would
// mislabel every tagged node.
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "function_call",
    "function_declaration",
    "function_definition",
    "assignment_statement",
    "variable_declaration",
    "variable_list",
    "expression_list",
    "table_constructor",
    "field",
    "dot_index_expression",
    "method_index_expression",
    "type_definition",
    "string",
    "string_content",
    "parameter",
    "generic_type",
};
// Each value is an index into kFieldNames, which FieldTable maps to the grammar's field ids.
enum Field : uint8_t {
  kFieldName,
  kFieldValue,
  kFieldTable,
  kFieldField,
  kFieldMethod,
  kFieldArguments,
  kFieldParameters,
};
constexpr std::string_view kFieldNames[] = {"name",      "value",     "table",     "field",
                                            "method",    "arguments", "parameters"};

// Holds the per-file state that every definition, reference and binding pass reads. segments come
// from lua_namespaces(path). source_module stays empty until extract fills it after the
// definitions and before the walk, which is when the require pass needs it.
struct LuaFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  const FieldTable* fields = nullptr;
  const KindTable* kinds = nullptr;
  const ReadSkipTable* read_skips = nullptr;

  // Returns nullopt when the node has no child under that field, and callers stop on that.
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
  // Finds a direct child whose tracked tag equals t; untracked kinds all share tag 0.
  std::optional<TSNode> child(TSNode node, uint16_t t) const {
    return find_child(node, [&](TSNode c) { return tag(c) == t; });
  }
};

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

void push_symbol(const LuaFile& f, TSNode node, std::string name, SymbolKind kind,
                 std::vector<Descriptor> descriptors, std::string_view stops,
                 std::vector<Symbol>& out) {
  // Every Lua symbol gets Visibility::Unknown, and its signature is the node's text cut at the
  // given stops.
  out.push_back(make_symbol(f.ctx, node, std::move(name), kind, Visibility::Unknown,
                            std::move(descriptors), one_line_signature(f.text(node), stops)));
}

// `function run()`, `function M.run()`, `function M:run()`.
void function_declaration(const LuaFile& f, TSNode decl, std::vector<Symbol>& out) {
  auto name = f.field(decl, kFieldName);
  if (!name) return;
  uint16_t t = f.tag(*name);
  // A bare name is a free function, e.g. `function run()` in lib/net.lua gets the namespace lib,
  // net plus method run.
  if (t == kIdentifier) {
    std::string n(f.text(*name));
    push_symbol(f, decl, n, SymbolKind::Function,
                namespace_descriptors(f.segments, Descriptor::method(n)), kFunctionStops, out);
    return;
  }
  // Any other name shape yields no symbol.
  if (t != kDotIndexExpression && t != kMethodIndexExpression) return;
  auto table = f.field(*name, kFieldTable);
  // `M.run` reads the field child and `M:run` reads the method child. The table part is taken as
  // raw text, so `function a.b.c()` is filed under "a.b".
  auto member = f.field(*name, t == kDotIndexExpression ? kFieldField : kFieldMethod);
  if (!table || !member) return;
  std::string n(f.text(*member));
  push_symbol(f, decl, n, SymbolKind::Method,
              member_descriptors(f.segments, f.text(*table), Descriptor::method(n)),
              kFunctionStops, out);
}

// `M, n = { run = function() end }, 10`: each name with the value at its
// position; a table's named fields follow it.
void collect_assignment(const LuaFile& f, TSNode stmt, std::vector<Symbol>& out) {
  // An assignment without a variable list defines nothing.
  auto targets = f.child(stmt, kVariableList);
  if (!targets) return;
  // The values are collected without their separating commas so that they line up with the
  // identifier names by position.
  std::vector<TSNode> values;
  if (auto list = f.child(stmt, kExpressionList))
    for_each_child(*list, [&](TSNode c) {
      if (!kind_is(c, ",")) values.push_back(c);
    });
  size_t index = 0;  // among the names: `t.x, b = 1, 2` pairs b with 1
  for_each_child(*targets, [&](TSNode target) {
    if (f.tag(target) != kIdentifier) return;
    size_t at = index++;
    std::string name(f.text(target));
    std::optional<TSNode> value;
    // When there are more names than values, the extra names have no value: in `a, b = 1`, b
    // becomes a Static term.
    if (at < values.size()) value = values[at];
    uint16_t vt = value ? f.tag(*value) : uint16_t{kOther};
    // A table value makes the name a Module with a type descriptor, and each named field becomes a
    // member of it.
    if (vt == kTableConstructor) {
      std::vector<Descriptor> table = namespace_descriptors(f.segments, Descriptor::type(name));
      push_symbol(f, stmt, name, SymbolKind::Module, table, kAssignmentStops, out);
      for_each_child(*value, [&](TSNode fld) {
        if (f.tag(fld) != kField) return;
        auto member = f.field(fld, kFieldName);
        // Positional entries such as `{1, 2}` have no name field and are skipped.
        if (!member) return;
        std::string m(f.text(*member));
        auto v = f.field(fld, kFieldValue);
        // A field whose value is a function definition becomes a Method; any other field becomes a
        // Static term.
        bool method = v && f.tag(*v) == kFunctionDefinition;
        // Each field starts from its own copy of the table's descriptors, so members never pile
        // onto one another.
        std::vector<Descriptor> d = table;
        d.push_back(method ? Descriptor::method(m) : Descriptor::term(m));
        push_symbol(f, fld, m, method ? SymbolKind::Method : SymbolKind::Static, std::move(d),
                    kAssignmentStops, out);
      });
    } else if (vt == kFunctionDefinition) {
      push_symbol(f, stmt, name, SymbolKind::Function,
                  namespace_descriptors(f.segments, Descriptor::method(name)), kAssignmentStops,
                  out);
    } else {
      push_symbol(f, stmt, name, SymbolKind::Static,
                  namespace_descriptors(f.segments, Descriptor::term(name)), kAssignmentStops,
                  out);
    }
  });
}

// Only direct children of the root are visited, so functions and tables nested inside other
// statements produce no symbols here.
void collect_definitions(const LuaFile& f, TSNode root, std::vector<Symbol>& out) {
  for_each_child(root, [&](TSNode stmt) {
    switch (f.tag(stmt)) {
      case kFunctionDeclaration: function_declaration(f, stmt, out); break;
      case kAssignmentStatement: collect_assignment(f, stmt, out); break;
      // `local x = 1` wraps an assignment statement. A bare `local x` has none and defines
      // nothing.
      case kVariableDeclaration:
        for_each_child(stmt, [&](TSNode c) {
          if (f.tag(c) == kAssignmentStatement) collect_assignment(f, c, out);
        });
        break;
      case kTypeDefinition: {
        // Luau: `type Point = {...}`; a generic `type Box<T> = ...` is named Box.
        auto name = f.field(stmt, kFieldName);
        if (!name) break;
        // If the generic node has no identifier child, the whole generic text is kept as the name.
        if (f.tag(*name) == kGenericType)
          if (auto id = f.child(*name, kIdentifier)) name = id;
        std::string n(f.text(*name));
        push_symbol(f, stmt, n, SymbolKind::TypeAlias,
                    namespace_descriptors(f.segments, Descriptor::type(n)), kTypeStops, out);
        break;
      }
      default: break;
    }
  });
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `require('lib.net.socket')` -> socket from lib.net.socket;
// `require(script.Parent.Util)` -> Util from script.Parent.Util.
void collect_require_imports(LuaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kFunctionCall) return;
  auto callee = f.field(s.node, kFieldName);
  // Only a plain identifier callee spelled exactly require counts; `lib.require(...)` is ignored.
  if (!callee || f.tag(*callee) != kIdentifier || f.text(*callee) != "require") return;
  auto args = f.field(s.node, kFieldArguments);
  if (!args) return;
  std::optional<std::string_view> module;
  // A string argument gives its content child. Failing that, the text is used with one matching
  // pair of quotes removed.
  if (auto str = f.child(*args, kString)) {
    if (auto content = f.child(*str, kStringContent)) {
      module = f.text(*content);
    } else {
      std::string_view t = f.text(*str);
      if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
      module = t;
    }
  } else if (auto path = f.child(*args, kDotIndexExpression)) {
    module = f.text(*path);
  }
  if (!module) return;
  // The name is the last dotted segment: 'lib.net.socket' gives socket, and a path with no dot
  // uses the whole module.
  size_t dot = module->rfind('.');
  std::string_view name = dot == std::string_view::npos ? *module : module->substr(dot + 1);
  // Short last segments produce no import: require('io') yields "io", which is two characters.
  if (name.size() < kMinRefName) return;
  // The import is recorded at the callee's position and tied to this file's module symbol.
  push_import_ref(refs, name, *callee, f.ctx.file, f.source_module, *module);
}

// The name of a Luau parameter (`a: number` is a parameter node wrapping it).
bool is_parameter_name(const LuaFile& f, const WalkNode& s) {
  if (s.parent_tag != kParameter) return false;
  // Only the parameter's first identifier is its name, so other identifiers under the same
  // parameter node still count as reads.
  auto first = f.child(s.parent, kIdentifier);
  return first && ts_node_eq(*first, s.node);
}

void collect_read_references(LuaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // The root itself has no parent, and only identifiers are candidates.
  if (!s.has_parent() || s.tag != kIdentifier) return;
  std::string_view name = f.text(s.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(s) || is_parameter_name(f, s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// `count = count + 1` writes count; `local count = 0` declares it instead.
void collect_write_references(LuaFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // An assignment directly under a variable declaration is a `local` statement, which bind_locals
  // handles as a binding instead.
  if (s.tag != kAssignmentStatement || s.parent_tag == kVariableDeclaration) return;
  auto targets = f.child(s.node, kVariableList);
  if (!targets) return;
  for_each_child(*targets, [&](TSNode c) {
    // Targets such as `t.x = 1` are index expressions, not identifiers, so they record no write.
    if (f.tag(c) != kIdentifier) return;
    std::string_view name = f.text(c);
    if (name.size() >= kMinRefName) push_ref(refs, name, c, f.ctx.file, RefRole::Write);
  });
}

// The reference passes after the calls, in the order their results are listed.
using RefPass = void (*)(LuaFile&, const WalkNode&, std::vector<Reference>&);
// Pass i fills buckets[i], and the buckets are appended in this order after the call references.
constexpr RefPass kRefPasses[] = {collect_require_imports, collect_read_references,
                                  collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// The names of a `local` declaration inside a function or block:
// `local count, total = 0` binds count and total; at the top of the chunk
// they are definitions instead (dropped once the scopes are known).
void bind_locals(const LuaFile& f, TSNode decl, std::vector<PendingBinding>& out) {
  // Each name is bound as Local at its identifier's start byte; the later scope lookup decides
  // where it lives.
  auto bind_list = [&](TSNode list) {
    for_each_child(list, [&](TSNode c) {
      if (f.tag(c) != kIdentifier) return;
      std::string_view name = f.text(c);
      if (name.size() >= kMinRefName)
        out.push_back({std::string(name), ts_node_start_byte(c), BindingKind::Local, std::nullopt});
    });
  };
  // `local a, b` has the variable list directly, while `local a = 1` nests it inside an assignment
  // statement, so both shapes are read.
  for_each_child(decl, [&](TSNode c) {
    uint16_t t = f.tag(c);
    if (t == kVariableList) bind_list(c);
    else if (t == kAssignmentStatement)
      if (auto list = f.child(c, kVariableList)) bind_list(*list);
  });
}

// Parameters of every function (`function M:send(msg)` binds msg) and the
// names of `local` declarations.
void collect_bindings_dfs(const LuaFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  // A declaration cannot also be a function, so nothing more is checked.
  if (s.tag == kVariableDeclaration) {
    bind_locals(f, s.node, out);
    return;
  }
  if (s.tag != kFunctionDeclaration && s.tag != kFunctionDefinition) return;
  auto params = f.field(s.node, kFieldParameters);
  if (!params) return;
  // Only named children are visited, so commas and parentheses are never seen.
  for_each_named_child(*params, [&](TSNode p) {
    std::optional<TSNode> id;
    if (f.tag(p) == kIdentifier) id = p;
    else if (f.tag(p) == kParameter) id = f.child(p, kIdentifier);  // Luau
    if (!id) return;
    std::string_view name = f.text(*id);
    if (name.size() < kMinRefName) return;
    out.push_back({std::string(name), ts_node_start_byte(*id), BindingKind::Param, std::nullopt});
  });
}

}  // namespace

// Turns a file path into namespace segments, e.g. "src/lib/net.lua" gives lib and net.
std::vector<std::string> lua_namespaces(std::string_view path) {
  auto ends_with = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends_with(".luau")) path.remove_suffix(5);
  else if (ends_with(".lua")) path.remove_suffix(4);
  // At most one leading prefix is removed, and only the first one that matches.
  for (std::string_view prefix : {"luau/", "lua/", "src/"}) {
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    // Empty pieces from leading or doubled slashes are skipped: "lua/a//b.lua" gives a and b.
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

Result<FileFacts, SrcmeshError> LuaExtractor::extract(std::string_view source,
                                                      std::string_view path, Language lang,
                                                      const TSLanguage* grammar) {
  auto tree = parse_source(grammar, source, path);
  // A parse failure is returned as the error, and no facts are produced.
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  // source_module is left empty here and set after the definitions are collected.
  LuaFile f{FileContext{source, path, lang}, lua_namespaces(path), {},
            &FieldTable::of(grammar, kFieldNames), &KindTable::of(grammar, kKindNames),
            &ReadSkipTable::of(grammar, kReadSkips)};

  // Symbols: top-level definitions with their bindings, the module last.
  std::vector<Symbol> symbols;
  collect_definitions(f, root, symbols);
  // The bindings are taken before the module symbol is appended, so the module gets no definition
  // binding.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  Symbol module = module_symbol(lang, f.segments, path, source.size());
  // This must run before the walk, since collect_require_imports ties every import to this string.
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: calls first (`require` is an import, not a call), then the
  // other passes; the same walk collects the scopes and the bindings.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  // If the call collector cannot be set up, the whole extraction fails with its error.
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    if (s.tag == 0) return;  // every other pass starts from a tag; most nodes have none
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
    collect_bindings_dfs(f, s, pending);
    buckets.node_done();
  });
  std::vector<Reference> refs = calls->finish(root);
  // Every call named require is dropped, including those the import pass skipped for a short or
  // non-literal argument.
  std::erase_if(refs, [](const Reference& r) { return r.name == "require"; });
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  // Each reference is placed in the innermost scope containing its occurrence's byte offset.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  // Scope 0 holds chunk-level names; parameters stay even there, and only Local bindings are
  // removed.
  std::erase_if(bindings,
                [](const Binding& b) { return b.kind == BindingKind::Local && b.scope == 0; });
  // Definition and import bindings are added last, from the saved definitions and the collected
  // references.
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
