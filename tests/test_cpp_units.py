"""Builds and runs the C++ unit tests (GoogleTest) for what Python cannot reach."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "unit-tests"


# CI runs the unit tests of its sanitized build itself; here, under a preloaded
# ASan, the compiler and build tools would run instrumented too.
@pytest.mark.skipif(bool(os.environ.get("SRCMESH_SANITIZED")),
                    reason="run directly from the sanitized build")
def test_cpp_unit_tests():
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.fail("cmake is needed to build the C++ unit tests")
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    configure = [
        cmake, "-S", str(ROOT), "-B", str(BUILD), *generator,
        "-DSRCMESH_BUILD_TESTS=ON", "-DSRCMESH_BUILD_MODULE=OFF",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    for step in (configure, [cmake, "--build", str(BUILD), "--target", "srcmesh_unit_tests"]):
        done = subprocess.run(step, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    binary = BUILD / "srcmesh_unit_tests"
    done = subprocess.run([str(binary), "--gtest_brief=1"], capture_output=True, text=True,
                          env={**os.environ, "GTEST_COLOR": "no"})
    assert done.returncode == 0, done.stdout[-8000:] + done.stderr[-4000:]
