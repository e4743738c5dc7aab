// The module `srcmesh`: its functions, their argument binding and the mapping of
// every failure to one Python exception.
#include <optional>

#include "args.h"
#include "convert.h"
#include "graph_api.h"
#include "query.h"
#include "rules.h"

#include "extract/dispatch.h"
#include "extract/parse.h"
#include "lang/language.h"

namespace srcmesh::py {

namespace {

// Sources from this size on leave enough freed memory behind to be worth
// handing back (about forty times their size).
constexpr size_t kReleaseAfterSourceBytes = 1 << 20;

PyObject* extract_and_convert(std::string_view file, std::string_view source,
                              const BindingRules& rules) {
  auto lang = language_from_path(file);
  if (!lang) return raise_message(SrcmeshError::unsupported_language(std::string(file)).message());
  bool large = source.size() >= kReleaseAfterSourceBytes;
  PyObject* result = nullptr;
  {
    // Below that size the syntax tree outlives the result's writing (see
    // HeldTrees); it is a small fraction of the result.
    std::optional<HeldTrees> held;
    if (!large) held.emplace();
    auto facts = extract_file_with_bindings(*lang, source, file, rules);
    if (!facts) return raise_message(facts.error().message());
    // The syntax tree is freed by now; its pages go back before the result grows.
    if (large) release_freed_memory();
    GcPause pause;
    Writer writer;
    result = writer.file_facts(std::move(facts).value());
  }
  if (large) release_freed_memory();
  return result;
}

PyObject* extract(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"file", "source"};
  PyObject* argv[2];
  if (!bind_args("extract", names, 2, 2, args, nargs, kwnames, argv)) return nullptr;
  std::string_view file, source;
  if (!str_arg(argv[0], "extract", "file", file) || !str_arg(argv[1], "extract", "source", source))
    return nullptr;
  return extract_and_convert(file, source, BindingRules{});
}

PyObject* extract_with_bindings(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  static const char* const names[] = {"file", "source", "custom_rules"};
  PyObject* argv[3];
  if (!bind_args("extract_with_bindings", names, 3, 2, args, nargs, kwnames, argv)) return nullptr;
  std::string_view file, source;
  if (!str_arg(argv[0], "extract_with_bindings", "file", file) ||
      !str_arg(argv[1], "extract_with_bindings", "source", source))
    return nullptr;
  // The rules are read and checked before the language is looked at.
  BindingRules rules;
  if (!read_binding_rules(argv[2], rules)) return nullptr;
  return extract_and_convert(file, source, rules);
}

PyObject* language_of(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"path"};
  PyObject* argv[1];
  if (!bind_args("language_of", names, 1, 1, args, nargs, kwnames, argv)) return nullptr;
  std::string_view path;
  if (!str_arg(argv[0], "language_of", "path", path)) return nullptr;
  auto lang = language_from_path(path);
  if (!lang) Py_RETURN_NONE;
  return new_str(as_str(*lang));
}

PyMethodDef kMethods[] = {
    {"extract", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(extract)),
     METH_FASTCALL | METH_KEYWORDS, "extract(file, source)\n--\n\n"},
    {"extract_with_bindings",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(extract_with_bindings)),
     METH_FASTCALL | METH_KEYWORDS,
     "extract_with_bindings(file, source, custom_rules=None)\n--\n\n"
     "Extract facts AND cross-artifact code\u2192SQL references. Applies the built-in\n"
     "query-binding rules (sqlx/diesel/knex/execute/\u2026); `custom_rules` (optional)\n"
     "registers project-specific constructs on top of the defaults."},
    {"build_graph", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(build_graph)),
     METH_FASTCALL | METH_KEYWORDS, "build_graph(files, tier=\"name\")\n--\n\n"},
    {"language_of", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(language_of)),
     METH_FASTCALL | METH_KEYWORDS, "language_of(path)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
  if (!init_keys()) return -1;
  // Functions are added one by one, in the module's published order.
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  for (PyMethodDef* def = kMethods; def->ml_name; ++def) {
    PyRef func(PyCFunction_NewEx(def, nullptr, module_name.get()));
    if (!func) return -1;
    if (PyModule_AddObjectRef(module, def->ml_name, func.get()) < 0) return -1;
  }
  // The class comes last, after every function.
  if (add_graph_index(module) < 0) return -1;
  return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "srcmesh",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace srcmesh::py

PyMODINIT_FUNC PyInit_srcmesh(void) { return PyModuleDef_Init(&srcmesh::py::kModule); }
