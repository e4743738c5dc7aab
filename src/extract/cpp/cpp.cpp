/*
 * Extracts symbols, references, scopes and bindings from one C++ source file parsed with
 * tree-sitter, and returns them as file facts. DefCollector walks namespaces, templates and class
 * bodies with an explicit frame stack. It shares one prefix stack of names, so each definition's
 * descriptor path starts with the module segments and then the enclosing namespaces and types.
 * After that, one FileWalk visits every node and feeds it to the call collector, the four
 * reference passes and the binding collector in that order. The scopes gathered by the walk then
 * give each reference its innermost scope and settle the pending bindings.
 */
#include "extract/cpp/cpp.h"

#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

constexpr Language kLang = Language::Cpp;
// A symbol's signature is its text cut at the first of these characters, as given to
// one_line_signature.
constexpr std::string_view kStopChars = "{;";

// Names shorter than this never give read or write references (`i`, `it`).
constexpr size_t kMinRefName = 3;

// Suffixes a module path drops (C headers included by C++ code too).
constexpr std::string_view kSuffixes[] = {".cc", ".cpp", ".cxx", ".hh", ".hpp", ".hxx", ".c", ".h"};

// Each value is an index into kKindNames, so both lists must keep the same order; kOther pairs
// with the empty entry.
enum Kind : uint16_t {
  kOther,
  kIdentifier,
  kTypeIdentifier,
  kQualifiedIdentifier,
  kTemplateType,
  kTemplateArgumentList,
  kTypeDescriptor,
  kFunctionDefinition,
  kDeclaration,
  kFieldDeclaration,
  kPreprocDef,
  kPreprocFunctionDef,
  kClassSpecifier,
  kStructSpecifier,
  kUnionSpecifier,
  kEnumSpecifier,
  kTypeDefinition,
  kAliasDeclaration,
  kNamespaceDefinition,
  kTemplateDeclaration,
  kAccessSpecifier,
  kBaseClassClause,
  kParameterDeclaration,
  kOptionalParameterDeclaration,
  kVariadicParameterDeclaration,
  kForRangeLoop,
  kLambdaExpression,
};
constexpr std::string_view kKindNames[] = {
    "",
    "identifier",
    "type_identifier",
    "qualified_identifier",
    "template_type",
    "template_argument_list",
    "type_descriptor",
    "function_definition",
    "declaration",
    "field_declaration",
    "preproc_def",
    "preproc_function_def",
    "class_specifier",
    "struct_specifier",
    "union_specifier",
    "enum_specifier",
    "type_definition",
    "alias_declaration",
    "namespace_definition",
    "template_declaration",
    "access_specifier",
    "base_class_clause",
    "parameter_declaration",
    "optional_parameter_declaration",
    "variadic_parameter_declaration",
    "for_range_loop",
    "lambda_expression",
};
// Each value is an index into kFieldNames, so the two lists must stay in step.
enum Field : uint8_t {
  kFieldName,
  kFieldBody,
  kFieldType,
  kFieldDeclarator,
  kFieldParameters,
};
constexpr std::string_view kFieldNames[] = {"name", "body", "type", "declarator", "parameters"};

// Where written types are used.
constexpr AnnotationRule kAnnotations[] = {
    {"field_declaration", "type", TypeRefContext::Field},
    {"function_definition", "type", TypeRefContext::ReturnType},
    {"parameter_declaration", "type", TypeRefContext::ParameterType},
    {"optional_parameter_declaration", "type", TypeRefContext::ParameterType},
};

// Identifiers that are not reads. Unlike C, a plain declaration's own name
// is read (`int total;`), an initialised one is not (`int total = 0;`).
constexpr ReadSkip kReadSkips[] = {
    {"call_expression", "function"},
    {"init_declarator", "declarator"},
    {"array_declarator", "declarator"},
    {"pointer_declarator", "declarator"},
    {"function_declarator", "declarator"},
    {"parameter_declaration", "declarator"},
    {"optional_parameter_declaration", "declarator"},
    {"qualified_identifier", "name"},
    {"assignment_expression", "left"},
};

