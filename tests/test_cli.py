"""The srcmesh command end to end on small trees in temporary folders."""
import io
import json
import os
import shutil
import subprocess
import sys

import pytest

from srcmesh_tools.cli import main

MODELS = """\
from app.util import helper


class User:
    def save(self):
        return helper(self)


def create():
    user = User()
    return user
"""

UTIL = """\
def helper(value):
    return value


def save():
    return helper(None)
"""

VIEWS = """\
from app.models import create


def index_view():
    return create()
"""


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text, encoding="utf-8")


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "proj"
    write(root, {"app/models.py": MODELS, "app/util.py": UTIL, "app/views.py": VIEWS})
    return root


def run(capsys, *argv):
    code = main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return code, out, err


def index(capsys, root, *extra):
    code, out, err = run(capsys, "index", root, *extra)
    assert (code, err) == (0, ""), err
    return out


def impact_rows(capsys, root, name, *extra):
    code, out, err = run(capsys, "impact", name, "-C", root, "--json", *extra)
    assert code == 0, err
    (result,) = [json.loads(line) for line in out.splitlines()]
    return [(s["depth"], s["symbol"]["scip"].removeprefix("srcmesh . . . ")) for s in result["steps"]]


def indexed_paths(root):
    manifest = json.loads((root / ".srcmesh" / "index.json").read_text())
    return sorted(manifest["files"])


# --- index ---------------------------------------------------------------------


def test_index_summary_and_saved_cache(capsys, tree):
    out = index(capsys, tree)
    assert out.splitlines()[0].startswith("indexed 3 files in ")
    assert "(3 extracted, 0 unchanged)" in out
    assert "  python        3\n" in out
    assert "symbols," in out and "edges (tier scope)" in out
    cache = tree / ".srcmesh"
    assert (cache / ".gitignore").read_text().splitlines()[-1] == "*"
    assert (cache / "CACHEDIR.TAG").read_text().startswith("Signature: 8a477f597d28d172789f06886806bc55")
    # The cache folder is never walked as source.
    write(cache, {"stray.py": "def stray():\n    pass\n"})
    index(capsys, tree)
    assert indexed_paths(tree) == ["app/models.py", "app/util.py", "app/views.py"]


def test_second_index_extracts_only_the_changed_file(capsys, tree):
    index(capsys, tree)
    assert "(0 extracted, 3 unchanged)" in index(capsys, tree)
    assert impact_rows(capsys, tree, "app/util.py:save") == []

    write(tree, {"app/views.py": VIEWS + "\n\ndef other_view():\n    from app.util import save\n    return save()\n"})
    assert "(1 extracted, 2 unchanged)" in index(capsys, tree)
    assert ("app/views/other_view().") in [s for _, s in impact_rows(capsys, tree, "app/util.py:save")]

    # Deleted files leave the index, and their old facts leave the cache.
    facts_before = sorted(p.name for p in (tree / ".srcmesh" / "facts").rglob("*.json"))
    (tree / "app" / "views.py").unlink()
    assert "indexed 2 files" in index(capsys, tree)
    facts_after = sorted(p.name for p in (tree / ".srcmesh" / "facts").rglob("*.json"))
    assert len(facts_after) == 2 and set(facts_after) < set(facts_before)


