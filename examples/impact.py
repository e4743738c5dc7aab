"""Which code depends on a symbol? The library calls behind `srcmesh impact`, in a few lines.

    python3 examples/impact.py NAME [DIR]

Extracts every source file under DIR (default: the current folder), resolves them at
the scope tier, indexes the graph and prints, for each symbol named NAME, the symbols
that reach it through incoming edges, level by level. The `srcmesh` command does the
same with a saved, incremental index, ignore files and filters.
"""
from __future__ import annotations

import sys
from pathlib import Path

import srcmesh


def extract_tree(root: Path) -> list[srcmesh.FileFacts]:
    files = []
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        if rel.startswith(".") or "/." in rel or not path.is_file() or srcmesh.language_of(rel) is None:
            continue
        try:
            text = path.read_text(encoding="utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        # extract_with_bindings also links SQL in database calls to the tables it names.
        files.append(srcmesh.extract_with_bindings(rel, text))
    return files


def main(name: str, root: Path) -> int:
    graph = srcmesh.build_graph(extract_tree(root), tier="scope")
    index = srcmesh.GraphIndex(graph)
    targets = index.symbols_named(name)
    if not targets:
        print(f"no symbol named {name!r}", file=sys.stderr)
        return 1
    for target in targets:
        result = index.impact(target["id"], 3, 100, min_confidence="Scoped")
        print(f"{target['id']['scip']}  ({target['kind']}, {target['file']}:{target['line']})")
        for step in result["steps"]:
            via = step["via"]
            print(f"  {step['depth']}  {step['path_confidence']:<7}  {step['symbol']['scip']}"
                  f"  ({via['role']} at {via['occ']['file']}:{via['occ']['line']})")
        if result["truncated"]:
            print("  ... more beyond depth 3 or 100 rows")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], Path(sys.argv[2] if len(sys.argv) == 3 else ".")))
