"""A source tree with its saved index: walk, extract what changed, resolve, index."""
from __future__ import annotations

import collections
import hashlib
import os
import time
from concurrent.futures import ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool
from dataclasses import dataclass, field
from typing import Any

import srcmesh

from . import graphio
from .errors import ToolError, UsageError
from .progress import QUIET, Progress
from .store import Store
from .walk import SourceFile, WalkOptions, decode_source, walk

DEFAULT_TIER = "scope"
CACHE_NAME = ".srcmesh"

# A file modified this close to the moment its entry was recorded may have changed
# again within the file system's time resolution; such entries are re-hashed.
_RACY_NS = 2_000_000_000

# Below this many files a process pool costs more than it saves.
_POOL_MIN_FILES = 64


def check_tier(tier: str) -> str:
    """Asks the module itself, so every tier it knows is accepted and the message is its own."""
    try:
        srcmesh.build_graph([], tier=tier)
    except ValueError as err:
        raise UsageError(str(err)) from None
    return tier


def module_fingerprint(previous: object) -> str:
    """Identifies the extension module build; facts from another build are extracted again."""
    path = getattr(srcmesh, "__file__", None) or ""
    try:
        st = os.stat(path)
    except OSError:
        return "unknown"
    stamp = [path, st.st_size, st.st_mtime_ns]
    if isinstance(previous, dict) and previous.get("stamp") == stamp and isinstance(previous.get("sha256"), str):
        return str(previous["sha256"])
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _facts_key(module: str, path: str, digest: str) -> str:
    return hashlib.sha256(f"{module}\0{path}\0{digest}".encode()).hexdigest()


def _graph_key(tier: str, entries: list[tuple[str, str]]) -> str:
    h = hashlib.sha256(tier.encode() + b"\0")
    for path, key in entries:
        h.update(f"{path}\0{key}\n".encode())
    return h.hexdigest()


def _extract_job(job: tuple[str, str, str, str]) -> str | None:
    """Runs in a worker process: extracts one file and saves its facts; returns an error or None."""
    store_path, key, path, text = job
    try:
        facts = srcmesh.extract_with_bindings(path, text)
    except ValueError as err:
        return str(err)
    Store(store_path).write_facts(key, graphio.strip_facts(facts))
    return None


@dataclass
class Summary:
    """What one refresh found and did."""

    files: int = 0
    extracted: int = 0
    reused: int = 0
    per_lang: collections.Counter[str] = field(default_factory=collections.Counter)
    skipped: list[tuple[str, str]] = field(default_factory=list)
    symbols: int = 0
    edges: int = 0
    tier: str = DEFAULT_TIER
    resolved: bool = False
    saved: bool = False
    save_error: str = ""
    seconds: float = 0.0


