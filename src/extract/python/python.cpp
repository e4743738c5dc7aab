/*
 * Extracts one Python file's facts: symbols, references, scopes and bindings. Symbols cover
 * classes, functions and constants at module level, methods of top-level classes, and a module
 * symbol that is listed last. extract parses the source and builds a PyFile, whose field,
 * read-skip and annotation tables are resolved for the grammar. It collects symbols with its own
 * stack walk, then runs one FileWalk in which the call collector, each reference pass and the
 * binding pass see every node in turn, each pass filling its own bucket. After the walk the tree
 * is freed, the buckets are appended behind the call references, and every reference and pending
 * binding is placed in its innermost scope.
 */
#include "extract/python/python.h"

#include <array>
#include <iterator>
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

constexpr std::string_view kStopChars = ":";

// Statements whose children still count as module level for definitions.
constexpr std::string_view kModuleLevelContainers[] = {
    "block",         "if_statement",  "elif_clause",          "else_clause",
    "for_statement", "while_statement", "try_statement",      "except_clause",
    "except_group_clause", "finally_clause", "with_statement"};

// Decorator words that make a function an HTTP handler (@app.get(...), @route(...)).
constexpr std::string_view kRouteWords[] = {
    "get", "post", "put", "delete", "patch", "head", "options", "trace", "route", "websocket", "ws"};

// Annotation positions and the context of the types written there.
constexpr AnnotationRule kAnnotations[] = {
    {"assignment", "type", TypeRefContext::Field},
    {"typed_parameter", "type", TypeRefContext::ParameterType},
    {"typed_default_parameter", "type", TypeRefContext::ParameterType},
    {"function_definition", "return_type", TypeRefContext::ReturnType},
};

// Identifiers that are not reads: parent kind, and the field the identifier
// must fill (empty: any position).
constexpr ReadSkip kReadSkips[] = {
    {"call", "function"},           // the call pass covers it
    {"attribute", "attribute"},     // the member name after the dot
    {"assignment", "left"},         // a write
    {"class_definition", "name"},
    {"function_definition", "name"},
    {"default_parameter", "name"},
    {"typed_default_parameter", "name"},
    {"typed_parameter", ""},        // parameter names
    {"list_splat_pattern", ""},
    {"dictionary_splat_pattern", ""},
    {"parameters", ""},
    {"type", ""},
    {"union_type", ""},
    {"member_type", ""},
    {"generic_type", ""},
    {"dotted_name", ""},
    {"aliased_import", ""},
    {"import_statement", ""},
    {"import_from_statement", ""},
};

// Names shorter than this never give read or write references (`x`, `db`).
constexpr size_t kMinRefName = 3;

// Only function_definition is listed as opening a scope, of kind Function and walked through its
// body field; class bodies open none through this table.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "function_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldBody},
};
constexpr ScopeTable kScopes{kScopeRules, "block"};

// The kinds and fields the passes of the one walk test, resolved per grammar.
enum Kind : uint16_t {
  // Paired with the empty name at index 0 of kKindNames.
  kOther,
  kIdentifier,
  kClassDefinition,
  kImportStatement,
  kImportFromStatement,
  kAssignment,
  kFunctionDefinition,
};
// Indexed by Kind; the order must match the enum above exactly.
constexpr std::string_view kKindNames[] = {
    "",           "identifier",          "class_definition",
    "import_statement", "import_from_statement", "assignment",
    "function_definition",
};
// Indexed the same way as kFieldNames; PyFile::field turns a value into the grammar's field id
// through the FieldTable.
enum Field : uint8_t { kFieldSuperclasses, kFieldLeft, kFieldType, kFieldParameters };
constexpr std::string_view kFieldNames[] = {"superclasses", "left", "type", "parameters"};

// A linear scan, used only on the small constant tables above.
bool one_of(std::string_view s, std::span<const std::string_view> set) {
  for (auto x : set)
    if (x == s) return true;
  return false;
}

// True for "_", "__" and also for the empty string, so definitions and constants with such names
// are skipped; "_x" gives false.
bool only_underscores(std::string_view name) {
  return name.find_first_not_of('_') == std::string_view::npos;
}

