/*
 * Finds database calls that carry SQL text and turns the tables that SQL names into cross-artifact
 * TypeRefs. Each language pass walks the syntax tree and takes the callee text in its own way. It
 * matches that text against the rules for its language and hands the chosen argument to
 * emit_embedded_sql_refs. That function re-parses the string content with the SQL grammar and maps
 * each entity's SQL-relative position back into the code file. A pass returns before walking when
 * no rule names its language, so an empty rule set costs no walk.
 */
#include "extract/binding.h"

#include "extract/parse.h"
#include "extract/sql/sql.h"
#include "extract/support.h"
#include "extract/walk.h"

namespace srcmesh {

namespace {

// The `index`-th named child of the call's `arguments` field.
std::optional<TSNode> nth_argument(TSNode call, uint64_t index) {
  // Named children leave out anonymous tokens such as parentheses and commas, so index 0 is the
  // first real argument. An index at or past the count gives nullopt.
  auto args = field_child(call, "arguments");
  if (!args || index >= ts_node_named_child_count(*args)) return std::nullopt;
  TSNode arg = ts_node_named_child(*args, static_cast<uint32_t>(index));
  if (ts_node_is_null(arg)) return std::nullopt;
  return arg;
}

bool is_rust_string(TSNode node) { return kind_in(node, {"string_literal", "raw_string_literal"}); }

// Calls emit(rule) for every rule of `lang` whose construct is `text`, in rule
// order (equal rules all act).
template <class F>
void for_matching_rules(const BindingRules& rules, Language lang, std::string_view text, F&& emit) {
  for (const auto& rule : rules.rules)
    if (rule.lang == lang && rule.construct == text) emit(rule);
}

bool has_rules_for(const BindingRules& rules, Language lang) {
  for (const auto& rule : rules.rules)
    if (rule.lang == lang) return true;
  return false;
}

// The first string literal within argument `index` of a macro's token tree,
// arguments being split at the tree's "," children.
std::optional<TSNode> macro_string_argument(TSNode token_tree, uint64_t index) {
  std::optional<TSNode> found;
  uint64_t current = 0;
  // current counts the "," children seen so far, so argument n lies between the nth and the next
  // comma. In (a, "x"), index 1 is found after one comma. The first string literal in that span
  // wins, and later children are ignored once a literal is found or the span is passed.
  for_each_child(token_tree, [&](TSNode child) {
    if (found || current > index) return;
    if (kind_is(child, ",")) {
      ++current;
      return;
    }
    if (current == index && is_rust_string(child)) found = child;
  });
  return found;
}

}  // namespace

// Every default uses sql_arg 0, so the SQL must be the call's first argument.
BindingRules BindingRules::with_defaults() {
  BindingRules r;
  r.rules = {
      {"sqlx::query", 0, Language::Rust},       {"sqlx::query_as", 0, Language::Rust},
      {"sqlx::query_scalar", 0, Language::Rust}, {"diesel::sql_query", 0, Language::Rust},
      {"knex.raw", 0, Language::TypeScript},     {"knex.raw", 0, Language::JavaScript},
      {"execute", 0, Language::Python},          {"text", 0, Language::Python},
  };
  return r;
}

void emit_embedded_sql_refs(TSNode arg, std::string_view content_kind, std::string_view source,
                            std::string_view path, std::vector<Reference>& refs) {
  auto content = child_of_kind(arg, content_kind);
  if (!content) return;
  uint32_t start = ts_node_start_byte(*content);
  uint32_t end = ts_node_end_byte(*content);
  // The content node's byte range is checked against the given source before slicing.
  if (end > source.size() || start > end) return;
  std::string_view sql = source.substr(start, end - start);
  auto tree = parse_source(sql_grammar(), sql, path);
  if (!tree) return;  // embedded SQL that cannot be parsed contributes nothing
  std::vector<SqlEntityRef> entities;
  collect_entity_refs_recursive(ts_tree_root_node(tree->get()), sql, entities);
  // Lines and columns count in the code file: the content's own start point,
  // advanced by the entity's point inside the SQL text.
  TSPoint origin = ts_node_start_point(*content);
  for (auto& e : entities) {
    Reference r;
    r.name = std::move(e.name);
    r.occ.file = shared_file(path);
    r.occ.byte = start + e.byte;
    r.occ.line = origin.row + e.row + 1;
    r.occ.col = e.row == 0 ? origin.column + e.column : e.column;
    r.role = RefRole::TypeRef;
    // The entity's schema, if the SQL names one, becomes the reference's qualifier.
    r.qualifier = std::move(e.schema);
    r.cross_artifact = true;
    refs.push_back(std::move(r));
  }
}

void emit_bound_sql_refs(TSNode arg, std::string_view source, std::string_view path,
                         std::vector<Reference>& refs) {
  // Any argument that is not a string or raw string literal, such as a variable, emits nothing.
  if (is_rust_string(arg)) emit_embedded_sql_refs(arg, "string_content", source, path, refs);
}

void collect_query_bindings_python(TSNode root, std::string_view source, std::string_view path,
                                   const BindingRules& rules, std::vector<Reference>& refs) {
  if (!has_rules_for(rules, Language::Python)) return;
  for_each_node(root, [&](const WalkStep& step) {
    if (!kind_is(step.node, "call")) return;
    auto callee = field_child(step.node, "function");
    if (!callee) return;
    std::optional<TSNode> name_node;
    // A bare execute(sql) matches by its identifier, while cur.execute(sql) matches by the
    // attribute name alone. So any receiver's execute or text method qualifies.
    if (kind_is(*callee, "identifier")) name_node = callee;
    else if (kind_is(*callee, "attribute")) name_node = field_child(*callee, "attribute");
    if (!name_node) return;
    for_matching_rules(rules, Language::Python, node_text(*name_node, source),
                       [&](const QueryBindingRule& rule) {
                         if (auto arg = nth_argument(step.node, rule.sql_arg))
                           emit_embedded_sql_refs(*arg, "string_content", source, path, refs);
                       });
  });
}

void collect_query_bindings_ecmascript(TSNode root, std::string_view source, std::string_view path,
                                       Language lang, const BindingRules& rules,
                                       std::vector<Reference>& refs) {
  if (!has_rules_for(rules, lang)) return;
  for_each_node(root, [&](const WalkStep& step) {
    if (!kind_is(step.node, "call_expression")) return;
    auto callee = field_child(step.node, "function");
    // Only member callees count, so a bare raw(...) never matches. The whole member text, such as
    // knex.raw, must equal the construct byte for byte, so a different receiver name fails.
    if (!callee || !kind_is(*callee, "member_expression")) return;
    for_matching_rules(rules, lang, node_text(*callee, source), [&](const QueryBindingRule& rule) {
      if (auto arg = nth_argument(step.node, rule.sql_arg))
        emit_embedded_sql_refs(*arg, "string_fragment", source, path, refs);
    });
  });
}

void collect_query_bindings_rust(TSNode root, std::string_view source, std::string_view path,
                                 const BindingRules& rules, std::vector<Reference>& refs) {
  if (!has_rules_for(rules, Language::Rust)) return;
  for_each_node(root, [&](const WalkStep& step) {
    TSNode node = step.node;
    if (kind_is(node, "call_expression")) {
      // A path with generic arguments is a generic_function and never matches.
      auto callee = field_child(node, "function");
      // Only a scoped path such as sqlx::query can match; a plain identifier callee never does.
      if (!callee || !kind_is(*callee, "scoped_identifier")) return;
      for_matching_rules(rules, Language::Rust, node_text(*callee, source),
                         [&](const QueryBindingRule& rule) {
                           if (auto arg = nth_argument(node, rule.sql_arg))
                             emit_bound_sql_refs(*arg, source, path, refs);
                         });
    } else if (kind_is(node, "macro_invocation")) {
      auto macro = field_child(node, "macro");
      if (!macro) return;
      std::optional<TSNode> tokens;  // looked up once a rule matches
      for_matching_rules(rules, Language::Rust, node_text(*macro, source),
                         [&](const QueryBindingRule& rule) {
                           // The token tree is fetched on the first matching rule and reused by
                           // any later rule with the same construct.
                           if (!tokens) tokens = child_of_kind(node, "token_tree");
                           if (!tokens) return;
                           // Macro arguments are split by commas in the raw token tree rather than
                           // parsed as expressions.
                           if (auto lit = macro_string_argument(*tokens, rule.sql_arg))
                             emit_embedded_sql_refs(*lit, "string_content", source, path, refs);
                         });
    }
  });
}

}  // namespace srcmesh
