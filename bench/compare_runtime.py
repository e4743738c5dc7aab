"""Checks that two builds parse and query alike: every node of every tree
(kind, range, field, flags, child counts) and every match of every call query
the extractors run, over a corpus of real code and over mutated copies of it
(random lines deleted or duplicated, drawn from a seed and each file's bytes).

    python3 bench/compare_runtime.py --before build/pristine/srcmesh_bench_parse \\
        --after build/dev/srcmesh_bench_parse [--corpus DIR] [--mutations 1]
        [--seed 1] [--dumps DIR] [--limit N]

Both binaries come from builds configured with -DSRCMESH_BUILD_BENCH=ON; the
"before" one typically with -DSRCMESH_PATCH_DEPS=OFF (the pristine runtime and
grammars). Files are taken from the corpus's language folders in name order.
Prints a table per language and lists every file whose tree or query results
differ; with --dumps, writes both builds' dumps of each such file there.
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

DEFAULT_CORPUS = os.path.expanduser("~/.cache/srcmesh-eval/corpus")


def corpus_files(root, limit):
    files = []
    for tag in sorted(os.listdir(root)):
        folder = os.path.join(root, tag)
        if not os.path.isdir(folder):
            continue
        found = []
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            found.extend(os.path.join(dirpath, name) for name in sorted(filenames))
        files.extend((tag, path) for path in found[:limit] if "\n" not in path and "\t" not in path)
    return files


def digests(binary, list_file, seed):
    """Starts `binary --digest` over the listed files; returns the process."""
    args = [binary, "--digest", "--mutate", str(seed), "@" + list_file]
    return subprocess.Popen(args, stdout=subprocess.PIPE, text=True, errors="surrogateescape")


def read_digests(process):
    rows = {}
    for line in process.stdout:
        fields = line.rstrip("\n").split("\t")
        rows[fields[0]] = fields[2:]
    if process.wait() != 0:
        raise SystemExit(f"{process.args[0]} failed with {process.returncode}")
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--corpus", default=DEFAULT_CORPUS)
    parser.add_argument("--mutations", type=int, default=1, help="mutated copies of each file")
    parser.add_argument("--seed", type=int, default=1, help="seed of the first mutated copy")
    parser.add_argument("--limit", type=int, default=None, help="files per language")
    parser.add_argument("--dumps", default=None, help="folder for dumps of differing files")
    args = parser.parse_args()

    files = corpus_files(args.corpus, args.limit)
    tag_of = {path: tag for tag, path in files}
    seeds = [0] + [args.seed + i for i in range(args.mutations)]
    totals = collections.defaultdict(lambda: collections.Counter())
    differences = []
    with tempfile.TemporaryDirectory() as tmp:
        list_file = os.path.join(tmp, "files.txt")
        with open(list_file, "w", errors="surrogateescape") as f:
            f.writelines(path + "\n" for _, path in files)
        for seed in seeds:
            # The two builds run side by side, one core each.
            before_proc = digests(args.before, list_file, seed)
            after_proc = digests(args.after, list_file, seed)
            before, after = read_digests(before_proc), read_digests(after_proc)
            for path in sorted(set(before) | set(after)):
                tag = tag_of.get(path, "?")
                kind = "copies" if seed else "files"
                b, a = before.get(path), after.get(path)
                totals[tag][kind] += 1
                if b == a:
                    continue
                tree_differs = b is None or a is None or b[:2] != a[:2]
                query_differs = b is None or a is None or b[2:] != a[2:]
                totals[tag][kind + " with other trees"] += tree_differs
                totals[tag][kind + " with other matches"] += query_differs
                differences.append((tag, path, seed, b, a))

    columns = ["files", "files with other trees", "files with other matches",
               "copies", "copies with other trees", "copies with other matches"]
    print("| language | " + " | ".join(columns) + " |")
    print("|---|" + "---|" * len(columns))
    for tag in sorted(totals):
        print(f"| {tag} | " + " | ".join(str(totals[tag][c]) for c in columns) + " |")
    grand = sum((totals[t] for t in totals), collections.Counter())
    print("| all | " + " | ".join(str(grand[c]) for c in columns) + " |")

    if differences:
        print("\nDiffering (seed 0 is the file itself; nodes, tree hash, matches, match hash):")
    for tag, path, seed, b, a in differences:
        print(f"{tag}\t{seed}\t{path}\n    before {' '.join(b or ['missing'])}\n"
              f"    after  {' '.join(a or ['missing'])}")
        if args.dumps:
            os.makedirs(args.dumps, exist_ok=True)
            stem = os.path.join(args.dumps, f"{tag}-{os.path.basename(path)}-{seed}")
            for side, binary in (("before", args.before), ("after", args.after)):
                with open(f"{stem}.{side}.txt", "w") as out:
                    subprocess.run([binary, "--dump", "--mutate", str(seed), path], stdout=out,
                                   check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