// The per-file state every pass reads; the three table pointers are set in extract and
// dereferenced without checks.
struct PyFile {
  FileContext ctx;
  std::vector<std::string> segments;
  std::string source_module;  // SCIP string of the module symbol
  // Must be set before field() is called, which dereferences it.
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  const AnnotationTable* annotations = nullptr;

  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
};

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

std::vector<EntryPoint> function_entry_points(const PyFile& f, std::string_view name,
                                              TSNode symbol_node) {
  // A function named main is an entry point whatever its decorators; decorators are read only when
  // symbol_node is the decorated_definition.
  std::vector<EntryPoint> entries;
  if (name == "main") entries.push_back(EntryPoint::main());
  if (!kind_is(symbol_node, "decorated_definition")) return entries;
  for_each_child(symbol_node, [&](TSNode decorator) {
    if (!kind_is(decorator, "decorator")) return;
    auto call = child_of_kind(decorator, "call");
    if (!call) return;
    // Only called decorators count: `@app.get("/x")` qualifies, a bare `@app.get` has no call
    // child and is skipped.
    auto fn = field_child(*call, "function");
    if (!fn) return;
    std::string_view word;
    // The word tested is the bare name, or the part after the last dot of an attribute; any other
    // callee form such as a subscript gives nothing.
    if (kind_is(*fn, "identifier")) {
      word = node_text(*fn, f.ctx.source);
    } else if (kind_is(*fn, "attribute")) {
      auto attr = field_child(*fn, "attribute");
      if (!attr) return;
      word = node_text(*attr, f.ctx.source);
    } else {
      return;
    }
    // The route recorded is the callee text, not the path argument: `@router.post("/items")` gives
    // word "post" and http_route("router.post").
    if (one_of(word, kRouteWords))
      entries.push_back(EntryPoint::http_route(std::string(node_text(*fn, f.ctx.source))));
  });
  return entries;
}

// A class or function definition; `symbol_node` is the decorated node when
// decorated.
void def_of(const PyFile& f, TSNode def, TSNode symbol_node, std::vector<Symbol>& out) {
  // The first identifier child is taken as the definition's name.
  auto ident = child_of_kind(def, "identifier");
  if (!ident) return;
  std::string_view name = node_text(*ident, f.ctx.source);
  if (only_underscores(name)) return;
  bool is_class = kind_is(def, "class_definition");
  // Classes get a type descriptor and functions a method descriptor, both nested under the
  // module's namespace segments.
  Descriptor last = is_class ? Descriptor::type(std::string(name)) : Descriptor::method(std::string(name));
  // The symbol spans symbol_node, so decorators fall inside its range, while the signature is
  // taken from the bare definition text up to kStopChars.
  Symbol sym = make_symbol(f.ctx, symbol_node, std::string(name),
                           is_class ? SymbolKind::Class : SymbolKind::Function, Visibility::Public,
                           namespace_descriptors(f.segments, std::move(last)),
                           one_line_signature(node_text(def, f.ctx.source), kStopChars));
  // Classes never get entry points here.
  if (!is_class) sym.entry_points = function_entry_points(f, name, symbol_node);
  out.push_back(std::move(sym));
}

// A module-level assignment to a plain name; `stmt` is the visited statement.
void constant_of(const PyFile& f, TSNode assignment, TSNode stmt, std::vector<Symbol>& out) {
  auto left = field_child(assignment, "left");
  // Only plain-name targets become constants; `a.b = 1`, `a, b = 1, 2` and `x[0] = 1` give
  // nothing.
  if (!left || !kind_is(*left, "identifier")) return;
  std::string_view name = node_text(*left, f.ctx.source);
  if (only_underscores(name)) return;
  // The symbol spans the whole statement, not just the assignment.
  out.push_back(make_symbol(f.ctx, stmt, std::string(name), SymbolKind::Const, Visibility::Public,
                            namespace_descriptors(f.segments, Descriptor::term(std::string(name))),
                            one_line_signature(node_text(stmt, f.ctx.source), kStopChars)));
}

