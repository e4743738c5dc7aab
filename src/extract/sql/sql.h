// The SQL extractor: tables with their columns, views and common table
// expressions as symbols, every table or view a statement names as a
// reference, one scope per statement and per subquery.
//
// A table's identity depends only on its schema and name, never on the file
// that creates it, so SQL named inside application code (see binding.h)
// resolves to the symbol a schema file defines:
//   CREATE TABLE public.users (id INT)   ->  public/users#  and  public/users#id.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "graph/facts.h"
#include "util/result.h"

namespace srcmesh {

// One table or view named by a statement:
//   SELECT id FROM app.accounts
//                  ^ name "accounts", schema "app"
struct SqlEntityRef {
  std::string name;                   // unquoted, never empty
  std::optional<std::string> schema;  // present whenever the SQL writes one
  uint64_t byte = 0;                  // start of the object_reference node
  uint32_t row = 0;                   // 0-based
  uint32_t column = 0;                // 0-based, in bytes
};

// Removes one pair of enclosing double quotes or backquotes from a text of at
// least 2 bytes; anything else (single quotes, brackets, case) stays.
std::string_view unquote_sql_name(std::string_view text);

struct SqlObjectName {
  std::string name;
  std::optional<std::string> schema;
};

// The name (and schema) of the object a create statement creates: its first
// direct `object_reference` child with a non-empty unquoted `name` field.
std::optional<SqlObjectName> object_name_and_schema(TSNode create_node, std::string_view source);

// Namespace(schema) when there is one, Type(name), then Term(column) when given.
std::vector<Descriptor> build_descriptors(const std::optional<std::string>& schema,
                                          std::string name, std::optional<std::string> column);

// Every `object_reference` under `node` (node included) that does not name the
// object a create statement creates, in source order. Walks with a cursor, so
// any nesting depth is safe.
void collect_entity_refs_recursive(TSNode node, std::string_view source,
                                   std::vector<SqlEntityRef>& out);

struct SqlExtractor {
  static Result<FileFacts, SrcmeshError> extract(std::string_view source, std::string_view path);
};

}  // namespace srcmesh
