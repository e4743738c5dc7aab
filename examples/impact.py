"""Which code depends on a symbol? Extracts a source tree, resolves it and prints the impact table.

    PYTHONPATH=build/<dir> python3 examples/impact.py NAME [DIR] [--depth 3] [--limit 100]

DIR defaults to this repository. Every file whose language srcmesh knows is
extracted, the scope-tier graph is built and indexed, and for each symbol named
NAME the symbols that reach it through incoming edges are listed level by level.
"""
import argparse
import os
import sys
import time
from pathlib import Path

import srcmesh

SKIP_DIRS = {".git", "build", "_deps", "node_modules", "__pycache__", ".venv", "target", "dist"}


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            if srcmesh.language_of(path):
                yield path


def progress(done, total, width=30):
    filled = width * done // max(total, 1)
    sys.stdout.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} files")
    if done == total:
        sys.stdout.write("\n")
    sys.stdout.flush()


def extract_tree(root):
    paths = list(source_files(root))
    show = sys.stdout.isatty()
    files, failed = [], 0
    for i, path in enumerate(paths, 1):
        rel = os.path.relpath(path, root)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                files.append(srcmesh.extract(rel, f.read()))
        except (OSError, ValueError):
            failed += 1
        if show and (i % 20 == 0 or i == len(paths)):
            progress(i, len(paths))
    return files, failed


def table(rows, headers):
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(headers)]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("name", help="bare name of the symbol, e.g. build_graph")
    parser.add_argument("dir", nargs="?", default=str(Path(__file__).resolve().parent.parent))
    parser.add_argument("--depth", type=int, default=3, help="maximum depth (default 3)")
    parser.add_argument("--limit", type=int, default=100, help="maximum rows (default 100)")
    parser.add_argument("--min-confidence", choices=["Heuristic", "NameOnly", "Scoped", "Exact"])
    opts = parser.parse_args()

    t0 = time.perf_counter()
    files, failed = extract_tree(opts.dir)
    graph = srcmesh.build_graph(files, tier="scope")
    index = srcmesh.GraphIndex(graph)
    print(f"{len(files)} files ({failed} skipped), {len(graph['symbols'])} symbols, "
          f"{len(graph['edges'])} edges in {time.perf_counter() - t0:.1f} s")

    targets = index.symbols_named(opts.name)
    if not targets:
        print(f"no symbol named {opts.name!r}")
        return 1
    for target in targets:
        result = index.impact(target["id"], opts.depth, opts.limit, min_confidence=opts.min_confidence)
        print(f"\nimpact of {target['id']['scip']}  ({target['kind']}, {target['file']}:{target['line']})")
        if not result["steps"]:
            print("  nothing depends on it")
        else:
            table([(str(s["depth"]), s["path_confidence"], s["symbol"]["scip"],
                    f"{s['via']['role']} at {s['via']['occ']['file']}:{s['via']['occ']['line']}")
                   for s in result["steps"]],
                  ["depth", "confidence", "symbol", "via"])
        if result["truncated"]:
            print(f"  (truncated: more lies beyond depth {opts.depth} or {opts.limit} rows)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
