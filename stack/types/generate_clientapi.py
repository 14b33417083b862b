#!/usr/bin/env python3
"""Generates the client API from the list of services and the type catalogue.

Usage: generate_clientapi.py <catalogue dir> <output dir>

Writes zibkx_clientapi.h and zibkx_clientapi.c: for every service of form
"async" ZibKx_ClientApi_Begin<Name>, for every service of form "sync" also
ZibKx_ClientApi_<Name>. The arguments are the request's fields after its
RequestHeader (and for the synchronous form one output per response field
after the ResponseHeader), in catalogue order:
  - numbers, Boolean, StatusCode, DateTime and enumerations by value;
  - every other built-in type and nested structures by pointer;
  - arrays as a count and a pointer to the elements.

The C and C++ text comes from the template file zibkx_clientapi.tpl beside this script
(tools/kxgen/templates.py); the script computes what goes into it.
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from kxgen import templates  # noqa: E402
from kxgen.output import write  # noqa: E402
from kxgen.services import by_value, read_services  # noqa: E402
from kxgen.tables import TableError  # noqa: E402

HEADER = "zibkx_clientapi.h"
SOURCE = "zibkx_clientapi.c"


def c_type(f):
    return "ZibKx_" + f.target


def arg(name):
    return "a_" + name


def request_params(service):
    params = []
    for f in service.request_fields:
        if f.is_array:
            params.append("ZibKx_Int32 %s" % arg("NoOf" + f.name))
            params.append("const %s* %s" % (c_type(f), arg(f.name)))
        elif by_value(f):
            params.append("%s %s" % (c_type(f), arg(f.name)))
        else:
            params.append("const %s* %s" % (c_type(f), arg(f.name)))
    return params


def response_params(service):
    params = ["ZibKx_ResponseHeader* a_ResponseHeader"]
    for f in service.response_fields:
        if f.is_array:
            params.append("ZibKx_Int32* %s" % arg("NoOf" + f.name))
            params.append("%s** %s" % (c_type(f), arg(f.name)))
        else:
            params.append("%s* %s" % (c_type(f), arg(f.name)))
    return params


def signature(name, params):
    head = "ZibKx_StatusCode %s(" % name
    lines = []
    line = head
    for i, p in enumerate(params):
        piece = p + (", " if i + 1 < len(params) else ")")
        if len(line) + len(piece) > 118:
            lines.append(line.rstrip())
            line = " " * len(head)
        line += piece
    lines.append(line)
    return "\n".join(lines)


def async_params(service):
    return (["ZibKx_Channel* a_Channel", "const ZibKx_RequestHeader* a_RequestHeader"] + request_params(service) +
            ["ZibKx_Channel_PfnRequestComplete a_Callback", "void* a_CallbackData"])


def sync_params(service):
    return (["ZibKx_Channel* a_Channel", "const ZibKx_RequestHeader* a_RequestHeader"] + request_params(service) +
            response_params(service))


def request_checks(service):
    """Conditions that refuse the call with BadInvalidArgument."""
    conds = ["a_RequestHeader == NULL"]
    for f in service.request_fields:
        if f.is_array:
            conds.append("(%s > 0 && %s == NULL)" % (arg("NoOf" + f.name), arg(f.name)))
        elif not by_value(f):
            conds.append("%s == NULL" % arg(f.name))
    return conds


def fill_request(service):
    out = ["request.RequestHeader = *a_RequestHeader;"]
    for f in service.request_fields:
        if f.is_array:
            out.append("request.NoOf%s = %s;" % (f.name, arg("NoOf" + f.name)))
            out.append("request.%s = (%s*)%s;" % (f.name, c_type(f), arg(f.name)))
        elif by_value(f):
            out.append("request.%s = %s;" % (f.name, arg(f.name)))
        else:
            out.append("request.%s = *%s;" % (f.name, arg(f.name)))
    return out


def conditions(conds):
    """The conditions of the argument check, one per line."""
    return " ||\n        ".join(conds)


CLIENTAPI = templates.beside(__file__, "zibkx_clientapi.tpl")


def generate_async(service):
    return CLIENTAPI.fill("async_call", signature=signature("ZibKx_ClientApi_Begin" + service.name,
                                                            async_params(service)),
                          conditions=conditions(request_checks(service)), Req=service.request.name,
                          fill=fill_request(service),
                          invoke=templates.fit("return ZibKx_Channel_BeginInvokeService(",
                                               ["a_Channel", '"%s"' % service.name, "&request",
                                                "&ZibKx_%s_EncodeableType" % service.request.name, "a_Callback",
                                                "a_CallbackData"], ");", width=116))


def generate_sync(service):
    conds = request_checks(service) + ["a_ResponseHeader == NULL"]
    moves = []
    for f in service.response_fields:
        if f.is_array:
            conds.append("(%s != NULL && %s == NULL)" % (arg("NoOf" + f.name), arg(f.name)))
            moves.append(CLIENTAPI.fill("move_array", F=f.name, out=arg(f.name), count=arg("NoOf" + f.name)))
        else:
            conds.append("%s == NULL" % arg(f.name))
            moves.append(CLIENTAPI.fill("move_single", F=f.name, out=arg(f.name)))
    return CLIENTAPI.fill("sync_call", signature=signature("ZibKx_ClientApi_" + service.name, sync_params(service)),
                          conditions=conditions(conds), N=service.name, Req=service.request.name,
                          Resp=service.response.name, fill=fill_request(service),
                          outputs=CLIENTAPI.fill("outputs", moves=moves) if moves else "")


def generate(catalogue, out_dir):
    services = read_services(catalogue)
    declarations, definitions = [], []
    for s in services:
        if s.has("async"):
            declarations += [signature("ZibKx_ClientApi_Begin" + s.name, async_params(s)) + ";", ""]
            definitions += [generate_async(s), ""]
    for s in services:
        if s.has("sync"):
            declarations += [signature("ZibKx_ClientApi_" + s.name, sync_params(s)) + ";", ""]
            definitions += [generate_sync(s), ""]
    write(os.path.join(out_dir, HEADER), CLIENTAPI.fill("header", declarations=declarations) + "\n")
    write(os.path.join(out_dir, SOURCE), CLIENTAPI.fill("source", definitions=definitions[:-1]) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        generate(sys.argv[1], sys.argv[2])
    except TableError as e:
        sys.exit("generate_clientapi.py: %s" % e)
