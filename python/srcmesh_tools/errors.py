"""The two kinds of failure a command reports in one line, with their exit codes."""
from __future__ import annotations


class ToolError(Exception):
    """The command ran but could not answer (exit code 1)."""

    exit_code = 1


class UsageError(ToolError):
    """The command line asks for something impossible: a bad value or path (exit code 2)."""

    exit_code = 2
