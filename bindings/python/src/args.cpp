/*
 * Turns the arguments of a fast-call Python function into borrowed object pointers and UTF-8
 * views, and reports failures as TypeError or ValueError with messages shaped like the
 * interpreter's own. A function first calls bind_args to place positional and keyword arguments by
 * parameter name. It then reads each string argument with str_arg, and uses raise_message for
 * errors found later.
 */
#include "args.h"

namespace srcmesh::py {

bool str_arg(PyObject* obj, const char* func, const char* arg, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", func, arg,
                 Py_TYPE(obj)->tp_name);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  // A failed encoding (a lone surrogate, say) leaves a UnicodeEncodeError pending; it is taken
  // out, normalized to an instance and kept as `cause`, so its text can go into the TypeError and
  // the error itself can become that TypeError's __cause__.
  if (!s) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyRef cause(value);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    PyRef text(cause ? PyObject_Str(cause.get()) : nullptr);
    // If str() of the cause fails too, that second error is dropped and the message shows None in
    // its place.
    if (!text) PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s() argument '%s': %S", func, arg,
                 text ? text.get() : Py_None);
    if (cause) {
      PyObject *t2, *v2, *tb2;
      PyErr_Fetch(&t2, &v2, &tb2);
      PyErr_NormalizeException(&t2, &v2, &tb2);
      // PyException_SetCause steals the reference, so release() hands ownership over rather than
      // letting PyRef drop it a second time.
      PyException_SetCause(v2, cause.release());  // steals
      PyErr_Restore(t2, v2, tb2);
    }
    return false;
  }
  out = std::string_view(s, static_cast<size_t>(n));
  return true;
}

PyObject* raise_message(std::string_view message) {
  PyRef text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

}  // namespace srcmesh::py

namespace srcmesh::py {

bool bind_args(const char* func, const char* const* names, int nparams, int nrequired,
               PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  for (int i = 0; i < nparams; ++i) out[i] = nullptr;
  // Too many positionals is reported before any keyword is looked at; the wording depends on
  // whether some parameters have defaults ("takes 2 positional arguments" against "takes from 2 to
  // 3").
  if (nargs > nparams) {
    const char* plural = nparams == 1 ? "" : "s";
    if (nrequired == nparams)
      PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd %s given", func,
                   nparams, plural, nargs, nargs == 1 ? "was" : "were");
    else
      PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments but %zd %s given",
                   func, nrequired, nparams, nargs, nargs == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int slot = -1;
    for (int i = 0; i < nparams && slot < 0; ++i)
      if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func, key);
      return false;
    }
    // A keyword that names a slot already filled, by a positional or an earlier keyword, is
    // rejected rather than overwriting it.
    if (out[slot]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", func,
                   names[slot]);
      return false;
    }
    // The keyword values follow the positional ones in `args`, in the order of `kwnames`.
    out[slot] = args[nargs + k];
  }
  int missing = 0;
  for (int i = 0; i < nrequired; ++i) missing += out[i] == nullptr;
  if (missing) {
    std::string list;
    int seen = 0;
    for (int i = 0; i < nrequired; ++i) {
      if (out[i]) continue;
      ++seen;
      // Joins the names as Python does: two missing give 'a' and 'b'; three give 'a', 'b', and 'c'
      // (seen 2 adds ", ", seen 3 adds ", and ").
      if (seen > 1) list += missing == 2 ? " and " : (seen == missing ? ", and " : ", ");
      list += "'";
      list += names[i];
      list += "'";
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", func,
                 missing, missing == 1 ? "" : "s", list.c_str());
    return false;
  }
  return true;
}

}  // namespace srcmesh::py
