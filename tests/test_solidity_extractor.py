"""Solidity: containers and their members, file-level definitions, inheritance,
imports, types, reads, writes, scopes and bindings."""
import pytest

import srcmesh

VAULT = """import {IERC20, SafeMath as SM} from "./lib.sol";
contract Vault is Ownable, lib.Pausable {
  uint256 public total;
  address private owner_;
  uint256 constant FEE = 3;
  uint256 immutable cap;
  mapping(address => uint) balances;
  mapping(address => Pos) book;
  struct Pos { uint x; Lib.Coin coin; }
  enum Side { Buy, Sell }
  event Transfer(address from, address to);
  error Denied();
  function deposit(uint amt, Lib.Config memory cfg) external payable returns (Pos memory out) {
    uint256 amount = 1;
    (uint first, uint second) = fetch();
    amount += 2;
    total = token.balance;
    balances[msg.sender] += amount;
    helper(amount);
  }
  function quiet() {}
  modifier onlyOwner() { _; }
  constructor() {}
  receive() external payable {}
  fallback() external {}
}
function free() pure returns (uint) {}
"""


@pytest.fixture(scope="module")
def vault():
    return srcmesh.extract("src/Vault.sol", VAULT)


def test_definitions_in_source_order_with_kinds_and_visibility(vault):
    got = [(s["id"]["scip"].removeprefix("srcmesh . . . "), s["kind"], s["visibility"])
           for s in vault["symbols"]]
    assert got == [
        ("src/Vault/Vault#", "Class", "Public"),
        ("src/Vault/Vault#total.", "Static", "Public"),
        ("src/Vault/Vault#owner_.", "Static", "Private"),
        ("src/Vault/Vault#FEE.", "Const", "Internal"),
        ("src/Vault/Vault#cap.", "Const", "Internal"),
        ("src/Vault/Vault#balances.", "Static", "Internal"),
        ("src/Vault/Vault#book.", "Static", "Internal"),
        ("src/Vault/Vault#Pos#", "Struct", "Public"),
        ("src/Vault/Vault#Pos#x.", "Static", "Public"),
        ("src/Vault/Vault#Pos#coin.", "Static", "Public"),
        ("src/Vault/Vault#Side#", "Enum", "Public"),
        ("src/Vault/Vault#Side#Buy.", "Const", "Public"),
        ("src/Vault/Vault#Side#Sell.", "Const", "Public"),
        ("src/Vault/Vault#Transfer.", "Other", "Public"),
        ("src/Vault/Vault#Denied.", "Other", "Public"),
        ("src/Vault/Vault#deposit().", "Method", "Public"),
        ("src/Vault/Vault#quiet().", "Method", "Internal"),
        ("src/Vault/Vault#onlyOwner().", "Method", "Internal"),
        ("src/Vault/Vault#constructor().", "Method", "Public"),
        ("src/Vault/Vault#receive().", "Method", "Public"),
        ("src/Vault/Vault#fallback().", "Method", "Public"),
        ("src/Vault/free().", "Function", "Internal"),
        ("src/Vault/", "Module", "Public"),
    ]
    sig = {s["name"]: s["signature"] for s in vault["symbols"]}
    assert sig["deposit"] == ("function deposit(uint amt, Lib.Config memory cfg) external payable "
                              "returns (Pos memory out)")
    assert sig["FEE"] == "uint256 constant FEE = 3"


@pytest.mark.parametrize("src, kind, vis", [
    ("contract C { uint x; }", "Static", "Internal"),
    ("contract C { uint external x; }", "Static", "Public"),
    ("contract C { uint internal x; }", "Static", "Internal"),
    ("contract C { uint constant x = 1; }", "Const", "Internal"),
    ("library L { uint constant public x = 1; }", "Const", "Public"),
])
def test_state_variables(src, kind, vis):
    [container, var, _module] = srcmesh.extract("C.sol", src)["symbols"]
    assert (var["name"], var["kind"], var["visibility"]) == ("x", kind, vis)