class Workspace:
    """A tree, its cache folder and, once refreshed, its graph and index.

    `options` and `tier` default to what the saved index used, or to the defaults
    when there is none; passing them re-indexes the tree that way.
    """

    def __init__(self, root: str, cache: str | None = None, options: WalkOptions | None = None,
                 tier: str | None = None, progress: Progress = QUIET, jobs: int = 1) -> None:
        if not os.path.exists(root):
            raise UsageError(f"no such folder: {root}")
        if not os.path.isdir(root):
            raise UsageError(f"not a folder: {root}")
        self.root = root
        self.store = Store(cache if cache is not None else os.path.join(root, CACHE_NAME))
        self.progress = progress
        self.jobs = max(1, jobs)
        self._manifest = self.store.load_manifest()
        saved = self._manifest or {}
        self.options = options if options is not None else WalkOptions.from_json(saved.get("options"))
        saved_tier = saved.get("tier")
        self.tier = tier if tier is not None else (saved_tier if isinstance(saved_tier, str) else DEFAULT_TIER)
        self.graph: dict[str, Any] = {"symbols": [], "edges": []}
        self._index: srcmesh.GraphIndex | None = None
        self.summary = Summary(tier=self.tier)  # of the last refresh

    # -- refresh -------------------------------------------------------------------

    def refresh(self, save: bool = True) -> Summary:
        """Brings the graph up to date with the tree, extracting only new and changed files."""
        start = time.perf_counter()
        check_tier(self.tier)
        summary = Summary(tier=self.tier)
        old = self._manifest or {}
        module = module_fingerprint(old.get("module"))
        found = walk(self.root, self.options, self.store.path, self.progress)
        summary.skipped.extend(found.skipped)
        now_ns = time.time_ns()

        entries, skips, jobs = self._scan(found.files, old, module, summary)
        if save or jobs:
            self._create_store()
        fresh: dict[str, dict[str, Any]] = {}  # facts extracted in this process, by key
        failed = self._extract(jobs, fresh)
        for f, _, _, _ in jobs:
            if f.path in failed:
                del entries[f.path]
                skips[f.path] = [f.size, f.mtime_ns, f.ino, failed[f.path]]
                summary.skipped.append((f.path, failed[f.path]))
        summary.extracted = len(jobs) - len(failed)
        summary.files = len(entries)
        summary.reused = summary.files - summary.extracted
        summary.per_lang.update(str(entry[4]) for entry in entries.values())
        summary.skipped.sort()

        ordered = sorted(entries.items())
        graph_key = _graph_key(self.tier, [(p, e[5]) for p, e in ordered])
        graph = self._load_saved_graph(graph_key) if old.get("graph") == graph_key else None
        if graph is None:
            facts, repaired = self._load_facts(ordered, fresh)
            summary.extracted += repaired
            summary.reused -= repaired
            with self.progress.phase("resolve"):
                graph = dict(srcmesh.build_graph(facts, tier=self.tier))
            del facts
            summary.resolved = True
        self.graph = graph
        self._index = None
        if summary.resolved:
            self._build_index()  # a graph the index refuses is mended before it is saved
        summary.symbols = len(self.graph["symbols"])
        summary.edges = len(self.graph["edges"])

        manifest = {
            "module": {"stamp": _module_stamp(), "sha256": module},
            "tier": self.tier,
            "options": self.options.to_json(),
            "indexed_at_ns": now_ns,
            "files": entries,
            "skipped": skips,
            "graph": graph_key,
        }
        changed = summary.resolved or entries != old.get("files") or skips != old.get("skipped")
        if save and changed:
            try:
                if summary.resolved:
                    with self.progress.phase("save"):
                        self.store.write_graph(graph_key, graphio.encode_graph(self.graph))
                self.store.save_manifest(manifest)
                self.store.prune({e[5] for e in entries.values()})
                summary.saved = True
            except OSError as err:
                summary.save_error = _os_message(err)
        self._manifest = manifest
        summary.seconds = time.perf_counter() - start
        self.summary = summary
        return summary

    def _scan(self, files: list[SourceFile], old: dict[str, Any], module: str, summary: Summary
              ) -> tuple[dict[str, list[Any]], dict[str, list[Any]], list[tuple[SourceFile, str, str, str]]]:
        """Decides file by file: unchanged (its entry is kept), skipped, or to extract.

        An entry is [size, mtime_ns, inode, content sha256, language, facts key]; a file
        whose stat matches its entry is not read again, as git does with its index.
        """
        old_files: dict[str, Any] = old["files"] if isinstance(old.get("files"), dict) else {}
        old_skips: dict[str, Any] = old["skipped"] if isinstance(old.get("skipped"), dict) else {}
        old_time = old["indexed_at_ns"] if isinstance(old.get("indexed_at_ns"), int) else 0
        entries: dict[str, list[Any]] = {}
        skips: dict[str, list[Any]] = {}
        jobs: list[tuple[SourceFile, str, str, str]] = []  # (file, digest, key, text)
        for f in files:
            stamp = [f.size, f.mtime_ns, f.ino]
            racy = f.mtime_ns >= old_time - _RACY_NS
            prev = old_files.get(f.path)
            if (not racy and isinstance(prev, list) and len(prev) == 6 and prev[:3] == stamp
                    and prev[5] == _facts_key(module, f.path, str(prev[3]))):
                entries[f.path] = prev
                continue
            prev_skip = old_skips.get(f.path)
            if not racy and isinstance(prev_skip, list) and len(prev_skip) == 4 and prev_skip[:3] == stamp:
                skips[f.path] = prev_skip
                summary.skipped.append((f.path, str(prev_skip[3])))
                continue
            try:
                with open(f.abspath, "rb") as fh:
                    data = fh.read(self.options.max_bytes + 1)
            except OSError as err:
                summary.skipped.append((f.path, f"unreadable ({err.strerror})"))
                continue
            if len(data) > self.options.max_bytes:
                summary.skipped.append((f.path, f"too large ({len(data)} bytes)"))
                continue
            text, reason = decode_source(data)
            if text is None:
                skips[f.path] = stamp + [reason]
                summary.skipped.append((f.path, reason))
                continue
            digest = hashlib.sha256(data).hexdigest()
            key = _facts_key(module, f.path, digest)
            entries[f.path] = stamp + [digest, f.lang, key]
            if not self.store.has_facts(key):
                jobs.append((f, digest, key, text))
        return entries, skips, jobs

    def _create_store(self) -> None:
        try:
            self.store.create()
        except OSError as err:
            raise ToolError(f"cannot write the index cache: {_os_message(err)} "
                            "(choose another place with --cache)") from None

    def _extract(self, jobs: list[tuple[SourceFile, str, str, str]],
                 fresh: dict[str, dict[str, Any]]) -> dict[str, str]:
        """Extracts the given files into the store; returns the reasons of those that failed."""
        failed: dict[str, str] = {}
        if not jobs:
            return failed
        with self.progress.phase("extract", len(jobs)) as phase:
            if self.jobs > 1 and len(jobs) >= _POOL_MIN_FILES:
                work = [(self.store.path, key, f.path, text) for f, _, key, text in jobs]
                workers = min(self.jobs, len(jobs) // (_POOL_MIN_FILES // 4))
                try:
                    with ProcessPoolExecutor(max_workers=workers) as pool:
                        for (f, _, _, _), error in zip(jobs, pool.map(_extract_job, work, chunksize=4), strict=True):
                            if error is not None:
                                failed[f.path] = error
                            phase.advance()
                except OSError as err:
                    raise ToolError(f"cannot write the index cache: {_os_message(err)}") from None
                except BrokenProcessPool:
                    raise ToolError("an extracting process died; run again with -j 1 to find the file") from None
                return failed
            for f, _, key, text in jobs:
                try:
                    facts = srcmesh.extract_with_bindings(f.path, text)
                except ValueError as err:
                    failed[f.path] = str(err)
                else:
                    stripped = graphio.strip_facts(facts)
                    fresh[key] = stripped
                    try:
                        self.store.write_facts(key, stripped)
                    except OSError as err:
                        raise ToolError(f"cannot write the index cache: {_os_message(err)}") from None
                phase.advance()
        return failed

    def _load_facts(self, ordered: list[tuple[str, list[Any]]],
                    fresh: dict[str, dict[str, Any]]) -> tuple[list[dict[str, Any]], int]:
        """The facts of every file in order, and how many had to be extracted again."""
        facts: list[dict[str, Any]] = []
        repaired = 0
        with self.progress.phase("load", len(ordered)) as phase:
            for path, entry in ordered:
                key = entry[5]
                item = fresh.get(key) or self.store.read_facts(key)
                if item is None or item.get("file") != path:
                    # A damaged or missing facts file: extract that file again.
                    item = self._reextract(path)
                    repaired += 1
                    try:
                        self.store.write_facts(key, item)
                    except OSError:
                        pass  # still usable in memory; the next run repairs it again
                facts.append(item)
                phase.advance()
        return facts, repaired

    def _reextract(self, path: str) -> dict[str, Any]:
        abspath = os.path.join(self.root, *path.split("/"))
        try:
            with open(abspath, "rb") as fh:
                text, reason = decode_source(fh.read())
        except OSError as err:
            raise ToolError(f"cannot read {path}: {err.strerror}") from None
        if text is None:
            raise ToolError(f"cannot read {path}: {reason}")
        try:
            return graphio.strip_facts(srcmesh.extract_with_bindings(path, text))
        except ValueError as err:
            raise ToolError(str(err)) from None

    def _load_saved_graph(self, key: str) -> dict[str, Any] | None:
        with self.progress.phase("load"):
            saved = self.store.read_graph(key)
            if saved is None:
                return None
            try:
                return graphio.decode_graph(saved)
            except (KeyError, TypeError, ValueError, IndexError):
                return None

    # -- reading -------------------------------------------------------------------

    @property
    def index(self) -> srcmesh.GraphIndex:
        """The index of the graph, built when first asked for."""
        return self._build_index()

    def _build_index(self) -> srcmesh.GraphIndex:
        if self._index is None:
            with self.progress.phase("index"):
                try:
                    self._index = srcmesh.GraphIndex(self.graph)
                except ValueError as err:
                    if not str(err).startswith("duplicate edge key"):
                        raise
                    # The name tier can emit one edge twice for two equal references.
                    self.graph = graphio.without_duplicate_edges(self.graph)
                    self._index = srcmesh.GraphIndex(self.graph)
        return self._index

    def source(self, path: str) -> bytes | None:
        """The bytes of an indexed file as extracted (after any byte-order mark), or None."""
        try:
            with open(os.path.join(self.root, *path.split("/")), "rb") as fh:
                text, _ = decode_source(fh.read())
        except OSError:
            return None
        return text.encode("utf-8") if text is not None else None


def _module_stamp() -> list[Any]:
    path = getattr(srcmesh, "__file__", None) or ""
    try:
        st = os.stat(path)
    except OSError:
        return []
    return [path, st.st_size, st.st_mtime_ns]


def _os_message(err: OSError) -> str:
    if err.filename:
        return f"{err.strerror}: {err.filename}"
    return str(err.strerror or err)
