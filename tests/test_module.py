"""The module object, its functions' signatures, argument binding and errors."""
import inspect

import pytest

import srcmesh


def test_module_is_plain_and_functions_come_in_order():
    assert srcmesh.__name__ == "srcmesh"
    assert srcmesh.__doc__ in ("", None)
    published = ["extract", "extract_with_bindings", "build_graph", "language_of", "GraphIndex"]
    present = [name for name in vars(srcmesh) if name in published]
    assert present == [name for name in published if hasattr(srcmesh, name)]
    assert present[0] == "extract"


@pytest.mark.parametrize(
    "name, doc, params",
    [
        ("extract", "extract(file, source)\n--\n\n", ["file", "source"]),
        ("language_of", "language_of(path)\n--\n\n", ["path"]),
    ],
)
def test_docstring_and_text_signature(name, doc, params):
    func = getattr(srcmesh, name)
    assert func.__text_signature__ == doc.split("\n")[0][len(name):]
    assert func.__doc__ is None or func.__doc__ == ""
    assert list(inspect.signature(func).parameters) == params


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: srcmesh.extract("a.py"), "extract() missing 1 required positional argument: 'source'"),
        (lambda: srcmesh.extract(), "extract() missing 2 required positional arguments: 'file' and 'source'"),
        (lambda: srcmesh.extract("a.py", "", ""), "extract() takes 2 positional arguments but 3 were given"),
        (lambda: srcmesh.extract("a.py", "", x=1), "extract() got an unexpected keyword argument 'x'"),
        (lambda: srcmesh.extract("a.py", file="b.py"), "extract() got multiple values for argument 'file'"),
        (lambda: srcmesh.extract(1, ""), "extract() argument 'file' must be str, not int"),
        (lambda: srcmesh.extract("a.py", b"x"), "extract() argument 'source' must be str, not bytes"),
        (lambda: srcmesh.language_of(), "language_of() missing 1 required positional argument: 'path'"),
        (lambda: srcmesh.language_of(None), "language_of() argument 'path' must be str, not NoneType"),
        (lambda: srcmesh.language_of("a", "b"), "language_of() takes 1 positional argument but 2 were given"),
    ],
)
def test_argument_errors_use_the_interpreters_wording(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_keywords_bind_like_positions():
    assert srcmesh.extract(source="x = 1\n", file="m.py") == srcmesh.extract("m.py", "x = 1\n")
    assert srcmesh.language_of(path="a.rs") == "rust"


@pytest.mark.parametrize("path", ["a.zz", "Makefile", "lib.d/README", ""])
def test_unsupported_language(path):
    with pytest.raises(ValueError) as err:
        srcmesh.extract(path, "")
    assert str(err.value) == f"unsupported language for `{path}`"
    assert srcmesh.language_of(path) is None


# ---- caller text echoed whole ----

def _local_symbol(file, text):
    return {
        "id": {"version": 1, "scip": "local " + text, "file": file}, "name": "s", "kind": "Function",
        "visibility": "Public", "entry_points": [], "file": file, "line": 1,
        "span": {"start": 0, "end": 1}, "signature": "",
    }


def _facts(file, symbols=(), references=(), bindings=()):
    return {"file": file, "lang": "python", "symbols": list(symbols), "references": list(references),
            "scopes": [], "bindings": list(bindings), "ffi_exports": []}


_WIRE = {"version": 1, "scip": "srcmesh . . . a().", "lang": "python"}
_OCC = {"file": "a.py", "line": 1, "col": 0, "byte": 0}
_EDGE = {"from": _WIRE, "to": _WIRE, "role": "Call", "confidence": "Exact", "provenance": "ScopeGraph",
         "occ": _OCC}
_ROLES = "`Call`, `IsImplementation`, `Import`, `ModuleRef`, `TypeRef`, `Read`, `Write`"


def _index():
    return srcmesh.GraphIndex({"symbols": [], "edges": [_EDGE]})


# A NUL character must not end a message that echoes the caller's text: every
# kind of echo (raw path, quoted literal, variant name, identity, argument
# name), in every function that reports one.
@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: srcmesh.extract("a\x00b.zzz", ""), ValueError, "unsupported language for `a\x00b.zzz`"),
        (lambda: srcmesh.extract_with_bindings("a\x00b.zzz", ""), ValueError,
         "unsupported language for `a\x00b.zzz`"),
        (lambda: srcmesh.extract("a.py", "", **{"x\x00y": 1}), TypeError,
         "extract() got an unexpected keyword argument 'x\x00y'"),
        (lambda: srcmesh.extract_with_bindings("a.py", "", [{"lang": "py\x00", "construct": "q", "sql_arg": 0}]),
         ValueError, 'unknown language tag "py\\0"'),
        (lambda: srcmesh.build_graph([], "na\x00me"), ValueError, 'unknown tier "na\\0me"; expected "name" or "scope"'),
        (lambda: srcmesh.build_graph([_facts("a.py", [dict(_local_symbol("a.py", "s"), kind="F\x00n")])]),
         ValueError, "unknown variant `F\x00n`, expected one of `Function`, `Method`, `Struct`, `Enum`, `Field`, "
         "`Variant`, `Trait`, `Interface`, `Class`, `TypeAlias`, `Const`, `Static`, `Module`, `Impl`, `Table`, "
         "`View`, `Column`, `Resource`, `Other`"),
        (lambda: srcmesh.build_graph([_facts("a\x00.py", [_local_symbol("a\x00.py", "x\x00y")] * 2)], "scope"),
         ValueError, "malformed file facts for `a\x00.py`: symbol 1 duplicates structural identity `local x\x00y`"),
        (lambda: srcmesh.build_graph([_facts("a.py", references=[
            {"name": "r\x00", "occ": _OCC, "role": "Read", "scope": 4}])]),
         ValueError, "malformed file facts for `a.py`: reference r\x00 has invalid scope 4"),
        (lambda: srcmesh.build_graph([_facts("a.py", bindings=[
            {"scope": 0, "name": "b\x00", "intro": 0, "kind": "Local", "target": "Local"}])]),
         ValueError, "malformed file facts for `a.py`: binding b\x00 has invalid scope 0"),
        (lambda: srcmesh.GraphIndex({"symbols": [], "edges": [dict(_EDGE, role="R\x00")]}), ValueError,
         f"unknown variant `R\x00`, expected one of {_ROLES}"),
        (lambda: srcmesh.GraphIndex({"symbols": [_local_symbol("f\x00", "x\x00")] * 2, "edges": []}), ValueError,
         "duplicate symbol id: local x\x00"),
        (lambda: _index().incoming(_WIRE, 1, role="Ca\x00ll"), ValueError,
         'invalid role "Ca\\0ll"; expected a canonical RefRole string'),
        (lambda: _index().symbols_named(name="n", **{"\x00": 1}), TypeError,
         "GraphIndex.symbols_named() got an unexpected keyword argument '\x00'"),
    ],
    ids=["extract path", "extract_with_bindings path", "keyword name", "rule language tag", "tier",
         "build_graph variant name", "identity in validation", "reference name", "binding name",
         "GraphIndex variant name", "GraphIndex duplicate identity", "filter value", "method keyword name"],
)
def test_messages_echo_text_with_nul_characters_whole(call, exc, message):
    with pytest.raises(exc) as err:
        call()
    assert str(err.value) == message
