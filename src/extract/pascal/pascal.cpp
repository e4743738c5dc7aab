/*
 * Extracts one Pascal file's definitions, references, scopes and bindings. The file is parsed once
 * with the shared thread parser. The module's segments come from the unit or program header, or
 * else from the path, and they must be stored in the PasFile before definitions are collected
 * because prefix_of reads them. Definitions come from a direct descent through program, unit,
 * interface and implementation nodes. A single FileWalk then feeds each node to the call
 * collector, five reference passes and the parameter pass. Afterwards every reference gets its
 * innermost scope, parameter bindings outside any inner scope are dropped, and definition and
 * import bindings are appended.
 */
#include "extract/pascal/pascal.h"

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

constexpr Language kLang = Language::Pascal;
// Identifiers shorter than three bytes give no read, write or parameter binding: `i` and `ok` are
// dropped, `Idx` is kept.
constexpr size_t kMinName = 3;

// Each enumerator's position must match its name's position in kKindNames, because tags from
// KindTable are compared against these values; kOther pairs with the empty name.
enum Kind : uint16_t {
  kOther,
  kProgram,
  kUnit,
  kModuleName,
  kIdentifier,
  kInterface,
  kImplementation,
  kDeclTypes,
  kDeclType,
  kType,
  kDeclIntf,
  kDeclEnum,
  kDeclEnumValue,
  kDeclClass,
  kKRecord,
  kDeclProc,
  kDeclField,
  kDeclSection,
  kKPublic,
  kKPublished,
  kKProtected,
  kKPrivate,
  kDefProc,
  kTyperef,
  kDeclUses,
  kDeclArg,
  kAssignment,
};
// Node kind names as the grammar spells them, in the same order as Kind.
constexpr std::string_view kKindNames[] = {
    "",         "program",   "unit",       "moduleName", "identifier",    "interface",
    "implementation", "declTypes", "declType", "type",   "declIntf",      "declEnum",
    "declEnumValue",  "declClass", "kRecord",  "declProc", "declField",   "declSection",
    "kPublic",  "kPublished", "kProtected", "kPrivate",   "defProc",       "typeref",
    "declUses", "declArg",   "assignment",
};

// Indexes kFieldNames the same way: FieldTable::id(kFieldLhs) looks up the grammar's id for "lhs".
enum Field : uint8_t { kFieldName, kFieldType, kFieldHeader, kFieldLhs };
constexpr std::string_view kFieldNames[] = {"name", "type", "header", "lhs"};

// Identifiers that are not reads.
constexpr ReadSkip kReadSkips[] = {
    {"type", ""},
    {"typeref", ""},
    {"declUses", ""},
    {"moduleName", ""},
    {"varAssignDef", ""},
    {"exprDot", "rhs"},         // Obj.Run: the member
    {"exprCall", "entity"},     // the call pass covers it
    {"declProc", "name"},
    {"declType", "name"},
    {"declLabel", "name"},
    {"declEnumValue", "name"},
    {"assignment", "lhs"},      // a write
    {"declVar", "name", true},  // var A, B: Integer;
    {"declArg", "name", true},
    {"declConst", "name", true},
    {"declField", "name", true},
};

