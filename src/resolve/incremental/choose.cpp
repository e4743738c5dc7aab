/*
 * Picks the single definition that a pending cross-file reference stands for. CandidateChooser
 * reduces each subgraph's path to a module key once, in subgraph order. target gathers candidate
 * definitions from the GlobalIndex by the reference's kind and segments. choose accepts the
 * candidates when they share one identity or, failing that, when the module written in the source
 * points, through pointed_module_keys, to files that hold exactly one identity.
 */
#include "resolve/incremental/choose.h"

namespace srcmesh::resolve {

namespace {

void push_segment(std::string& path, std::string_view segment) {
  if (!path.empty()) path += '/';
  path += segment;
}

// Drops the last segment of a slash-joined path; false when it is empty.
bool pop_segment(std::string& path) {
  // "a/b" becomes "a", and "a" becomes "" while still returning true; only a path that is already
  // empty fails.
  if (path.empty()) return false;
  size_t cut = path.rfind('/');
  path.erase(cut == std::string::npos ? 0 : cut);
  return true;
}

template <class F>
void for_each_piece(std::string_view text, char separator, F&& f) {
  size_t begin = 0;
  // "<=" yields a piece even at the very end, so "" gives one empty piece and "a/" gives "a" and
  // then ""; the callers skip empty pieces.
  while (begin <= text.size()) {
    size_t end = text.find(separator, begin);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

bool same_identity(const GlobalIndex::Instances& candidates) {
  for (const DefinitionInstance& c : candidates)
    if (!(c.symbol->id == candidates.front().symbol->id)) return false;
  return true;
}

}  // namespace

// "web/ui/index.tsx" and "web/ui.ts" both give "web/ui", "pkg/__init__.py" gives "pkg", and
// "types/x.d.ts" gives "types/x".
std::string_view module_key(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  std::string_view extension;
  if (dot != std::string_view::npos && dot > base) {  // not a hidden file's dot
    extension = path.substr(dot + 1);
    path = path.substr(0, dot);
  }
  // The size check keeps a file named only ".d.ts" from losing its whole name.
  if (path.ends_with(".d") && path.size() - 2 > base) path.remove_suffix(2);  // x.d.ts
  // The file that stands for its folder, by its language's own convention.
  std::string_view name = path.substr(base);
  bool entry = (name == "__init__" && (extension == "py" || extension == "pyi")) ||
               (name == "index" && (extension == "ts" || extension == "tsx" || extension == "js" ||
                                    extension == "jsx" || extension == "mjs" || extension == "cjs")) ||
               (name == "mod" && extension == "rs");
  if (entry) return path.substr(0, slash == std::string_view::npos ? 0 : slash);
  return path;
}

std::vector<std::string> pointed_module_keys(std::string_view importer, std::string_view written,
                                             std::string_view submodule) {
  std::vector<std::string> keys;
  size_t slash = importer.rfind('/');
  std::string folder(slash == std::string_view::npos ? std::string_view() : importer.substr(0, slash));
  if (written.starts_with('.')) {
    std::string at = folder;
    bool path_like = written == "." || written == ".." || written.starts_with("./") || written.starts_with("../");
    bool outside = false;
    if (path_like) {
      for_each_piece(written, '/', [&](std::string_view piece) {
        if (piece.empty() || piece == ".") return;
        // With importer "src/app/main.ts" and "../lib/util", "src/app" pops to "src" and then
        // grows to "src/lib/util". Climbing above the root sets outside.
        if (piece == "..") outside |= !pop_segment(at);
        else push_segment(at, piece);
      });
    } else {
      // Python: one dot is the importer's own package, each further dot one folder up.
      size_t dots = written.find_first_not_of('.');
      if (dots == std::string_view::npos) dots = written.size();
      // "..models" from "pkg/sub/views.py" has two dots, pops once and gives "pkg/models".
      for (size_t k = 1; k < dots; ++k) outside |= !pop_segment(at);
      for_each_piece(written.substr(dots), '.', [&](std::string_view piece) {
        if (!piece.empty()) push_segment(at, piece);
      });
    }
    // An import that climbs out of the repository points at no file, so it gives no keys and
    // choose finds nothing.
    if (outside) return keys;
    if (!submodule.empty()) push_segment(at, submodule);
    keys.push_back(std::move(at));
    return keys;
  }
  std::string tail;
  if (written.find('/') != std::string_view::npos) {
    for_each_piece(written, '/', [&](std::string_view piece) {
      if (!piece.empty()) push_segment(tail, piece);
    });
  } else {
    for (std::string_view segment : normalize_from_path(written)) push_segment(tail, segment);
  }
  if (!submodule.empty()) push_segment(tail, submodule);
  if (tail.empty()) return keys;
  std::string at = folder;
  // Each ancestor of the importer's folder, nearest first, is tried as a root, both plain and with
  // src/: importer "a/b/c.py" and tail "x/y" give a/b/x/y, a/b/src/x/y, a/x/y, a/src/x/y, x/y and
  // src/x/y.
  while (true) {
    keys.push_back(at.empty() ? tail : at + "/" + tail);
    keys.push_back(at.empty() ? "src/" + tail : at + "/src/" + tail);
    if (!pop_segment(at)) break;
  }
  return keys;
}

CandidateChooser::CandidateChooser(const GlobalIndex& index, std::span<const FileSubgraph> subgraphs)
    : index_(index), subgraphs_(subgraphs) {
  keys_.reserve(subgraphs.size());
  // keys_[i] is the module key of subgraphs[i], and candidate file numbers index it directly.
  for (const FileSubgraph& g : subgraphs) keys_.push_back(module_key(g.file));
}

std::optional<SymbolId> CandidateChooser::target(const PendingRef& p, uint32_t file) const {
  if (p.role == RefRole::ModuleRef) return pending_target(index_, p);
  GlobalIndex::Instances candidates;
  auto under = [&](const DefinitionInstance& c) { return namespaces_end_with(c.symbol->id, p.segments); };
  if (p.bare) {
    // The scope tier's lookups in the file's own module, members left out.
    if (auto t = index_.unique_reexport_match(p.name, p.segments, false); t && !is_member_id(*t)) return t;
    if (p.segments.empty()) return std::nullopt;
    for (const DefinitionInstance& c : index_.named_under(p.name, p.segments.back()))
      if (under(c) && !is_member_id(c.symbol->id)) candidates.push_back(c);
    return choose(candidates, p, file);
  }
  if (auto t = pending_target(index_, p)) return t;
  bool types_only = p.role == RefRole::TypeRef && p.typed;
  if (p.segments.empty()) {
    // A qualified path that normalised to nothing, a root path such as `::T`, is left unresolved
    // by the name search.
    if (p.qualified) return std::nullopt;
    return choose(types_only ? index_.types_named(p.name) : index_.named(p.name), p, file);
  }
  for (const DefinitionInstance& c : index_.named_under(p.name, p.segments.back()))
    if ((!types_only || is_type_like(c.symbol->kind)) && under(c)) candidates.push_back(c);
  // A qualified non-type reference also considers names defined within something whose enclosing
  // path ends with the segments. Any candidate that already passes the namespace test is left out
  // here.
  if (p.qualified && !types_only)
    for (const DefinitionInstance& c : index_.named_within(p.name, p.segments.back()))
      if (enclosing_path_ends_with(c.symbol->id, p.segments) && !under(c)) candidates.push_back(c);
  return choose(candidates, p, file);
}

std::optional<SymbolId> CandidateChooser::choose(const GlobalIndex::Instances& candidates,
                                                 const PendingRef& p, uint32_t file) const {
  if (candidates.empty()) return std::nullopt;
  if (same_identity(candidates)) return candidates.front().symbol->id;
  if (p.written_module.empty()) return std::nullopt;
  for (const std::string& key : pointed_module_keys(subgraphs_[file].file, p.written_module, p.written_submodule)) {
    const SymbolId* found = nullptr;
    for (const DefinitionInstance& c : candidates) {
      if (keys_[c.file] != key) continue;
      // Two identities at the nearest matching key abandon the choice outright rather than trying
      // farther keys.
      if (found && !(*found == c.symbol->id)) return std::nullopt;  // two targets where the path points
      found = &c.symbol->id;
    }
    // The first key that holds any candidate decides, so nearer folders beat farther ones.
    if (found) return *found;
  }
  return std::nullopt;
}

std::optional<Edge> CandidateChooser::resolve(const PendingRef& p, uint32_t file) const {
  auto t = target(p, file);
  if (!t) return std::nullopt;
  return pending_edge(p, std::move(*t), is_use_of_itself(p.role, p.from));
}

}  // namespace srcmesh::resolve
