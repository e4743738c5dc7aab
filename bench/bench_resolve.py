"""Resolution cost over generated inputs of growing size.

Builds both tiers over synthetic projects of 1x, 4x and 16x BASE files (each
file a few dozen symbols and references, imports between files, common
method names defined in thousands of classes) and reports the time per
reference and the peak resident memory. Each size runs in its own process,
so the peak belongs to that size alone. Times are the process's CPU time
(the build is single-threaded), which a busy machine disturbs less than the
wall clock; the wall time is shown beside it.

    PYTHONPATH=build/<dir> python3 bench/bench_resolve.py [--base 2000]
    PYTHONPATH=build/<dir> python3 bench/bench_resolve.py --tree /path/to/python/lib

With --tree, each tier runs in its own process over the facts of every .py
file of the tree; the table gives the extract time of those files beside the
tier's own time, the peak resident memory of the call above what was live
before it (the caller's facts), and what its result keeps.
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
        scopes.append({"parent": 0, "span": {"start": start, "end": start + 1200}, "kind": "Type"})
        cscope = len(scopes) - 1
        for m, meth in enumerate(METHOD_NAMES[:3]):
            ms = start + 20 + m * 290
            symbols.append(symbol(f"{cls}#{meth}().", meth, "Method", ms, ms + 280))
            scopes.append({"parent": cscope, "span": {"start": ms, "end": ms + 280}, "kind": "Function"})
            s = len(scopes) - 1
            bindings.append({"scope": s, "name": "self", "intro": ms + 5, "kind": "Param", "target": "Local"})
            bindings.append({"scope": s, "name": "value", "intro": ms + 12, "kind": "Param", "target": "Local"})
            bindings.append({"scope": s, "name": "tmp", "intro": ms + 40, "kind": "Local", "target": "Local"})
            ref("tmp", ms + 40, "Write", s)
            ref("value", ms + 45, "Read", s)
            ref("tmp", ms + 60, "Read", s)
            ref(METHOD_NAMES[(m + 1) % len(METHOD_NAMES)], ms + 80, "Call", s, qualifier="self",
                self_receiver=True)
            ref(f"fn{i}_{(m + 3) % 6}", ms + 100, "Call", s)
            ref(f"C{(i + 1) % n_files}_{m % 3}", ms + 120, "TypeRef", s, type_ref_ctx="ParameterType")
        at += 1300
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
    for tier in ("name", "scope"):
        w0, t0 = time.perf_counter(), time.process_time()
        graph = srcmesh.build_graph(files, tier)
        dt, wall = time.process_time() - t0, time.perf_counter() - w0
        out[tier] = {"seconds": round(dt, 3), "wall": round(wall, 3),
                     "us_per_ref": round(dt / n_refs * 1e6, 3), "edges": len(graph["edges"])}
        del graph
    out["peak_rss_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps(out))


def status_kib(field):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def run_tree(root, tier):
    """One tier over the facts `extract` gives for every .py file of a tree.

    Prints the extract time of the files, the tier's time, its peak resident
    memory above what was live before the call, and what its result keeps."""
    files = []
    size = 0
    t0 = time.process_time()
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != "site-packages")
        for name in sorted(filenames):
            if not name.endswith(".py"):
                continue
            path = os.path.join(dirpath, name)
            try:
                with open(path, encoding="utf-8") as fh:
                    text = fh.read()
                files.append(srcmesh.extract(os.path.relpath(path, root), text))
                size += len(text.encode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                continue
    extract_s = time.process_time() - t0
    n_refs = sum(len(f["references"]) for f in files)
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")  # the peak resident size restarts from here
    before = status_kib("VmRSS")
    t0 = time.process_time()
    graph = srcmesh.build_graph(files, tier)
    dt = time.process_time() - t0
    after, peak = status_kib("VmRSS"), status_kib("VmHWM")
    print(json.dumps({"tier": tier, "files": len(files), "mb": round(size / 1e6, 1),
                      "symbols": len(graph["symbols"]), "references": n_refs,
                      "edges": len(graph["edges"]), "extract_s": round(extract_s, 2),
                      "seconds": round(dt, 2), "facts_mib": round(before / 1024),
                      "peak_mib": round((peak - before) / 1024), "result_mib": round((after - before) / 1024)}))


def run_tree_tiers(root):
    print(f"{'tier':>5} {'files':>6} {'MB':>6} {'refs':>8} {'edges':>8} {'extract s':>9} {'tier s':>7} "
          f"{'facts MiB':>9} {'peak MiB':>8} {'result MiB':>10}")
    for tier in ("name", "scope"):
        r = json.loads(subprocess.run([sys.executable, __file__, "--tree", root, "--tier", tier], check=True,
                                      capture_output=True, text=True).stdout)
        print(f"{tier:>5} {r['files']:>6} {r['mb']:>6} {r['references']:>8} {r['edges']:>8} {r['extract_s']:>9} "
              f"{r['seconds']:>7} {r['facts_mib']:>9} {r['peak_mib']:>8} {r['result_mib']:>10}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", type=int, default=2000)
    ap.add_argument("--tree", help="a directory of Python sources to resolve instead")
    ap.add_argument("--tier", help=argparse.SUPPRESS)
    ap.add_argument("--one", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.tree and args.tier:
        return run_tree(args.tree, args.tier)
    if args.tree:
        return run_tree_tiers(args.tree)
    if args.one:
        return run_one(args.one)
    print(f"{'files':>7} {'refs':>9} {'read s':>7} {'tier':>5} {'cpu s':>8} {'wall s':>8} {'us/ref':>7} {'edges':>9} "
          f"{'input MiB':>9} {'peak MiB':>8}")
    for mult in (1, 4, 16):
        n = args.base * mult
        res = json.loads(subprocess.run([sys.executable, __file__, "--one", str(n)], check=True,
                                        capture_output=True, text=True).stdout)
        for tier in ("name", "scope"):
            r = res[tier]
            print(f"{n:>7} {res['references']:>9} {res['read_seconds']:>7.3f} {tier:>5} {r['seconds']:>8.3f} {r['wall']:>8.3f} {r['us_per_ref']:>7.3f} "
                  f"{r['edges']:>9} {res['rss_input_mib']:>9.0f} {res['peak_rss_mib']:>8.0f}")


if __name__ == "__main__":
    main()