// Class, struct and union scopes use MissingField::NodeChildren, which namespaces, functions and
// lambdas do not.
constexpr ScopeRule kScopeRules[] = {
    // A mere mention (`struct node *next`) opens a scope too.
    {.kind = "class_specifier",
     .scope = ScopeKind::Type,
     .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::NodeChildren},
    {.kind = "struct_specifier",
     .scope = ScopeKind::Type,
     .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::NodeChildren},
    {.kind = "union_specifier",
     .scope = ScopeKind::Type,
     .walk = ScopeWalk::FieldChildren,
     .missing = MissingField::NodeChildren},
    {.kind = "namespace_definition", .scope = ScopeKind::Type, .walk = ScopeWalk::FieldChildren},
    {.kind = "function_definition", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "lambda_expression", .scope = ScopeKind::Function, .walk = ScopeWalk::FieldChildren},
    {.kind = "compound_statement", .scope = ScopeKind::Block, .walk = ScopeWalk::Children},
};
constexpr ScopeTable kScopes{kScopeRules, "compound_statement"};

struct CppFile {
  FileContext ctx;
  std::vector<std::string> segments;
  const KindTable* kinds = nullptr;
  const FieldTable* fields = nullptr;
  const ReadSkipTable* read_skips = nullptr;
  const AnnotationTable* annotations = nullptr;
  const Declarators* declarators = nullptr;

  uint16_t tag(TSNode node) const { return kinds->tag(node); }
  std::optional<TSNode> field(TSNode node, Field f) const {
    return field_child(node, fields->id(f));
  }
  std::string_view text(TSNode node) const { return node_text(node, ctx.source); }
  std::optional<DeclaratorName> declarator_name(TSNode node) const {
    return declarators->name(node, ctx.source);
  }
  // Returns the node in the declarator field of a declaration, parameter, function, lambda or
  // range-for.
  std::optional<TSNode> first_declarator(TSNode node) const { return field(node, kFieldDeclarator); }
};

