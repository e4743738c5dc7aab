"""Plain-text tables and JSON lines on standard output."""
from __future__ import annotations

import json
from typing import Any, Sequence, TextIO


def columns(rows: Sequence[Sequence[str]]) -> list[str]:
    """Left-aligned columns, two blanks apart; the last column is not padded."""
    if not rows:
        return []
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    out = []
    for row in rows:
        cells = [c.ljust(w) for c, w in zip(row[:-1], widths, strict=False)] + [row[-1]]
        out.append("  ".join(cells).rstrip())
    return out


def table(out: TextIO, headers: Sequence[str], rows: Sequence[Sequence[str]]) -> None:
    for line in columns([headers, *rows]):
        out.write(line + "\n")


def json_line(out: TextIO, value: Any) -> None:
    out.write(json.dumps(value, ensure_ascii=False, separators=(",", ":")) + "\n")