// Units and programs open module scopes, routine definitions function scopes, blocks block scopes,
// and class or interface declarations type scopes.
constexpr ScopeRule kScopeRules[] = {
    {.kind = "unit", .scope = ScopeKind::Module, .walk = ScopeWalk::Children},
    {.kind = "program", .scope = ScopeKind::Module, .walk = ScopeWalk::Children},
    {.kind = "defProc", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "block", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
    {.kind = "declIntf", .scope = ScopeKind::Type, .walk = ScopeWalk::Children},
    {.kind = "declClass", .scope = ScopeKind::Type, .walk = ScopeWalk::Children},
};
constexpr ScopeTable kScopes{kScopeRules, ""};

// Per-file state read by every pass. The three table pointers are borrowed from the tables built
// for the grammar in extract.
struct PasFile {
  FileContext ctx;
  std::vector<std::string> segments;
  // Filled only after the module symbol is built, and read by collect_imports during the walk, so
  // it must be set before the walk starts.
  std::string source_module;  // SCIP string of the module symbol
  const KindTable* kinds;
  const FieldTable* fields;
  const ReadSkipTable* read_skips;

  uint16_t tag(TSNode n) const { return kinds->tag(n); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  // Copies the node's bytes into a std::string, unlike node_text, which returns a view into the
  // source.
  std::string text(TSNode n) const { return std::string(node_text(n, ctx.source)); }
};

// Returns the first direct child whose tag matches, or nullopt when there is none.
std::optional<TSNode> first_child_tagged(const PasFile& f, TSNode node, uint16_t tag) {
  return find_child(node, [&](TSNode c) { return f.tag(c) == tag; });
}

// `unit Core.Strings;` -> Core; without a header, the path: `tools/build.lpr`
// -> tools, build.
std::vector<std::string> module_segments(const PasFile& f, TSNode root, std::string_view path) {
  // Holds the module name from the first unit or program header that has one.
  std::optional<std::string> header;
  for_each_child(root, [&](TSNode c) {
    // Once a header is found, later top-level nodes are ignored, and nodes other than unit or
    // program are never looked at.
    if (header || (f.tag(c) != kUnit && f.tag(c) != kProgram)) return;
    auto name = first_child_tagged(f, c, kModuleName);
    if (!name) return;
    // Only the first identifier of the module name is taken, so `unit Core.Strings;` gives the
    // single segment Core.
    if (auto id = first_child_tagged(f, *name, kIdentifier)) header = f.text(*id);
  });
  // A header name wins outright, and the path is not consulted.
  if (header) return {*header};
  // At most one known extension is stripped: "tools/build.lpr" becomes "tools/build", while
  // "notes.txt" is left as it is.
  for (std::string_view ext : {".pas", ".dpr", ".dpk", ".lpr"}) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
      path.remove_suffix(ext.size());
      break;
    }
  }
  // A leading "src/" is dropped, so "src/app/main.pas" becomes "app/main".
  if (path.substr(0, 4) == "src/") path.remove_prefix(4);
  std::vector<std::string> segments;
  size_t start = 0;
  // Splits on '/' and skips empty pieces from doubled or trailing slashes. For "tools/build", the
  // first slash at 5 gives "tools", and the search from 6 finds none and gives "build". An empty
  // path yields no segments.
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

std::vector<Descriptor> prefix_of(const PasFile& f) {
  // Gives one namespace descriptor per module segment, in order.
  std::vector<Descriptor> out;
  for (const auto& s : f.segments) out.push_back(Descriptor::ns(s));
  return out;
}

// Routines implemented here: `procedure Resize(...); begin ... end;`. Method
// bodies (`procedure TShape.Draw;`) make none.
void collect_impl_procs(const PasFile& f, TSNode node, std::vector<Symbol>& out) {
  // Only direct children are examined, so routines nested inside other routines give no symbols.
  for_each_child(node, [&](TSNode proc) {
    if (f.tag(proc) != kDefProc) return;
    auto header = f.field(proc, kFieldHeader);
    if (!header || f.tag(*header) != kDeclProc) return;
    auto name = f.field(*header, kFieldName);
    // Only a plain identifier in the header's name field counts; a name of any other kind is
    // skipped.
    if (!name || f.tag(*name) != kIdentifier) return;
    std::string text = f.text(*name);
    // The symbol spans the whole definition, body included, but its signature is the header text
    // cut at the first ';'. Every such routine is Public.
    out.push_back(make_symbol(f.ctx, proc, text, SymbolKind::Function, Visibility::Public,
                              descriptors_with(prefix_of(f), Descriptor::method(text)),
                              one_line_signature(node_text(*header, f.ctx.source), ";")));
  });
}

// The section's keyword children are scanned in order and the last one seen wins. A section with
// no keyword stays Public, and `strict private` is Private because only the kPrivate child
// matches.
Visibility section_visibility(const PasFile& f, TSNode section) {
  Visibility vis = Visibility::Public;
  for_each_child(section, [&](TSNode k) {
    switch (f.tag(k)) {
      case kKPublic:
      case kKPublished: vis = Visibility::Public; break;
      case kKProtected: vis = Visibility::Protected; break;
      case kKPrivate: vis = Visibility::Private; break;
      default: break;
    }
  });
  return vis;
}

// Fields and methods of a class, record or interface, sections taking their
// visibility along (`strict private` is Private).
void collect_members_in(const PasFile& f, TSNode type, const std::vector<Descriptor>& prefix,
                        std::vector<Symbol>& out) {
  // Pairs a node with the visibility it inherits from its enclosing section.
  struct Item {
    TSNode node;
    Visibility vis;
  };
  // Sections nest only as deep as the grammar lets them; the stack keeps the
  // children in order whatever the depth.
  std::vector<Item> stack;
  std::vector<TSNode> kids;
  auto push_children = [&](TSNode node, Visibility vis) {
    kids.clear();
    append_children(node, kids);
    // Children are pushed in reverse so that popping from the back visits them in source order.
    for (size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], vis});
  };
  // Members before any section keyword are Public.
  push_children(type, Visibility::Public);
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    uint16_t tag = f.tag(it.node);
    if (tag == kDeclSection) {
      // A section's members take the section's visibility, while nodes other than sections,
      // routines and fields are dropped without being descended into.
      push_children(it.node, section_visibility(f, it.node));
    } else if (tag == kDeclProc || tag == kDeclField) {
      auto name = f.field(it.node, kFieldName);
      if (!name) continue;
      std::string text = f.text(*name);
      // A routine declaration whose name contains a dot gives no symbol.
      if (tag == kDeclProc && text.find('.') != std::string::npos) continue;
      // Routines become Methods with a method descriptor, and fields become Static with a term
      // descriptor, both nested under the type's descriptors.
      bool method = tag == kDeclProc;
      out.push_back(make_symbol(
          f.ctx, it.node, text, method ? SymbolKind::Method : SymbolKind::Static, it.vis,
          descriptors_with(prefix, method ? Descriptor::method(text) : Descriptor::term(text)),
          one_line_signature(node_text(it.node, f.ctx.source), "{;")));
    }
  }
}

