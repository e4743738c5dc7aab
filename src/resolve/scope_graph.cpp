/*
 * Builds the scope tier's graph in two passes. First, each selected file becomes a subgraph of
 * local edges plus pending cross-file references. Then every pending reference is looked up in a
 * global index built over all subgraphs. Symbols come from merged_symbols, so the first of equal
 * identities wins.
 */
#include "resolve/scope_graph.h"

#include "resolve/file_phase.h"
#include "resolve/incremental/stitch.h"
#include "resolve/incremental/subgraph.h"
#include "resolve/support.h"

namespace srcmesh::resolve {

namespace {

FileSubgraph file_subgraph(const FileFacts& f) {
  FileSubgraph g;
  g.file = f.file;
  g.symbols = f.symbols;
  FilePhase phase(f);
  std::vector<uint32_t> source = reference_sources(f);
  // source runs parallel to f.references; a reference with no enclosing source symbol yields no
  // edge.
  for (size_t i = 0; i < f.references.size(); ++i)
    if (source[i] != kNoSymbol) phase.resolve_reference(f.references[i], f.symbols[source[i]].id, g);
  g.reexports = collect_reexports(f, f.symbols);
  return g;
}

}  // namespace

Result<SrcMesh, SrcmeshError> ScopeGraphResolver::resolve(std::span<const FileFacts> files) const {
  auto selected = prelude(files);
  if (!selected) return make_err(std::move(selected).error());
  std::vector<FileSubgraph> subgraphs;
  subgraphs.reserve(selected->size());
  for (const FileFacts* f : selected.value()) subgraphs.push_back(file_subgraph(*f));

  SrcMesh out;
  out.symbols = merged_symbols(selected.value());
  size_t local_edges = 0, pending = 0;
  for (const FileSubgraph& g : subgraphs) {
    local_edges += g.edges.size();
    pending += g.pending.size();
  }
  // The reserve counts about half the pending references as resolving; it only sizes the buffer.
  out.edges.reserve(local_edges + pending / 2);
  for (FileSubgraph& g : subgraphs)
    for (Edge& e : g.edges) out.edges.push_back(std::move(e));
  GlobalIndex index(subgraphs);
  for (const FileSubgraph& g : subgraphs)
    for (const PendingRef& p : g.pending)
      if (auto e = resolve_pending(index, p)) out.edges.push_back(std::move(*e));
  return out;
}

}  // namespace srcmesh::resolve
