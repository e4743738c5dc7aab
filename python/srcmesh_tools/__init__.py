"""Tools around the `srcmesh` module: the `srcmesh` command and a saved, incremental index.

    from srcmesh_tools import Workspace
    ws = Workspace("path/to/project")
    ws.refresh()                      # extracts only new and changed files
    [target] = ws.index.symbols_named("save")
    ws.index.impact(target["id"], 3, 100)
"""
from .errors import ToolError, UsageError
from .walk import WalkOptions
from .workspace import Workspace

__all__ = ["ToolError", "UsageError", "WalkOptions", "Workspace"]
