"""Broken inputs whose cost once grew with the square of their size inside
tree-sitter: parse and query run timed apart, at sizes N, 2N and 4N.

    python3 bench/bench_broken_input.py --parse-bin build/NAME/srcmesh_bench_parse
        [--case c ...] [--scale 1] [--big] [--extract]

`srcmesh_bench_parse` comes from a build configured with
-DSRCMESH_BUILD_BENCH=ON; a build with -DSRCMESH_PATCH_DEPS=OFF gives the
figures of the pristine runtime and grammars. --big adds each case's largest
size (the 500k-line C file and the 100k-bracket inputs). --extract also times
a whole srcmesh.extract of each input (PYTHONPATH=build/NAME). Times are
CPU seconds of the timing process (--wall: wall-clock seconds), steadier than
wall-clock time on a machine shared with other work.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

# name: (file extension, text of size n, sizes, big size)
CASES = {
    "c": (".c", lambda n: "a = b + c\n" * n, (10_000, 20_000, 40_000), 500_000),
    "cpp": (".cpp", lambda n: "a = b + c\n" * n, (10_000, 20_000, 40_000), 500_000),
    "sql": (".sql", lambda n: "f(" * n, (2_500, 5_000, 10_000), None),
    "ts-parens": (".ts", lambda n: "(" * n + ")" * n, (25_000, 50_000, 100_000), None),
    "js-parens": (".js", lambda n: "(" * n + ")" * n, (25_000, 50_000, 100_000), None),
    "ts-braces": (".ts", lambda n: "x = " + "{" * n + "}" * n, (25_000, 50_000, 100_000), None),
    "scala": (".scala", lambda n: "x = " + "[" * n + "]" * n, (3_000, 6_000, 12_500), 100_000),
}


def phases(parse_bin, path):
    out = subprocess.run([parse_bin, "--phases", path], check=True, capture_output=True, text=True)
    return json.loads(out.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--parse-bin", required=True)
    parser.add_argument("--case", action="append", choices=sorted(CASES), help="default: all")
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every size")
    parser.add_argument("--big", action="store_true", help="also each case's largest size")
    parser.add_argument("--extract", action="store_true", help="also time srcmesh.extract")
    parser.add_argument("--wall", action="store_true", help="wall-clock instead of CPU seconds")
    args = parser.parse_args()
    if args.extract:
        import srcmesh

    print("| input | sizes | parse s | query s |" + (" extract s |" if args.extract else ""))
    print("|---|---|---|---|" + ("---|" if args.extract else ""))
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.case or CASES:
            ext, make, sizes, big = CASES[name]
            sizes = [int(n * args.scale) for n in sizes]
            if args.big and big:
                sizes.append(big)
            parse_s, query_s, extract_s = [], [], []
            for n in sizes:
                text = make(n)
                path = os.path.join(tmp, f"input{ext}")
                with open(path, "w") as f:
                    f.write(text)
                row = phases(args.parse_bin, path)
                kind = "seconds" if args.wall else "cpu_seconds"
                parse_s.append(row["parse_" + kind])
                query_s.append(row["query_" + kind])
                if args.extract:
                    clock = time.perf_counter if args.wall else time.process_time
                    start = clock()
                    srcmesh.extract(f"input{ext}", text)
                    extract_s.append(clock() - start)
            fmt = lambda xs: " / ".join(f"{x:.3g}" for x in xs)
            line = f"| {name} | {' / '.join(f'{n:,}' for n in sizes)} | {fmt(parse_s)} | {fmt(query_s)} |"
            if args.extract:
                line += f" {fmt(extract_s)} |"
            print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
