#include "graph_api.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "args.h"
#include "convert.h"
#include "resolve/resolver.h"

namespace srcmesh::py {

namespace {

PyObject* raise_value_error(const std::string& message) {
  PyRef text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

// Definition targets of bindings and exports name symbols of the same file:
// they take the symbol's identity instead of keeping a second copy of it.
void share_identities(FileFacts& f) {
  auto is_def = [](const Binding& b) { return b.target.kind == BindingTarget::Kind::Def; };
  if (f.symbols.empty() || (f.ffi_exports.empty() && std::none_of(f.bindings.begin(), f.bindings.end(), is_def)))
    return;
  std::unordered_set<SymbolId, SymbolIdHash> ids;
  ids.reserve(f.symbols.size());
  for (const Symbol& s : f.symbols) ids.insert(s.id);
  auto share = [&](SymbolId& id) {
    auto it = ids.find(id);
    if (it != ids.end()) id = *it;
  };
  for (Binding& b : f.bindings)
    if (is_def(b)) share(b.target.def);
  for (FfiExport& e : f.ffi_exports) share(e.symbol);
}

bool read_one(Reader& reader, PyObject* item, std::vector<FileFacts>& out) {
  FileFacts facts;
  if (!reader.file_facts(item, facts)) return false;
  share_identities(facts);
  out.push_back(std::move(facts));
  return true;
}

// A sequence is read by index from 0 up to its length; a set or frozenset (a
// set has no indexes) in its iteration order.
bool read_files(Reader& reader, PyObject* files, std::vector<FileFacts>& out) {
  if (PyAnySet_Check(files) && !PySequence_Check(files)) {
    PyRef it(PyObject_GetIter(files));
    if (!it) return false;
    while (PyRef item{PyIter_Next(it.get())}) {
      if (!read_one(reader, item.get(), out)) return false;
    }
    return !PyErr_Occurred();
  }
  if (!reader.sequence_type(files)) return false;
  Py_ssize_t n = PySequence_Size(files);
  if (n < 0) return false;
  // The length is the object's word only: items may fail long before it.
  out.reserve(std::min(static_cast<size_t>(n), size_t{1} << 16));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item(PySequence_GetItem(files, i));
    if (!item || !read_one(reader, item.get(), out)) return false;
  }
  return true;
}

// Inputs from this many records on leave enough freed memory behind to be
// worth handing back.
constexpr size_t kReleaseAfterRecords = 100'000;

size_t records_in(const std::vector<FileFacts>& files) {
  size_t n = 0;
  for (const FileFacts& f : files)
    n += f.symbols.size() + f.references.size() + f.scopes.size() + f.bindings.size();
  return n;
}

}  // namespace

PyObject* build_graph(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"files", "tier"};
  PyObject* argv[2];
  if (!bind_args("build_graph", names, 2, 1, args, nargs, kwnames, argv)) return nullptr;
  std::string_view tier = "name";
  if (argv[1] && !str_arg(argv[1], "build_graph", "tier", tier)) return nullptr;

  Reader reader;
  std::vector<FileFacts> files;
  if (!read_files(reader, argv[0], files)) {
    reader.raise();
    return nullptr;
  }
  const resolve::Resolver* resolver = resolve::resolver_for_tier(tier);
  if (!resolver) return raise_value_error(resolve::unknown_tier_message(tier));
  auto mesh = resolver->resolve(files);
  if (!mesh) return raise_value_error(mesh.error().message());
  // The graph owns all it needs: the records read and the resolver's tables
  // are freed before the result grows, and the graph while it is written.
  bool large = records_in(files) >= kReleaseAfterRecords;
  std::vector<FileFacts>().swap(files);
  if (large) release_freed_memory();
  PyObject* result;
  {
    GcPause pause;
    Writer writer;
    result = writer.mesh(std::move(mesh).value());
  }
  if (large) release_freed_memory();
  return result;
}

}  // namespace srcmesh::py
