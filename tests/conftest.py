import os

from hypothesis import settings

# Under ASan a first call can take a second (instrumented code, the module's
# first use); a deadline would report timing, not a fault.
if os.environ.get("SRCMESH_SANITIZED"):
    settings.register_profile("sanitized", deadline=None, database=None)
    settings.load_profile("sanitized")
