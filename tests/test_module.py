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
