"""Extraction cost per language in instructions, against tree-sitter's own parse
plus one full walk of the same files: the figure of bench_speed.py, counted
by valgrind's callgrind instead of timed, so it comes out the same however busy
the machine is.

    PYTHONPATH=build/dev python3 bench/bench_instructions.py [ROOT ...]
        [--lang rust,go] [--bytes 500000] [--walk-bin build/dev/srcmesh_bench_walk]

From each language's files (files above 200 KB left out) a sample of --bytes
of source is drawn, the same one on every run: files in a fixed shuffled order,
so that it spreads over the corpus's repositories rather than taking the first
one's files (a language's first repository by path may be all small files,
whose fixed costs then weigh far more than in real code). --bytes 0 takes
every file. The native harness counts the
instructions of parsing, walking and freeing each tree; the extracting process
counts those of `extract` with its result built, minus a warm-up that
extracts the first file of each extension (queries, including those of
embedded languages, compile once per process). Instructions are
not seconds: extraction touches more memory than the parse, so its time ratio
runs somewhat higher. Slow: about a minute per language.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_speed import (DEFAULT_ROOT, find_parse_bin, group_by_language,  # noqa: E402
                         write_listings)

WORKER = r"""
import json, sys
import srcmesh
entries = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().split("\n") if l]
paths = [name for _, name in entries]
sources = [open(p, "rb").read().decode("utf-8", errors="replace") for p, _ in entries]
seen = set()
for p, s in zip(paths, sources):
    ext = p.rsplit(".", 1)[-1]
    if ext not in seen:
        seen.add(ext)
        try:
            srcmesh.extract(p, s)
        except Exception:
            pass
if sys.argv[2] == "all":
    for p, s in zip(paths, sources):
        try:
            srcmesh.extract(p, s)
        except Exception:
            pass
"""

COLLECTED = re.compile(r"Collected : (\d+)")


def callgrind(cmd, toggles, env=None):
    out = tempfile.NamedTemporaryFile(suffix=".callgrind", delete=False)
    out.close()
    try:
        args = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}"]
        args += [f"--toggle-collect={t}" for t in toggles]
        run = subprocess.run(args + cmd, capture_output=True, text=True, env=env)
        found = COLLECTED.search(run.stderr)
        if run.returncode != 0 or not found:
            sys.exit(f"callgrind failed on {cmd}:\n{run.stderr[-2000:]}")
        return int(found.group(1))
    finally:
        os.unlink(out.name)


def sample(paths, budget):
    order = sorted(paths)
    random.Random(0).shuffle(order)
    chosen, total = [], 0
    for p in order:
        size = os.path.getsize(p)
        if size > 200_000:
            continue
        chosen.append(p)
        total += size
        if budget and total >= budget:
            break
    return sorted(chosen), total


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("roots", nargs="*")
    ap.add_argument("--lang", default="", help="comma-separated language tags (default: all)")
    ap.add_argument("--bytes", type=int, default=500_000, help="source bytes per language (0: all)")
    ap.add_argument("--walk-bin", default=None)
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind not found")
    walk_bin = args.walk_bin or find_parse_bin()
    if not walk_bin:
        sys.exit("srcmesh_bench_walk not found: configure with -DSRCMESH_BUILD_BENCH=ON "
                 "and pass --walk-bin")
    # The interpreter itself, not a launcher script, so valgrind follows it.
    python = os.path.realpath(sys.executable)
    groups = group_by_language(args.roots or [DEFAULT_ROOT])
    wanted = [t for t in args.lang.split(",") if t]
    print(f"{'lang':<11}{'files':>7}{'KB':>7}{'parse+walk Ir':>16}{'extract Ir':>15}{'ratio':>7}")
    for tag in sorted(groups):
        if wanted and tag not in wanted:
            continue
        paths, total = sample(groups[tag], args.bytes)
        if not paths:
            continue
        listing, named = write_listings(paths, args.roots or [DEFAULT_ROOT])
        try:
            base = callgrind([walk_bin, "@" + listing],
                             ["srcmesh::parse_source_ranges*", "*walk_all*", "ts_tree_delete"])
            entry = ["srcmesh::py::*extract_and_convert*"]
            full = callgrind([python, "-c", WORKER, named, "all"], entry)
            warm = callgrind([python, "-c", WORKER, named, "warm"], entry)
        finally:
            os.unlink(listing)
            os.unlink(named)
        ext = full - warm
        print(f"{tag:<11}{len(paths):>7}{total // 1000:>7}{base:>16,}{ext:>15,}"
              f"{ext / max(base, 1):>7.2f}", flush=True)


if __name__ == "__main__":
    main()
