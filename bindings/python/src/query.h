// The GraphIndex class of the module.
#pragma once

#include "pyref.h"

namespace srcmesh::py {

// Creates the class and adds it to `module` as `GraphIndex`. -1 with a Python
// error set on failure.
int add_graph_index(PyObject* module);

}  // namespace srcmesh::py
