/*
 * Extracts a shell script's facts in one parse. Top-level function definitions become symbols
 * named under the module path built from the file path. A single FileWalk then visits every node
 * once: each node goes to the call collector, to the read and write reference passes, and to the
 * binding pass. Function definitions open the only scopes. References are later tied to their
 * innermost scope by byte offset, and bindings are settled against those scopes.
 */
#include "extract/shell/shell.h"

#include <array>
#include <iterator>
#include <optional>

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

constexpr Language kLang = Language::Shell;
// Handed to one_line_signature as the characters its signature text stops at, so a function's
// signature is its text before `{`.
constexpr std::string_view kStopChars = "{";

// Names shorter than this never give read or write references (`$x`, `$1`).
constexpr size_t kMinRefName = 3;

// Script suffixes, and the folders scripts usually live in; a module path
// drops one of each.
constexpr std::string_view kSuffixes[] = {".sh", ".bash", ".zsh"};
// Only the first listed folder that prefixes the path is dropped, so `bin/src/x` keeps `src`.
constexpr std::string_view kFolders[] = {"src/", "bin/", "scripts/"};

// Each enumerator is the index of its grammar name in kKindNames, so both lists must stay in the
// same order; kOther pairs with the empty name.
enum Kind : uint16_t {
  kOther,
  kFunctionDefinition,
  kVariableName,
  kExpansion,
  kSimpleExpansion,
  kVariableAssignment,
  kForStatement,
  kDeclarationCommand,
};
constexpr std::string_view kKindNames[] = {
    "",
    "function_definition",
    "variable_name",
    "expansion",
    "simple_expansion",
    "variable_assignment",
    "for_statement",
    "declaration_command",
};
// Indexes kFieldNames; the two lists must stay aligned.
enum Field : uint8_t { kFieldName, kFieldVariable };
constexpr std::string_view kFieldNames[] = {"name", "variable"};

// Function definitions are the only rule, so `local` bindings and references inside a function
// fall into its scope.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "function_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
};
constexpr ScopeTable kScopes{kScopeRules, "compound_statement"};

struct ShellFile {
  FileContext ctx;
  std::vector<std::string> segments;
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;

  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
};

// scripts/deploy/run.sh -> deploy, run; bin/tool -> tool; ci/build.bash -> ci, build.
std::vector<std::string> module_path(std::string_view path) {
  // At most one suffix is removed, and only at the end: `run.sh.bak` keeps its name whole.
  for (std::string_view suffix : kSuffixes) {
    if (path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix) {
      path.remove_suffix(suffix.size());
      break;
    }
  }
  for (std::string_view folder : kFolders) {
    if (path.substr(0, folder.size()) == folder) {
      path.remove_prefix(folder.size());
      break;
    }
  }
  std::vector<std::string> segments;
  size_t start = 0;
  // Empty pieces are skipped, so `a//b/` gives a, b: the trailing slash sets start to the size,
  // find fails, end equals start and the loop breaks.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Functions written at the top of the script; those defined inside other
// functions or compound commands are not symbols.
void collect_symbols(const ShellFile& f, TSNode root, std::vector<Symbol>& out) {
  // Only the root's direct children are checked; a definition without a name field is skipped.
  for_each_child(root, [&](TSNode node) {
    if (f.tag(node) != kFunctionDefinition) return;
    auto name = f.field(node, kFieldName);
    if (!name) return;
    std::string n(f.text(*name));
    out.push_back(make_symbol(f.ctx, node, n, SymbolKind::Function, Visibility::Unknown,
                              namespace_descriptors(f.segments, Descriptor::method(n)),
                              one_line_signature(f.text(node), kStopChars)));
  });
}

// ---------------------------------------------------------------------------
// References and bindings
// ---------------------------------------------------------------------------

// `$name` and `${name}`.
void collect_read_references(const ShellFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // A variable name counts as a read only directly under an expansion, so names in assignments or
  // loop headers are not reads here.
  if (s.tag != kVariableName || (s.parent_tag != kExpansion && s.parent_tag != kSimpleExpansion))
    return;
  std::string_view name = f.text(s.node);
  // With kMinRefName at 3, `$HOME` is a read while `$1` and `$ab` are not.
  if (name.size() >= kMinRefName) push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// `name=value`, alone, in a declaration command or before a command.
void collect_write_references(const ShellFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kVariableAssignment) return;
  auto name = f.field(s.node, kFieldName);
  // A name field that is not a plain variable name is ignored.
  if (!name || f.tag(*name) != kVariableName) return;
  std::string_view text = f.text(*name);
  if (text.size() >= kMinRefName) push_ref(refs, text, *name, f.ctx.file, RefRole::Write);
}

using RefPass = void (*)(const ShellFile&, const WalkNode&, std::vector<Reference>&);
// Each pass's index is its bucket, and the buckets are appended after the calls in this order:
// reads, then writes.
constexpr RefPass kRefPasses[] = {collect_read_references, collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// The binding sits at the name's first byte, so the scope found for that byte is the enclosing
// function or block.
void bind_local(const ShellFile& f, TSNode name, std::vector<PendingBinding>& out) {
  out.push_back({std::string(f.text(name)), ts_node_start_byte(name), BindingKind::Local,
                 std::nullopt, BindWhere::FunctionOrBlock});
}

// Loop variables and declared variables (`local`, `declare`, `export`, ...),
// bound only inside functions.
void collect_bindings_dfs(const ShellFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  // `for x in ...` binds x; in `local a=1 b=2` each assignment child binds its name.
  if (s.tag == kForStatement) {
    if (auto var = f.field(s.node, kFieldVariable)) bind_local(f, *var, out);
  } else if (s.tag == kDeclarationCommand) {
    for_each_child(s.node, [&](TSNode c) {
      if (f.tag(c) != kVariableAssignment) return;
      auto name = f.field(c, kFieldName);
      if (name && f.tag(*name) == kVariableName) bind_local(f, *name, out);
    });
  }
}

}  // namespace

Result<FileFacts, SrcmeshError> ShellExtractor::extract(std::string_view source,
                                                        std::string_view path) {
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  // A failed parse returns its error, and no facts are made.
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  ShellFile f{FileContext{source, path, kLang}, module_path(path),
              &KindTable::of(grammar, kKindNames), &FieldTable::of(grammar, kFieldNames)};

  std::vector<Symbol> symbols;
  collect_symbols(f, root, symbols);
  // Taken before the module symbol is pushed, so only the functions get definition bindings.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(kLang, f.segments, path, source.size()));

  // References: one walk feeds the passes, collects the scopes and the local
  // bindings and feeds the call nodes to the call passes; the calls, run at each call
  // node the walk meets, start the list.
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  // Failing to start the call queries fails the whole file.
  if (!calls) return make_err(std::move(calls).error());
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
    collect_bindings_dfs(f, s, pending);
    // Called after every pass has seen the node, closing that node's entries in every bucket.
    buckets.node_done();
  });
  // Call references come first in the list, then the buckets.
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  // Each reference gets the innermost scope holding its first byte.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator, scopes);
  // Definition bindings and import bindings are added after the local ones, using the finished
  // references and scopes.
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
