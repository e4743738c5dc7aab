// Argument conversion shared by the module's functions and the GraphIndex class.
#pragma once

#include "pyref.h"

#include <string>
#include <string_view>

namespace srcmesh::py {

// Reads a `str` argument as UTF-8. Raises TypeError naming the function and the
// argument when it is not a str or cannot be encoded (lone surrogates), the
// encoding error chained as its cause.
bool str_arg(PyObject* obj, const char* func, const char* arg, std::string_view& out);

// Raises ValueError with the whole message, which may echo caller text holding
// NUL characters (a C string would end at the first). Returns null.
PyObject* raise_message(std::string_view message);

}  // namespace srcmesh::py

namespace srcmesh::py {

// Binds a METH_FASTCALL | METH_KEYWORDS call to `nparams` parameters named
// `names`, of which the first `nrequired` have no default. Fills `out` with
// borrowed references (nullptr for an omitted optional). Errors read as the
// interpreter's own for a function defined in Python:
//   extract() missing 1 required positional argument: 'source'
//   extract() got an unexpected keyword argument 'x'
bool bind_args(const char* func, const char* const* names, int nparams, int nrequired,
               PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

}  // namespace srcmesh::py