# A definition's visibility and constancy come from its own children, never
# from a function type nested in its parameters or its type.
@pytest.mark.parametrize("src, want", [
    ("contract C { function f(function (uint) external returns (uint) g) {} }",
     ("f", "Method", "Internal")),
    ("contract C { function f(function () external g) private {} }",
     ("f", "Method", "Private")),
    ("contract C { function f() public internal {} }", ("f", "Method", "Public")),
    ("contract C { function (uint) external returns (uint) x; }", ("x", "Static", "Internal")),
    ("contract C { function f() external {} uint x; }", ("x", "Static", "Internal")),
])
def test_definitions_read_only_their_own_children(src, want):
    symbols = srcmesh.extract("C.sol", src)["symbols"]
    got = {s["name"]: (s["name"], s["kind"], s["visibility"]) for s in symbols}
    assert got[want[0]] == want


def test_libraries_interfaces_and_file_level_definitions():
    src = ("interface I { function f() external; }\nlibrary L { }\n"
           "uint256 constant LIMIT = 5;\ntype Price is uint128;\n")
    got = [(s["id"]["scip"].removeprefix("srcmesh . . . "), s["kind"])
           for s in srcmesh.extract("a/b.sol", src)["symbols"]]
    assert got == [("a/b/I#", "Interface"), ("a/b/I#f().", "Method"), ("a/b/L#", "Class"),
                   ("a/b/LIMIT.", "Const"), ("a/b/Price#", "TypeAlias"), ("a/b/", "Module")]


def test_references_in_pass_order(vault):
    got = [(r["role"], r["name"], r["type_ref_ctx"], r["occ"]["line"]) for r in vault["references"]]
    calls = [g for g in got if g[0] == "Call"]
    assert calls == [("Call", "fetch", None, 15), ("Call", "helper", None, 19)]
    rest = [g for g in got if g[0] != "Call"]
    assert rest[:4] == [("IsImplementation", "Ownable", None, 2),
                        ("IsImplementation", "Pausable", None, 2),
                        ("Import", "IERC20", None, 1), ("Import", "SafeMath", None, 1)]
    assert [g for g in rest if g[0] == "TypeRef"] == [
        ("TypeRef", "Pos", "Field", 8),
        ("TypeRef", "Coin", "Field", 9),
        ("TypeRef", "Config", "ParameterType", 13),
        ("TypeRef", "Pos", "ReturnType", 13),
    ]
    writes = [g for g in rest if g[0] == "Write"]
    assert writes == [("Write", "amount", None, 16), ("Write", "total", None, 17)]
    reads = [g[1] for g in rest if g[0] == "Read"]
    # The member after a dot, parameter and variable names, the written name
    # and the called name are not reads.
    assert "token" in reads and "balance" not in reads and "amt" not in reads
    assert "total" not in reads and "helper" not in reads and "amount" in reads
    assert reads.index("token") < reads.index("amount")


def test_imports_bind_and_carry_no_module(vault):
    imports = [r for r in vault["references"] if r["role"] == "Import"]
    assert all(r["source_module"] is None and r["from_path"] is None for r in imports)
    assert [(b["name"], b["target"]) for b in vault["bindings"] if b["kind"] == "Import"] == [
        ("IERC20", {"Import": ""}), ("SafeMath", {"Import": ""})]
    assert srcmesh.extract("a.sol", 'import "./lib.sol";')["references"] == []


def test_scopes_and_bindings(vault):
    kinds = [s["kind"] for s in vault["scopes"]]
    # Module, the contract, deposit, quiet, onlyOwner, constructor, receive,
    # fallback, then the file-level function.
    assert kinds == ["Module", "Type"] + ["Function"] * 6 + ["Function"]
    assert vault["scopes"][2]["parent"] == 1 and vault["scopes"][-1]["parent"] == 0
    local = [(b["kind"], b["name"], b["scope"]) for b in vault["bindings"]
             if b["kind"] in ("Param", "Local")]
    assert local == [("Param", "amt", 2), ("Param", "cfg", 2), ("Local", "amount", 2),
                     ("Local", "first", 2), ("Local", "second", 2)]


def test_block_statements_open_blocks_and_state_variables_bind_nothing():
    src = "contract C {\n  uint total;\n  function f(uint a) public { { uint b = a; } }\n}\n"
    facts = srcmesh.extract("C.sol", src)
    assert [s["kind"] for s in facts["scopes"]] == ["Module", "Type", "Function", "Block"]
    assert [(b["kind"], b["name"], b["scope"]) for b in facts["bindings"]
            if b["kind"] != "Definition"] == [("Param", "a", 2), ("Local", "b", 3)]


def test_broken_input_yields_the_module_symbol():
    facts = srcmesh.extract("x.sol", "contract { function ( {{{ ")
    assert facts["symbols"][-1]["kind"] == "Module"
