"""HCL: resources, data sources and module calls as symbols; attribute accesses
as qualified type references."""
import pytest

import srcmesh


def symbols(src, path="infra/main.tf"):
    return [(s["id"]["scip"], s["kind"], s["name"], s["signature"])
            for s in srcmesh.extract(path, src)["symbols"]]


def refs(src):
    return [(r["name"], r["qualifier"], r["role"], r["occ"]["line"], r["occ"]["col"])
            for r in srcmesh.extract("main.tf", src)["references"]]


@pytest.mark.parametrize("src, expected", [
    ('resource "aws_instance" "web" {\n  ami = "x"\n}\n',
     [("srcmesh . . . aws_instance/web#", "Resource", "web", 'resource "aws_instance" "web"')]),
    ("resource aws_instance web {\n}\n",
     [("srcmesh . . . aws_instance/web#", "Resource", "web", "resource aws_instance web")]),
    ('data "aws_ami" "ubuntu" { }\n',
     [("srcmesh . . . data/aws_ami/ubuntu#", "Resource", "ubuntu", 'data "aws_ami" "ubuntu"')]),
    ('module "vpc" { }\n', [("srcmesh . . . module/vpc#", "Module", "vpc", 'module "vpc"')]),
    # Too few labels, other block types, extra labels ignored.
    ('resource "only_type" { }\nmodule { }\nvariable "region" { }\noutput "x" { }\n', []),
    ('module "a" "extra" { }\n', [("srcmesh . . . module/a#", "Module", "a", 'module "a" "extra"')]),
])
def test_block_symbols_then_the_module(src, expected):
    got = symbols(src)
    assert got[:-1] == expected
    assert got[-1] == ("srcmesh . . . main/", "Module", "main", "")


def test_quoted_and_bare_labels_give_one_identity_and_the_repeat_is_dropped():
    src = 'resource "aws_s3_bucket" "logs" { }\nresource aws_s3_bucket logs { }\n'
    facts = srcmesh.extract("a.tf", src)
    assert [s["id"]["scip"] for s in facts["symbols"]] == [
        "srcmesh . . . aws_s3_bucket/logs#", "srcmesh . . . a/"]
    other = srcmesh.extract("b/other.tf", 'resource "aws_s3_bucket" "logs" {}\n')
    assert other["symbols"][0]["id"] == facts["symbols"][0]["id"]


@pytest.mark.parametrize("path, module", [
    ("envs/prod.tfvars", "prod"), ("main.tf", "main"), ("x.hcl", "x"), ("a/.terraform.tf", "")])
def test_module_name_from_the_file_name(path, module):
    facts = srcmesh.extract(path, "")
    assert [(s["name"], s["kind"]) for s in facts["symbols"]] == [(module, "Module")]


def test_attribute_accesses_in_source_order():
    src = ("resource \"aws_instance\" \"web\" {\n"
           "  ami = var.ami\n"
           "  tags = merge(local.common, { Name = var.name })\n"
           "  a = aws_instance.web[0].id\n"
           "  b = items[0].name\n"
           "  c = module.vpc.subnet_ids\n"
           "  d = data.aws_ami.ubuntu.id\n"
           "  e = count.index\n"
           "  f = self.private_ip\n"
           "  g = plain\n"
           "}\n")
    assert refs(src) == [
        ("ami", "var", "TypeRef", 2, 8),
        ("common", "local", "TypeRef", 3, 15),
        ("name", "var", "TypeRef", 3, 38),
        ("web", "aws_instance", "TypeRef", 4, 6),
        ("name", "items", "TypeRef", 5, 6),
        ("vpc", "module", "TypeRef", 6, 6),
        ("aws_ami", "data", "TypeRef", 7, 6),
        ("index", "count", "TypeRef", 8, 6),
        ("private_ip", "self", "TypeRef", 9, 6),
    ]


def test_operands_of_an_operation_are_not_expressions_of_their_own():
    # The grammar puts both accesses of `a.b + c.d` straight under the
    # operation: no expression starts with them, so neither counts.
    assert refs("x = count.index + self.private_ip\n") == []


def test_nothing_below_a_matched_expression():
    # The index expression inside a matched access is not visited.
    assert refs("x = a.b[var.i].c\n") == [("b", "a", "TypeRef", 1, 4)]


def test_one_module_scope_and_definition_bindings_only():
    facts = srcmesh.extract("main.tf", 'module "vpc" {\n  source = var.src\n}\n')
    assert facts["scopes"] == [{"parent": None, "span": {"start": 0, "end": 36}, "kind": "Module"}]
    assert [r["scope"] for r in facts["references"]] == [0]
    assert [(b["name"], b["kind"]) for b in facts["bindings"]] == [("vpc", "Definition")]
    assert facts["ffi_exports"] == []
