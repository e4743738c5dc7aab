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


# A file of one assignment per line, in each language's form: where the
# assignments go, one line, what closes the file, and the texts the written
# and the read name start with.
ASSIGNMENTS = [
    ("big.py", "", "left_{i} = right_{i}\n", "", "left", "right"),
    ("big.ts", "", "left_{i} = right_{i};\n", "", "left", "right"),
    ("big.js", "", "left_{i} = right_{i};\n", "", "left", "right"),
    ("big.go", "package p\nfunc f() {\n", "left_{i} = right_{i}\n", "}\n", "left", "right"),
    ("big.java", "class A { void f() {\n", "left_{i} = right_{i};\n", "}}\n", "left", "right"),
    ("big.c", "void f(void) {\n", "left_{i} = right_{i};\n", "}\n", "left", "right"),
    ("big.kt", "fun f() {\n", "left_{i} = right_{i}\n", "}\n", "left", "right"),
    ("big.lua", "", "left_{i} = right_{i}\n", "", "left", "right"),
    ("big.rb", "", "left_{i} = right_{i}\n", "", "left", "right"),
    ("big.php", "<?php\n", "$left_{i} = $right_{i};\n", "", "$left", "$right"),
    ("big.sh", "", "left_{i}=$right_{i}\n", "", "left", "right"),
    ("big.sol", "contract A { function f() public {\n", "left_{i} = right_{i};\n", "}}\n", "left", "right"),
]


@pytest.mark.parametrize("path, head, line, tail, written, read", ASSIGNMENTS)
def test_references_by_the_hundred_thousand_keep_their_order(path, head, line, tail, written, read):
    # Far more references of one kind than a list holds before it is set
    # aside in pieces: every read, then every write, each in source order.
    count = 140_000
    lines = [line.format(i=i) for i in range(count)]
    source = head + "".join(lines) + tail
    starts = [len(head)]
    for text in lines[:-1]:
        starts.append(starts[-1] + len(text))
    refs = srcmesh.extract(path, source)["references"]

    def expected(name, role, text):
        return [(f"{name}_{i}", role, at + lines[i].index(text)) for i, at in enumerate(starts)]

    want = expected("right", "Read", read) + expected("left", "Write", written)
    assert [(r["name"], r["role"], r["occ"]["byte"]) for r in refs] == want


# Each line: a text that stops inside something a grammar's scanner keeps state
# for (an indent stack, a heredoc, a template, a raw or long string), and a
# whole text of the same language. The thread's parser is kept from one text
# to the next, so what one text leaves behind must not reach the next.
SCANNER_STATE = [
    ("a/x.py", "def f():\n    if x:\n        '''", "def g(a):\n    if a:\n        return h(a)\n    return 0\n"),
    ("a/x.rb", "x = <<~EOS\n  abc", "y = <<~EOS\n  text\nEOS\nputs(y)\n"),
    ("a/x.sh", "cat <<EOF\nabc", "cat <<EOF\nabc\nEOF\necho done\n"),
    ("a/x.js", "x = `${a", "const y = `${f(a)} b`;\ng(y);\n"),
    ("a/x.ts", "x = `${a", "const y: string = `${f(a)} b`;\ng(y);\n"),
    ("a/x.php", "<?php\n$x = <<<EOT\nabc", "<?php\n$y = <<<EOT\nabc\nEOT;\nf($y);\n"),
    ("a/x.kt", 'val s = """abc', 'val s = """abc"""\nfun f() = g(s)\n'),
    ("a/x.swift", '#if X\nlet a = """\nabc', 'let s = """\nabc\n"""\nf(s)\n'),
    ("a/x.scala", 's"abc ${x', 'val s = s"abc ${f(x)}"\ndef g = h(s)\n'),
    ("a/x.rs", 'let s = r#"abc', 'fn main() { let s = r#"abc"#; f(s); }\n'),
    ("a/x.lua", "x = [[ abc", "local s = [[ abc ]]\nf(s)\n"),
    ("a/x.cpp", 'auto s = R"x(abc', 'auto s = R"x(abc)x";\nint main() { f(s); }\n'),
    ("a/x.dart", "var s = '''abc", "var s = '''abc''';\nvoid main() { f(s); }\n"),
    ("a/x.cs", 'var s = @"abc', 'class A { void M() { var s = @"abc"; F(s); } }\n'),
    ("a/x.sql", "SELECT $$abc", "SELECT $$abc$$;\nSELECT * FROM t;\n"),
    ("a/x.svelte", "<script>\nlet a = `${", "<script>\nlet a = f(1);\n</script>\n<p>{a}</p>\n"),
]


def extract_after_another_language(path, source):
    # A text of another grammar first: the parser then starts this one afresh.
    srcmesh.extract("other/z.go", "package z\n")
    return srcmesh.extract(path, source)


@pytest.mark.parametrize("path, unfinished, whole", SCANNER_STATE)
def test_a_result_does_not_depend_on_the_text_before(path, unfinished, whole):
    fresh = extract_after_another_language(path, whole)
    srcmesh.extract(path, unfinished)
    assert srcmesh.extract(path, whole) == fresh
    srcmesh.extract(path, whole + unfinished)
    assert srcmesh.extract(path, whole) == fresh


def test_an_embedded_scripts_range_does_not_carry_over():
    # A Svelte file's script is parsed alone, as a range of the whole text; the
    # TypeScript file after it is parsed whole.
    ts = "const a = f(1);\nexport function g() { return a; }\n"
    fresh = extract_after_another_language("a/x.ts", ts)
    srcmesh.extract("a/c.svelte", '<p>hi</p>\n<script lang="ts">\nlet b = 2;\n</script>\n')
    assert srcmesh.extract("a/x.ts", ts) == fresh
    assert [s["name"] for s in fresh["symbols"]] == ["a", "g", "x"]
