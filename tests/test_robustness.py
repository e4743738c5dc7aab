"""Hostile input: every str is extracted or refused with a clear exception, never a crash."""
import os

import pytest

import srcmesh

from test_language import LANGUAGES

PATHS = [f"deep/x.{exts[0]}" for _, exts in LANGUAGES]

NESTING = 100_000
# Where a bare "x = ..." sends a grammar into slow error recovery, the nesting
# sits in a statement the language accepts.
WRAPPERS = {"dart": ("var x = ", ";"), "svelte": ("<script>x = ", "</script>"), "scala": ("val x = ", "")}


@pytest.mark.parametrize("tag, ext", [(tag, exts[0]) for tag, exts in LANGUAGES])
@pytest.mark.parametrize("opener, closer", [("(", ")"), ("[", "]"), ("{", "}")])
def test_deep_nesting(tag, ext, opener, closer):
    before, after = WRAPPERS.get(tag, ("x = ", ""))
    source = before + opener * NESTING + "1" + closer * NESTING + after + "\n"
    facts = srcmesh.extract(f"deep/x.{ext}", source)
    assert any(s["kind"] == "Module" for s in facts["symbols"])


# Calls nested in calls: any per-identifier step that costs the identifier's
# depth (a sibling or parent lookup) turns quadratic here.
CALL_NESTING = 20_000


@pytest.mark.parametrize("tag, ext", [(tag, exts[0]) for tag, exts in LANGUAGES])
@pytest.mark.parametrize("opener", ["foo(", "abc.foo("])
def test_deeply_nested_calls(tag, ext, opener):
    if tag == "shell" and opener == "abc.foo(":
        pytest.skip("the shell grammar's scanner rescans the rest of the line at every word")
    before, after = WRAPPERS.get(tag, ("x = ", ""))
    source = before + opener * CALL_NESTING + "1" + ")" * CALL_NESTING + after + "\n"
    facts = srcmesh.extract(f"deep/x.{ext}", source)
    module = next(s for s in facts["symbols"] if s["kind"] == "Module")
    assert module["span"]["end"] == len(source)


# Long runs of broken code: error recovery extending one ERROR node line after
# line, queries over one wide ERROR node of anonymous tokens, and a scanner
# asked for tokens all along one broken line.
BROKEN = [
    ("broken.c", "a = b + c\n" * 10_000),
    ("broken.cpp", "a = b + c\n" * 10_000),
    ("broken.sql", "f(" * 10_000),
    ("broken.ts", "(" * NESTING + ")" * NESTING),
    ("broken.js", "x = " + "{" * NESTING + "}" * NESTING),
    ("broken.scala", "x = " + "[" * NESTING + "]" * NESTING),
]


@pytest.mark.parametrize("path, source", BROKEN, ids=[path for path, _ in BROKEN])
def test_long_runs_of_broken_code(path, source):
    facts = srcmesh.extract(path, source)
    module = next(s for s in facts["symbols"] if s["kind"] == "Module")
    assert module["span"]["end"] == len(source)


@pytest.mark.parametrize("path", PATHS)
def test_unclosed_nesting_and_garbage(path):
    # Error recovery over unbalanced input is superlinear in some grammars, so
    # this stays at a size every grammar parses quickly.
    source = "f(" * 2000 + "\x00\x01\ufeff\u2028" + "}" * 1000
    facts = srcmesh.extract(path, source)
    assert facts["file"] == path


@pytest.mark.parametrize("path", PATHS)
def test_nul_bytes_are_text(path):
    source = "a\x00b = 1\n\x00\n"
    facts = srcmesh.extract(path, source)
    module = next(s for s in facts["symbols"] if s["kind"] == "Module")
    assert module["span"]["end"] == len(source)


@pytest.mark.parametrize("bad", ["\ud800", "x = '\udfff'\n", "ok\ud83d"])
def test_lone_surrogates_are_refused_clearly(bad):
    with pytest.raises(TypeError) as err:
        srcmesh.extract("a.py", bad)
    assert str(err.value).startswith("extract() argument 'source': 'utf-8' codec can't encode")
    assert isinstance(err.value.__cause__, UnicodeEncodeError)
    with pytest.raises(TypeError, match="argument 'file'"):
        srcmesh.extract("a\ud800.py", "")
    with pytest.raises(TypeError, match="argument 'path'"):
        srcmesh.language_of(bad)


# Minutes under ASan; the same code runs on smaller inputs in every other test.
@pytest.mark.skipif(bool(os.environ.get("SRCMESH_SANITIZED")), reason="too slow under ASan")
@pytest.mark.parametrize(
    "path, line",
    [
        ("big.py", "value_0123456789 = compute(alpha, beta) + other_value_name  # padding\n"),
        ("big.ts", "value_0123456789 = compute(alpha, beta) + other_value_name; // padding\n"),
    ],
)
def test_fifty_megabytes(path, line):
    source = line * (50 * 1024 * 1024 // len(line) + 1)
    assert len(source) >= 50 * 1024 * 1024
    facts = srcmesh.extract(path, source)
    module = next(s for s in facts["symbols"] if s["kind"] == "Module")
    assert module["span"]["end"] == len(source)
