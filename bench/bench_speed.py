"""Extraction speed per language against tree-sitter's own parse plus one full
walk of the same files, measured in the same run.

    PYTHONPATH=build/dev python3 bench/bench_speed.py [ROOT ...] [--lang rust,go]
        [--walk-bin build/dev/srcmesh_bench_walk] [--bindings] [--repeat N]
        [--file-repeat K] [--chunk-mb MB] [--json]

ROOT defaults to the real-code corpus (~/.cache/srcmesh-eval/corpus, one folder
per language tag); any directory works: its files are grouped by the language
`srcmesh.language_of` gives them, and named relative to the root they were
found under, as a repository's files are when it is indexed.

Each language's files are measured in runs of about --chunk-mb of source. For
each run, a fresh process reads each file just before timing its call of
`extract` (or `extract_with_bindings` with --bindings) with the result
dictionaries built, and apart from it the freeing of each result once it is
dropped (after one
warm-up call, which compiles the language's queries once per process); then the
native harness (configure with -DSRCMESH_BUILD_BENCH=ON) parses and walks the
same files with the same pinned runtime and grammars. Both figures are CPU time
of the working thread. --repeat N measures each run N times, the two sides in
turn, and keeps each side's fastest: short runs in turn keep a slow spell of a
shared machine from landing on one side only. Reported per language: files,
MB, parse+walk seconds, extract seconds, their ratio (of the fastest runs),
the pass ratio, the seconds spent freeing the results and the highest peak RSS
of the extracting processes. The pass ratio is the median over the N turns of
extract over parse+walk, each turn's runs summed over the language: the
fastest of a short harness run comes nearer its floor on a noisy machine than
the fastest of a longer extracting run, which tilts the first ratio upwards;
the median of paired turns is not tilted that way.

--file-repeat K calls each file K times in a row on both sides and counts its
fastest call: a file's own run is short, so a slow spell of the machine rarely
covers all K of them, and each side's figure comes near its floor. Both sides
then read the text and the grammar's tables warm from the calls before.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

DEFAULT_ROOT = os.path.join(
    os.environ.get("SRCMESH_EVAL_CACHE", os.path.expanduser("~/.cache/srcmesh-eval")), "corpus")

WORKER = r"""
import json, resource, sys, time
import srcmesh
listing, with_bindings = sys.argv[1], sys.argv[2] == "1"
file_repeat = max(int(sys.argv[3]), 1)
entries = [json.loads(l) for l in open(listing, encoding="utf-8").read().split("\n") if l]


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", errors="replace")


func = srcmesh.extract_with_bindings if with_bindings else srcmesh.extract
# Warm-up: compiled queries and kind tables are built once per process, a
# cost no file pays twice; the first file of each extension is extracted
# whole, so that languages embedded in it (Svelte's scripts) warm up too.
seen = set()
for path, p in entries:
    ext = p.rsplit(".", 1)[-1]
    if ext in seen:
        continue
    seen.add(ext)
    try:
        func(p, read(path))
    except Exception:
        pass
failures = []
refs = 0
seconds = free_seconds = 0.0
clock = time.thread_time
# Each call is timed on its own: freeing a result is the caller's business
# (it happens whenever the caller lets go of it), so it is timed apart. Each
# file is read just before its call, untimed, as the native harness reads it
# just before its parse: both sides start from a text fresh in the cache.
# With a file repeat of N, each file is extracted N times in a row and its
# fastest call counts, as the harness keeps each file's fastest parse.
for path, p in entries:
    s = read(path)
    calls = []
    for rep in range(file_repeat):
        start = clock()
        try:
            result = func(p, s)
        except Exception as e:
            calls.append(clock() - start)
            if rep == 0:
                failures.append(f"{p}: {type(e).__name__}: {e}")
            continue
        done = clock()
        calls.append(done - start)
        first = rep == 0
        if first:
            refs += len(result["references"])
        del result
        if first:
            free_seconds += clock() - done
    seconds += min(calls)
peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"seconds": seconds, "free_seconds": free_seconds,
                  "peak_rss_mb": peak_kb / 1024, "references": refs,
                  "failures": failures[:20], "failure_count": len(failures)}))
"""


def find_parse_bin():
    for entry in [os.environ.get("PYTHONPATH", "")] + sys.path:
        for part in entry.split(os.pathsep):
            candidate = os.path.join(part or ".", "srcmesh_bench_walk")
            if os.path.exists(candidate):
                return candidate
    return None


def group_by_language(roots):
    import srcmesh
    groups = {}
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                tag = srcmesh.language_of(path)
                if tag is not None:
                    groups.setdefault(tag, []).append(path)
    return groups


def names_in_roots(paths, roots):
    """Each file's path as the extracting process is given it: relative to the
    root it was found under, as a repository's files are named when it is
    indexed, so identities carry the repository's folders and not those of
    wherever it happens to lie."""
    tops = [os.path.abspath(r) for r in roots if os.path.isdir(r)]
    names = []
    for p in paths:
        full = os.path.abspath(p)
        top = next((t for t in tops if os.path.commonpath([t, full]) == t),
                   os.path.dirname(full))
        names.append(os.path.relpath(full, top).replace(os.sep, "/"))
    return names


def write_listings(paths, roots):
    """Two temporary listings of `paths`: one path per line for the native
    harness, and one JSON [path, name] per line for the extracting process."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
        f.write("\n".join(paths))
        plain = f.name
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
        f.write("\n".join(json.dumps([p, n]) for p, n in zip(paths, names_in_roots(paths, roots))))
        named = f.name
    return plain, named


