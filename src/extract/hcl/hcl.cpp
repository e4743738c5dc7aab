/*
 * Extracts HCL facts from one file. It parses the source, turns each top-level resource, data or
 * module block into a public symbol whose descriptors come from the block's labels, then walks the
 * tree and records attribute accesses such as `aws_instance.web` as TypeRef references qualified
 * by their root name. Definition bindings come from those block symbols before the module symbol
 * is appended. Every reference lands in the one module scope that spans the whole source.
 */
#include "extract/hcl/hcl.h"

#include <optional>
#include <string>
#include <vector>

#include "extract/file_walk.h"
#include "extract/kinds.h"
#include "extract/parse.h"
#include "extract/support.h"
#include "extract/walk.h"
#include "lang/language.h"

namespace srcmesh {

namespace {

constexpr Language kLang = Language::Hcl;
// Signatures are cut at the first brace, so `resource "aws_instance" "web" {` keeps only its
// header.
constexpr std::string_view kStopChars = "{";

enum Kind : uint16_t {
  kOther,
  kBody,
  kBlock,
  kIdentifier,
  kStringLit,
  kBlockStart,
  kBlockEnd,
  kObjectStart,
  kObjectEnd,
  kExpression,
  kVariableExpr,
  kGetAttr,
};
// Indexed by Kind, so the order must match the enum; kOther maps to the empty name.
constexpr std::string_view kKindNames[] = {
    "",          "body",      "block",        "identifier", "string_lit",    "block_start",
    "block_end", "object_start", "object_end", "expression", "variable_expr", "get_attr",
};

// The block types that name something other files refer to: how many labels
// they need and the descriptors their symbol gets.
struct BlockRule {
  std::string_view type;
  // The fewest labels the block must carry; a block with fewer gives no symbol.
  size_t labels;
  SymbolKind kind;
};
constexpr BlockRule kBlockRules[] = {
    {"resource", 2, SymbolKind::Resource},  // resource TYPE NAME -> TYPE/NAME#
    {"data", 2, SymbolKind::Resource},      // data TYPE NAME     -> data/TYPE/NAME#
    {"module", 1, SymbolKind::Module},      // module NAME        -> module/NAME#
};

struct HclFile {
  FileContext ctx;
  const KindTable* kinds;
  uint16_t tag(TSNode n) const { return kinds->tag(n); }
};

std::optional<TSNode> first_named_of(const HclFile& f, TSNode node, uint16_t tag) {
  return find_named_child(node, [&](TSNode c) { return f.tag(c) == tag; });
}

// The labels after a block's type: `resource "aws_instance" web {` gives
// aws_instance and web; quotes come off string labels.
std::vector<std::string> block_labels(const HclFile& f, TSNode block) {
  std::vector<std::string> labels;
  // The first named child is the block's type identifier, so it is skipped. `done` stops at the
  // first brace or body child, so identifiers inside the body are never taken as labels.
  bool first = true, done = false;
  for_each_named_child(block, [&](TSNode c) {
    if (done) return;
    if (first) {
      first = false;
      return;
    }
    switch (f.tag(c)) {
      case kBlockStart:
      case kBody:
      case kBlockEnd:
      case kObjectStart:
      case kObjectEnd: done = true; return;
      case kStringLit: {
        std::string_view t = node_text(c, f.ctx.source);
        // `"web"` becomes web; a string shorter than two characters or without quotes at both ends
        // is kept as written.
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        labels.emplace_back(t);
        return;
      }
      case kIdentifier: labels.emplace_back(node_text(c, f.ctx.source)); return;
      default: return;  // a comment
    }
  });
  return labels;
}

void collect_definitions(const HclFile& f, TSNode root, std::vector<Symbol>& out) {
  // Only blocks directly in the root body are seen, so blocks nested inside a resource give no
  // symbols.
  auto body = first_named_of(f, root, kBody);
  if (!body) return;
  for_each_named_child(*body, [&](TSNode block) {
    if (f.tag(block) != kBlock) return;
    TSNode type_node = ts_node_named_child(block, 0);
    if (ts_node_is_null(type_node) || f.tag(type_node) != kIdentifier) return;
    std::string_view type = node_text(type_node, f.ctx.source);
    for (const BlockRule& rule : kBlockRules) {
      if (rule.type != type) continue;
      std::vector<std::string> labels = block_labels(f, block);
      // Types are unique in kBlockRules, so a short label list ends this block rather than trying
      // another rule.
      if (labels.size() < rule.labels) return;
      std::vector<Descriptor> descriptors;
      std::string name;
      // `data "aws_ami" "ubuntu"` takes the data branch below and gives data/aws_ami/ubuntu# named
      // ubuntu; a module takes its one label.
      if (rule.type == "resource") {
        name = labels[1];
        descriptors = {Descriptor::ns(labels[0]), Descriptor::type(labels[1])};
      } else if (rule.type == "data") {
        name = labels[1];
        descriptors = {Descriptor::ns("data"), Descriptor::ns(labels[0]),
                       Descriptor::type(labels[1])};
      } else {
        name = labels[0];
        descriptors = {Descriptor::ns("module"), Descriptor::type(labels[0])};
      }
      out.push_back(make_symbol(f.ctx, block, std::move(name), rule.kind, Visibility::Public,
                                std::move(descriptors),
                                one_line_signature(node_text(block, f.ctx.source), kStopChars)));
      return;
    }
  });
}

// `aws_instance.web[0].id` -> TypeRef web qualified by aws_instance: the root
// name and the first attribute access. Nothing below a matched expression
// counts.
bool attribute_reference(const HclFile& f, TSNode expr, std::vector<Reference>& refs) {
  TSNode var = ts_node_named_child(expr, 0);
  // An expression that does not start with a variable, such as a literal or a call, returns false,
  // so the walk still visits its children.
  if (ts_node_is_null(var) || f.tag(var) != kVariableExpr) return false;
  // Only direct children of the expression are searched, so `aws_instance.web.id` yields its first
  // access, web.
  auto get_attr = first_named_of(f, expr, kGetAttr);
  if (!get_attr) return false;
  auto root = first_named_of(f, var, kIdentifier);
  auto attr = first_named_of(f, *get_attr, kIdentifier);
  if (root && attr) {
    std::string_view root_name = node_text(*root, f.ctx.source);
    std::string_view attr_name = node_text(*attr, f.ctx.source);
    if (!root_name.empty() && !attr_name.empty()) {
      push_ref(refs, attr_name, var, f.ctx.file, RefRole::TypeRef);
      refs.back().qualifier = std::string(root_name);
    }
  }
  // True even when a name is missing or empty, so the subtree is skipped without a reference.
  return true;
}

}  // namespace

Result<FileFacts, SrcmeshError> HclExtractor::extract(std::string_view source,
                                                      std::string_view path) {
  const TSLanguage* grammar = grammar_for(kLang, path);
  auto tree = parse_source(grammar, source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());
  HclFile f{FileContext{source, path, kLang}, &KindTable::of(grammar, kKindNames)};

  std::vector<Symbol> symbols;
  collect_definitions(f, root, symbols);
  // Computed before the module symbol is appended, so only block symbols get definition bindings.
  std::vector<Binding> bindings = definition_bindings(symbols);
  symbols.push_back(module_symbol(kLang, {}, path, source.size()));

  std::vector<Reference> refs;
  // UINT32_MAX means no expression has matched, so no node is skipped.
  uint32_t skip_below = UINT32_MAX;  // depth of a matched expression
  FileWalk walk(f.kinds, nullptr, source.size());
  walk.run(root, [&](const WalkNode& n) {
    if (n.depth > skip_below) return;
    // The first node not deeper than the match ends the skipping.
    skip_below = UINT32_MAX;
    // Inner expressions of `aws_instance.web[0].id` sit deeper than the match and are skipped, so
    // each access is counted once.
    if (n.tag == kExpression && attribute_reference(f, n.node, refs)) skip_below = n.depth;
  });

  // A single scope with no parent, at index 0, covering bytes 0 to the source size.
  std::vector<Scope> scopes{Scope{std::nullopt, ByteSpan{0, source.size()}, ScopeKind::Module}};
  for (auto& r : refs) r.scope = 0;

  return file_facts(path, kLang, std::move(symbols), std::move(refs), std::move(scopes),
                    std::move(bindings));
}

}  // namespace srcmesh