def test_an_edit_that_keeps_size_and_time_is_still_seen(capsys, tree):
    # Written and indexed within the file system's time resolution: the stat alone
    # cannot tell the versions apart, so such entries are hashed again.
    index(capsys, tree)
    util = tree / "app" / "util.py"
    before = util.stat()
    util.write_text(UTIL.replace("helper(None)", "helper(True)"))
    os.utime(util, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert "(1 extracted, 2 unchanged)" in index(capsys, tree)


def test_a_new_module_build_extracts_again(capsys, tree, monkeypatch):
    index(capsys, tree)
    monkeypatch.setattr("srcmesh_tools.workspace.module_fingerprint", lambda previous: "another build")
    assert "(3 extracted, 0 unchanged)" in index(capsys, tree)
    assert "(0 extracted, 3 unchanged)" in index(capsys, tree)


def test_a_query_refreshes_a_stale_index(capsys, tree):
    index(capsys, tree)
    assert impact_rows(capsys, tree, "index_view") == []
    write(tree, {"app/main.py": "from app.views import index_view\n\n\ndef run():\n    return index_view()\n"})
    assert (1, "app/main/run().") in impact_rows(capsys, tree, "index_view")
    # The refreshed state was saved: the next index has nothing to extract.
    assert "(0 extracted, 4 unchanged)" in index(capsys, tree)


def test_a_query_finds_the_index_above_the_current_folder(capsys, tree, monkeypatch):
    index(capsys, tree)
    monkeypatch.chdir(tree / "app")
    code, out, _ = run(capsys, "impact", "helper")
    assert code == 0 and out.startswith("impact of app/util/helper().")
    assert not (tree / "app" / ".srcmesh").exists()


def test_a_query_without_an_index_builds_one(capsys, tree):
    rows = impact_rows(capsys, tree, "helper")
    assert (1, "app/models/User#save().") in rows
    assert indexed_paths(tree) == ["app/models.py", "app/util.py", "app/views.py"]


def test_parallel_extraction_gives_the_same_index(capsys, tmp_path):
    files = {f"pkg/m{n:02}.py": f"from pkg.m{(n + 1) % 70:02} import f{(n + 1) % 70:02}\n\n\n"
                                f"def f{n:02}():\n    return f{(n + 1) % 70:02}()\n" for n in range(70)}
    exports = []
    for jobs in ("1", "2"):
        root = tmp_path / f"j{jobs}"
        write(root, files)
        assert "(70 extracted, 0 unchanged)" in index(capsys, root, "-j", jobs)
        code, out, _ = run(capsys, "export", "-C", root)
        exports.append(out)
    assert exports[0] == exports[1] and exports[0].count('{"edge"') >= 70


def test_gitignore_files_include_exclude_and_lang(capsys, tmp_path):
    root = tmp_path / "proj"
    write(root, {
        ".gitignore": "build/\n*.gen.py\n!keep.gen.py\n",
        "src/a.py": "def a():\n    pass\n",
        "src/x.gen.py": "def x():\n    pass\n",
        "src/keep.gen.py": "def k():\n    pass\n",
        "src/vendor/.gitignore": "*\n!.gitignore\n!ok.py\n",
        "src/vendor/ok.py": "def ok():\n    pass\n",
        "src/vendor/no.py": "def no():\n    pass\n",
        "build/out.py": "def out():\n    pass\n",
        "web/app.ts": "export function app() {}\n",
        "docs/readme.txt": "not source\n",
        ".git/hooks/h.py": "def hook():\n    pass\n",
    })
    index(capsys, root)
    assert indexed_paths(root) == ["src/a.py", "src/keep.gen.py", "src/vendor/ok.py", "web/app.ts"]

    index(capsys, root, "--no-gitignore")
    assert "build/out.py" in indexed_paths(root) and "src/vendor/no.py" in indexed_paths(root)
    assert not any(p.startswith(".git/") for p in indexed_paths(root))

    index(capsys, root, "--lang", "typescript")
    assert indexed_paths(root) == ["web/app.ts"]
    index(capsys, root, "--exclude", "vendor/", "--include", "src/**")
    assert indexed_paths(root) == ["src/a.py", "src/keep.gen.py"]
    index(capsys, root, "--include", "!*.gen.py")
    assert indexed_paths(root) == ["src/a.py", "src/vendor/ok.py", "web/app.ts"]


@pytest.mark.skipif(not hasattr(os, "symlink"), reason="needs symbolic links")
def test_symlinked_folders_are_walked_once(capsys, tmp_path):
    root = tmp_path / "proj"
    shared = tmp_path / "shared"
    write(root, {"pkg/a.py": "def a():\n    pass\n"})
    write(shared, {"lib.py": "def lib():\n    pass\n"})
    os.symlink(shared, root / "linked")
    os.symlink(shared, root / "linked_again")
    os.symlink(root / "pkg", root / "pkg" / "loop")
    os.symlink(tmp_path / "missing.py", root / "dangling.py")
    out = index(capsys, root)
    assert indexed_paths(root) == ["linked/lib.py", "pkg/a.py"]
    assert "  dangling.py: broken symlink\n" in out
    assert "  linked_again/: same folder as linked/, already walked\n" in out
    assert "  pkg/loop/: symlink loop\n" in out


def test_skipped_files_say_why(capsys, tmp_path):
    root = tmp_path / "proj"
    write(root, {
        "ok.py": "\ufeffdef ok():\n    pass\n",
        "bin.py": b"\x00\x01\x02def f(): pass\n",
        "latin.py": "x = 'caf\u00e9'\n".encode("latin-1"),
        "wide.py": "def w():\n    pass\n".encode("utf-16"),
        "big.py": "x = 1\n" * 400,
    })
    (root / os.fsdecode(b"bad\xff.py")).write_text("x = 1\n")
    (root / os.fsdecode(b"dir\xff")).mkdir()
    out = index(capsys, root, "--max-size", "1k")
    assert indexed_paths(root) == ["ok.py"]
    assert "skipped 6:\n" in out
    for line in ["  bad\ufffd.py: file name is not UTF-8", "  dir\ufffd/: folder name is not UTF-8",
                 "  big.py: too large (2400 bytes)", "  bin.py: binary",
                 "  latin.py: not UTF-8 (invalid byte at offset 8)", "  wide.py: UTF-16 text, not UTF-8"]:
        assert line + "\n" in out
    # A byte-order mark is not part of the text: positions count from after it.
    code, out, _ = run(capsys, "symbols", "ok", "-C", root, "--json", "--kind", "Function")
    assert json.loads(out)["span"]["start"] == 0
    # Skips are remembered while the file is unchanged, and files are retried once fixed.
    out = index(capsys, root, "--max-size", "1k")
    assert "skipped 6:" in out and "(0 extracted, 1 unchanged)" in out
    write(root, {"latin.py": "x = 'caf\u00e9'\n"})
    assert "ok.py" in indexed_paths(root) and "(1 extracted, 1 unchanged)" in index(capsys, root, "--max-size", "1k")


# --- naming symbols ------------------------------------------------------------------


@pytest.mark.parametrize("name", [
    "User.save",
    "app.models.User.save",
    "app/models.User#save()",
    "app/models.py:User.save",
    "models.py:User.save",
    "srcmesh . . . app/models/User#save().",
])
def test_qualified_names_pick_one_symbol(capsys, tree, name):
    code, out, err = run(capsys, "refs", name, "-C", tree, "--json")
    assert (code, err) == (0, "")
    (result,) = [json.loads(line) for line in out.splitlines()]
    assert result["target"]["scip"] == "srcmesh . . . app/models/User#save()."
    assert [e["to"]["scip"] for e in result["outgoing"] if e["role"] == "Call"] == ["srcmesh . . . app/util/helper()."]


def test_ambiguous_name_lists_the_candidates(capsys, tree):
    code, out, err = run(capsys, "impact", "save", "-C", tree)
    assert (code, out) == (1, "")
    lines = err.splitlines()
    assert lines[0] == ("srcmesh: error: `save` names 2 symbols; pick one with a qualified name "
                        "(FILE:NAME, a.b.NAME or a SCIP string), --path, --lang or --kind, or use --all:")
    assert lines[1].split() == ["Method", "app/models/User#save().", "app/models.py:5", "python"]
    assert lines[2].split() == ["Function", "app/util/save().", "app/util.py:5", "python"]

    for narrowing in (["--path", "app/util.py"], ["--path", "!app/models.py"], ["--kind", "function"]):
        code, out, err = run(capsys, "impact", "save", "-C", tree, *narrowing)
        assert code == 0 and out.startswith("impact of app/util/save().  (Function, app/util.py:5)\n"), err
    code, out, err = run(capsys, "impact", "save", "-C", tree, "--all")
    assert code == 0 and out.count("impact of ") == 2


def test_unknown_name_suggests_close_ones(capsys, tree):
    code, out, err = run(capsys, "impact", "helpr", "-C", tree)
    assert (code, out) == (1, "")
    assert err == "srcmesh: error: no symbol named `helpr` in 3 indexed files; similar names: helper\n"
    code, _, err = run(capsys, "impact", "helper", "-C", tree, "--lang", "rust")
    assert (code, err) == (1, "srcmesh: error: no symbol named `helper` passes the --path, --lang and --kind filters\n")
    empty = tree.parent / "empty"
    empty.mkdir()
    code, _, err = run(capsys, "refs", "helper", "-C", empty)
    assert (code, err) == (1, f"srcmesh: error: no source files indexed in {empty}\n")


# --- answers ----------------------------------------------------------------------


def test_impact_table_depth_and_truncation(capsys, tree):
    code, out, _ = run(capsys, "impact", "helper", "-C", tree)
    assert code == 0
    lines = out.splitlines()
    assert lines[0] == "impact of app/util/helper().  (Function, app/util.py:1)"
    assert lines[1].split() == ["depth", "confidence", "symbol", "via", "at"]
    assert lines[-1] == f"{len(lines) - 3} symbols depend on it"
    rows = impact_rows(capsys, tree, "helper")
    assert rows == sorted(rows, key=lambda r: r[0]) and (1, "app/util/save().") in rows
    shallow = impact_rows(capsys, tree, "helper", "--depth", "1")
    assert shallow == [r for r in rows if r[0] == 1]
    code, out, _ = run(capsys, "impact", "helper", "-C", tree, "--depth", "0")
    assert out.splitlines()[1:] == ["nothing depends on it (truncated: more lies beyond depth 0 or 100 rows)"]


def test_refs_directions_and_filters(capsys, tree):
    code, out, _ = run(capsys, "refs", "helper", "-C", tree, "--incoming", "--role", "call")
    assert code == 0
    lines = out.splitlines()
    assert lines[1].split() == ["dir", "role", "confidence", "symbol", "at"]
    assert all(line.split()[:2] == ["in", "Call"] for line in lines[2:-1])
    assert lines[-1].endswith("incoming, 0 outgoing")
    code, out, _ = run(capsys, "refs", "helper", "-C", tree, "--json", "--min-confidence", "exact", "--limit", "1")
    (result,) = [json.loads(line) for line in out.splitlines()]
    assert len(result["incoming"]) == 1 and result["incoming"][0]["confidence"] == "Exact"


@pytest.mark.parametrize("pattern, expected", [
    ("save", ["app/models/User#save().", "app/util/save()."]),
    ("*view", ["app/views/index_view()."]),
    ("User.*", ["app/models/User#save()."]),
    ("app/util.*", ["app/util/helper().", "app/util/save()."]),
])
def test_symbols_patterns(capsys, tree, pattern, expected):
    code, out, _ = run(capsys, "symbols", pattern, "-C", tree, "--json")
    assert code == 0
    assert [json.loads(line)["id"]["scip"].removeprefix("srcmesh . . . ") for line in out.splitlines()] == expected


def test_symbols_without_match_exits_1(capsys, tree):
    code, out, _ = run(capsys, "symbols", "nothing*", "-C", tree)
    assert (code, out) == (1, "0 symbols match\n")


def test_export_json_lines(capsys, tree):
    code, out, _ = run(capsys, "export", "-C", tree)
    assert code == 0
    records = [json.loads(line) for line in out.splitlines()]
    kinds = [next(iter(r)) for r in records]
    assert kinds == sorted(kinds, key=["symbol", "edge"].index)
    manifest = json.loads((tree / ".srcmesh" / "index.json").read_text())
    assert manifest["tier"] == "scope"
    assert {r["symbol"]["file"] for r in records if "symbol" in r} == set(manifest["files"])
    target = tree.parent / "graph.jsonl"
    assert run(capsys, "export", "-C", tree, "-o", target)[0] == 0
    assert target.read_text().splitlines() == out.splitlines()


# --- mistakes and damage ---------------------------------------------------------


@pytest.mark.parametrize("argv, message", [
    (["index", "{missing}"], "srcmesh: error: no such folder: {missing}"),
    (["index", "{file}"], "srcmesh: error: not a folder: {file}"),
    (["impact", "x", "-C", "{missing}"], "srcmesh: error: no such folder: {missing}"),
    (["impact", "x", "--depth", "-1"],
     "srcmesh impact: error: argument --depth: must be at least 0, not -1 (see srcmesh impact --help)"),
    (["impact", "x", "--limit", "0"],
     "srcmesh impact: error: argument --limit: must be at least 1, not 0 (see srcmesh impact --help)"),
    (["impact", "x", "--depth", "4294967296"],
     "srcmesh impact: error: argument --depth: must be at most 4294967295, not 4294967296 (see srcmesh impact --help)"),
    (["impact", "x", "--depth", "two"],
     "srcmesh impact: error: argument --depth: expected a whole number, not 'two' (see srcmesh impact --help)"),
    (["impact", "x", "--min-confidence", "sure"],
     "srcmesh impact: error: argument --min-confidence: 'sure' is not one of Heuristic, NameOnly, Scoped, Exact "
     "(see srcmesh impact --help)"),
    (["impact", "x", "--lang", "cobol"], "srcmesh: error: unknown language 'cobol'; expected one of: rust, "
     "typescript, javascript, python, go, shell, c, cpp, java, ruby, php, swift, kotlin, solidity, sql, hcl, "
     "csharp, scala, dart, lua, luau, pascal, svelte"),
    (["symbols", "x", "--kind", "Klass"], "srcmesh: error: argument --kind: 'Klass' is not one of Function, Method, "
     "Struct, Enum, Field, Variant, Trait, Interface, Class, TypeAlias, Const, Static, Module, Impl, Table, View, "
     "Column, Resource, Other"),
    (["index", "--tier", "Name"], 'srcmesh: error: unknown tier "Name"; expected "name" or "scope"'),
    (["index", "--max-size", "lots"],
     "srcmesh index: error: argument --max-size: expected a size such as 500000, 512k or 2M, not 'lots' "
     "(see srcmesh index --help)"),
    (["frobnicate"], "srcmesh: error: argument COMMAND: invalid choice: 'frobnicate' (choose from index, impact, "
     "refs, symbols, export) (see srcmesh --help)"),
    (["impact"], "srcmesh impact: error: the following arguments are required: NAME (see srcmesh impact --help)"),
])
def test_bad_command_lines_fail_in_one_line_with_status_2(capsys, tmp_path, monkeypatch, argv, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "file.py").write_text("x = 1\n")
    fill = {"missing": str(tmp_path / "missing"), "file": str(tmp_path / "file.py")}
    code, out, err = run(capsys, *[a.format(**fill) for a in argv])
    assert (code, out) == (2, "")
    # argparse words its own messages slightly differently across Python versions.
    expected = message.format(**fill)
    assert err.count("\n") == 1 and "Traceback" not in err
    if "invalid choice" not in expected:
        assert err == expected + "\n"
    else:
        assert err.startswith("srcmesh: error: argument COMMAND: invalid choice: ")


def test_every_command_has_help(capsys):
    for command in ([], ["index"], ["impact"], ["refs"], ["symbols"], ["export"]):
        code, out, err = run(capsys, *command, "--help")
        assert (code, err) == (0, "")
        assert out.startswith("usage: srcmesh") and "exit status: 0 done, 1 no answer" in out


def test_damaged_cache_is_rebuilt(capsys, tree):
    index(capsys, tree)
    cache = tree / ".srcmesh"
    (cache / "graph.json").write_text("{not json")
    for facts in (cache / "facts").rglob("*.json"):
        facts.write_text("[]")
    rows = impact_rows(capsys, tree, "helper")
    assert (1, "app/models/User#save().") in rows
    # The repaired facts were saved.
    assert all(json.loads(f.read_text()) != [] for f in (cache / "facts").rglob("*.json"))
    # A manifest naming files outside the cache is ignored, never followed.
    manifest = json.loads((cache / "index.json").read_text())
    for entry in manifest["files"].values():
        entry[5] = "../../../../etc/passwd"
    (cache / "index.json").write_text(json.dumps(manifest))
    assert "indexed 3 files" in index(capsys, tree)
    assert impact_rows(capsys, tree, "helper") == rows


def test_a_graph_saved_by_another_run_is_not_taken(capsys, tree):
    # As after a crash between saving the graph and saving the manifest.
    index(capsys, tree)
    manifest = (tree / ".srcmesh" / "index.json").read_text()
    write(tree, {"app/views.py": VIEWS + "\n\ndef other_view():\n    from app.util import save\n    return save()\n"})
    index(capsys, tree)
    assert impact_rows(capsys, tree, "app/util.py:save") == [(1, "app/views/other_view().")]
    (tree / ".srcmesh" / "index.json").write_text(manifest)
    write(tree, {"app/views.py": VIEWS})
    assert impact_rows(capsys, tree, "app/util.py:save") == []


def test_unwritable_cache_is_a_one_line_error(capsys, tree, tmp_path):
    blocker = tmp_path / "blocker"
    blocker.write_text("a file where the cache folder would go")
    code, out, err = run(capsys, "index", tree, "--cache", blocker / "cache")
    assert (code, out) == (1, "")
    assert err.startswith("srcmesh: error: cannot write the index cache: ") and err.count("\n") == 1


# --- progress and the installed command -----------------------------------------------


class _Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_is_drawn_on_a_terminal_only(capsys, tree, monkeypatch):
    assert run(capsys, "index", tree)[2] == ""  # captured standard error is no terminal
    write(tree, {"app/extra.py": "def extra():\n    pass\n"})
    screen = _Terminal()
    monkeypatch.setattr(sys, "stderr", screen)
    assert main(["index", str(tree)]) == 0
    drawn = screen.getvalue()
    for phase in ("walk", "extract", "resolve", "index", "save"):
        assert f"\r{phase:<8} " in drawn
    assert "[########################] 1/1" in drawn
    screen = _Terminal()
    monkeypatch.setattr(sys, "stderr", screen)
    assert main(["index", "-q", str(tree)]) == 0 and screen.getvalue() == ""


def test_installed_command_runs(tmp_path, tree):
    script = shutil.which("srcmesh")
    command = [script] if script else [sys.executable, "-m", "srcmesh_tools"]
    done = subprocess.run([*command, "impact", "helper", "-C", str(tree), "--depth", "1"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""  # not a terminal: no progress
    assert done.stdout.startswith("impact of app/util/helper().")
    done = subprocess.run([*command, "impact", "helper", "-C", str(tmp_path / "nowhere")],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (2, f"srcmesh: error: no such folder: {tmp_path / 'nowhere'}\n")