// Classes, functions and constants of the module, control flow included.
void collect_symbols_in(const PyFile& f, TSNode root, std::vector<Symbol>& out) {
  // Depth-first in source order: children go onto the stack reversed so the first child is popped
  // first.
  std::vector<TSNode> stack, children;
  append_children(root, children);
  stack.assign(children.rbegin(), children.rend());
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    std::string_view kind = node_kind(node);
    // Definitions are not descended into, so nested functions, nested classes and class bodies
    // give no symbols here; methods come from collect_methods.
    if (kind == "class_definition" || kind == "function_definition") {
      def_of(f, node, node, out);
    } else if (kind == "decorated_definition") {
      std::optional<TSNode> def;
      for_each_child(node, [&](TSNode c) {
        // The first class or function child of the decorated node is the definition.
        if (!def && kind_in(c, {"class_definition", "function_definition"})) def = c;
      });
      if (def) def_of(f, *def, node, out);
    } else if (kind == "expression_statement") {
      // An assignment is usually wrapped in an expression_statement; the statement becomes the
      // symbol's node.
      if (auto a = child_of_kind(node, "assignment")) constant_of(f, *a, node, out);
    } else if (kind == "assignment") {
      constant_of(f, node, node, out);
    } else if (one_of(kind, kModuleLevelContainers)) {
      children.clear();
      append_children(node, children);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
}

// Methods of the classes written directly at module level.
void collect_methods(const PyFile& f, TSNode root, std::vector<Symbol>& out) {
  // Only direct children of the root: classes inside control flow or other classes give no
  // methods.
  for_each_child(root, [&](TSNode top) {
    std::optional<TSNode> cls;
    if (kind_is(top, "class_definition")) cls = top;
    else if (kind_is(top, "decorated_definition")) cls = child_of_kind(top, "class_definition");
    if (!cls) return;
    auto cls_name = child_of_kind(*cls, "identifier");
    auto body = field_child(*cls, "body");
    if (!cls_name || !body) return;
    std::string_view container = node_text(*cls_name, f.ctx.source);
    // Only direct members of the class body; methods defined inside an `if` within the class are
    // not seen.
    for_each_child(*body, [&](TSNode member) {
      std::optional<TSNode> fn;
      if (kind_is(member, "function_definition")) fn = member;
      else if (kind_is(member, "decorated_definition"))
        fn = child_of_kind(member, "function_definition");
      if (!fn) return;
      auto ident = child_of_kind(*fn, "identifier");
      if (!ident) return;
      std::string_view name = node_text(*ident, f.ctx.source);
      if (only_underscores(name)) return;
      // The symbol spans the member, decorators included, and its descriptor nests the method
      // under the class name.
      out.push_back(make_symbol(
          f.ctx, member, std::string(name), SymbolKind::Method, Visibility::Public,
          member_descriptors(f.segments, container, Descriptor::method(std::string(name))),
          one_line_signature(node_text(*fn, f.ctx.source), kStopChars)));
    });
  });
}

// The text of a "string" literal without its quotes.
std::string_view string_content(TSNode str, std::string_view source) {
  // The grammar's string_content child is preferred; the quote stripping below applies only when
  // it is missing.
  if (auto c = child_of_kind(str, "string_content")) return node_text(*c, source);
  // Double quotes are stripped from both ends first, then single quotes; string prefixes such as b
  // or f are left in place.
  std::string_view t = node_text(str, source);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  while (!t.empty() && t.front() == '\'') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\'') t.remove_suffix(1);
  return t;
}