// Records one type declaration. Class, record and interface declarations also get their members
// recorded, and enumerations get their values.
void decl_type(const PasFile& f, TSNode decl, std::vector<Symbol>& out) {
  auto name = f.field(decl, kFieldName);
  auto type = f.field(decl, kFieldType);
  if (!name || !type) return;
  TSNode d = *type;
  // A `type` wrapper is replaced by its first named child, which is the node the kind is decided
  // from.
  if (f.tag(d) == kType) {
    TSNode inner = ts_node_named_child(d, 0);
    if (!ts_node_is_null(inner)) d = inner;
  }
  // Any declaration that is not an interface, an enumeration or a class with a record keyword is
  // recorded as Class.
  SymbolKind kind = SymbolKind::Class;
  uint16_t tag = f.tag(d);
  if (tag == kDeclIntf) kind = SymbolKind::Interface;
  else if (tag == kDeclEnum) kind = SymbolKind::Enum;
  else if (tag == kDeclClass && first_child_tagged(f, d, kKRecord)) kind = SymbolKind::Struct;
  std::string text = f.text(*name);
  // Namespace descriptors plus the type descriptor; members and enum values nest under these.
  std::vector<Descriptor> inner = descriptors_with(prefix_of(f), Descriptor::type(text));
  out.push_back(make_symbol(f.ctx, decl, text, kind, Visibility::Public, inner,
                            one_line_signature(node_text(decl, f.ctx.source), "{;")));
  // Records reach here as kDeclClass, so their fields and methods are collected the same way.
  if (tag == kDeclIntf || tag == kDeclClass) {
    collect_members_in(f, d, inner, out);
  } else if (tag == kDeclEnum) {
    // Each enumeration value becomes a Const term under the type, and its signature stops at '{',
    // ';' or ','.
    for_each_child(d, [&](TSNode v) {
      if (f.tag(v) != kDeclEnumValue) return;
      auto vname = f.field(v, kFieldName);
      if (!vname) return;
      std::string vtext = f.text(*vname);
      out.push_back(make_symbol(f.ctx, v, vtext, SymbolKind::Const, Visibility::Public,
                                descriptors_with(inner, Descriptor::term(vtext)),
                                one_line_signature(node_text(v, f.ctx.source), "{;,")));
    });
  }
}

