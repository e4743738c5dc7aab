"""Checks that two builds of srcmesh return the same results, byte for byte.

    python3 bench/compare_results.py --old OLD_BUILD_DIR --new NEW_BUILD_DIR [ROOT ...]

Each build directory holds a `srcmesh*.so`. Every file under the roots whose
language srcmesh knows (default: every language folder of the real-code corpus,
~/.cache/srcmesh-eval/corpus) goes through `extract` and `extract_with_bindings`
in both builds, each build in its own process; the JSON text of every result is
hashed and the hashes compared. Differences are listed with the first
differing part of the JSON; the exit status is 1 when there is any.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys

DEFAULT_ROOT = os.path.join(
    os.environ.get("SRCMESH_EVAL_CACHE", os.path.expanduser("~/.cache/srcmesh-eval")), "corpus")

WORKER = r"""
import hashlib, json, sys
sys.path.insert(0, sys.argv[1])
import srcmesh
for line in sys.stdin:
    path = line.rstrip("\n")
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="surrogateescape")
    out = []
    for func in (srcmesh.extract, srcmesh.extract_with_bindings):
        try:
            result = func(path, text)
        except Exception as e:  # the same failure must come from both builds
            result = {"error": type(e).__name__, "message": str(e)}
        out.append(hashlib.sha256(json.dumps(result, ensure_ascii=False).encode("utf-8", "surrogatepass")).hexdigest())
    print(path, *out, sep="\t", flush=True)
"""

DUMP = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import srcmesh
path = sys.argv[2]
with open(path, "rb") as f:
    text = f.read().decode("utf-8", errors="surrogateescape")
print(json.dumps([srcmesh.extract(path, text), srcmesh.extract_with_bindings(path, text)], ensure_ascii=False))
"""


def files_under(roots):
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                if "." in name and not name.endswith((".tsv", ".new")):
                    yield os.path.join(dirpath, name)


def run(build, paths):
    proc = subprocess.run([sys.executable, "-c", WORKER, build], input="\n".join(paths) + "\n",
                          capture_output=True, text=True, errors="surrogateescape")
    if proc.returncode != 0:
        sys.exit(f"worker for {build} failed:\n{proc.stderr[-4000:]}")
    return {line.split("\t")[0]: line.split("\t")[1:] for line in proc.stdout.splitlines()}


def first_difference(a, b, where="$"):
    if type(a) is not type(b):
        return f"{where}: {a!r:.200} != {b!r:.200}"
    if isinstance(a, dict):
        for k in list(a) + [k for k in b if k not in a]:
            if k not in a or k not in b:
                return f"{where}.{k}: present in one side only"
            d = first_difference(a[k], b[k], f"{where}.{k}")
            if d:
                return d
        if list(a) != list(b):
            return f"{where}: key order {list(a)} != {list(b)}"
        return None
    if isinstance(a, list):
        for i, (x, y) in enumerate(zip(a, b)):
            d = first_difference(x, y, f"{where}[{i}]")
            if d:
                return d
        if len(a) != len(b):
            return f"{where}: length {len(a)} != {len(b)}"
        return None
    return None if a == b else f"{where}: {a!r:.200} != {b!r:.200}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("roots", nargs="*")
    args = ap.parse_args()
    roots = args.roots or [DEFAULT_ROOT]
    paths = list(files_under(roots))
    old, new = run(args.old, paths), run(args.new, paths)
    diffs = [p for p in paths if old.get(p) != new.get(p)]
    for p in diffs[:20]:
        a = json.loads(subprocess.run([sys.executable, "-c", DUMP, args.old, p], capture_output=True, text=True).stdout)
        b = json.loads(subprocess.run([sys.executable, "-c", DUMP, args.new, p], capture_output=True, text=True).stdout)
        print(f"DIFF {p}\n  {first_difference(a, b)}")
    print(json.dumps({"files": len(paths), "compared": len(old), "different": len(diffs)}))
    sys.exit(1 if diffs else 0)


if __name__ == "__main__":
    main()
