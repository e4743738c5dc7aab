// The neutral value tree through which GraphIndex reads a graph: maps with str
// keys in ascending byte order, lists, strs, numbers (ints from -2**63 to
// 2**64 - 1, and floats), booleans and None, held as Python objects. The tree's
// maps are new dicts and its lists new lists; strs and numbers are shared with
// the source, being immutable.
#pragma once

#include "pyref.h"

namespace srcmesh::py {

// True when `obj` is already such a tree but for the order of its keys: only
// dicts with exact str keys and lists (not subclasses of either), strs that
// encode as UTF-8, ints of the tree's range, floats, booleans and None, and no
// container inside itself.
// Runs no Python code, so what a later read of `obj` sees is what was checked.
bool is_value_tree_but_for_key_order(PyObject* obj);

// Converts `obj` into the tree: a dict or a dict subclass, a
// collections.abc.Mapping or a dataclass instance (its fields as keys) becomes
// a map; a list a list. Anything else that is not a str, an int, a float, a
// bool or None fails, and so does a non-str key, a str that does not encode
// (lone surrogates), an int outside the tree's range and a container inside
// itself. When a mapping names one key twice, the later value wins. A new
// reference, or null with a Python error set: ValueError with the converter's
// message, or the exception of the objects being read.
PyObject* to_value_tree(PyObject* obj);

}  // namespace srcmesh::py
