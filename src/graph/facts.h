// Per-file fact records: what one source file defines, uses, scopes and binds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/enum_names.h"
#include "graph/optional_text.h"
#include "graph/shared_text.h"
#include "symbol/symbol_id.h"

namespace srcmesh {

enum class SymbolKind : uint8_t {
  Function, Method, Struct, Enum, Field, Variant, Trait, Interface, Class, TypeAlias,
  Const, Static, Module, Impl, Table, View, Column, Resource, Other,
};
template <>
struct EnumNames<SymbolKind> {
  static constexpr std::array<std::string_view, 19> names = {
      "Function", "Method", "Struct", "Enum", "Field", "Variant", "Trait",
      "Interface", "Class", "TypeAlias", "Const", "Static", "Module", "Impl",
      "Table", "View", "Column", "Resource", "Other"};
};

// Struct, Enum, Trait, Interface, Class, TypeAlias, Table and View.
bool is_type_like(SymbolKind k);

enum class Visibility : uint8_t { Public, Internal, Protected, Private, Unknown };
template <>
struct EnumNames<Visibility> {
  static constexpr std::array<std::string_view, 5> names = {"Public", "Internal", "Protected",
                                                            "Private", "Unknown"};
};

enum class RefRole : uint8_t { Call, IsImplementation, Import, ModuleRef, TypeRef, Read, Write };
template <>
struct EnumNames<RefRole> {
  static constexpr std::array<std::string_view, 7> names = {
      "Call", "IsImplementation", "Import", "ModuleRef", "TypeRef", "Read", "Write"};
};

enum class TypeRefContext : uint8_t { ParameterType, ReturnType, Field, GenericArg, Attribute, Other };
template <>
struct EnumNames<TypeRefContext> {
  static constexpr std::array<std::string_view, 6> names = {
      "ParameterType", "ReturnType", "Field", "GenericArg", "Attribute", "Other"};
};

enum class ScopeKind : uint8_t { Module, Function, Block, Type, Other };
template <>
struct EnumNames<ScopeKind> {
  static constexpr std::array<std::string_view, 5> names = {"Module", "Function", "Block", "Type",
                                                            "Other"};
};

enum class BindingKind : uint8_t { Local, Param, Import, Definition };
template <>
struct EnumNames<BindingKind> {
  static constexpr std::array<std::string_view, 4> names = {"Local", "Param", "Import",
                                                            "Definition"};
};

enum class FfiAbi : uint8_t { C, Python, Wasm, NodeApi, Jni };
template <>
struct EnumNames<FfiAbi> {
  static constexpr std::array<std::string_view, 5> names = {"C", "Python", "Wasm", "NodeApi", "Jni"};
};

// Half-open byte range [start, end) into the file's UTF-8 text.
struct ByteSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteSpan&) const = default;
};

// Where a use or definition starts:
//   x = foo(1)
//       ^ line 1, col 4, byte 4
struct Occurrence {
  SharedText file;
  uint32_t line = 1;  // 1-based
  uint32_t col = 0;   // 0-based byte column
  uint64_t byte = 0;
  bool operator==(const Occurrence&) const = default;
};

// A way into the program: `Main`, or `HttpRoute(marker)` where the marker is the
// decorator/attribute/annotation name that makes the symbol a handler.
struct EntryPoint {
  enum class Kind : uint8_t { Main, HttpRoute };
  Kind kind = Kind::Main;
  std::string marker;  // HttpRoute only
  static EntryPoint main() { return {Kind::Main, {}}; }
  static EntryPoint http_route(std::string m) { return {Kind::HttpRoute, std::move(m)}; }
  bool operator==(const EntryPoint&) const = default;
};
template <>
struct EnumNames<EntryPoint::Kind> {
  static constexpr std::array<std::string_view, 2> names = {"Main", "HttpRoute"};
};

struct Symbol {
  SymbolId id;
  std::string name;
  SymbolKind kind = SymbolKind::Other;
  Visibility visibility = Visibility::Unknown;
  uint32_t line = 1;
  std::vector<EntryPoint> entry_points;
  std::string file;
  ByteSpan span;
  std::string signature;
  bool operator==(const Symbol&) const = default;
};

// The one-byte fields sit together: a file can hold millions of references,
// and scattered between the eight-byte ones they would each take eight.
struct Reference {
  std::string name;
  Occurrence occ;
  OptionalText source_module;
  OptionalText from_path;
  OptionalText imported_name;
  OptionalText qualifier;
  std::optional<uint64_t> scope;
  RefRole role = RefRole::Read;
  bool is_reexport = false;
  std::optional<TypeRefContext> type_ref_ctx;
  bool cross_artifact = false;
  bool self_receiver = false;
  bool operator==(const Reference&) const = default;
};

struct Scope {
  std::optional<uint64_t> parent;
  ByteSpan span;
  ScopeKind kind = ScopeKind::Other;
  bool operator==(const Scope&) const = default;
};

// What a bound name stands for: a local or parameter, an import (with the
// import's from_path, possibly empty), or a definition of this file.
struct BindingTarget {
  enum class Kind : uint8_t { Local, Import, Def };
  Kind kind = Kind::Local;
  std::string import_path;  // Import
  SymbolId def;             // Def
  static BindingTarget local() { return {}; }
  static BindingTarget import(std::string from) { return {Kind::Import, std::move(from), {}}; }
  static BindingTarget definition(SymbolId id) { return {Kind::Def, {}, std::move(id)}; }
  bool operator==(const BindingTarget& o) const {
    return kind == o.kind && import_path == o.import_path && def == o.def;
  }
};
template <>
struct EnumNames<BindingTarget::Kind> {
  static constexpr std::array<std::string_view, 3> names = {"Local", "Import", "Def"};
};

struct Binding {
  uint64_t scope = 0;
  std::string name;
  uint64_t intro = 0;
  BindingKind kind = BindingKind::Local;
  BindingTarget target;
  OptionalText type_name;
  bool operator==(const Binding&) const = default;
};

struct FfiExport {
  SymbolId symbol;
  FfiAbi abi = FfiAbi::C;
  std::string export_name;
  bool operator==(const FfiExport&) const = default;
};

struct FileFacts {
  std::string file;
  std::string lang;
  std::vector<Symbol> symbols;
  std::vector<Reference> references;
  std::vector<Scope> scopes;
  std::vector<Binding> bindings;
  std::vector<FfiExport> ffi_exports;
  bool operator==(const FileFacts&) const = default;
};

}  // namespace srcmesh