// `if __name__ == "__main__":` (either order) directly at module level.
bool has_main_guard(TSNode root, std::string_view source) {
  bool found = false;
  for_each_child(root, [&](TSNode stmt) {
    // Only top-level if statements are checked, and once one matches the rest are skipped.
    if (found || !kind_is(stmt, "if_statement")) return;
    auto cond = field_child(stmt, "condition");
    if (!cond || !kind_is(*cond, "comparison_operator")) return;
    // The condition must have exactly two named operands and one anonymous token, so chained forms
    // like `a == b == c` are rejected.
    std::vector<TSNode> named;
    size_t anonymous = 0;
    bool eq = false;
    for_each_child(*cond, [&](TSNode c) {
      if (ts_node_is_named(c)) {
        named.push_back(c);
      } else {
        ++anonymous;
        // Holds the kind test of the last anonymous token, which is the only one when the count
        // check below passes; `!=` fails it.
        eq = kind_is(c, "==");
      }
    });
    if (anonymous != 1 || !eq || named.size() != 2) return;
    auto is_name = [&](TSNode n) {
      return kind_is(n, "identifier") && node_text(n, source) == "__name__";
    };
    auto is_main = [&](TSNode n) {
      return kind_is(n, "string") && string_content(n, source) == "__main__";
    };
    // Both `__name__ == "__main__"` and `"__main__" == __name__` match.
    found = (is_name(named[0]) && is_main(named[1])) || (is_main(named[0]) && is_name(named[1]));
  });
  return found;
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// Base classes: `class A(Base, mod.Mixin)` -> Base, Mixin.
void collect_inheritance(const PyFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // Only class definitions carry superclasses.
  if (s.tag != kClassDefinition) return;
  auto supers = f.field(s.node, kFieldSuperclasses);
  if (!supers) return;
  // Keyword arguments such as `metaclass=M` and call expressions such as `Base()` match neither
  // branch and give no reference.
  for_each_named_child(*supers, [&](TSNode base) {
    if (kind_is(base, "identifier")) {
      push_ref(refs, node_text(base, f.ctx.source), base, f.ctx.file, RefRole::IsImplementation);
    } else if (kind_is(base, "attribute")) {
      // For `mod.Mixin` the name is Mixin, but the occurrence spans the whole attribute node.
      if (auto attr = field_child(base, "attribute"))
        push_ref(refs, node_text(*attr, f.ctx.source), base, f.ctx.file,
                 RefRole::IsImplementation);
    }
  });
}

// ModuleRef for each identifier of a dotted name, the last one left out when
// it is the imported name.
void emit_module_path_refs(const PyFile& f, TSNode dotted, bool skip_last,
                           std::vector<Reference>& refs) {
  std::vector<TSNode> idents;
  for_each_child(dotted, [&](TSNode c) {
    if (kind_is(c, "identifier")) idents.push_back(c);
  });
  // For `import a.b.c`, a and b become ModuleRefs and c is left to the import reference; with
  // skip_last false every identifier is a ModuleRef.
  if (skip_last && !idents.empty()) idents.pop_back();
  for (TSNode id : idents) push_ref(refs, node_text(id, f.ctx.source), id, f.ctx.file, RefRole::ModuleRef);
}

void collect_imports(const PyFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // `import os.path` gives a ModuleRef for os plus an import reference whose path is the full
  // dotted text.
  if (s.tag == kImportStatement) {
    for_each_field_child(s.node, "name", [&](TSNode item) {
      if (kind_is(item, "dotted_name")) {
        std::string_view path = node_text(item, f.ctx.source);
        emit_module_path_refs(f, item, /*skip_last=*/true, refs);
        push_import_ref(refs, simple_type_name(path, "."), item, f.ctx.file, f.source_module, path);
      } else if (kind_is(item, "aliased_import")) {
        auto name = field_child(item, "name");
        if (!name) return;
        std::string_view path = node_text(*name, f.ctx.source);
        push_import_ref(refs, simple_type_name(path, "."), *name, f.ctx.file, f.source_module, path);
      }
    });
  } else if (s.tag == kImportFromStatement) {
    auto module = field_child(s.node, "module_name");
    // When the statement has no module_name, the import references carry an empty source path.
    std::string_view from = module ? node_text(*module, f.ctx.source) : std::string_view();
    if (module) emit_module_path_refs(f, *module, /*skip_last=*/false, refs);
    // Each imported name, plain or aliased, becomes an import reference whose path is the module
    // text, so `from a.b import c` records a.b.
    for_each_field_child(s.node, "name", [&](TSNode item) {
      std::optional<TSNode> name;
      if (kind_is(item, "dotted_name")) name = item;
      else if (kind_is(item, "aliased_import")) name = field_child(item, "name");
      if (!name) return;
      push_import_ref(refs, simple_type_name(node_text(*name, f.ctx.source), "."), *name,
                      f.ctx.file, f.source_module, from);
    });
  }
}

// TypeRefs for the names inside one annotation: `Dict[str, mod.Model]` ->
// Dict, then str and Model as generic arguments.
void emit_type_node(const PyFile& f, TSNode annotation, TypeRefContext ctx,
                    std::vector<Reference>& refs) {
  // TypeWalk::run hands each node to this callback; children are visited only when the callback
  // calls walk.children.
  TypeWalk::run(annotation, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    std::string_view kind = node_kind(node);
    // Wrapper kinds pass their children through with the same context.
    if (kind == "type" || kind == "union_type") {
      walk.children(node, c);
    } else if (kind == "identifier") {
      push_type_ref(refs, node_text(node, f.ctx.source), node, f.ctx.file, c);
    } else if (kind == "member_type") {
      std::optional<TSNode> last;
      for_each_named_child(node, [&](TSNode k) {
        if (kind_is(k, "identifier")) last = k;
      });
      if (last) push_type_ref(refs, node_text(*last, f.ctx.source), *last, f.ctx.file, c);
    } else if (kind == "generic_type") {
      TSNode first = ts_node_named_child(node, 0);
      if (!ts_node_is_null(first) && kind_is(first, "identifier"))
        push_type_ref(refs, node_text(first, f.ctx.source), first, f.ctx.file, c);
      if (auto params = child_of_kind(node, "type_parameter"))
        walk.children(*params, TypeRefContext::GenericArg);
    }
  });
}

