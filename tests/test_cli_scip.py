"""srcmesh export --format scip: what the index holds, and what the `scip` tool says of it."""
import shutil
import subprocess
from pathlib import Path

import pytest

from srcmesh_tools import names
from srcmesh_tools.cli import main
from srcmesh_tools.scip import DEFINITION, IMPORT, READ, message_classes

ROOT = Path(__file__).resolve().parent.parent

SOURCES = {
    "pkg/base.py": "class Base:\n    def run(self):\n        return 1\n\n\nclass Child(Base):\n    pass\n",
    "pkg/use.py": (
        "from pkg.base import Base\n\n\n"
        "def make(count):\n    total = count + 1\n    return Base(), total\n"
    ),
    # Names and text beyond ASCII: columns count UTF-8 bytes.
    "pkg/caf\u00e9.py": (
        "def caf\u00e9_au_lait():\n    return '\u00e9t\u00e9'\n\n\n"
        "def s\u00e9rie():\n    return caf\u00e9_au_lait()\n"
    ),
}


@pytest.fixture
def exported(tmp_path):
    root = tmp_path / "proj"
    for rel, text in SOURCES.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text, encoding="utf-8")
    target = tmp_path / "index.scip"
    assert main(["export", "-C", str(root), "--format", "scip", "-o", str(target), "-q"]) == 0
    index = message_classes()["Index"]()
    index.ParseFromString(target.read_bytes())
    return root, target, index


def text_at(root, doc, rng):
    """The source text a SCIP range covers (UTF-8 byte columns)."""
    line = (root / doc.relative_path).read_bytes().split(b"\n")[rng[0]]
    end = rng[2] if len(rng) == 3 else rng[3]
    return line[rng[1]:end].decode("utf-8")


def test_metadata_and_documents(exported):
    root, _, index = exported
    assert index.metadata.tool_info.name == "srcmesh"
    assert index.metadata.project_root == root.resolve().as_uri() + "/"
    assert index.metadata.text_document_encoding == 1
    assert [d.relative_path for d in index.documents] == sorted(SOURCES)
    assert {d.language for d in index.documents} == {"Python"}
    assert {d.position_encoding for d in index.documents} == {1}


def test_definitions_and_references_cover_their_names(exported):
    root, _, index = exported
    for doc in index.documents:
        infos = {s.symbol: s for s in doc.symbols}
        definitions = [o for o in doc.occurrences if o.symbol_roles & DEFINITION]
        for occ in definitions:
            info = infos[occ.symbol]
            if info.kind == 29:  # a module is defined by the whole file, not by a name in it
                continue
            assert text_at(root, doc, occ.range) == info.display_name
        for occ in doc.occurrences:
            if occ.symbol_roles & DEFINITION:
                continue
            if occ.symbol.startswith("local "):
                assert text_at(root, doc, occ.range) == infos[occ.symbol].display_name
            else:
                assert names.descriptors(occ.symbol) is not None
                assert text_at(root, doc, occ.range) == names.descriptors(occ.symbol)[-1].name
    # Occurrences come in range order: readers binary-search them.
    for doc in index.documents:
        ranges = [list(o.range) for o in doc.occurrences]
        assert ranges == sorted(ranges)


def test_roles_locals_and_relationships(exported):
    root, _, index = exported
    docs = {d.relative_path: d for d in index.documents}
    use = docs["pkg/use.py"]
    roles = {(text_at(root, use, o.range), o.symbol_roles) for o in use.occurrences}
    assert ("Base", IMPORT) in roles and ("count", READ) in roles and ("total", READ) in roles
    local_defs = sorted(text_at(root, use, o.range) for o in use.occurrences
                        if o.symbol.startswith("local ") and o.symbol_roles & DEFINITION)
    assert local_defs == ["count", "total"]
    base = docs["pkg/base.py"]
    child = next(s for s in base.symbols if s.display_name == "Child")
    assert [(r.symbol, r.is_implementation) for r in child.relationships] == [("srcmesh . . . pkg/base/Base#", True)]
    assert child.kind == 7 and child.signature_documentation.text.startswith("class Child")


def test_export_is_deterministic(exported):
    root, target, _ = exported
    first = target.read_bytes()
    assert main(["export", "-C", str(root), "--format", "scip", "-o", str(target), "-q"]) == 0
    assert target.read_bytes() == first


SCIP = shutil.which("scip")


@pytest.mark.skipif(SCIP is None, reason="the scip command-line tool is not installed")
def test_scip_tool_reads_the_export_of_a_real_tree(tmp_path):
    target = tmp_path / "index.scip"
    code = main(["export", "-C", str(ROOT), "--cache", str(tmp_path / "cache"), "--format", "scip",
                 "-o", str(target), "-q"])
    assert code == 0
    lint = subprocess.run([SCIP, "lint", str(target)], capture_output=True, text=True, timeout=600)
    assert (lint.returncode, lint.stdout, lint.stderr) == (0, "", "")
    printed = subprocess.run([SCIP, "print", "--color=false", str(target)], capture_output=True, text=True,
                             timeout=600)
    assert printed.returncode == 0, printed.stderr
    assert 'RelativePath: "python/srcmesh_tools/cli.py"' in printed.stdout
    assert '"srcmesh . . . python/srcmesh_tools/cli/main()."' in printed.stdout
    snapshot = tmp_path / "snapshot"
    done = subprocess.run([SCIP, "snapshot", "--from", str(target), "--to", str(snapshot)],
                          capture_output=True, text=True, timeout=600, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    shown = (snapshot / "python" / "srcmesh_tools" / "cli.py").read_text()
    lines = shown.splitlines()
    at = next(n for n, line in enumerate(lines) if line.startswith("  def main("))
    assert lines[at + 1] == "//    ^^^^ definition srcmesh . . . python/srcmesh_tools/cli/main()."
