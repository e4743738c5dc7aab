/*
 * Turns a file's re-exporting imports into ReExport records. Each import is placed in the
 * innermost module symbol whose span holds it, and its written path is resolved relative to that
 * module.
 */
#include "resolve/incremental/subgraph.h"

#include "resolve/support.h"

namespace srcmesh::resolve {

namespace {

// Leading "super" pieces of a path split at "::".
size_t count_ups(std::string_view path) {
  // "super::super::x" gives 2, "super" gives 1, "util" gives 0.
  size_t ups = 0;
  while (true) {
    size_t cut = path.find("::");
    std::string_view piece = path.substr(0, cut);
    if (piece != "super") return ups;
    ++ups;
    if (cut == std::string_view::npos) return ups;
    path.remove_prefix(cut + 2);
  }
}

}  // namespace

std::vector<ReExport> collect_reexports(const FileFacts& facts, std::span<const Symbol> symbols) {
  std::vector<ReExport> out;
  std::vector<const Reference*> refs;
  std::vector<uint64_t> offsets;
  for (const Reference& r : facts.references)
    if (r.role == RefRole::Import && r.is_reexport && r.from_path) {
      refs.push_back(&r);
      offsets.push_back(r.occ.byte);
    }
  if (refs.empty()) return out;
  std::vector<uint32_t> modules;
  std::vector<ByteSpan> spans;
  for (uint32_t i = 0; i < symbols.size(); ++i)
    if (symbols[i].kind == SymbolKind::Module) {
      modules.push_back(i);
      spans.push_back(symbols[i].span);
    }
  // around[k] is an index into modules for the k-th reference, or kNoSymbol when no module span
  // holds it; such references are dropped.
  std::vector<uint32_t> around = smallest_enclosing(spans, offsets);
  for (size_t k = 0; k < refs.size(); ++k) {
    if (around[k] == kNoSymbol) continue;
    const Reference& r = *refs[k];
    const std::string& from_path = *r.from_path;
    ReExport re;
    symbols[modules[around[k]]].id.namespaces_iter(
        [&](const std::string& name) { re.module.push_back(name); });
    // A module path of just lib or main counts as the root, so its re-exports are keyed by name
    // alone.
    if (re.module.size() == 1 && (re.module[0] == "lib" || re.module[0] == "main")) re.module.clear();
    bool from_root = from_path == "crate" || (from_path.size() > 6 && from_path.starts_with("crate::"));
    // A crate-rooted path starts its target empty. Otherwise the target keeps the module path
    // minus one segment per leading super. For module {a, b} and "super::util", one segment is
    // dropped, leaving {a}.
    if (!from_root) {
      size_t ups = count_ups(from_path);
      size_t keep = re.module.size() > ups ? re.module.size() - ups : 0;
      re.target.assign(re.module.begin(), re.module.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    for (std::string_view seg : normalize_from_path(from_path)) re.target.push_back(seg);
    // The target ends with the name in the source module (the imported name when one is present),
    // while re.name is the name this module publishes.
    re.target.push_back(r.imported_name ? std::string_view(*r.imported_name) : std::string_view(r.name));
    re.name = r.name;
    out.push_back(std::move(re));
  }
  return out;
}

}  // namespace srcmesh::resolve