void collect_type_references(const PyFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // The AnnotationTable matches the node against kAnnotations and yields the type node with its
  // context: `x: int = 1` gives Field, `def f() -> Model:` gives ReturnType.
  f.annotations->for_each(s, [&](TSNode type, TypeRefContext ctx) {
    emit_type_node(f, type, ctx, refs);
  });
}

void collect_read_references(const PyFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // The root has no parent and is never a read.
  if (!s.has_parent() || s.tag != kIdentifier) return;
  std::string_view name = node_text(s.node, f.ctx.source);
  // In `db.save(user)`, db is below kMinRefName, save fills the attribute field of an attribute
  // and is skipped, and only user is recorded as a read.
  if (name.size() < kMinRefName || f.read_skips->skipped(s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

void collect_write_references(const PyFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // A write is recorded only for nodes tagged as assignments.
  if (s.tag != kAssignment) return;
  auto left = f.field(s.node, kFieldLeft);
  // As with constants, only a plain-name target is a write.
  if (!left || !kind_is(*left, "identifier")) return;
  std::string_view name = node_text(*left, f.ctx.source);
  if (name.size() < kMinRefName) return;
  push_ref(refs, name, *left, f.ctx.file, RefRole::Write);
}

// The reference passes after the calls, in the order their results are listed.
using RefPass = void (*)(const PyFile&, const WalkNode&, std::vector<Reference>&);
// A pass's position here is its bucket index, and buckets are appended in this order after the
// calls; the SQL bucket sits at index kRefPassCount, so adding a pass moves it along.
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_imports, collect_type_references,
                                  collect_read_references, collect_write_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

std::optional<std::string> annotation_type_name(const PyFile& f, TSNode node) {
  // Parameters without an annotation, such as `x=1`, have no type field and give no type name.
  auto t = f.field(node, kFieldType);
  if (!t) return std::nullopt;
  return simple_type_name(node_text(*t, f.ctx.source), ".");
}

// The name a parameter binds: `x`, `x: int`, `*args`, `**kw`, `x=1`, `x: int = 1`.
std::optional<TSNode> parameter_name(TSNode param) {
  std::string_view kind = node_kind(param);
  // A bare parameter is its own name.
  if (kind == "identifier") return param;
  if (kind == "typed_parameter" || kind == "list_splat_pattern" ||
      kind == "dictionary_splat_pattern")
    return named_child_of_kind(param, "identifier");
  if (kind == "default_parameter" || kind == "typed_default_parameter") {
    // The name field must be a plain identifier for the parameter to bind.
    auto name = field_child(param, "name");
    if (name && kind_is(*name, "identifier")) return name;
  }
  // Any other parameter kind binds no name.
  return std::nullopt;
}

// Local and parameter bindings, in walk order; their scopes are settled once
// the walk has collected every scope.
void collect_bindings(const PyFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  if (s.tag == kAssignment) {
    auto left = f.field(s.node, kFieldLeft);
    // Unlike writes, bindings have no minimum name length, and each assignment to a name adds
    // another binding.
    if (left && kind_is(*left, "identifier"))
      out.push_back({std::string(node_text(*left, f.ctx.source)), ts_node_start_byte(*left),
                     BindingKind::Local, annotation_type_name(f, s.node)});
  } else if (s.tag == kFunctionDefinition) {
    // Every parameter that parameter_name resolves becomes a Param binding, self included.
    auto params = f.field(s.node, kFieldParameters);
    if (!params) return;
    for_each_named_child(*params, [&](TSNode p) {
      auto name = parameter_name(p);
      if (!name) return;
      out.push_back({std::string(node_text(*name, f.ctx.source)), ts_node_start_byte(*name),
                     BindingKind::Param, annotation_type_name(f, p)});
    });
  }
}

}  // namespace

std::vector<std::string> python_module_path(std::string_view path) {
  // Only a leading "src/" is dropped; a nested src stays a segment.
  if (path.substr(0, 4) == "src/") path.remove_prefix(4);
  std::vector<std::string> segments;
  size_t start = 0;
  // Empty segments from "a//b" or a trailing slash are skipped; the loop stops after the last
  // piece.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segments.empty()) return segments;
  std::string& last = segments.back();
  auto strip = [&](std::string_view ext) {
    if (last.size() >= ext.size() && std::string_view(last).substr(last.size() - ext.size()) == ext) {
      last.resize(last.size() - ext.size());
      return true;
    }
    return false;
  };
  // Only one extension is removed, ".pyi" before ".py": "pkg/mod.pyi" gives pkg, mod.
  if (!strip(".pyi")) strip(".py");
  // "pkg/__init__.py" names the package itself, giving pkg; a top-level "__init__.py" gives no
  // segments at all.
  if (last == "__init__") segments.pop_back();
  return segments;
}

Result<FileFacts, SrcmeshError> PythonExtractor::extract(std::string_view source,
                                                         std::string_view path,
                                                         const BindingRules& rules) {
  constexpr Language lang = Language::Python;
  const TSLanguage* grammar = grammar_for(lang, path);
  auto tree = parse_source(grammar, source, path);
  // A parse failure is returned as the error of the whole file.
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  // source_module starts empty and is filled just below, before any import reference reads it.
  PyFile f{FileContext{source, path, lang}, python_module_path(path), {},
           &FieldTable::of(grammar, kFieldNames), &ReadSkipTable::of(grammar, kReadSkips),
           &AnnotationTable::of(grammar, kAnnotations)};
  // Built first so its id is known to the import passes, but pushed last into the symbols.
  Symbol module = module_symbol(lang, f.segments, path, source.size());
  f.source_module = module.id.to_scip_string();

  // Symbols: definitions (with their bindings), methods, the module last.
  std::vector<Symbol> symbols;
  collect_symbols_in(f, root, symbols);
  // Taken from the definitions before duplicates are removed; remove_duplicate_symbols also
  // receives this list.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  // A name assigned again at module level is one symbol; a file of such
  // assignments would otherwise hold every copy through the walk.
  remove_duplicate_symbols(symbols, &def_bindings);
  // Methods are collected after duplicate removal, so they never take part in it.
  collect_methods(f, root, symbols);
  // The main guard adds a main entry point to the module symbol, not to any function.
  if (has_main_guard(root, source)) module.entry_points.push_back(EntryPoint::main());
  symbols.push_back(std::move(module));

  // References: calls first, then the other passes; the same walk collects
  // the scopes and the local bindings. SQL last.
  auto calls = CallCollector::start(grammar, *call_queries_for(lang), lang, source, path);
  // A failure to start the call collector fails the extraction.
  if (!calls) return make_err(std::move(calls).error());
  // The passes' lists, then the SQL found in database calls.
  PassLists<kRefPassCount + 1> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(&KindTable::of(grammar, kKindNames), &ScopeRules::of(grammar, kScopes),
                source.size());
  // For each node the call collector runs first, then the passes in kRefPasses order, then the
  // bindings.
  walk.run(root, [&](const WalkNode& s) {
    calls->visit(s);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
    collect_bindings(f, s, pending);
    buckets.node_done();
  });
  // The call references open the final list; the buckets follow them.
  std::vector<Reference> refs = calls->finish(root);
  // The SQL bindings are read from the tree, so this must come before the tree is reset.
  collect_query_bindings_python(root, source, path, rules, buckets[kRefPassCount]);
  // Nothing reads the tree past this point, and a large file's tree weighs as
  // much as its facts: it goes before the lists are merged.
  tree->reset();
  buckets.append_to(refs);

  // Scopes are complete only after the walk, which is why references and bindings are placed
  // afterwards.
  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  // Each reference's scope is the innermost one containing its occurrence byte.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // The bindings gathered during the walk get their scopes here from the same locator.
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, lang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
