// What the C and C++ extractors share: the names inside declarator chains and
// the write pass.
//
// A C declaration names its entity inside a chain of declarators:
//   int *buf;              -> buf
//   int items[8];          -> items
//   int parse(const char *s);            -> parse, a function
//   void (*handler)(int);  -> handler, a function (pointer)
//   double Shape::area() const;          -> area, a function (C++)
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "extract/file_walk.h"
#include "extract/kinds.h"
#include "graph/facts.h"

namespace srcmesh {

struct DeclaratorName {
  std::string_view name;  // borrowed from the source ("<invalid utf8>" on bad bytes)
  bool function = false;  // a function_declarator lies on the way to the name
};

// The declarator rules resolved for one grammar (C or C++; the C++-only kinds
// never occur in a C tree).
class Declarators {
 public:
  static const Declarators& of(const TSLanguage* grammar);
  explicit Declarators(const TSLanguage* grammar);

  // The name a declarator chain declares: a name node gives its text (a
  // qualified name its part after the last "::"); a function_declarator its
  // "declarator" field's name, flagged as a function; any other node with a
  // "declarator" field that field's name alone; any other node the first name
  // found among its children in order. Depth-first with an explicit stack.
  std::optional<DeclaratorName> name(TSNode node, std::string_view source) const;

  // The function_declarator of a chain: the node itself, else its
  // "declarator" field's, else the first among its children in order.
  std::optional<TSNode> function_declarator(TSNode node) const;

  // `total = n`, `total += n`: the assigned identifier when it has at least 3
  // bytes; assignments to members, through pointers and to short names give
  // nothing.
  std::optional<TSNode> write_target(const WalkNode& s, std::string_view source) const;

 private:
  enum Kind : uint16_t {
    kOther,
    kIdentifier,
    kTypeIdentifier,
    kFieldIdentifier,
    kOperatorName,
    kDestructorName,
    kQualifiedIdentifier,
    kFunctionDeclarator,
    kAssignment,
  };
  uint16_t tag(TSSymbol s) const { return kinds_->tag(s); }
  uint16_t tag(TSNode n) const { return kinds_->tag(n); }

  const KindTable* kinds_;
  TSFieldId declarator_ = 0, left_ = 0;
};

// The part of a qualified name after its last "::" outside template
// arguments; the arguments stay:
//   std::vector<int> -> vector<int>;  std::map<std::string, int> -> map<std::string, int>
std::string_view after_last_scope(std::string_view text);

// Write references of C and C++: one per `write_target` of an assignment.
void collect_c_write_references(const Declarators& d, const WalkNode& s, std::string_view source,
                                std::string_view file, std::vector<Reference>& refs);

}  // namespace srcmesh
