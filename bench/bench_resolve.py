"""Resolution cost over generated inputs of growing size.

Builds the three tiers over synthetic projects of 1x, 4x and 16x BASE files
(each file a few dozen symbols and references, imports between files, common
method names defined in thousands of classes, classes deriving from classes of
other files) and reports the time per reference and the peak resident memory.
Each size runs in its own process, so the peak belongs to that size alone.
Times are the process's CPU time (the build is single-threaded), which a busy
machine disturbs less than the wall clock; the wall time is shown beside it.

With --tree, the tiers run over the facts `extract` gives for every file of a
real tree in the languages named (python by default; `--langs
typescript,javascript` for a TypeScript tree), and the typed tier's cost is
shown as a multiple of the scope tier's.

    PYTHONPATH=build/<dir> python3 bench/bench_resolve.py [--base 2000]
    PYTHONPATH=build/<dir> python3 bench/bench_resolve.py --tree /path/to/python/lib [--tier scope]
    PYTHONPATH=build/<dir> python3 bench/bench_resolve.py --tree corpus/typescript --langs typescript,javascript
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import time

import srcmesh

METHOD_NAMES = ["get", "save", "run", "__init__", "update", "close"]
TIERS = ("name", "scope", "typed")


def occ(path, byte):
    return {"file": path, "line": 1 + byte // 40, "col": byte % 40, "byte": byte}


def make_file(i, n_files):
    pkg, mod = f"pkg{i // 20}", f"mod{i}"
    path = f"{pkg}/{mod}.py"
    ns = f"srcmesh . . . {pkg}/{mod}/"

    def ident(desc):
        return {"version": 1, "scip": ns + desc, "lang": "python"}

    def symbol(desc, name, kind, start, end):
        return {"id": ident(desc), "name": name, "kind": kind, "visibility": "Public",
                "entry_points": [], "file": path, "line": 1 + start // 40,
                "span": {"start": start, "end": end}, "signature": ""}

    symbols = [symbol("", mod, "Module", 0, 10_000)]
    symbols[0]["id"] = {"version": 1, "scip": ns[:-1] + "/", "lang": "python"}
    scopes = [{"parent": None, "span": {"start": 0, "end": 10_000}, "kind": "Module"}]
    bindings, refs = [], []

    def ref(name, byte, role, scope, **extra):
        r = {"name": name, "occ": occ(path, byte), "role": role, "scope": scope}
        r.update(extra)
        refs.append(r)

    # Imports of functions from three other modules.
    for k in range(3):
        j = (i * 7 + k * 13 + 1) % n_files
        name, from_path = f"fn{j}_{k}", f"pkg{j // 20}.mod{j}"
        bindings.append({"scope": 0, "name": name, "intro": 10 + k, "kind": "Import",
                         "target": {"Import": from_path}})
        ref(name, 10 + k, "Import", 0, from_path=from_path, source_module=ns)
    at = 100
    for c in range(2):
        cls = f"C{i}_{c}"
        start = at
        symbols.append(symbol(f"{cls}#", cls, "Class", start, start + 1200))
        bindings.append({"scope": 0, "name": cls, "intro": start, "kind": "Definition",
                         "target": {"Def": ident(f"{cls}#")}})
        # Each class derives from one of the file imported first.
        base = f"B{(i * 7 + 1) % n_files}_{c}"
        bindings.append({"scope": 0, "name": base, "intro": 30 + c, "kind": "Import",
                         "target": {"Import": f"pkg{((i * 7 + 1) % n_files) // 20}.mod{(i * 7 + 1) % n_files}"}})
        ref(base, start + 6, "IsImplementation", 0)
        scopes.append({"parent": 0, "span": {"start": start, "end": start + 1200}, "kind": "Type"})
        cscope = len(scopes) - 1
        for m, meth in enumerate(METHOD_NAMES[:3]):
            ms = start + 20 + m * 290
            symbols.append(symbol(f"{cls}#{meth}().", meth, "Method", ms, ms + 280))
            scopes.append({"parent": cscope, "span": {"start": ms, "end": ms + 280}, "kind": "Function"})
            s = len(scopes) - 1
            bindings.append({"scope": s, "name": "self", "intro": ms + 5, "kind": "Param", "target": "Local"})
            bindings.append({"scope": s, "name": "value", "intro": ms + 12, "kind": "Param", "target": "Local",
                             "type_name": cls})
            bindings.append({"scope": s, "name": "tmp", "intro": ms + 40, "kind": "Local", "target": "Local"})
            ref("tmp", ms + 40, "Write", s)
            ref("value", ms + 45, "Read", s)
            ref("tmp", ms + 60, "Read", s)
            ref(METHOD_NAMES[(m + 1) % len(METHOD_NAMES)], ms + 80, "Call", s, qualifier="self",
                self_receiver=True)
            ref(f"fn{i}_{(m + 3) % 6}", ms + 100, "Call", s)
            ref(f"C{(i + 1) % n_files}_{m % 3}", ms + 120, "TypeRef", s, type_ref_ctx="ParameterType")
            ref("put", ms + 140, "Call", s, qualifier="value")
        at += 1300
    # The bases the classes of other files derive from, with a method each.
    for c in range(2):
        start = at + c * 100
        symbols.append(symbol(f"B{i}_{c}#", f"B{i}_{c}", "Class", start, start + 90))
        symbols.append(symbol(f"B{i}_{c}#put().", "put", "Method", start + 10, start + 80))
    at += 200
    for f in range(6):
        # Most functions are unique to their file; two carry names shared by
        # one file in two hundred.
        name = f"fn{i}_{f}" if f < 4 else f"util{(i + f) % 200}"
        fs = at + f * 200
        symbols.append(symbol(f"{name}().", name, "Function", fs, fs + 190))
        bindings.append({"scope": 0, "name": name, "intro": fs, "kind": "Definition",
                         "target": {"Def": ident(f"{name}().")}})
        scopes.append({"parent": 0, "span": {"start": fs, "end": fs + 190}, "kind": "Function"})
        s = len(scopes) - 1
        bindings.append({"scope": s, "name": "arg", "intro": fs + 8, "kind": "Param", "target": "Local"})
        ref("arg", fs + 30, "Read", s)
        callee = [f"fn{i}_{(f + 1) % 6}", f"fn{(i * 7 + 14) % n_files}_1", f"util{(i + 3) % 200}"][f % 3]
        ref(callee, fs + 50, "Call", s)
        ref("save", fs + 70, "Call", s, qualifier="obj")
        ref("os", fs + 90, "ModuleRef", s)
    return {"file": path, "lang": "python", "symbols": symbols, "references": refs,
            "scopes": scopes, "bindings": bindings, "ffi_exports": []}


def run_one(n_files):
    files = [make_file(i, n_files) for i in range(n_files)]
    n_refs = sum(len(f["references"]) for f in files)
    n_syms = sum(len(f["symbols"]) for f in files)
    rss_input = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    out = {"files": n_files, "symbols": n_syms, "references": n_refs, "rss_input_mib": rss_input / 1024}
    # An unknown tier fails only after every file was read: the cost of reading alone.
    t0 = time.process_time()
    try:
        srcmesh.build_graph(files, "read-only")
    except ValueError:
        pass
    out["read_seconds"] = round(time.process_time() - t0, 3)
    for tier in TIERS:
        w0, t0 = time.perf_counter(), time.process_time()
        graph = srcmesh.build_graph(files, tier)
        dt, wall = time.process_time() - t0, time.perf_counter() - w0
        out[tier] = {"seconds": round(dt, 3), "wall": round(wall, 3),
                     "us_per_ref": round(dt / n_refs * 1e6, 3), "edges": len(graph["edges"])}
        del graph
    out["peak_rss_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps(out))


def run_tree(root, langs, tiers):
    """The tiers over the facts `extract` gives for every file of a tree in `langs`."""
    files = []
    size = 0
    t0 = time.process_time()
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ("site-packages", "node_modules"))
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            if srcmesh.language_of(path) not in langs:
                continue
            try:
                with open(path, encoding="utf-8") as fh:
                    text = fh.read()
                files.append(srcmesh.extract(os.path.relpath(path, root), text))
                size += len(text.encode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                continue
    extract_s = time.process_time() - t0
    n_refs = sum(len(f["references"]) for f in files)
    print(f"{len(files)} files, {sum(len(f['symbols']) for f in files)} symbols, {n_refs} references "
          f"(extracted in {time.process_time() - t0:.1f} s cpu)")
    cost = {}
    for tier in tiers:
        # The best of three runs: a busy machine only ever adds time.
        runs = []
        for _ in range(3):
            t0 = time.process_time()
            graph = srcmesh.build_graph(files, tier)
            runs.append(time.process_time() - t0)
            edges = len(graph["edges"])
            del graph
        cost[tier] = dt = min(runs)
        print(f"{tier:>5}: {dt:.2f} s cpu, {dt / max(n_refs, 1) * 1e6:.2f} us/ref, {edges} edges")
    if "typed" in cost and "scope" in cost:
        print(f"typed / scope: {cost['typed'] / cost['scope']:.2f}x")
    print(f"peak {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", type=int, default=2000)
    ap.add_argument("--tree", help="a directory of sources to resolve instead")
    ap.add_argument("--langs", default="python", help="with --tree: the languages to take, by tag")
    ap.add_argument("--tier", choices=TIERS,
                    help="with --tree: only this tier, so that the peak is the tier's own")
    ap.add_argument("--one", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.tree:
        return run_tree(args.tree, set(args.langs.split(",")), [args.tier] if args.tier else TIERS)
    if args.one:
        return run_one(args.one)
    print(f"{'files':>7} {'refs':>9} {'read s':>7} {'tier':>5} {'cpu s':>8} {'wall s':>8} {'us/ref':>7} {'edges':>9} "
          f"{'input MiB':>9} {'peak MiB':>8}")
    for mult in (1, 4, 16):
        n = args.base * mult
        res = json.loads(subprocess.run([sys.executable, __file__, "--one", str(n)], check=True,
                                        capture_output=True, text=True).stdout)
        for tier in TIERS:
            r = res[tier]
            print(f"{n:>7} {res['references']:>9} {res['read_seconds']:>7.3f} {tier:>5} {r['seconds']:>8.3f} {r['wall']:>8.3f} {r['us_per_ref']:>7.3f} "
                  f"{r['edges']:>9} {res['rss_input_mib']:>9.0f} {res['peak_rss_mib']:>8.0f}")


if __name__ == "__main__":
    main()