// src/engine/world.cpp -> engine, world; include/geo/point.hpp -> include, geo, point.
std::vector<std::string> module_path(std::string_view path) {
  // Only the first matching suffix is removed, so `a.h.cpp` becomes `a.h`.
  for (std::string_view suffix : kSuffixes) {
    if (path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix) {
      path.remove_suffix(suffix.size());
      break;
    }
  }
  // Only one leading `src/` is dropped; other roots such as `include/` stay as segments.
  if (path.substr(0, 4) == "src/") path.remove_prefix(4);
  std::vector<std::string> segments;
  size_t start = 0;
  // The `<=` lets the final piece after the last slash be read, and `end > start` drops empty
  // pieces from doubled, leading or trailing slashes; an empty path gives no segments.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// The simple name a type node stands for: `Box<int>` -> Box, `ns::Box<int>`
// -> Box<int>; built-in types and `auto` name nothing.
std::optional<std::string_view> type_leaf_name(const CppFile& f, TSNode type) {
  // The guard allows one template unwrap. For `Box<int>`, pass one takes the name field and pass
  // two returns `Box`; a name that is still not a leaf after two passes gives nullopt.
  for (int guard = 0; guard < 2; ++guard) {
    switch (f.tag(type)) {
      case kTypeIdentifier: return f.text(type);
      // Only the text after the last scope separator is kept, so any template arguments in it
      // stay.
      case kQualifiedIdentifier: return after_last_scope(f.text(type));
      case kTemplateType: {
        auto name = f.field(type, kFieldName);
        if (!name) return std::nullopt;
        type = *name;
        continue;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Copies an optional view into an optional owned string; an empty optional stays empty.
std::optional<std::string> owned(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return std::string(*s);
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

// One container whose children are being turned into symbols, or the
// declarators of a declaration waiting for its aggregate's members.
struct DefFrame {
  // Selects the handler for each child: Namespace and Template go to process_node, with Template
  // passing only declarations, aggregates, aliases and functions. ClassBody goes to member,
  // Declarators to declarator_symbol, and TypedefName emits a type alias.
  enum class Mode : uint8_t { Namespace, Template, ClassBody, Declarators, TypedefName };
  // A snapshot of the children still to handle; the frame is done once `next` reaches its size.
  std::vector<TSNode> children;
  size_t next = 0;
  Mode mode = Mode::Namespace;
  // The names in force are the first `prefix_len` of the collector's prefix
  // stack; in a class body the last of them is the class.
  size_t prefix_len = 0;
  Visibility access = Visibility::Public;  // ClassBody: the access in force;
                                           // Declarators: the declaration's
  TSNode owner{};                          // Declarators, TypedefName: the declaration
};

// Turns definitions into symbols in source order. It appends to the caller's vector, which must
// outlive the collector, as must the file.
class DefCollector {
 public:
  DefCollector(const CppFile& f, std::vector<Symbol>& out) : f_(f), out_(out) {}

  // `collect_defs` over the translation unit, depth-first through namespace
  // bodies, templates and class bodies with an explicit stack, so nesting
  // costs no machine stack.
  void run(TSNode root) {
    // Every symbol's descriptors start with the module path segments as namespaces.
    prefix_ = f_.segments;
    push_frame(root, DefFrame::Mode::Namespace, Visibility::Public);
    while (!frames_.empty()) {
      DefFrame& top = frames_.back();
      // Popping a frame cuts the prefix back to the new top's length, which drops any namespace or
      // class names the finished frame added.
      if (top.next == top.children.size()) {
        frames_.pop_back();
        prefix_.resize(frames_.empty() ? 0 : frames_.back().prefix_len);
        continue;
      }
      // `next` advances before the handler runs. Frames the handler pushes then sit on top and are
      // finished first, which gives depth-first order.
      TSNode node = top.children[top.next++];
      // Handlers get the frame's index, not `top`, because pushing a frame can reallocate
      // `frames_`.
      size_t frame = frames_.size() - 1;
      switch (top.mode) {
        case DefFrame::Mode::ClassBody: member(frame, node); break;
        case DefFrame::Mode::Template: {
          uint16_t t = f_.tag(node);
          if (t == kDeclaration || t == kClassSpecifier || t == kStructSpecifier ||
              t == kUnionSpecifier || t == kAliasDeclaration || t == kFunctionDefinition)
            process_node(frame, node);
          break;
        }
        case DefFrame::Mode::Namespace: process_node(frame, node); break;
        case DefFrame::Mode::Declarators: declarator_symbol(frame, node); break;
        // This frame is pushed before the aggregate's body frame, so the alias name comes after
        // the aggregate's members.
        case DefFrame::Mode::TypedefName: {
          auto name = f_.declarator_name(node);
          if (name)
            push_symbol(top.owner, top.prefix_len, false,
                        Descriptor::type(std::string(name->name)), SymbolKind::TypeAlias,
                        Visibility::Public);
          break;
        }
      }
    }
  }

 private:
  // The returned reference holds only until the next push. `prefix_len` records the names in force
  // at that moment, including any names the caller has just added.
  DefFrame& push_frame(TSNode container, DefFrame::Mode mode, Visibility access) {
    DefFrame& frame = frames_.emplace_back();
    append_children(container, frame.children);
    frame.mode = mode;
    frame.prefix_len = prefix_.size();
    frame.access = access;
    return frame;
  }

  // Descriptors: the first `prefix_len` names as namespaces (the last one as
  // the containing type when `member`), then `last`.
  void push_symbol(TSNode node, size_t prefix_len, bool member, Descriptor last, SymbolKind kind,
                   Visibility vis) {
    // With prefix [engine, world, Shape], prefix_len 3 and member true, this gives ns engine, ns
    // world, type Shape, then `last`.
    std::vector<Descriptor> descriptors;
    descriptors.reserve(prefix_len + 1);
    for (size_t i = 0; i < prefix_len; ++i) {
      if (member && i + 1 == prefix_len) descriptors.push_back(Descriptor::type(prefix_[i]));
      else descriptors.push_back(Descriptor::ns(prefix_[i]));
    }
    // The name is copied before `last` is moved into the list.
    std::string name = last.name;
    descriptors.push_back(std::move(last));
    out_.push_back(make_symbol(f_.ctx, node, std::move(name), kind, vis, std::move(descriptors),
                               one_line_signature(f_.text(node), kStopChars)));
  }

  // A `static` declaration is Private; everything else is Public.
  Visibility static_rule(TSNode node) const {
    return is_static(node, f_.ctx.source) ? Visibility::Private : Visibility::Public;
  }

  // One declarator of a waiting declaration: a function (`Method`) or a
  // variable (`Term`).
  void declarator_symbol(size_t frame, TSNode declarator) {
    // push_symbol never pushes frames, so this reference stays valid.
    const DefFrame& fr = frames_[frame];
    auto name = f_.declarator_name(declarator);
    if (!name) return;
    std::string n(name->name);
    // A declarator that names a function becomes a Function with a method descriptor; any other
    // becomes a Static term. Both take the declaration's static rule, which the frame stores as
    // its access.
    if (name->function)
      push_symbol(fr.owner, fr.prefix_len, false, Descriptor::method(n), SymbolKind::Function,
                  fr.access);
    else
      push_symbol(fr.owner, fr.prefix_len, false, Descriptor::term(n), SymbolKind::Static,
                  fr.access);
  }

  // Handles a node at namespace or template level, under the names in force for its frame.
  void process_node(size_t frame, TSNode node) {
    size_t prefix_len = frames_[frame].prefix_len;
    switch (f_.tag(node)) {
      case kFunctionDefinition: {
        auto d = f_.first_declarator(node);
        auto name = d ? f_.declarator_name(*d) : std::nullopt;
        if (!name) return;
        std::string n(name->name);
        push_symbol(node, prefix_len, false, Descriptor::method(n), SymbolKind::Function,
                    static_rule(node));
        // The check uses only the name, so a function called main in any namespace is marked as
        // the main entry point.
        if (n == "main") out_.back().entry_points.push_back(EntryPoint::main());
        break;
      }
      case kDeclaration: {
        // The aggregate and its members first, then the declarators.
        DefFrame& waiting = push_frame(node, DefFrame::Mode::Declarators, static_rule(node));
        waiting.owner = node;
        // The node's full child list from push_frame is replaced by just its declarator-field
        // children.
        waiting.children.clear();
        for_each_field_child(node, f_.fields->id(kFieldDeclarator),
                             [&](TSNode d) { frames_.back().children.push_back(d); });
        // emit_aggregate emits nothing for a type without both a body and a name, as in `int n;`
        // or `struct node *p;`.
        if (auto type = f_.field(node, kFieldType)) emit_aggregate(*type, prefix_len);
        break;
      }
      case kPreprocDef:
      case kPreprocFunctionDef: {
        auto name = f_.field(node, kFieldName);
        if (!name) return;
        std::string n(f_.text(*name));
        // Object-like macros become Const and function-like ones become Function; both get a macro
        // descriptor and are always public.
        push_symbol(node, prefix_len, false, Descriptor::macro(n),
                    f_.tag(node) == kPreprocDef ? SymbolKind::Const : SymbolKind::Function,
                    Visibility::Public);
        break;
      }
      case kClassSpecifier:
      case kStructSpecifier:
      case kUnionSpecifier:
      case kEnumSpecifier: emit_aggregate(node, prefix_len); break;
      // In `typedef struct { int x; } Point;` the struct has no name, so it yields no symbol and
      // no members; only Point is emitted as a type alias.
      case kTypeDefinition: {
        DefFrame& waiting = push_frame(node, DefFrame::Mode::TypedefName, Visibility::Public);
        waiting.owner = node;
        waiting.children.clear();
        if (auto d = f_.first_declarator(node)) frames_.back().children.push_back(*d);
        if (auto type = f_.field(node, kFieldType)) emit_aggregate(*type, prefix_len);
        break;
      }
      case kAliasDeclaration: {
        auto name = f_.field(node, kFieldName);
        if (!name) return;
        push_symbol(node, prefix_len, false, Descriptor::type(std::string(f_.text(*name))),
                    SymbolKind::TypeAlias, Visibility::Public);
        break;
      }
      case kNamespaceDefinition: {
        auto body = f_.field(node, kFieldBody);
        // A namespace without a body returns before touching the prefix, so its name never leaks
        // into later symbols.
        if (!body) return;
        // `namespace a::b` adds a and b; an anonymous namespace adds nothing.
        if (auto name = f_.field(node, kFieldName)) {
          std::string_view text = f_.text(*name);
          size_t start = 0;
          // Splits on `::` and skips empty pieces: `a::b` pushes a and b.
          while (start <= text.size()) {
            size_t at = text.find("::", start);
            size_t end = at == std::string_view::npos ? text.size() : at;
            if (end > start) prefix_.emplace_back(text.substr(start, end - start));
            if (at == std::string_view::npos) break;
            start = at + 2;
          }
        }
        // The new frame's prefix_len includes the names just pushed, and popping it removes them
        // again.
        push_frame(*body, DefFrame::Mode::Namespace, Visibility::Public);
        break;
      }
      // Template parameters are among the children, but Template mode ignores their kinds.
      case kTemplateDeclaration: push_frame(node, DefFrame::Mode::Template, Visibility::Public); break;
      default: break;
    }
  }

  // A class, struct, union or enum with a body and a name, under the first
  // `prefix_len` names; a class, struct or union then has its members
  // collected (next, before anything after it).
  void emit_aggregate(TSNode node, size_t prefix_len) {
    // Classes default to private member access, while structs and unions default to public; the
    // aggregate's own symbol is always public.
    uint16_t t = f_.tag(node);
    SymbolKind kind;
    Visibility default_access = Visibility::Public;
    switch (t) {
      case kClassSpecifier:
        kind = SymbolKind::Class;
        default_access = Visibility::Private;
        break;
      case kStructSpecifier:
      case kUnionSpecifier: kind = SymbolKind::Struct; break;
      case kEnumSpecifier: kind = SymbolKind::Enum; break;
      default: return;
    }
    auto body = f_.field(node, kFieldBody);
    auto name_node = f_.field(node, kFieldName);
    // Forward declarations (`class A;`) and unnamed aggregates give no symbol.
    if (!body || !name_node) return;
    // A qualified or specialised name such as `ns::A` or `Box<int>` is reduced to its leaf before
    // use.
    auto name = type_leaf_name(f_, *name_node);
    if (!name) return;
    std::string n(*name);
    push_symbol(node, prefix_len, false, Descriptor::type(n), kind, Visibility::Public);
    if (t == kEnumSpecifier) return;
    // Cutting back to prefix_len makes the type's name sit directly after the names in force: for
    // class Shape in namespace geo the prefix ends geo, Shape.
    prefix_.resize(prefix_len);
    prefix_.push_back(std::move(n));
    push_frame(*body, DefFrame::Mode::ClassBody, default_access);
  }

  // Handles one child of a class, struct or union body. `member` is true, so the body's last
  // prefix name becomes the containing type descriptor.
  void member(size_t frame, TSNode node) {
    switch (f_.tag(node)) {
      case kAccessSpecifier: {
        std::string_view text = f_.text(node);
        // Any access label not starting with public or protected counts as private.
        frames_[frame].access = text.starts_with("public")      ? Visibility::Public
                                : text.starts_with("protected") ? Visibility::Protected
                                                                : Visibility::Private;
        break;
      }
      case kFieldDeclaration:
      case kFunctionDefinition: {
        auto d = f_.first_declarator(node);
        auto name = d ? f_.declarator_name(*d) : std::nullopt;
        if (!name) return;
        const DefFrame& fr = frames_[frame];
        std::string n(name->name);
        // Function definitions and function-declaring fields (`void area();`) become methods;
        // other fields become static terms under the type.
        if (f_.tag(node) == kFunctionDefinition || name->function)
          push_symbol(node, fr.prefix_len, true, Descriptor::method(n), SymbolKind::Method,
                      fr.access);
        else
          push_symbol(node, fr.prefix_len, true, Descriptor::term(n), SymbolKind::Static,
                      fr.access);
        break;
      }
      case kClassSpecifier:
      case kStructSpecifier:
      case kUnionSpecifier:
      case kEnumSpecifier:
        // A nested type: the outer type's name becomes a namespace.
        emit_aggregate(node, frames_[frame].prefix_len);
        break;
      default: break;
    }
  }

  const CppFile& f_;
  std::vector<Symbol>& out_;
  // The explicit traversal stack; only the top frame is worked on.
  std::vector<DefFrame> frames_;
  std::vector<std::string> prefix_;  // the names in force, innermost last
};

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

// `class Circle : public geo::Shape, private Cache<int>` -> Shape, Cache.
void collect_inheritance(const CppFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  // Unions are skipped, and only the first base class clause is read.
  if (s.tag != kClassSpecifier && s.tag != kStructSpecifier) return;
  std::optional<TSNode> clause;
  for_each_child(s.node, [&](TSNode c) {
    if (!clause && f.tag(c) == kBaseClassClause) clause = c;
  });
  if (!clause) return;
  for_each_child(*clause, [&](TSNode base) {
    uint16_t t = f.tag(base);
    // Access keywords and separators in the clause are skipped. Each named base, reduced by
    // simple_type_name, becomes an implementation reference.
    if (t == kTypeIdentifier || t == kQualifiedIdentifier || t == kTemplateType)
      push_ref(refs, simple_type_name(f.text(base), "::"), base, f.ctx.file,
               RefRole::IsImplementation);
  });
}

// In `x = total + n;`, `total` is a read, `x` is skipped as an assignment's left side, and `n` is
// too short.
void collect_read_references(const CppFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  if (s.tag != kIdentifier || !s.has_parent()) return;
  std::string_view name = f.text(s.node);
  if (name.size() < kMinRefName || f.read_skips->skipped(s)) return;
  push_ref(refs, name, s.node, f.ctx.file, RefRole::Read);
}

// Writes are found by the shared C-family routine with this grammar's declarator table.
void collect_write_references(const CppFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  collect_c_write_references(*f.declarators, s, f.ctx.source, f.ctx.file, refs);
}

// `const std::map<std::string, Widget>&` -> map, then string and Widget as
// generic arguments.
void emit_cpp_type_node(const CppFile& f, TSNode type, TypeRefContext ctx,
                        std::vector<Reference>& refs) {
  // TypeWalk hands back each queued node with its context, and `walk.then` queues a further node.
  std::vector<TSNode> args;
  TypeWalk::run(type, ctx, [&](TSNode node, TypeRefContext c, TypeWalk& walk) {
    switch (f.tag(node)) {
      case kTypeIdentifier: push_type_ref(refs, f.text(node), node, f.ctx.file, c); break;
      case kQualifiedIdentifier:
        // A qualified type is followed through its name part with the same context, so
        // `geo::Point` reports Point.
        if (auto name = f.field(node, kFieldName)) walk.then(*name, c);
        break;
      case kTemplateType: {
        if (auto name = f.field(node, kFieldName))
          if (auto leaf = type_leaf_name(f, *name)) push_type_ref(refs, *leaf, *name, f.ctx.file, c);
        // The arguments, queued to come out in source order.
        args.clear();
        for_each_child(node, [&](TSNode list) {
          if (f.tag(list) != kTemplateArgumentList) return;
          for_each_child(list, [&](TSNode arg) {
            uint16_t t = f.tag(arg);
            // A type_descriptor argument is unwrapped to its type; non-type arguments such as `3`
            // are skipped.
            if (t == kTypeDescriptor) {
              if (auto inner = f.field(arg, kFieldType)) args.push_back(*inner);
            } else if (t == kTypeIdentifier || t == kQualifiedIdentifier || t == kTemplateType) {
              args.push_back(arg);
            }
          });
        });
        for (size_t i = args.size(); i-- > 0;) walk.then(args[i], TypeRefContext::GenericArg);
        break;
      }
      default: break;
    }
  });
}

// kAnnotations picks the type field of fields, function definitions and parameters, each with its
// own context.
void collect_type_references(const CppFile& f, const WalkNode& s, std::vector<Reference>& refs) {
  f.annotations->for_each(s, [&](TSNode type, TypeRefContext ctx) {
    emit_cpp_type_node(f, type, ctx, refs);
  });
}

using RefPass = void (*)(const CppFile&, const WalkNode&, std::vector<Reference>&);
// Passes run in this order on each node, and pass i writes into bucket i.
constexpr RefPass kRefPasses[] = {collect_inheritance, collect_read_references,
                                  collect_write_references, collect_type_references};
constexpr size_t kRefPassCount = std::size(kRefPasses);

// ---------------------------------------------------------------------------
// Bindings
// ---------------------------------------------------------------------------

void collect_params(const CppFile& f, TSNode params, std::vector<PendingBinding>& out) {
  // Unnamed parameters (`int`) are skipped. A binding starts at its declarator's byte and carries
  // the leaf type name when there is one.
  for_each_child(params, [&](TSNode p) {
    uint16_t t = f.tag(p);
    if (t != kParameterDeclaration && t != kOptionalParameterDeclaration &&
        t != kVariadicParameterDeclaration)
      return;
    auto d = f.first_declarator(p);
    if (!d) return;
    auto name = f.declarator_name(*d);
    if (!name) return;
    auto type = f.field(p, kFieldType);
    out.push_back({std::string(name->name), ts_node_start_byte(*d), BindingKind::Param,
                   type ? owned(type_leaf_name(f, *type)) : std::nullopt});
  });
}

// Locals inside functions and blocks (namespace-, class- and file-level
// declarations bind nothing), range-for variables, and the parameters of
// functions and lambdas.
void collect_bindings_dfs(const CppFile& f, const WalkNode& s, std::vector<PendingBinding>& out) {
  switch (s.tag) {
    case kDeclaration: {
      std::optional<std::string> type_name;
      // All declarators share the declaration's type, so `Foo a, *b;` gives both a and b the type
      // Foo; `auto` and built-in types give no type.
      if (auto type = f.field(s.node, kFieldType)) type_name = owned(type_leaf_name(f, *type));
      for_each_field_child(s.node, f.fields->id(kFieldDeclarator), [&](TSNode d) {
        if (auto name = f.declarator_name(d))
          out.push_back({std::string(name->name), ts_node_start_byte(d), BindingKind::Local,
                         type_name, BindWhere::FunctionOrBlock});
      });
      break;
    }
    case kForRangeLoop: {
      auto d = f.first_declarator(s.node);
      auto name = d ? f.declarator_name(*d) : std::nullopt;
      // Range-for variables carry no type name.
      if (name)
        out.push_back({std::string(name->name), ts_node_start_byte(*d), BindingKind::Local,
                       std::nullopt, BindWhere::FunctionOrBlock});
      break;
    }
    case kLambdaExpression: {
      auto d = f.first_declarator(s.node);
      // A lambda's parameters are read from the parameters field of its declarator.
      auto params = d ? f.field(*d, kFieldParameters) : std::nullopt;
      if (params) collect_params(f, *params, out);
      break;
    }
    case kFunctionDefinition: {
      auto d = f.first_declarator(s.node);
      // The parameters come from the node that function_declarator returns for the function's
      // declarator.
      auto fn = d ? f.declarators->function_declarator(*d) : std::nullopt;
      auto params = fn ? f.field(*fn, kFieldParameters) : std::nullopt;
      if (params) collect_params(f, *params, out);
      break;
    }
    default: break;
  }
}

}  // namespace

Result<FileFacts, SrcmeshError> CppExtractor::extract(std::string_view source,
                                                      std::string_view path) {
  // The grammar is chosen from the language and the path.
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());

  // All tables are built for this grammar; CppFile keeps only pointers to them.
  CppFile f{FileContext{source, path, kLang},
            module_path(path),
            &KindTable::of(grammar, kKindNames),
            &FieldTable::of(grammar, kFieldNames),
            &ReadSkipTable::of(grammar, kReadSkips),
            &AnnotationTable::of(grammar, kAnnotations),
            &Declarators::of(grammar)};

  // Symbols with their bindings; the module last.
  std::vector<Symbol> symbols;
  DefCollector(f, symbols).run(root);
  // Definition bindings are taken before the module symbol is appended, so the module symbol gets
  // none.
  std::vector<Binding> def_bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(kLang, f.segments, path, source.size()));

  // References: one walk feeds the passes, collects the scopes and the local
  // bindings and feeds the call nodes to the call passes; the calls, run at each call
  // node the walk meets, start the list.
  auto calls = CallCollector::start(grammar, *call_queries_for(kLang), kLang, source, path);
  if (!calls) return make_err(std::move(calls).error());
  // One reference list per pass; node_done is called after every node.
  PassLists<kRefPassCount> buckets;
  std::vector<PendingBinding> pending;
  FileWalk walk(f.kinds, &ScopeRules::of(grammar, kScopes), source.size());
  walk.run(root, [&](const WalkNode& s) {
    // For each node the calls come first, then the reference passes, then the bindings.
    calls->visit(s);
    for (size_t i = 0; i < kRefPassCount; ++i) kRefPasses[i](f, s, buckets[i]);
    collect_bindings_dfs(f, s, pending);
    buckets.node_done();
  });
  std::vector<Reference> refs = calls->finish(root);
  buckets.append_to(refs);

  std::vector<Scope> scopes = walk.take_scopes();
  ScopeLocator locator(scopes);
  // Each reference gets the innermost scope that holds its start byte.
  for (auto& r : refs) r.scope = locator.innermost(r.occ.byte);
  // Pending bindings are placed into the scopes found by the walk, following their BindWhere
  // rules.
  std::vector<Binding> bindings = settle_bindings(std::move(pending), locator, scopes);
  append_definition_and_import_bindings(bindings, std::move(def_bindings), refs, scopes);

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