// Descends only along program -> routines and unit -> implementation routines or interface -> type
// sections -> type declarations. Types declared in a program or in an implementation section
// therefore give no symbols.
void collect_definitions(const PasFile& f, TSNode root, std::vector<Symbol>& out) {
  for_each_child(root, [&](TSNode top) {
    if (f.tag(top) == kProgram) {
      collect_impl_procs(f, top, out);
    } else if (f.tag(top) == kUnit) {
      for_each_child(top, [&](TSNode section) {
        if (f.tag(section) == kImplementation) {
          collect_impl_procs(f, section, out);
        } else if (f.tag(section) == kInterface) {
          for_each_child(section, [&](TSNode types) {
            if (f.tag(types) != kDeclTypes) return;
            for_each_child(types, [&](TSNode decl) {
              if (f.tag(decl) == kDeclType) decl_type(f, decl, out);
            });
          });
        }
      });
    }
  });
}

// ---------------------------------------------------------------------------
// References (each pass looks at one node of the shared walk)
// ---------------------------------------------------------------------------

// `class(TBase, IRunnable)` -> TBase, IRunnable.
void collect_inheritance(const PasFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // Only class and interface declarations carry base types. Each identifier of each type reference
  // becomes an IsImplementation reference.
  if (s.tag != kDeclIntf && s.tag != kDeclClass) return;
  for_each_child(s.node, [&](TSNode ref) {
    if (f.tag(ref) != kTyperef) return;
    for_each_child(ref, [&](TSNode id) {
      if (f.tag(id) == kIdentifier)
        push_ref(refs, node_text(id, f.ctx.source), id, f.ctx.file, RefRole::IsImplementation);
    });
  });
}

// `uses SysUtils, Core.Strings;` -> SysUtils, Core, Strings, each its own
// from-path.
void collect_imports(const PasFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // Each identifier of a module name becomes its own import with itself as the from-path, so
  // `Core.Strings` yields two imports, Core and Strings.
  if (s.tag != kDeclUses) return;
  for_each_child(s.node, [&](TSNode module) {
    if (f.tag(module) != kModuleName) return;
    for_each_child(module, [&](TSNode id) {
      if (f.tag(id) != kIdentifier) return;
      std::string_view name = node_text(id, f.ctx.source);
      push_import_ref(refs, name, id, f.ctx.file, f.source_module, name);
    });
  });
}

// An identifier is one type reference, a type reference node yields its identifiers, and a `type`
// wrapper is descended into. Any other node is pushed whole, after simple_type_name with '.' as
// the separator.
void type_leaf(const PasFile& f, TSNode type, TypeRefContext ctx, std::vector<Reference>& refs) {
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    switch (f.tag(node)) {
      case kIdentifier:
        push_type_ref(refs, node_text(node, f.ctx.source), node, f.ctx.file, c);
        break;
      case kTyperef:
        for_each_child(node, [&](TSNode id) {
          if (f.tag(id) == kIdentifier)
            push_type_ref(refs, node_text(id, f.ctx.source), id, f.ctx.file, c);
        });
        break;
      case kType: walk.children(node, c); break;
      default:
        push_type_ref(refs, simple_type_name(node_text(node, f.ctx.source), "."), node,
                      f.ctx.file, c);
        break;
    }
  });
}

