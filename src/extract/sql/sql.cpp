#include "extract/sql/sql.h"

#include <unordered_map>

#include "extract/file_walk.h"
#include "extract/kinds.h"
#include "extract/parse.h"
#include "extract/support.h"
#include "extract/walk.h"
#include "lang/language.h"

namespace srcmesh {

namespace {

constexpr std::string_view kSignatureStops = "(";

bool is_create_object(TSNode node) {
  return kind_in(node, {"create_table", "create_view", "create_materialized_view"});
}

std::optional<std::string> unquoted_field(TSNode node, std::string_view field,
                                          std::string_view source) {
  auto child = field_child(node, field);
  if (!child) return std::nullopt;
  return std::string(unquote_sql_name(node_text(*child, source)));
}

// A create statement's definitions: a table followed by its columns, or a
// view. Nothing below a create statement is a definition.
void push_create_symbols(TSNode node, bool table, const FileContext& ctx,
                         std::vector<Symbol>& out) {
  auto object = object_name_and_schema(node, ctx.source);
  if (!object) return;
  std::string signature = one_line_signature(node_text(node, ctx.source), kSignatureStops);
  out.push_back(make_symbol(ctx, node, object->name, table ? SymbolKind::Table : SymbolKind::View,
                            Visibility::Public,
                            build_descriptors(object->schema, object->name, std::nullopt),
                            std::move(signature)));
  if (!table) return;
  auto columns = child_of_kind(node, "column_definitions");
  if (!columns) return;
  for_each_child(*columns, [&](TSNode col) {
    if (!kind_is(col, "column_definition")) return;
    auto name = unquoted_field(col, "name", ctx.source);
    if (!name) return;
    out.push_back(make_symbol(ctx, col, *name, SymbolKind::Column, Visibility::Public,
                              build_descriptors(object->schema, object->name, *name),
                              one_line_signature(node_text(col, ctx.source), kSignatureStops)));
  });
}

std::optional<TSNode> cte_identifier_node(TSNode cte) { return child_of_kind(cte, "identifier"); }

// A common table expression met by the walk, with its non-empty name.
struct Cte {
  TSNode node, ident;
  std::string_view name;
};

void push_cte_symbol(const Cte& cte, const FileContext& ctx, std::vector<Symbol>& out) {
  std::string owned(cte.name);
  std::vector<Descriptor> descriptors{Descriptor::type(owned)};
  out.push_back(make_symbol(ctx, cte.node, std::move(owned), SymbolKind::Other, Visibility::Public,
                            std::move(descriptors), std::string()));
}

// A use of a table or view: an object reference that no create statement
// names.
void push_entity_ref(TSNode node, std::string_view source, std::vector<SqlEntityRef>& out) {
  auto name = unquoted_field(node, "name", source);
  if (!name || name->empty()) return;
  TSPoint start = ts_node_start_point(node);
  out.push_back(SqlEntityRef{std::move(*name), unquoted_field(node, "schema", source),
                             ts_node_start_byte(node), start.row, start.column});
}

// Every statement and every subquery opens a scope over all its children.
constexpr ScopeRule kSqlScopeRules[] = {
    {.kind = "statement", .scope = ScopeKind::Other, .walk = ScopeWalk::Children},
    {.kind = "subquery", .scope = ScopeKind::Other, .walk = ScopeWalk::Children},
};
constexpr ScopeTable kSqlScopes{kSqlScopeRules, ""};

enum Kind : uint16_t {
  kOther,
  kCreateTable,
  kCreateView,
  kCreateMaterializedView,
  kCte,
  kObjectReference,
};
constexpr std::string_view kKindNames[] = {
    "", "create_table", "create_view", "create_materialized_view", "cte", "object_reference",
};

bool is_create(uint16_t tag) {
  return tag == kCreateTable || tag == kCreateView || tag == kCreateMaterializedView;
}

}  // namespace

std::string_view unquote_sql_name(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '`') && text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

std::optional<SqlObjectName> object_name_and_schema(TSNode create_node, std::string_view source) {
  auto ref = child_of_kind(create_node, "object_reference");
  if (!ref) return std::nullopt;
  auto name = unquoted_field(*ref, "name", source);
  // An empty name (the parser's stand-in for a missing one, or "") names
  // nothing, as it does for uses and common table expressions.
  if (!name || name->empty()) return std::nullopt;
  return SqlObjectName{std::move(*name), unquoted_field(*ref, "schema", source)};
}

std::vector<Descriptor> build_descriptors(const std::optional<std::string>& schema,
                                          std::string name, std::optional<std::string> column) {
  std::vector<Descriptor> out;
  out.reserve(3);
  if (schema) out.push_back(Descriptor::ns(*schema));
  out.push_back(Descriptor::type(std::move(name)));
  if (column) out.push_back(Descriptor::term(std::move(*column)));
  return out;
}

void collect_entity_refs_recursive(TSNode node, std::string_view source,
                                   std::vector<SqlEntityRef>& out) {
  walk_tree(node, [&](const WalkStep& step) {
    if (!kind_is(step.node, "object_reference")) return true;
    // The name of the object being created is a definition, not a use.
    if (step.has_parent() && is_create_object(step.parent)) return true;
    // A walk started below the tree's root has no walk parent for its first
    // node; ask the tree then.
    if (!step.has_parent()) {
      TSNode parent = ts_node_parent(step.node);
      if (!ts_node_is_null(parent) && is_create_object(parent)) return true;
    }
    push_entity_ref(step.node, source, out);
    return true;
  });
}

Result<FileFacts, SrcmeshError> SqlExtractor::extract(std::string_view source,
                                                      std::string_view path) {
  auto tree = parse_source(sql_grammar(), source, path);
  if (!tree) return make_err(std::move(tree).error());
  TSNode root = ts_tree_root_node(tree->get());
  FileContext ctx{source, path, Language::Sql};

  FileFacts facts;
  facts.file = std::string(path);
  facts.lang = std::string(as_str(Language::Sql));

  // One walk: table and view definitions (none below a create statement),
  // common table expressions (none inside another's query), uses of tables
  // and views, and the scopes.
  const KindTable& kinds = KindTable::of(sql_grammar(), kKindNames);
  std::vector<Cte> ctes;
  std::vector<SqlEntityRef> entities;
  constexpr uint32_t kNone = UINT32_MAX;
  uint32_t create_depth = kNone, cte_depth = kNone;  // of the enclosing one
  FileWalk walk(&kinds, &ScopeRules::of(sql_grammar(), kSqlScopes), source.size());
  walk.run(root, [&](const WalkNode& n) {
    if (create_depth != kNone && n.depth <= create_depth) create_depth = kNone;
    if (cte_depth != kNone && n.depth <= cte_depth) cte_depth = kNone;
    if (is_create(n.tag) && create_depth == kNone) {
      create_depth = n.depth;
      push_create_symbols(n.node, n.tag == kCreateTable, ctx, facts.symbols);
    } else if (n.tag == kCte && cte_depth == kNone) {
      cte_depth = n.depth;
      if (auto ident = cte_identifier_node(n.node)) {
        std::string_view name = unquote_sql_name(node_text(*ident, source));
        if (!name.empty()) ctes.push_back(Cte{n.node, *ident, name});
      }
    } else if (n.tag == kObjectReference && !is_create(n.parent_tag)) {
      push_entity_ref(n.node, source, entities);
    }
  });
  facts.scopes = walk.take_scopes();

  std::vector<Binding> def_bindings = definition_bindings(facts.symbols);
  size_t first_cte = facts.symbols.size();
  for (const Cte& cte : ctes) push_cte_symbol(cte, ctx, facts.symbols);
  facts.symbols.push_back(module_symbol(Language::Sql, {}, path, source.size()));

  facts.references.reserve(entities.size());
  for (auto& e : entities) {
    Reference r;
    r.name = std::move(e.name);
    r.occ = Occurrence{shared_file(facts.file), e.row + 1, e.column, e.byte};
    r.role = RefRole::TypeRef;
    r.qualifier = std::move(e.schema);
    facts.references.push_back(std::move(r));
  }
  attach_reference_scopes(facts.references, facts.scopes);

  // Each named expression binds its name where it stands, to the first
  // definition of that name.
  if (!ctes.empty()) {
    std::unordered_map<std::string_view, SymbolId> cte_ids;  // look-ups only
    for (size_t i = first_cte, j = 0; j < ctes.size(); ++i, ++j)
      cte_ids.emplace(facts.symbols[i].name, facts.symbols[i].id);
    ScopeLocator locator(facts.scopes);
    for (const Cte& cte : ctes) {
      auto it = cte_ids.find(cte.name);
      if (it == cte_ids.end()) continue;
      Binding& b = facts.bindings.emplace_back();
      b.intro = ts_node_start_byte(cte.ident);
      b.scope = locator.innermost_or_module(b.intro);
      b.name = std::string(it->first);
      b.kind = BindingKind::Definition;
      b.target = BindingTarget::definition(it->second);
    }
  }
  facts.bindings.insert(facts.bindings.end(), std::make_move_iterator(def_bindings.begin()),
                        std::make_move_iterator(def_bindings.end()));
  return facts;
}

}  // namespace srcmesh