def chunks(paths, max_bytes):
    """`paths` in runs of at most `max_bytes` of source (a larger file alone)."""
    run, size = [], 0
    for p in paths:
        n = os.path.getsize(p)
        if run and size + n > max_bytes:
            yield run
            run, size = [], 0
        run.append(p)
        size += n
    if run:
        yield run


def measure(paths, args, parse_bin):
    """Extraction and the native harness over `paths`, each run --repeat times
    in turn, the fastest of each kept: (extract run, harness run, crash,
    [(extract seconds, harness seconds) of each turn])."""
    listing, named = write_listings(paths, args.roots or [DEFAULT_ROOT])
    ext = base = None
    turns = []
    try:
        for _ in range(max(args.repeat, 1)):
            work = subprocess.run([sys.executable, "-c", WORKER, named,
                                   "1" if args.bindings else "0", str(args.file_repeat)],
                                  capture_output=True, text=True)
            if work.returncode != 0:
                return None, None, {"crashed": work.returncode, "stderr": work.stderr[-2000:]}, []
            run = json.loads(work.stdout)
            if ext is None or run["seconds"] < ext["seconds"]:
                ext = run
            harness = json.loads(subprocess.run([parse_bin, f"--repeat={args.file_repeat}",
                                                 "@" + listing], check=True,
                                                capture_output=True, text=True).stdout)
            if base is None or harness["parse_walk_seconds"] < base["parse_walk_seconds"]:
                base = harness
            turns.append((run["seconds"], harness["parse_walk_seconds"]))
    finally:
        os.unlink(listing)
        os.unlink(named)
    return ext, base, None, turns


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("roots", nargs="*")
    ap.add_argument("--lang", default="", help="comma-separated language tags (default: all)")
    ap.add_argument("--walk-bin", default=None)
    ap.add_argument("--bindings", action="store_true", help="time extract_with_bindings")
    ap.add_argument("--repeat", type=int, default=1,
                    help="runs of each measurement; the fastest counts (default 1)")
    ap.add_argument("--file-repeat", type=int, default=1,
                    help="calls of each file in a row on both sides; its fastest counts "
                         "(default 1)")
    ap.add_argument("--chunk-mb", type=float, default=2.0,
                    help="source MB measured per pair of runs (default 2)")
    ap.add_argument("--json", action="store_true", help="print JSON lines instead of a table")
    args = ap.parse_args()

    parse_bin = args.walk_bin or find_parse_bin()
    if not parse_bin:
        sys.exit("srcmesh_bench_walk not found: configure with -DSRCMESH_BUILD_BENCH=ON "
                 "and pass --walk-bin")
    groups = group_by_language(args.roots or [DEFAULT_ROOT])
    wanted = [t for t in args.lang.split(",") if t]
    rows = []
    for tag in sorted(groups):
        if wanted and tag not in wanted:
            continue
        paths = groups[tag]
        ext = {"seconds": 0.0, "free_seconds": 0.0, "peak_rss_mb": 0.0, "references": 0,
               "failures": [], "failure_count": 0}
        base = {"files": 0, "bytes": 0, "parse_walk_seconds": 0.0}
        crashed = None
        # The i-th turn of every run, summed: a whole pass over the language
        # of each side, the two sides never far apart in time.
        passes = [[0.0, 0.0] for _ in range(max(args.repeat, 1))]
        for chunk in chunks(paths, int(args.chunk_mb * 1e6)):
            run_ext, run_base, crashed, turns = measure(chunk, args, parse_bin)
            for i, (e, b) in enumerate(turns):
                passes[i][0] += e
                passes[i][1] += b
            if crashed:
                crashed.update(lang=tag, files=len(paths))
                break
            for key in ("seconds", "free_seconds", "references", "failure_count"):
                ext[key] += run_ext[key]
            ext["peak_rss_mb"] = max(ext["peak_rss_mb"], run_ext["peak_rss_mb"])
            ext["failures"] = (ext["failures"] + run_ext["failures"])[:20]
            for key in ("files", "bytes", "parse_walk_seconds"):
                base[key] += run_base[key]
        if crashed:
            rows.append(crashed)
            continue
        rows.append({
            "lang": tag,
            "files": base["files"],
            "mb": round(base["bytes"] / 1e6, 2),
            "parse_walk_s": round(base["parse_walk_seconds"], 3),
            "extract_s": round(ext["seconds"], 3),
            "ratio": round(ext["seconds"] / max(base["parse_walk_seconds"], 1e-9), 2),
            "pass_ratio": round(statistics.median(e / max(b, 1e-9) for e, b in passes), 2),
            "free_s": round(ext["free_seconds"], 3),
            "peak_rss_mb": round(ext["peak_rss_mb"], 1),
            "references": ext["references"],
            "failures": ext["failure_count"],
            "failure_samples": ext["failures"],
        })
    if args.json:
        for r in rows:
            print(json.dumps(r))
        return
    print(f"{'lang':<11}{'files':>7}{'MB':>8}{'parse+walk s':>14}{'extract s':>11}"
          f"{'ratio':>7}{'pass ratio':>12}{'free s':>8}{'peak RSS MB':>13}{'fail':>6}")
    for r in rows:
        if "crashed" in r:
            print(f"{r['lang']:<11}{r['files']:>7}  CRASHED (exit {r['crashed']})\n{r['stderr']}")
            continue
        print(f"{r['lang']:<11}{r['files']:>7}{r['mb']:>8}{r['parse_walk_s']:>14}"
              f"{r['extract_s']:>11}{r['ratio']:>7}{r['pass_ratio']:>12}{r['free_s']:>8}"
              f"{r['peak_rss_mb']:>13}"
              f"{r['failures']:>6}")
        for sample in r["failure_samples"]:
            print("    " + sample)


if __name__ == "__main__":
    main()
