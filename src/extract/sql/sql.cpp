#include "extract/sql/sql.h"

#include <unordered_map>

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

// Tables (each followed by its columns) and views, in source order. Nothing
// below a create statement is a definition.
void collect_symbols_recursive(TSNode root, const FileContext& ctx, std::vector<Symbol>& out) {
  walk_tree(root, [&](const WalkStep& step) {
    TSNode node = step.node;
    bool table = kind_is(node, "create_table");
    if (!table && !kind_in(node, {"create_view", "create_materialized_view"})) return true;
    auto object = object_name_and_schema(node, ctx.source);
    if (!object) return false;
    std::string signature = one_line_signature(node_text(node, ctx.source), kSignatureStops);
    out.push_back(make_symbol(ctx, node, object->name, table ? SymbolKind::Table : SymbolKind::View,
                              Visibility::Public,
                              build_descriptors(object->schema, object->name, std::nullopt),
                              std::move(signature)));
    if (!table) return false;
    auto columns = child_of_kind(node, "column_definitions");
    if (!columns) return false;
    for_each_child(*columns, [&](TSNode col) {
      if (!kind_is(col, "column_definition")) return;
      auto name = unquoted_field(col, "name", ctx.source);
      if (!name) return;
      out.push_back(make_symbol(ctx, col, *name, SymbolKind::Column, Visibility::Public,
                                build_descriptors(object->schema, object->name, *name),
                                one_line_signature(node_text(col, ctx.source), kSignatureStops)));
    });
    return false;
  });
}

std::optional<TSNode> cte_identifier_node(TSNode cte) { return child_of_kind(cte, "identifier"); }

// Calls f(cte, identifier, unquoted name) for every common table expression
// with a non-empty name, in source order, not looking inside a cte's own query.
template <class F>
void for_each_cte(TSNode root, std::string_view source, F&& f) {
  walk_tree(root, [&](const WalkStep& step) {
    if (!kind_is(step.node, "cte")) return true;
    if (auto ident = cte_identifier_node(step.node)) {
      std::string_view name = unquote_sql_name(node_text(*ident, source));
      if (!name.empty()) f(step.node, *ident, name);
    }
    return false;
  });
}

void collect_cte_symbols_dfs(TSNode root, const FileContext& ctx, std::vector<Symbol>& out) {
  for_each_cte(root, ctx.source, [&](TSNode cte, TSNode, std::string_view name) {
    std::string owned(name);
    std::vector<Descriptor> descriptors{Descriptor::type(owned)};
    out.push_back(make_symbol(ctx, cte, std::move(owned), SymbolKind::Other, Visibility::Public,
                              std::move(descriptors), std::string()));
  });
}

void collect_cte_bindings_dfs(TSNode root, std::string_view source, const std::vector<Scope>& scopes,
                              const std::unordered_map<std::string, SymbolId>& names,
                              std::vector<Binding>& out) {
  if (names.empty()) return;
  ScopeLocator locator(scopes);
  for_each_cte(root, source, [&](TSNode, TSNode ident, std::string_view name) {
    auto it = names.find(std::string(name));
    if (it == names.end()) return;
    Binding b;
    b.intro = ts_node_start_byte(ident);
    b.scope = locator.innermost_or_module(b.intro);
    b.name = it->first;
    b.kind = BindingKind::Definition;
    b.target = BindingTarget::definition(it->second);
    out.push_back(std::move(b));
  });
}

// Every statement and every subquery opens a scope over all its children.
constexpr ScopeRule kSqlScopeRules[] = {
    {.kind = "statement", .scope = ScopeKind::Other, .walk = ScopeWalk::Children},
    {.kind = "subquery", .scope = ScopeKind::Other, .walk = ScopeWalk::Children},
};
constexpr ScopeTable kSqlScopes{kSqlScopeRules, ""};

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
    auto name = unquoted_field(step.node, "name", source);
    if (!name || name->empty()) return true;
    TSPoint start = ts_node_start_point(step.node);
    out.push_back(SqlEntityRef{std::move(*name), unquoted_field(step.node, "schema", source),
                               ts_node_start_byte(step.node), start.row, start.column});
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

  collect_symbols_recursive(root, ctx, facts.symbols);
  std::vector<Binding> def_bindings = definition_bindings(facts.symbols);
  size_t first_cte = facts.symbols.size();
  collect_cte_symbols_dfs(root, ctx, facts.symbols);
  size_t cte_end = facts.symbols.size();
  facts.symbols.push_back(module_symbol(Language::Sql, {}, path, source.size()));

  std::vector<SqlEntityRef> entities;
  collect_entity_refs_recursive(root, source, entities);
  facts.references.reserve(entities.size());
  for (auto& e : entities) {
    Reference r;
    r.name = std::move(e.name);
    r.occ = Occurrence{facts.file, e.row + 1, e.column, e.byte};
    r.role = RefRole::TypeRef;
    r.qualifier = std::move(e.schema);
    facts.references.push_back(std::move(r));
  }

  facts.scopes = collect_scopes(root, source.size(), kSqlScopes);
  attach_reference_scopes(facts.references, facts.scopes);

  std::unordered_map<std::string, SymbolId> cte_ids;  // look-ups only
  for (size_t i = first_cte; i < cte_end; ++i)
    cte_ids.emplace(facts.symbols[i].name, facts.symbols[i].id);
  collect_cte_bindings_dfs(root, source, facts.scopes, cte_ids, facts.bindings);
  facts.bindings.insert(facts.bindings.end(), std::make_move_iterator(def_bindings.begin()),
                        std::make_move_iterator(def_bindings.end()));
  return facts;
}

}  // namespace srcmesh
