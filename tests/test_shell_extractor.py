"""Shell scripts: functions, commands as calls, expansions and assignments,
function scopes and the bindings made inside functions."""
import textwrap

import pytest

import srcmesh


def sh(source, path="scripts/deploy/run.sh"):
    return srcmesh.extract(path, textwrap.dedent(source))


def refs(facts, role=None):
    return [
        (r["role"], r["name"])
        for r in facts["references"]
        if role is None or r["role"] == role
    ]


@pytest.mark.parametrize(
    "path, module_scip, name",
    [
        ("scripts/deploy/run.sh", "srcmesh . . . deploy/run/", "run"),
        ("bin/tool.sh", "srcmesh . . . tool/", "tool"),
        ("scripts/bin/x.sh", "srcmesh . . . bin/x/", "x"),  # one folder only
        ("ci/build.bash", "srcmesh . . . ci/build/", "build"),
        ("src/scripts/x.zsh", "srcmesh . . . scripts/x/", "x"),
        ("run.sh.bash", "srcmesh . . . `run.sh`/", "run.sh"),
    ],
)
def test_module_path(path, module_scip, name):
    module = srcmesh.extract(path, "")["symbols"][-1]
    assert (module["kind"], module["id"]["scip"], module["name"]) == ("Module", module_scip, name)


def test_empty_script():
    facts = sh("")
    assert [s["kind"] for s in facts["symbols"]] == ["Module"]
    assert facts["references"] == [] and facts["bindings"] == []
    assert [s["kind"] for s in facts["scopes"]] == ["Module"]
    assert facts["lang"] == "shell"


def test_functions_and_calls():
    facts = sh(
        """\
        deploy() {
          local target=$1
          rsync -a build/ $target
        }
        function cleanup { rm -rf "${workdir}"; }
        if true; then nested() { echo in; }; fi
        ls -la
        """
    )
    syms = [(s["name"], s["kind"], s["visibility"], s["signature"], s["id"]["scip"])
            for s in facts["symbols"]]
    assert syms == [
        ("deploy", "Function", "Unknown", "deploy()", "srcmesh . . . deploy/run/deploy()."),
        ("cleanup", "Function", "Unknown", "function cleanup",
         "srcmesh . . . deploy/run/cleanup()."),
        ("run", "Module", "Public", "", "srcmesh . . . deploy/run/"),
    ]
    # Every command with a name of 3 bytes or more, nested functions' included.
    assert refs(facts) == [
        ("Call", "rsync"),
        ("Call", "true"),
        ("Call", "echo"),
        ("Read", "target"),
        ("Read", "workdir"),
        ("Write", "target"),
    ]
    assert all(r["qualifier"] is None and not r["self_receiver"] for r in facts["references"])


def test_scopes_and_bindings_only_inside_functions():
    src = textwrap.dedent(
        """\
        export PATH=/usr/bin
        for file in a b c; do echo $file; done
        build() {
          local out=dist mode
          declare -a items=(1 2)
          for file in *.c; do cc $file; done
          export ARCH=x86
          ab=1
        }
        """
    )
    facts = sh(src)
    assert [(s["kind"], s["parent"]) for s in facts["scopes"]] == [("Module", None), ("Function", 0)]
    assert refs(facts, "Write") == [
        ("Write", "PATH"), ("Write", "out"), ("Write", "items"), ("Write", "ARCH")]
    got = [(b["kind"], b["name"], b["scope"], b["intro"]) for b in facts["bindings"]]
    second_loop = src.index("file in *.c")
    assert got == [
        ("Local", "out", 1, src.index("out=")),
        ("Local", "items", 1, src.index("items=")),
        ("Local", "file", 1, second_loop),
        ("Local", "ARCH", 1, src.index("ARCH")),
        ("Definition", "build", 0, src.index("build")),
    ]
    reads = [(r["name"], r["scope"]) for r in facts["references"] if r["role"] == "Read"]
    assert reads == [("file", 0), ("file", 1)]


@pytest.mark.parametrize(
    "source",
    ["f() {", "for in; do", "$(( ", "cat <<EOF\n$x\n", "a=(" * 2000, "{ " * 3000],
)
def test_broken_scripts_still_extract(source):
    facts = srcmesh.extract("x.sh", source)
    assert facts["symbols"][-1]["kind"] == "Module"
