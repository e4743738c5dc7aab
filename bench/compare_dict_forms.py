"""Checks that two builds of the module return the same results, byte for byte.

For every file of each folder, the JSON of `extract` and of
`extract_with_bindings` is hashed; then `build_graph` runs at both tiers over
the facts of the whole folder and its JSON is hashed too. Each build runs in
its own process (PYTHONPATH set to its directory) and the two lists of hashes
are compared; the first differences are named.

    python3 bench/compare_dict_forms.py BASELINE_DIR CANDIDATE_DIR [FOLDER ...]

FOLDER defaults to the python and typescript folders of the corpus.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys

CORPUS = os.path.expanduser("~/.cache/srcmesh-eval/corpus")


def digest(value):
    return hashlib.sha256(json.dumps(value).encode("utf-8", "surrogatepass")).hexdigest()


def sources(folder):
    import srcmesh

    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder)
            if srcmesh.language_of(rel) is None:
                continue
            with open(path, "rb") as fh:
                text = fh.read().decode("utf-8", errors="replace")
            yield rel, text


def run_side(folders):
    import srcmesh

    out = {}
    for folder in folders:
        facts = []
        for rel, text in sources(folder):
            for name, func in (("extract", srcmesh.extract),
                               ("extract_with_bindings", srcmesh.extract_with_bindings)):
                key = f"{folder}:{rel}:{name}"
                try:
                    result = func(rel, text)
                except ValueError as err:
                    out[key] = "ValueError: " + str(err)
                    continue
                out[key] = digest(result)
                if name == "extract":
                    facts.append(result)
        for tier in ("name", "scope"):
            out[f"{folder}:build_graph:{tier}"] = digest(srcmesh.build_graph(facts, tier))
    json.dump(out, sys.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("baseline")
    ap.add_argument("candidate")
    ap.add_argument("folders", nargs="*")
    ap.add_argument("--side", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    folders = args.folders or [os.path.join(CORPUS, "python"), os.path.join(CORPUS, "typescript")]
    if args.side:
        return run_side(folders)
    results = []
    for build in (args.baseline, args.candidate):
        env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
        proc = subprocess.run([sys.executable, __file__, "--side", build, build, *folders],
                              env=env, check=True, capture_output=True, text=True)
        results.append(json.loads(proc.stdout))
    base, cand = results
    differ = sorted(k for k in base.keys() | cand.keys() if base.get(k) != cand.get(k))
    print(f"{len(base)} results compared, {len(differ)} differ")
    for key in differ[:20]:
        print("  differs:", key)
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
