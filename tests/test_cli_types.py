"""The type stubs of the srcmesh module, as mypy (and pyright, where present) see them."""
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

pytest.importorskip("mypy", reason="mypy comes with the test extra")


def mypy(tmp_path, *args):
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--hide-error-context",
         f"--cache-dir={tmp_path / 'mypy-cache'}", *args],
        capture_output=True, text=True, timeout=600,
    )
    return done.returncode, done.stdout + done.stderr


def test_typed_example_and_the_package_pass_strict(tmp_path):
    assert mypy(tmp_path, str(ROOT / "examples" / "impact.py")) == (0, "")
    # The package as installed (or found on the path), by name.
    assert mypy(tmp_path, "-p", "srcmesh_tools") == (0, "")


MISUSES = '''\
import srcmesh

facts = srcmesh.extract("a.py", "def f():\\n    pass\\n")
facts["symbolz"]  # E: TypedDict has no such key
symbol = facts["symbols"][0]
symbol["span"]["begin"]  # E
symbol["line"] + "1"  # E: a line is an int
graph = srcmesh.build_graph([facts], tier="scope")
edge = graph["edges"][0]
edge["from"]["scip"].decode()  # E: a str
index = srcmesh.GraphIndex(graph)
index.impact(symbol["id"], 3, 100, min_confidence="exact")  # E: not a Confidence
index.impact(symbol["id"]["scip"], 3, 100)  # E: a SCIP text is no identity
index.incoming(symbol["id"], 10, role="Calls")  # E: not a RefRole
found = index.symbol(symbol["id"])
found["name"]  # E: may be None
result = index.impact(symbol["id"], 3, 100)
result["steps"][0]["via"]["occ"]["line"].upper()  # E
srcmesh.language_of("a.py").upper()  # E: may be None
srcmesh.extract_with_bindings("a.py", "", [{"lang": "python", "construct": "run", "sql_arg": 0}])
srcmesh.extract(path="a.py", source="")  # E: the parameter is `file`
'''


def test_misuses_are_reported_on_their_lines(tmp_path):
    sample = tmp_path / "misuse.py"
    sample.write_text(MISUSES)
    expected = [n for n, line in enumerate(MISUSES.splitlines(), 1) if "# E" in line]
    code, out = mypy(tmp_path, str(sample))
    reported = sorted({int(m.group(1)) for m in re.finditer(r"^.*misuse\.py:(\d+): error:", out, re.M)})
    assert code == 1 and reported == expected, out


REVEALS = '''\
import srcmesh

facts = srcmesh.extract("a.py", "")
reveal_type(facts["references"][0]["role"])
reveal_type(facts["bindings"][0]["target"])
reveal_type(srcmesh.build_graph([facts])["edges"][0]["confidence"])
reveal_type(srcmesh.GraphIndex(srcmesh.build_graph([facts])).ids_with_scip("x"))
'''


def test_results_are_typed_dicts_and_literals(tmp_path):
    sample = tmp_path / "reveal.py"
    sample.write_text(REVEALS)
    _, out = mypy(tmp_path, str(sample))
    notes = re.findall(r'Revealed type is "(.*)"', out)
    assert len(notes) == 4, out
    assert "Literal['Call']" in notes[0] and "Literal['Write']" in notes[0]
    # mypy versions differ in quoting the TypedDict's name.
    assert re.search(r"TypedDict\('?srcmesh\.DefTarget", notes[1]) and "Literal['Local']" in notes[1]
    assert notes[2].count("Literal[") == 4 and "'Exact'" in notes[2]
    assert re.match(r"(builtins\.)?list\[TypedDict\('?srcmesh\.SymbolIdWire", notes[3])


def test_stubs_match_the_module(tmp_path):
    # Names that exist only for the type checker (TypedDicts, aliases) are capitalised.
    allow = tmp_path / "allow.txt"
    allow.write_text("srcmesh\\.(?!GraphIndex\\b)[A-Z]\\w*\n")
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "srcmesh", "--allowlist", str(allow)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.skipif(shutil.which("pyright") is None, reason="pyright is not installed")
def test_pyright_sees_the_stubs(tmp_path):
    sample = tmp_path / "misuse.py"
    sample.write_text(MISUSES)
    done = subprocess.run(["pyright", "--pythonpath", sys.executable, str(sample)],
                          capture_output=True, text=True, timeout=600, cwd=tmp_path)
    reported = sorted({int(m.group(1)) for m in re.finditer(r"misuse\.py:(\d+):\d+ - error", done.stdout)})
    expected = [n for n, line in enumerate(MISUSES.splitlines(), 1) if "# E" in line]
    assert reported == expected, done.stdout
