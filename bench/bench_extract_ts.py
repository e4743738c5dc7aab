"""Extraction over a tree of TypeScript and JavaScript files (for example an
npm package that ships its sources, unpacked under bench/data/) against
tree-sitter's parse alone.

    npm pack rxjs@7.8.1 && tar xzf rxjs-7.8.1.tgz   # in bench/data/
    PYTHONPATH=build/NAME python3 bench/bench_extract_ts.py bench/data/package \
        [--parse-bin PATH] [--ext .ts,.tsx,.js,.mjs]

Every file must extract without an exception; the report counts facts per
extension, gives the slowest files, and compares with `srcmesh_bench_parse`
(configure with -DSRCMESH_BUILD_BENCH=ON), which parses the same files with
the same grammars.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import srcmesh


def source_files(root, extensions):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if os.path.splitext(name)[1].lower() in extensions:
                yield os.path.join(dirpath, name)


def find_parse_bin():
    for entry in sys.path:
        candidate = os.path.join(entry or ".", "srcmesh_bench_parse")
        if os.path.exists(candidate):
            return candidate
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--parse-bin", default=None)
    parser.add_argument("--ext", default=".ts,.tsx,.js,.jsx,.mjs,.cjs")
    parser.add_argument("--repeat", type=int, default=1, help="best of N runs")
    args = parser.parse_args()
    extensions = {e if e.startswith(".") else "." + e for e in args.ext.split(",")}

    paths, sources = [], []
    for path in source_files(args.root, extensions):
        with open(path, "rb") as f:
            sources.append(f.read().decode("utf-8", errors="replace"))
        paths.append(path)
    total_bytes = sum(len(s.encode("utf-8", errors="surrogatepass")) for s in sources)

    report = {"root": args.root, "files": len(paths), "megabytes": round(total_bytes / 1e6, 2)}
    per_ext = {}
    slowest = []
    for name, func in (("extract", srcmesh.extract),
                       ("extract_with_bindings", srcmesh.extract_with_bindings)):
        best = None
        for run in range(max(1, args.repeat)):
            counts = [0, 0, 0, 0]  # symbols, references, scopes, bindings
            times = []
            start = time.perf_counter()
            for path, text in zip(paths, sources):
                t0 = time.perf_counter()
                facts = func(path, text)
                times.append((time.perf_counter() - t0, path))
                counts[0] += len(facts["symbols"])
                counts[1] += len(facts["references"])
                counts[2] += len(facts["scopes"])
                counts[3] += len(facts["bindings"])
                if name == "extract" and run == 0:
                    ext = os.path.splitext(path)[1].lower()
                    row = per_ext.setdefault(ext, {"files": 0, "symbols": 0, "references": 0})
                    row["files"] += 1
                    row["symbols"] += len(facts["symbols"])
                    row["references"] += len(facts["references"])
            elapsed = time.perf_counter() - start
            if best is None or elapsed < best:
                best = elapsed
                if name == "extract":
                    slowest = sorted(times, reverse=True)[:5]
        report[name + "_seconds"] = round(best, 3)
        report[name + "_counts"] = dict(zip(("symbols", "references", "scopes", "bindings"), counts))
    report["per_extension"] = {k: per_ext[k] for k in sorted(per_ext)}
    report["slowest_files"] = [{"path": os.path.relpath(p, args.root), "ms": round(1000 * t, 2)}
                               for t, p in slowest]

    parse_bin = args.parse_bin or find_parse_bin()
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
        report["extract_over_parse"] = round(report["extract_seconds"] / parse["parse_seconds"], 2)
    else:
        report["parse_only_seconds"] = None
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
