"""Memory of what `extract` returns, on dense generated source.

Each case runs in its own process: it builds SIZE megabytes of one repeated
assignment-and-call line, extracts it, and reports the resident memory the
result holds per megabyte of source, per reference, and the transient peak
of the call against the result plus the source.

    PYTHONPATH=build/<dir> python3 bench/bench_result_memory.py [--mb 8] [--lang py ts]

`--mb 50` gives the inputs of the fifty-megabyte robustness cases, with their
time (the process's CPU time, which a busy machine disturbs less than the
wall clock).
"""
import argparse
import json
import subprocess
import sys
import time

LINES = {
    "py": ("big.py", "value_0123456789 = compute(alpha, beta) + other_value_name  # padding\n"),
    "ts": ("big.ts", "value_0123456789 = compute(alpha, beta) + other_value_name; // padding\n"),
}


def status_kib(field):
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def reset_peak():
    # Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one.
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")


def run_one(lang, mb):
    import srcmesh

    path, line = LINES[lang]
    base = status_kib("VmRSS")
    source = line * (mb * 1024 * 1024 // len(line) + 1)
    source_mib = len(source) / 2**20
    reset_peak()
    before = status_kib("VmRSS")
    t0 = time.process_time()
    facts = srcmesh.extract(path, source)
    seconds = time.process_time() - t0
    after = status_kib("VmRSS")
    peak = status_kib("VmHWM")
    result_mib = (after - before) / 1024
    refs = len(facts["references"])
    print(json.dumps({
        "lang": lang,
        "source_mib": round(source_mib, 2),
        "seconds": round(seconds, 2),
        "references": refs,
        "result_mib": round(result_mib, 1),
        "mib_per_source_mib": round(result_mib / source_mib, 1),
        "bytes_per_reference": round((after - before) * 1024 / max(refs, 1)),
        # The peak of the call above what was live before the source was
        # made, against the result it leaves plus the source it was given.
        "peak_over_result_plus_source": round((peak - base) / 1024 / (result_mib + source_mib), 2),
    }))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=8)
    ap.add_argument("--lang", nargs="+", default=["py", "ts"], choices=sorted(LINES))
    ap.add_argument("--one", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.one:
        return run_one(args.one, args.mb)
    print(f"{'lang':>4} {'src MiB':>8} {'cpu s':>7} {'refs':>9} {'result MiB':>10} {'MiB/MiB':>8} "
          f"{'B/ref':>6} {'peak/(res+src)':>14}")
    for lang in args.lang:
        out = subprocess.run([sys.executable, __file__, "--one", lang, "--mb", str(args.mb)],
                             check=True, capture_output=True, text=True).stdout
        r = json.loads(out)
        print(f"{r['lang']:>4} {r['source_mib']:>8} {r['seconds']:>7} {r['references']:>9} "
              f"{r['result_mib']:>10} {r['mib_per_source_mib']:>8} {r['bytes_per_reference']:>6} "
              f"{r['peak_over_result_plus_source']:>14}")


if __name__ == "__main__":
    main()
