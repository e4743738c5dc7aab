"""The cache folder: a manifest, per-file facts keyed by content hash, and the saved graph.

Layout (all JSON, written to a temporary name and renamed into place, so a crash
leaves the previous state readable):

    index.json            manifest: options, tier, one entry per file, the graph's key
    graph.json            the resolved graph in compact form
    facts/ab/abcd....json the facts of one file version, named by its key
"""
from __future__ import annotations

import json
import os
import re
import tempfile
from typing import Any

MANIFEST_FORMAT = "srcmesh-tools/index/1"
_KEY = re.compile(r"[0-9a-f]{64}")


class Store:
    def __init__(self, path: str) -> None:
        self.path = path
        self.manifest_path = os.path.join(path, "index.json")
        self.graph_path = os.path.join(path, "graph.json")
        self.facts_dir = os.path.join(path, "facts")

    def create(self) -> None:
        """Makes the folder; marks it as a cache that version control and backups skip."""
        os.makedirs(self.facts_dir, exist_ok=True)
        marker = os.path.join(self.path, ".gitignore")
        if not os.path.exists(marker):
            _write_text(marker, "# Made by srcmesh index; safe to delete.\n*\n")
        tag = os.path.join(self.path, "CACHEDIR.TAG")
        if not os.path.exists(tag):
            _write_text(tag, "Signature: 8a477f597d28d172789f06886806bc55\n"
                             "# This folder is a cache made by srcmesh index.\n")

    def load_manifest(self) -> dict[str, Any] | None:
        data = _read_json(self.manifest_path)
        if not isinstance(data, dict) or data.get("format") != MANIFEST_FORMAT:
            return None
        if not isinstance(data.get("files"), dict):
            return None
        return data

    def save_manifest(self, manifest: dict[str, Any]) -> None:
        manifest = dict(manifest, format=MANIFEST_FORMAT)
        _write_text(self.manifest_path, json.dumps(manifest, separators=(",", ":"), sort_keys=True))

    def facts_path(self, key: str) -> str:
        # Keys come from the manifest, which anyone can edit: only plain hashes name files.
        if not _KEY.fullmatch(key):
            raise ValueError(f"bad facts key {key!r}")
        return os.path.join(self.facts_dir, key[:2], key + ".json")

    def has_facts(self, key: str) -> bool:
        return os.path.isfile(self.facts_path(key))

    def read_facts(self, key: str) -> dict[str, Any] | None:
        data = _read_json(self.facts_path(key))
        return data if isinstance(data, dict) else None

    def write_facts(self, key: str, facts: dict[str, Any]) -> None:
        path = self.facts_path(key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        _write_text(path, json.dumps(facts, separators=(",", ":"), ensure_ascii=False))

    def read_graph(self, key: str) -> dict[str, Any] | None:
        """The saved graph if it was resolved from exactly the facts `key` names."""
        data = _read_json(self.graph_path)
        if not isinstance(data, dict) or data.get("key") != key or not isinstance(data.get("graph"), dict):
            return None
        graph: dict[str, Any] = data["graph"]
        return graph

    def write_graph(self, key: str, saved: dict[str, Any]) -> None:
        # The key travels with the graph: a manifest and a graph from different runs never pair.
        _write_text(self.graph_path, json.dumps({"key": key, "graph": saved}, separators=(",", ":"),
                                                ensure_ascii=False))

    def prune(self, keep: set[str]) -> None:
        """Removes facts no manifest entry names: old versions of edited or deleted files."""
        try:
            shards = os.listdir(self.facts_dir)
        except OSError:
            return
        for shard in shards:
            folder = os.path.join(self.facts_dir, shard)
            try:
                names = os.listdir(folder)
            except OSError:
                continue
            for name in names:
                if name.endswith(".json") and name[:-5] not in keep:
                    try:
                        os.remove(os.path.join(folder, name))
                    except OSError:
                        pass


def _read_json(path: str) -> Any:
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _write_text(path: str, text: str) -> None:
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise
