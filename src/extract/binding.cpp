#include "extract/binding.h"

namespace srcmesh {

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

// The passes below are filled in by the SQL work; until then they find nothing.
void collect_query_bindings_python(TSNode, std::string_view, std::string_view, const BindingRules&,
                                   std::vector<Reference>&) {}
void collect_query_bindings_ecmascript(TSNode, std::string_view, std::string_view, Language,
                                       const BindingRules&, std::vector<Reference>&) {}
void collect_query_bindings_rust(TSNode, std::string_view, std::string_view, const BindingRules&,
                                 std::vector<Reference>&) {}
void emit_embedded_sql_refs(TSNode, std::string_view, std::string_view, std::string_view,
                            std::vector<Reference>&) {}
void emit_bound_sql_refs(TSNode, std::string_view, std::string_view, std::vector<Reference>&) {}

}  // namespace srcmesh
