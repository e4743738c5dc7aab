"""Progress lines for the long phases of a run: drawn on a terminal, silent otherwise."""
from __future__ import annotations

import sys
import time
from types import TracebackType
from typing import TextIO

_WIDTH = 24
_REDRAW_SECONDS = 0.1


class Phase:
    """One phase: a bar when its total is known, a counter or a plain status line when not."""

    def __init__(self, out: TextIO | None, name: str, total: int | None) -> None:
        self._out = out
        self._name = name
        self._total = total
        self._done = 0
        self._start = time.perf_counter()
        self._drawn = 0.0
        self.elapsed = 0.0
        self._draw(force=True)

    def advance(self, n: int = 1) -> None:
        self._done += n
        self._draw()

    def _line(self, final: bool) -> str:
        seconds = time.perf_counter() - self._start
        if self._total is not None:
            total = max(self._total, 1)
            filled = _WIDTH * min(self._done, total) // total
            bar = "#" * filled + "." * (_WIDTH - filled)
            return f"{self._name:<8} [{bar}] {self._done}/{self._total}  {seconds:.1f} s"
        if self._done:
            return f"{self._name:<8} {self._done}  {seconds:.1f} s"
        return f"{self._name:<8} {'done' if final else '...'}  {seconds:.1f} s"

    def _draw(self, force: bool = False, final: bool = False) -> None:
        if self._out is None:
            return
        now = time.perf_counter()
        if not force and now - self._drawn < _REDRAW_SECONDS:
            return
        self._drawn = now
        # \r and an erase to end of line keep one line per phase on the terminal.
        self._out.write("\r" + self._line(final) + "\x1b[K" + ("\n" if final else ""))
        self._out.flush()

    def __enter__(self) -> Phase:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        self.elapsed = time.perf_counter() - self._start
        if self._out is not None:
            if kind is None:
                self._draw(force=True, final=True)
            else:
                self._out.write("\r\x1b[K")
                self._out.flush()


class Progress:
    """Makes phases; draws only when `enabled` (by default: standard error is a terminal)."""

    def __init__(self, enabled: bool | None = None, out: TextIO | None = None) -> None:
        stream = out if out is not None else sys.stderr
        if enabled is None:
            enabled = stream.isatty()
        self._out = stream if enabled else None

    @property
    def enabled(self) -> bool:
        return self._out is not None

    def phase(self, name: str, total: int | None = None) -> Phase:
        return Phase(self._out, name, total)


QUIET = Progress(enabled=False)
