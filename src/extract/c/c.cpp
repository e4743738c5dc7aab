#include "extract/c/c.h"

#include <array>
#include <iterator>
#include <optional>

#include "extract/c/c_family.h"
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

constexpr Language kLang = Language::C;
constexpr std::string_view kStopChars = "{;";

// Names shorter than this never give read or write references (`i`, `fd`).
constexpr size_t kMinRefName = 3;

// The prefix of the functions a JVM binds `native` methods to.
constexpr std::string_view kJniPrefix = "Java_";

enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kTypeIdentifier,
  kFunctionDefinition,
  kDeclaration,
  kPreprocDef,
  kPreprocFunctionDef,
  kStructSpecifier,
  kUnionSpecifier,
  kEnumSpecifier,
  kTypeDefinition,
  kParameterDeclaration,
  kFieldDeclaration,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "type_identifier",
    "function_definition",
    "declaration",
    "preproc_def",
    "preproc_function_def",
    "struct_specifier",
    "union_specifier",
    "enum_specifier",
    "type_definition",
    "parameter_declaration",
    "field_declaration",
};
enum Field : uint8_t { kFieldName, kFieldBody, kFieldType, kFieldDeclarator, kFieldParameters };
constexpr std::string_view kFieldNames[] = {"name", "body", "type", "declarator", "parameters"};

// Identifiers that are not reads: the declared name of a declarator, the
// called name (the call pass's) and the assigned name (a write).
constexpr ReadSkip kReadSkips[] = {
    {"declaration", "declarator"},
    {"init_declarator", "declarator"},
    {"array_declarator", "declarator"},
    {"pointer_declarator", "declarator"},
    {"function_declarator", "declarator"},
    {"function_definition", "declarator"},
    {"parameter_declaration", "declarator"},
    {"call_expression", "function"},
    {"assignment_expression", "left"},
    {"parenthesized_declarator", ""},
};

// A function opens one scope over its whole definition; its body block is
// that scope, not a second one.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "function_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
    {.kind = "compound_statement", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
};
constexpr ScopeTable kScopes{kScopeRules, "compound_statement"};

struct CFile {
  FileContext ctx;
  std::vector<std::string> segments;
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  const Declarators* declarators = nullptr;
  // The walk's position relative to subtrees some passes do not enter.
  mutable uint32_t type_skip_end = 0;     // a parameter or field declaration
  mutable uint32_t binding_skip_end = 0;  // a declarator already bound

  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
  std::optional<DeclaratorName> declarator_name(TSNode node) const {
    return declarators->name(node, ctx.source);
  }
};

