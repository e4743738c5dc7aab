"""Benchmark of GraphIndex: construction time and memory, and query latency.

Generates a synthetic resolved graph (symbols spread over files, call edges
with a few heavily used targets), builds the index and times `incoming`,
`outgoing` and `impact` on random identities.

    PYTHONPATH=build/<dir> python3 bench/bench_query.py [--edges 1000000] [--symbols 100000]
"""
import argparse
import gc
import random
import resource
import statistics
import time

import srcmesh

CONFIDENCES = ["Heuristic", "NameOnly", "Scoped", "Exact"]
ROLES = ["Call", "Call", "Call", "TypeRef", "Read", "Import"]


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def make_graph(n_symbols, n_edges, n_files, rng):
    files = [f"pkg{i % 50}/mod{i}.py" for i in range(n_files)]
    scips = [f"srcmesh . . . pkg{i % 50}/mod{i % n_files}/f{i}()." for i in range(n_symbols)]
    symbols = [{
        "id": {"version": 1, "scip": scips[i], "lang": "python"},
        "name": f"f{i}", "kind": "Function", "visibility": "Public", "entry_points": [],
        "file": files[i % n_files], "line": 1 + i % 500, "span": {"start": i, "end": i + 40},
        "signature": f"def f{i}()",
    } for i in range(n_symbols)]
    edges = []
    for k in range(n_edges):
        src = rng.randrange(n_symbols)
        # Most targets uniform, some skewed towards a few heavily used symbols.
        dst = rng.randrange(n_symbols) if k % 4 else int(n_symbols * rng.random() ** 3)
        file = files[src % n_files]
        edges.append({
            # Fresh strings per dict, as a graph returned by build_graph has them.
            "from": {"version": 1, "scip": scips[src].encode().decode(), "lang": "python"},
            "to": {"version": 1, "scip": scips[dst].encode().decode(), "lang": "python"},
            "role": ROLES[k % len(ROLES)],
            "confidence": CONFIDENCES[(k // 7) % 4],
            "provenance": "ScopeGraph",
            "occ": {"file": file, "line": 1 + k % 900, "col": k % 80, "byte": k},
        })
    return {"symbols": symbols, "edges": edges}, scips


def latency(fn, args_list):
    """Median and p99 wall time, and median CPU time, in microseconds."""
    wall, cpu = [], []
    for args in args_list:
        c0, t0 = time.process_time_ns(), time.perf_counter_ns()
        fn(*args)
        wall.append(time.perf_counter_ns() - t0)
        cpu.append(time.process_time_ns() - c0)
    wall.sort()
    cpu.sort()
    p50, p99 = len(wall) // 2, int(len(wall) * 0.99)
    return wall[p50] / 1e3, wall[p99] / 1e3, cpu[p50] / 1e3, cpu[p99] / 1e3


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--symbols", type=int, default=100_000)
    parser.add_argument("--files", type=int, default=5_000)
    parser.add_argument("--queries", type=int, default=2_000)
    parser.add_argument("--seed", type=int, default=7)
    opts = parser.parse_args()
    rng = random.Random(opts.seed)

    t0 = time.perf_counter()
    g, scips = make_graph(opts.symbols, opts.edges, opts.files, rng)
    print(f"graph dict: {opts.symbols:,} symbols, {opts.edges:,} edges "
          f"(generated in {time.perf_counter() - t0:.1f} s)")

    gc.collect()
    gc.disable()
    rss_before, peak_before = rss_bytes(), peak_rss_bytes()
    t0, c0 = time.perf_counter(), time.process_time()
    index = srcmesh.GraphIndex(g)
    build_s, build_cpu = time.perf_counter() - t0, time.process_time() - c0
    rss_after, peak_after = rss_bytes(), peak_rss_bytes()
    gc.enable()
    per_m = 1_000_000 / opts.edges
    print(f"construction: {build_s:.2f} s wall, {build_cpu:.2f} s CPU "
          f"({build_cpu * per_m:.2f} s CPU per million edges)")
    print(f"index memory: {(rss_after - rss_before) / 2**20:.0f} MiB retained, "
          f"{max(peak_after - peak_before, rss_after - rss_before) / 2**20:.0f} MiB peak above the input "
          f"({(rss_after - rss_before) * per_m / 2**20:.0f} MiB retained per million edges); "
          f"process peak {peak_after / 2**20:.0f} MiB including the input dict")

    # The index owns its copy: drop the input so that collector passes over it
    # do not land inside the timed calls.
    del g
    gc.collect()

    ids = [{"version": 1, "scip": scips[rng.randrange(opts.symbols)], "lang": "python"}
           for _ in range(opts.queries)]
    results = {
        "incoming(id, 100)": latency(index.incoming, [(i, 100) for i in ids]),
        "outgoing(id, 100)": latency(index.outgoing, [(i, 100) for i in ids]),
        "incoming(id, 100, min_confidence='Exact')":
            latency(lambda i: index.incoming(i, 100, min_confidence="Exact"), [(i,) for i in ids]),
        "impact(id, 3, 100)": latency(index.impact, [(i, 3, 100) for i in ids]),
        "impact(id, 3, 100, role='Call')":
            latency(lambda i: index.impact(i, 3, 100, role="Call"), [(i,) for i in ids]),
    }
    print(f"query latency over {opts.queries:,} random identities, microseconds "
          f"(wall median / wall p99 / CPU median / CPU p99):")
    for name, (p50, p99, cpu50, cpu99) in results.items():
        print(f"  {name:44} {p50:8.1f} / {p99:8.1f} / {cpu50:8.1f} / {cpu99:8.1f}")
    hub = {"version": 1, "scip": scips[0], "lang": "python"}
    print(f"most used symbol: {len(index.incoming(hub, 2**32 - 1)):,} incoming edges; "
          f"impact(hub, 3, 100) {latency(index.impact, [(hub, 3, 100)] * 20)[0]:.0f} us median")


if __name__ == "__main__":
    main()
