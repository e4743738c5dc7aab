"""Extraction over a tree of Python files (by default CPython's standard
library) against tree-sitter's parse alone.

    PYTHONPATH=build/NAME python3 bench/bench_extract.py [ROOT] [--parse-bin PATH]

The parse baseline comes from `srcmesh_bench_parse` (configure with
-DSRCMESH_BUILD_BENCH=ON), which parses the same files with the same grammar
and also times compiling the call queries once per file, as extraction does.
"""
import argparse
import json
import os
import subprocess
import sys
import sysconfig
import tempfile
import time

import srcmesh


def python_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(".py"):
                yield os.path.join(dirpath, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", nargs="?", default=sysconfig.get_paths()["stdlib"])
    parser.add_argument("--parse-bin", default=None)
    args = parser.parse_args()

    paths, sources, undecodable = [], [], 0
    for path in python_files(args.root):
        with open(path, "rb") as f:
            data = f.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            # A few test files are deliberately not UTF-8; extract what decodes.
            text = data.decode("utf-8", errors="replace")
            undecodable += 1
        paths.append(path)
        sources.append(text)
    total_bytes = sum(len(s.encode("utf-8", errors="surrogatepass")) for s in sources)

    timings = {}
    counts = {}
    for name, func in (("extract", srcmesh.extract), ("extract_with_bindings", srcmesh.extract_with_bindings)):
        symbols = references = 0
        start = time.perf_counter()
        for path, text in zip(paths, sources):
            facts = func(path, text)
            symbols += len(facts["symbols"])
            references += len(facts["references"])
        timings[name] = time.perf_counter() - start
        counts[name] = (symbols, references)

    report = {
        "root": args.root,
        "files": len(paths),
        "not_utf8": undecodable,
        "megabytes": round(total_bytes / 1e6, 2),
        "symbols": counts["extract"][0],
        "references": counts["extract"][1],
        "references_with_bindings": counts["extract_with_bindings"][1],
        "extract_seconds": round(timings["extract"], 3),
        "extract_with_bindings_seconds": round(timings["extract_with_bindings"], 3),
    }

    parse_bin = args.parse_bin
    if parse_bin is None:
        for entry in sys.path:
            candidate = os.path.join(entry or ".", "srcmesh_bench_parse")
            if os.path.exists(candidate):
                parse_bin = candidate
                break
    if parse_bin:
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
            listing.write("\n".join(paths))
        try:
            out = subprocess.run([parse_bin, "@" + listing.name], check=True,
                                 capture_output=True, text=True).stdout
        finally:
            os.unlink(listing.name)
        parse = json.loads(out)
        report["parse_only_seconds"] = round(parse["parse_seconds"], 3)
        report["query_compile_seconds"] = round(parse["query_compile_seconds"], 3)
        report["query_compile_ms_per_file"] = round(1000 * parse["query_compile_seconds"] / max(1, parse["files"]), 3)
        report["extract_over_parse"] = round(timings["extract"] / parse["parse_seconds"], 2)
    else:
        report["parse_only_seconds"] = None
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