// src/net/socket.c -> net, socket; include/api.h -> include, api.
std::vector<std::string> module_path(std::string_view path) {
  if (path.size() >= 2 && (path.substr(path.size() - 2) == ".c" || path.substr(path.size() - 2) == ".h"))
    path.remove_suffix(2);
  if (path.substr(0, 4) == "src/") path.remove_prefix(4);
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

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

void push_symbol(const CFile& f, TSNode node, std::string_view name, SymbolKind kind,
                 Descriptor last, Visibility vis, std::vector<Symbol>& out) {
  out.push_back(make_symbol(f.ctx, node, std::string(name), kind, vis,
                            namespace_descriptors(f.segments, std::move(last)),
                            one_line_signature(f.text(node), kStopChars)));
}

// A struct, union or enum with a body and a name; mentions such as
// `struct node *next` and anonymous aggregates are not symbols.
void aggregate_type_symbol(const CFile& f, TSNode spec, Visibility vis, std::vector<Symbol>& out) {
  uint16_t t = f.tag(spec);
  if (t != kStructSpecifier && t != kUnionSpecifier && t != kEnumSpecifier) return;
  if (!f.field(spec, kFieldBody)) return;
  auto name = f.field(spec, kFieldName);
  if (!name) return;
  std::string_view n = f.text(*name);
  push_symbol(f, spec, n, t == kEnumSpecifier ? SymbolKind::Enum : SymbolKind::Struct,
              Descriptor::type(std::string(n)), vis, out);
}

// A declarator naming a function or a variable.
void declarator_symbol(const CFile& f, TSNode decl, TSNode declarator, Visibility vis,
                       std::vector<Symbol>& out) {
  auto name = f.declarator_name(declarator);
  if (!name) return;
  std::string n(name->name);
  if (name->function)
    push_symbol(f, decl, n, SymbolKind::Function, Descriptor::method(n), vis, out);
  else
    push_symbol(f, decl, n, SymbolKind::Static, Descriptor::term(n), vis, out);
}

// The definitions written directly in the translation unit; nothing inside a
// preprocessor conditional or a linkage block.
void collect_symbols(const CFile& f, TSNode root, std::vector<Symbol>& out) {
  for_each_child(root, [&](TSNode node) {
    switch (f.tag(node)) {
      case kFunctionDefinition: {
        auto d = f.field(node, kFieldDeclarator);
        auto name = d ? f.declarator_name(*d) : std::nullopt;
        if (!name) return;
        std::string n(name->name);
        Visibility vis = is_static(node, f.ctx.source) ? Visibility::Private : Visibility::Public;
        push_symbol(f, node, n, SymbolKind::Function, Descriptor::method(n), vis, out);
        if (n == "main") out.back().entry_points.push_back(EntryPoint::main());
        break;
      }
      case kDeclaration: {
        Visibility vis = is_static(node, f.ctx.source) ? Visibility::Private : Visibility::Public;
        if (auto type = f.field(node, kFieldType)) aggregate_type_symbol(f, *type, vis, out);
        for_each_field_child(node, f.fields->id(kFieldDeclarator),
                             [&](TSNode d) { declarator_symbol(f, node, d, vis, out); });
        break;
      }
      case kPreprocDef:
      case kPreprocFunctionDef: {
        auto name = f.field(node, kFieldName);
        if (!name) return;
        std::string n(f.text(*name));
        push_symbol(f, node, n, f.tag(node) == kPreprocDef ? SymbolKind::Const : SymbolKind::Function,
                    Descriptor::macro(n), Visibility::Public, out);
        break;
      }
      case kStructSpecifier:
      case kUnionSpecifier:
      case kEnumSpecifier: aggregate_type_symbol(f, node, Visibility::Public, out); break;
      case kTypeDefinition: {
        if (auto type = f.field(node, kFieldType))
          aggregate_type_symbol(f, *type, Visibility::Public, out);
        auto d = f.field(node, kFieldDeclarator);
        auto name = d ? f.declarator_name(*d) : std::nullopt;
        if (!name) return;
        std::string n(name->name);
        push_symbol(f, node, n, SymbolKind::TypeAlias, Descriptor::type(n), Visibility::Public, out);
        break;
      }
      default: break;
    }
  });
}

// Every function whose name a JVM would bind a `native` method to is exported
// to Java under that whole name (function-like macros included).
std::vector<FfiExport> jni_exports(const std::vector<Symbol>& symbols) {
  std::vector<FfiExport> out;
  for (const Symbol& s : symbols)
    if (s.kind == SymbolKind::Function && s.name.starts_with(kJniPrefix))
      out.push_back(FfiExport{s.id, FfiAbi::Jni, s.name});
  return out;
}

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

// A named type: a typedef name, or the tag of a struct, union or enum.
// Built-in types are never references.
void push_type_leaf(const CFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  uint16_t t = f.tag(type);
  if (t == kTypeIdentifier) {
    push_type_ref(refs, f.text(type), type, f.ctx.file, ctx);
  } else if (t == kStructSpecifier || t == kUnionSpecifier || t == kEnumSpecifier) {
    if (auto name = f.field(type, kFieldName))
      push_type_ref(refs, f.text(*name), *name, f.ctx.file, ctx);
  }
}

// Parameter, return and field types. Nothing below a parameter or field
// declaration is looked at again (a function-pointer parameter's own
// parameters are its type).
void collect_type_references(const CFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (ts_node_start_byte(s.node) < f.type_skip_end) return;
  TypeRefContext ctx;
  switch (s.tag) {
    case kParameterDeclaration: ctx = TypeRefContext::ParameterType; break;
    case kFieldDeclaration: ctx = TypeRefContext::Field; break;
    case kFunctionDefinition: ctx = TypeRefContext::ReturnType; break;
    default: return;
  }
  if (s.tag != kFunctionDefinition) f.type_skip_end = ts_node_end_byte(s.node);
  if (auto type = f.field(s.node, kFieldType)) push_type_leaf(f, *type, ctx, refs);
}

void collect_read_references(const CFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kIdentifier || !s.has_parent()) return;
  std::string_view name = f.text(s.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

void collect_write_references(const CFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  collect_c_write_references(*f.declarators, s, f.ctx.source, f.ctx.file, refs);
}

using RefPass = void (*)(const CFile&, const WalkNode&, std::vector<Reference>&);
constexpr RefPass kRefPasses[] = {collect_type_references, collect_read_references,
                                  collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

// Locals of declarations inside functions (a file-level declaration binds
// nothing) and the named parameters of function definitions. C bindings carry
// no type.
void collect_bindings_dfs(const CFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  uint32_t start = ts_node_start_byte(s.node);
  if (start < f.binding_skip_end) return;
  if (s.parent_tag == kDeclaration && s.field() == f.fields->id(kFieldDeclarator)) {
    // The declaration's own declarator: bound below, never walked.
    f.binding_skip_end = ts_node_end_byte(s.node);
    return;
  }
  if (s.tag == kDeclaration) {
    for_each_field_child(s.node, f.fields->id(kFieldDeclarator), [&](TSNode d) {
      if (auto name = f.declarator_name(d))
        out.push_back({std::string(name->name), ts_node_start_byte(d), BindingKind::Local,
                       std::nullopt, BindWhere::OutsideModule});
    });
  } else if (s.tag == kFunctionDefinition) {
    auto d = f.field(s.node, kFieldDeclarator);
    auto fn = d ? f.declarators->function_declarator(*d) : std::nullopt;
    auto params = fn ? f.field(*fn, kFieldParameters) : std::nullopt;
    if (!params) return;
    for_each_child(*params, [&](TSNode p) {
      if (f.tag(p) != kParameterDeclaration) return;
      auto pd = f.field(p, kFieldDeclarator);
      if (!pd) return;
      if (auto name = f.declarator_name(*pd))
        out.push_back({std::string(name->name), ts_node_start_byte(*pd), BindingKind::Param,
                       std::nullopt});
    });
  }
}

}  // namespace

Result<FileFacts, SrcmeshError> CExtractor::extract(std::string_view source, std::string_view path) {
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  CFile f{FileContext{source, path, kLang},         module_path(path),
          &KindTable::of(grammar, kKindNames),       &FieldTable::of(grammar, kFieldNames),
          &ReadSkipTable::of(grammar, kReadSkips),   &Declarators::of(grammar)};

  // Symbols, their bindings, the JNI exports; the module last.
  std::vector<Symbol> symbols;
  collect_symbols(f, root, symbols);
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  std::vector<FfiExport> exports = jni_exports(symbols);
  symbols.push_back(module_symbol(kLang, f.segments, path, source.size()));

  // References: one walk feeds the passes, collects the scopes and the local
  // bindings and feeds the call nodes to the call passes; the calls, run at each call
  // node the walk meets, start the list.
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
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

  FileFacts facts;
  facts.file = std::string(path);
  facts.lang = std::string(as_str(kLang));
  facts.symbols = std::move(symbols);
  facts.references = std::move(refs);
  facts.scopes = std::move(scopes);
  facts.bindings = std::move(bindings);
  facts.ffi_exports = std::move(exports);
  return facts;
}

}  // namespace srcmesh
