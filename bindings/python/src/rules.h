// Reading the caller's query-binding rules for `extract_with_bindings`.
#pragma once

#include "pyref.h"

#include "extract/binding.h"

namespace srcmesh::py {

// The default rules followed by `custom_rules` (nullptr or None: none), read as
// a sequence (or a set) of dicts with the keys "lang", "construct" and
// "sql_arg". False with a Python exception set when a rule cannot be read or
// names no known language.
bool read_binding_rules(PyObject* custom_rules, BindingRules& out);

}  // namespace srcmesh::py
