#!/usr/bin/env python3
"""Runs the fuzz target for a given time per language and keeps what it finds.

    python3 fuzz/run.py --time 300 [--lang python,rust] [--jobs 2] [--bin build/fuzz/srcmesh_fuzz_extract]
    python3 fuzz/run.py --minimize FINDING [--time 60]

Each language runs pinned (SRCMESH_FUZZ_LANG) with the seeds and dictionary of
fuzz/seeds.py, a working corpus that grows from run to run, and its findings
(crash-*, leak-*, timeout-*, oom-*) kept under OUT/findings/<tag>/. A run that
stops on a finding starts again until its CPU time is used (--restarts at
most). At the end one line per language: executions, coverage (cov and ft of
libFuzzer's last status line), CPU and wall seconds, the findings of this run
and all kept so far.
Exit status 1 when this run found anything.
"""
from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(Path(__file__).resolve().parent))
from seeds import LANGS, cache_home  # noqa: E402

STATUS = re.compile(r"^#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+)")
EXECS = re.compile(r"^stat::number_of_executed_units: (\d+)")
FINDING_PREFIXES = ("crash-", "leak-", "timeout-", "oom-", "slow-unit-")


@dataclass
class Outcome:
    lang: str
    execs: int = 0
    cov: int = 0
    ft: int = 0
    seconds: float = 0.0
    cpu: float = 0.0
    new: list[str] = field(default_factory=list)
    kept: int = 0


def findings_in(folder: Path) -> set[str]:
    if not folder.is_dir():
        return set()
    return {p.name for p in folder.iterdir() if p.name.startswith(FINDING_PREFIXES)}


def fuzz_one(lang: str, args: argparse.Namespace) -> Outcome:
    out = args.out
    seeds = out / "seeds" / lang
    dictionary = out / "dicts" / f"{lang}.dict"
    if not seeds.is_dir() or not dictionary.exists():
        sys.exit(f"run.py: no seeds or dictionary for {lang}; run fuzz/seeds.py first")
    work = out / "corpus" / lang
    found = out / "findings" / lang
    logs = out / "logs"
    for d in (work, found, logs):
        d.mkdir(parents=True, exist_ok=True)
    before = findings_in(found)
    outcome = Outcome(lang)
    env = {**os.environ, "SRCMESH_FUZZ_LANG": lang,
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "abort_on_error=0:detect_leaks=1"),
           "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")}
    log_path = logs / f"{lang}.log"
    start = time.monotonic()
    finds = 0
    with log_path.open("w") as log:
        # libFuzzer limits wall time; on a shared machine that is less CPU, so
        # runs follow one another until the CPU budget is spent.
        while outcome.cpu < args.time - 5 and finds <= args.restarts:
            cmd = [str(args.bin), str(work), str(seeds), f"-dict={dictionary}",
                   f"-max_total_time={int(args.time - outcome.cpu)}", f"-artifact_prefix={found}/",
                   f"-max_len={args.max_len}", f"-timeout={args.timeout}",
                   f"-rss_limit_mb={args.rss_limit_mb}", "-print_final_stats=1"]
            log.write(f"$ SRCMESH_FUZZ_LANG={lang} {' '.join(cmd)}\n")
            log.flush()
            with tempfile.TemporaryFile("w+", errors="replace") as err:
                child = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=err)
                _, status, usage = os.wait4(child.pid, 0)
                err.seek(0)
                text = err.read()
            outcome.cpu += usage.ru_utime + usage.ru_stime
            log.write(text)
            for line in text.splitlines():
                if m := STATUS.match(line):
                    outcome.cov, outcome.ft = int(m.group(2)), int(m.group(3))
                elif m := EXECS.match(line):
                    outcome.execs += int(m.group(1))
            if os.waitstatus_to_exitcode(status) != 0:
                finds += 1
    outcome.seconds = time.monotonic() - start
    after = findings_in(found)
    outcome.new = sorted(after - before)
    outcome.kept = len(after)
    return outcome


def minimize(args: argparse.Namespace) -> int:
    finding = Path(args.minimize)
    data = finding.read_bytes()
    lang = LANGS[data[0] % len(LANGS)] if data else "?"
    target = finding.with_name(finding.name + ".min")
    cmd = [str(args.bin), "-minimize_crash=1", f"-max_total_time={args.time}",
           f"-exact_artifact_path={target}", f"-timeout={args.timeout}", str(finding)]
    print(f"minimizing {finding} ({lang}) into {target}")
    subprocess.run(cmd, env={**os.environ, "SRCMESH_FUZZ_LANG": ""})
    return 0 if target.exists() else 1


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", type=Path, default=ROOT / "build" / "fuzz" / "srcmesh_fuzz_extract")
    ap.add_argument("--out", type=Path, default=cache_home() / "srcmesh" / "fuzz",
                    help="seeds, dictionaries, corpora, findings and logs (default %(default)s)")
    ap.add_argument("--lang", help="comma-separated tags (default: all)")
    ap.add_argument("--time", type=int, default=300, help="CPU seconds per language")
    ap.add_argument("--jobs", type=int, default=1, help="languages run at once")
    ap.add_argument("--restarts", type=int, default=3, help="restarts after a finding")
    ap.add_argument("--max-len", type=int, default=4098)
    ap.add_argument("--timeout", type=int, default=10, help="seconds one input may take")
    ap.add_argument("--rss-limit-mb", type=int, default=2048)
    ap.add_argument("--minimize", metavar="FINDING", help="minimize one kept input and stop")
    args = ap.parse_args()
    if not args.bin.exists():
        ap.error(f"{args.bin} is not built (configure with -DSRCMESH_BUILD_FUZZ=ON, see the README)")
    if args.minimize:
        return minimize(args)
    langs = args.lang.split(",") if args.lang else LANGS
    unknown = [t for t in langs if t not in LANGS]
    if unknown:
        ap.error(f"unknown language tag(s): {', '.join(unknown)}")

    print(f"{'language':<11} {'execs':>10} {'cov':>6} {'ft':>7} {'cpu s':>6} {'wall s':>6}  "
          "findings (new / kept)",
          flush=True)
    any_new = False
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for o in pool.map(lambda lang: fuzz_one(lang, args), langs):
            any_new = any_new or bool(o.new)
            print(f"{o.lang:<11} {o.execs:>10} {o.cov:>6} {o.ft:>7} {o.cpu:>6.0f} {o.seconds:>6.0f}  "
                  f"{len(o.new)} / {o.kept}  {' '.join(o.new)}", flush=True)
    return 1 if any_new else 0


if __name__ == "__main__":
    sys.exit(main())
