// Structural symbol identities and their two text forms: the SCIP display string
// and the lossless wire record.
//
//   srcmesh . . . app/models/User#save().
//   ^scheme ^manager/name/version (". " = empty)  ^descriptors
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace srcmesh {

// True for A-Z, a-z, 0-9 and the four characters `_ + - $`.
constexpr bool is_simple_ident_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '+' || c == '-' || c == '$';
}

struct SymbolParseError {
  enum class Kind : uint8_t {
    Empty,
    MalformedHeader,
    UnterminatedQuote,
    ExpectedIdentifier,
    UnknownSuffix,
    InvalidDisambiguator,
    NoDescriptors,
  };
  Kind kind;
  std::string_view message() const;
  bool operator==(const SymbolParseError&) const = default;
};

// The text between the parentheses of a method descriptor. Holds only simple
// identifier characters, so it never needs quoting.
class MethodDisambiguator {
 public:
  MethodDisambiguator() = default;
  static Result<MethodDisambiguator, SymbolParseError> make(std::string_view text);
  const std::string& text() const { return text_; }
  auto operator<=>(const MethodDisambiguator&) const = default;

 private:
  explicit MethodDisambiguator(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Descriptor {
  // Declaration order is the rank used by the total order.
  enum class Kind : uint8_t { Namespace, Type, Term, Method, TypeParameter, Parameter, Meta, Macro };
  Kind kind = Kind::Namespace;
  std::string name;
  MethodDisambiguator disambiguator;  // only meaningful for Method

  static Descriptor ns(std::string name) { return {Kind::Namespace, std::move(name), {}}; }
  static Descriptor type(std::string name) { return {Kind::Type, std::move(name), {}}; }
  static Descriptor term(std::string name) { return {Kind::Term, std::move(name), {}}; }
  static Descriptor method(std::string name) { return {Kind::Method, std::move(name), {}}; }
  static Descriptor type_parameter(std::string name) { return {Kind::TypeParameter, std::move(name), {}}; }
  static Descriptor parameter(std::string name) { return {Kind::Parameter, std::move(name), {}}; }
  static Descriptor meta(std::string name) { return {Kind::Meta, std::move(name), {}}; }
  static Descriptor macro(std::string name) { return {Kind::Macro, std::move(name), {}}; }

  bool operator==(const Descriptor& o) const {
    return kind == o.kind && name == o.name && disambiguator == o.disambiguator;
  }
};

// Byte-wise comparison of UTF-8 texts, a proper prefix first.
int compare_bytes(std::string_view a, std::string_view b);
int compare_descriptors(const Descriptor& a, const Descriptor& b);

struct Package {
  std::string manager, name, version;
  bool operator==(const Package&) const = default;
};

struct SymbolIdWire {
  uint32_t version = 1;
  std::string scip;
  std::optional<std::string> lang;
  std::optional<std::string> file;
  bool operator==(const SymbolIdWire&) const = default;
};

struct SymbolIdWireError {
  enum class Kind : uint8_t { UnsupportedVersion, InvalidScip, GlobalShape, LocalShape };
  Kind kind;
  uint32_t version = 0;       // UnsupportedVersion
  SymbolParseError parse{};   // InvalidScip
  std::string message() const;
};

struct SymbolRepr {
  bool local = false;
  // Global
  std::string scheme;
  Package package;
  std::string lang;
  std::vector<Descriptor> descriptors;
  // Local
  std::string file;
  std::string id;
  // Structural hash over the fields above, computed once.
  size_t hash = 0;
};

// Immutable identity behind a shared representation. Copies share the pointer;
// equality, hash and order look at the representation only.
class SymbolId {
 public:
  // The global with scheme "srcmesh", no package, no language and no descriptors.
  SymbolId();

  static SymbolId global(std::string lang, std::vector<Descriptor> descriptors);
  static SymbolId make_global(std::string scheme, Package package, std::string lang,
                              std::vector<Descriptor> descriptors);
  static SymbolId make_local(std::string file, std::string id);
  static Result<SymbolId, SymbolParseError> from_scip_string(std::string_view text);
  static Result<SymbolId, SymbolIdWireError> try_from_wire(const SymbolIdWire& wire);

  std::string to_scip_string() const;
  void append_scip_string(std::string& out) const;
  SymbolIdWire to_wire() const;

  bool is_local() const { return repr_->local; }
  bool is_global() const { return !repr_->local; }
  const SymbolRepr& repr() const { return *repr_; }
  const std::vector<Descriptor>& descriptors() const { return repr_->descriptors; }
  const std::string& lang() const { return repr_->lang; }
  const std::string& file() const { return repr_->file; }
  const std::string& local_id() const { return repr_->id; }

  // Names of the Namespace descriptors, in order (nothing for a local).
  template <class F>
  void namespaces_iter(F&& f) const {
    if (repr_->local) return;
    for (const auto& d : repr_->descriptors)
      if (d.kind == Descriptor::Kind::Namespace) f(d.name);
  }
  std::vector<std::string> namespaces() const;

  size_t hash() const { return repr_->hash; }
  bool same_repr(const SymbolId& o) const { return repr_ == o.repr_; }

  friend bool operator==(const SymbolId& a, const SymbolId& b);
  friend int compare(const SymbolId& a, const SymbolId& b);
  friend bool operator<(const SymbolId& a, const SymbolId& b) { return compare(a, b) < 0; }

 private:
  explicit SymbolId(std::shared_ptr<const SymbolRepr> r) : repr_(std::move(r)) {}
  static SymbolId from_repr(SymbolRepr r);
  std::shared_ptr<const SymbolRepr> repr_;
};

// Writes a name, backtick-quoted (inner backticks doubled) unless it is
// non-empty and all simple.
void push_ident(std::string& out, std::string_view name);

// SCIP strings of many identities in turn. The identities of one file mostly
// share their scheme, package and leading descriptors (the namespace path, the
// enclosing type), so each string is built on the part it shares with the one
// before: only the descriptors that differ are written, and quoted, again.
class ScipStrings {
 public:
  // The SCIP string of `id`, valid until the next call.
  std::string_view of(const SymbolId& id);

 private:
  std::string out_;
  std::optional<SymbolId> last_;  // the global whose string `out_` holds
  // Where the header and then each of last_'s descriptors end in `out_`.
  std::vector<size_t> ends_;
};

struct SymbolIdHash {
  size_t operator()(const SymbolId& s) const { return s.hash(); }
};

}  // namespace srcmesh

template <>
struct std::hash<srcmesh::SymbolId> {
  size_t operator()(const srcmesh::SymbolId& s) const { return s.hash(); }
};

namespace srcmesh {
// Grammar pieces of the SCIP parser, exposed for tests and reuse. Each returns
// what it read and advances `rest` past it.
Result<std::string, SymbolParseError> parse_ident(std::string_view& rest);
Result<Descriptor, SymbolParseError> parse_descriptor(std::string_view& rest);
}  // namespace srcmesh
