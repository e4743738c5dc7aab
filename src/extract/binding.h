// Query-binding rules: which database calls carry SQL whose tables become
// cross-artifact references, and the passes that apply them.
//
//   cur.execute("SELECT * FROM orders")
//                              ^ TypeRef `orders`, cross_artifact
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/facts.h"
#include "lang/language.h"

namespace srcmesh {

// One call construct and the 0-based position of the argument carrying SQL.
// `construct` is compared byte for byte with the call's text as each language
// pass takes it (a bare name, a dotted member path or a Rust path).
struct QueryBindingRule {
  std::string construct;
  uint64_t sql_arg = 0;
  Language lang;
};

// The rules in force, in order; every matching rule acts. Empty means no rule
// applies (plain `extract`).
struct BindingRules {
  std::vector<QueryBindingRule> rules;
  // sqlx/diesel for Rust, knex.raw for TypeScript and JavaScript, execute and
  // text for Python.
  static BindingRules with_defaults();
};

// Python: `call` nodes whose callee (an identifier, or the attribute name of
// an attribute) equals a Python rule's construct.
void collect_query_bindings_python(TSNode root, std::string_view source, std::string_view path,
                                   const BindingRules& rules, std::vector<Reference>& refs);

// TypeScript/JavaScript (`lang` picks the rules): `call_expression` nodes whose
// callee is a member expression with exactly the construct's text.
void collect_query_bindings_ecmascript(TSNode root, std::string_view source, std::string_view path,
                                       Language lang, const BindingRules& rules,
                                       std::vector<Reference>& refs);

// Rust: `call_expression` with a scoped-identifier callee and `macro_invocation`
// whose macro path equals a Rust rule's construct.
void collect_query_bindings_rust(TSNode root, std::string_view source, std::string_view path,
                                 const BindingRules& rules, std::vector<Reference>& refs);

// Parses the first child of `arg` whose kind is `content_kind` as SQL and
// appends one cross-artifact TypeRef per table or view it names, positioned in
// the code file. SQL that does not parse gives nothing.
void emit_embedded_sql_refs(TSNode arg, std::string_view content_kind, std::string_view source,
                            std::string_view path, std::vector<Reference>& refs);

// Rust: `emit_embedded_sql_refs` with "string_content" when `arg` is a string
// or raw string literal; nothing otherwise.
void emit_bound_sql_refs(TSNode arg, std::string_view source, std::string_view path,
                         std::vector<Reference>& refs);

}  // namespace srcmesh
