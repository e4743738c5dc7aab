// `build_graph(files, tier="name")`: reads the files' facts, runs the chosen
// resolution tier and returns the graph's dict form.
#pragma once

#include "pyref.h"

namespace srcmesh::py {

PyObject* build_graph(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace srcmesh::py
