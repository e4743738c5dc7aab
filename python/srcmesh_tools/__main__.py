"""`python -m srcmesh_tools` runs the `srcmesh` command."""
from .cli import run

run()