// The declaring node decides the context: a routine's type field is its return type, an argument's
// is a parameter type, and a field's is a field type. Other nodes give no type references.
void collect_type_references(const PasFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  TypeRefContext ctx;
  if (s.tag == kDeclProc) ctx = TypeRefContext::ReturnType;
  else if (s.tag == kDeclArg) ctx = TypeRefContext::ParameterType;
  else if (s.tag == kDeclField) ctx = TypeRefContext::Field;
  else return;
  if (auto t = f.field(s.node, kFieldType)) type_leaf(f, *t, ctx, refs);
}

void collect_read_references(const PasFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // Identifiers without a parent, that is the root, are never reads.
  if (s.tag != kIdentifier || !s.has_parent()) return;
  std::string_view name = node_text(s.node, f.ctx.source);
  // The cheap length check runs before the skip-table lookup.
  if (name.size() < kMinName || f.read_skips->skipped(s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

void collect_write_references(const PasFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // Only an assignment whose left side is a bare identifier counts as a write; `Obj.Count := 1`
  // gives none.
  if (s.tag != kAssignment) return;
  auto lhs = f.field(s.node, kFieldLhs);
  if (!lhs || f.tag(*lhs) != kIdentifier) return;
  std::string_view name = node_text(*lhs, f.ctx.source);
  if (name.size() < kMinName) return;
  push_ref(refs, name, *lhs, f.ctx.file, RefRole::Write);
}

// Parameter names of at least three bytes.
void collect_bindings(const PasFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  // An argument declaration may list several names (`A, B: Integer`), and each name field child is
  // bound separately with no type.
  if (s.tag != kDeclArg) return;
  for_each_field_child(s.node, f.fields->id(kFieldName), [&](TSNode name) {
    std::string text = f.text(name);
    if (text.size() < kMinName) return;
    out.push_back({std::move(text), ts_node_start_byte(name), BindingKind::Param, std::nullopt});
  });
}

}  // namespace

// The tree is released through TreePtr on every return from this function.
Result<FileFacts, SrcmeshError> PascalExtractor::extract(std::string_view source,
                                                         std::string_view path) {
  // The grammar is chosen per path before parsing, and a missing grammar fails inside
  // parse_source.
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());
  // Segments and source_module start empty and are filled in the order the later steps need them.
  PasFile f{FileContext{source, path, kLang},         {}, {},
            &KindTable::of(grammar, kKindNames),      &FieldTable::of(grammar, kFieldNames),
            &ReadSkipTable::of(grammar, kReadSkips)};
  // Must run before collect_definitions, whose descriptors all start with these segments.
  f.segments = module_segments(f, root, path);

  std::vector<Symbol> symbols;
  collect_definitions(f, root, symbols);
  // Computed before the module symbol is appended, so the module gets no definition binding.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  Symbol module = module_symbol(kLang, f.segments, path, source.size());
  // Must be set before the walk, because collect_imports records it as each import's source.
  f.source_module = module.id.to_scip_string();
  symbols.push_back(std::move(module));

  // References: calls, then base types, imports, types, reads, writes; the
  // same walk collects the scopes and the parameters.
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  // One bucket per reference pass, in the order the passes are called below.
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
    collect_bindings(f, s, pending);
    buckets.node_done();
  });
  // Call references come first in the list, followed by the buckets in pass order.
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  // Each reference is scoped by the byte offset where it occurs.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);

  // Parameters bind only inside some scope below the file's.
  std::vector<Binding> bindings;
  for (auto& p : pending) {
    // Scope 0 is the file's own scope, so a parameter whose position falls in no inner scope is
    // not bound.
    if (locator.innermost_or_module(p.pos) == 0) continue;
    push_typed_binding(bindings, std::move(p.name), p.pos, p.kind, locator, std::nullopt);
  }
  // Definition and import bindings are added after the parameter bindings.
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
