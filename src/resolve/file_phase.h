// The per-file phase of the scope tier: each reference of one file is
// resolved through the file's lexical scopes and bindings, into an edge decided
// from the file alone, a pending reference for cross-file stitching, or
// nothing. The typed tier runs the same phase with two lexical choices made
// differently (LexicalPolicy) and takes over some references before it.
//
//   def f(x):
//       return x      ->  Edge{from: f, to: local f.py@1:x@6, confidence: Exact}
//              ^ Read x
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/facts.h"
#include "resolve/incremental/subgraph.h"

namespace srcmesh::resolve {

// How a bare name is looked up in the file's scopes. The defaults are the
// scope tier's.
struct LexicalPolicy {
  // Definition bindings of class members (app/User#save().) are names of the
  // module scope, so `save()` in a function finds the method.
  bool members_are_names = true;
  // At module scope a Local binding shadows the name's own Definition when
  // its introduction comes later (`const f = () => …` binds f at the name,
  // after the Definition's intro at the statement).
  bool locals_shadow_definitions = true;
  // A use of the very symbol it occurs in gives an edge when it tells
  // something (is_use_of_itself: recursion, a class constructing itself).
  bool uses_of_itself = false;
};

// The local identity uses of one local or parameter binding point at:
// "path@scope:name@intro".
SymbolId local_binding_id(const FileFacts& facts, const Binding& binding);

// For each reference of the file, the position in `facts.symbols` of the
// smallest symbol enclosing it; kNoSymbol when none does.
std::vector<uint32_t> reference_sources(const FileFacts& facts);

class FilePhase {
 public:
  explicit FilePhase(const FileFacts& facts, LexicalPolicy policy = {});

  const FileFacts& facts() const { return f_; }
  // Namespaces of the file's first global symbol that has any.
  const Path& module_path() const { return module_path_; }

  // The scope tier's decision for one reference whose source is `from`.
  void resolve_reference(const Reference& r, const SymbolId& from, FileSubgraph& g);

  // The binding `name` stands for at byte `at`, looked up from `scope`
  // outward: in the innermost scope that has a visible one, the greatest
  // intro wins, the later binding on equal intro. With `as_written` the
  // policy's module-definition preference is left out, so a variable keeps
  // the binding that carries its type.
  const Binding* lookup(std::string_view name, uint64_t scope, uint64_t at,
                        bool as_written = false) const;

  // Segments of the import path of an Import binding; none for any other
  // binding or an import path that normalises to nothing.
  const Path* import_segments(const Binding& b) const;

  const SymbolId& local_id(const Binding& b);

  // An edge for r graded `c`, made by `how` (NameOnly and CrossArtifact for a
  // cross-artifact reference).
  static Edge make_edge(const Reference& r, const SymbolId& from, const SymbolId& to, Confidence c,
                        Provenance how = Provenance::ScopeGraph);

 private:
  // The bindings of one name in one scope, arranged for the visibility rule:
  // every non-Local binding is always visible, a Local one from its intro on.
  struct NameInScope {
    int64_t best_other = -1;       // the non-Local binding with the greatest (intro, position)
    int64_t best_definition = -1;  // the Definition binding with the greatest (intro, position)
    std::vector<uint32_t> locals;  // Local bindings, by intro then position
  };
  struct ScopeNameHash {
    size_t operator()(const std::pair<uint64_t, std::string_view>& k) const {
      return std::hash<std::string_view>{}(k.second) ^ (k.first * 0x9e3779b97f4a7c15ULL);
    }
  };

  void pend(FileSubgraph& g, const Reference& r, const SymbolId& from, std::string_view name,
            Path segments, bool qualified, bool typed, Confidence c);

  const FileFacts& f_;
  LexicalPolicy policy_;
  std::unordered_map<std::pair<uint64_t, std::string_view>, uint32_t, ScopeNameHash> by_scope_name_;
  std::vector<NameInScope> names_;
  std::unordered_map<std::string_view, Path> import_paths_;
  Path module_path_;
  std::vector<std::optional<SymbolId>> local_ids_;  // made on first use, shared by every use
};

}  // namespace srcmesh::resolve
