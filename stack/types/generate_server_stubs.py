#!/usr/bin/env python3
"""Generates the server's service stubs from the list of services.

Usage: generate_server_stubs.py <catalogue dir> <output dir>

For every service of catalogue/services.txt with the form "server" it
writes, into zibkx_serverstubs_generated.h and .c:
  - ZibKx_ServerApi_Pfn<Name>: the typed handler's type, by one rule for
    every service: endpoint, request context, the request header, each
    further request field in order, the response header, each further
    response field in order. Request fields: numbers, Booleans, status codes,
    date-times and enumerations by value; every other kind by pointer; arrays
    as their count and element pointer. Response fields: each by pointer;
    arrays as a pointer to the count and a pointer to the element pointer.
  - ZibKx_ServerApi_<Name>: the default typed handler (BadInvalidArgument for
    a missing argument, else BadNotImplemented);
  - ZibKx_Server_Begin<Name>: the service function (the stub), which unpacks
    the request into a call of the entry's typed handler through the shared
    ZibKx_ServiceStub_Invoke (zibkx_servicestubs.c);
  - ZibKx_<Name>_ServiceType and the null-terminated ZibKx_SupportedServiceTypes.
What the stubs do lives in zibkx_servicestubs.c; this script lays out calls.

The C and C++ text comes from the template file zibkx_serverstubs.tpl beside this script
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

def lower_first(name):
    return name[0].lower() + name[1:]


def c_type(f):
    return "ZibKx_" + f.target


def request_params(s):
    """(C parameter text, argument expression, check or None) per request field."""
    out = []
    for f in s.request_fields:
        arg = lower_first(f.name)
        if f.is_array:
            out.append(("ZibKx_Int32 noOf%s" % f.name, "request->NoOf%s" % f.name, None))
            out.append(("%s* %s" % (c_type(f), arg), "request->%s" % f.name,
                        "(noOf%s > 0 && %s == NULL)" % (f.name, arg)))
        elif by_value(f):
            out.append(("%s %s" % (c_type(f), arg), "request->%s" % f.name, None))
        else:
            out.append(("%s* %s" % (c_type(f), arg), "&request->%s" % f.name, "%s == NULL" % arg))
    return out


def response_params(s):
    out = []
    for f in s.response_fields:
        arg = lower_first(f.name)
        if f.is_array:
            out.append(("ZibKx_Int32* noOf%s" % f.name, "&response->NoOf%s" % f.name, None))
            out.append(("%s** %s" % (c_type(f), arg), "&response->%s" % f.name,
                        "(noOf%s != NULL && %s == NULL)" % (f.name, arg)))
        else:
            out.append(("%s* %s" % (c_type(f), arg), "&response->%s" % f.name, "%s == NULL" % arg))
    return out


def params(s):
    return ([("ZibKx_Endpoint* endpoint", "endpoint", "endpoint == NULL"),
             ("ZibKx_Endpoint_RequestContext* context", "context", "context == NULL"),
             ("ZibKx_RequestHeader* requestHeader", "&request->RequestHeader", "requestHeader == NULL")]
            + request_params(s)
            + [("ZibKx_ResponseHeader* responseHeader", "&response->ResponseHeader", "responseHeader == NULL")]
            + response_params(s))


def param_list(items, indent):
    return (",\n" + " " * indent).join(p for p, _, _ in items)


STUBS = templates.beside(__file__, "zibkx_serverstubs.tpl")


def generate_header(services, source):
    return STUBS.fill(
        "header", sources=source, count=len(services),
        declarations=[STUBS.fill("declarations", N=s.name, request_id=s.request.type_id,
                                 response_id=s.response.type_id, params=param_list(params(s), 4))
                      for s in services]) + "\n"


def generate_source(services, source):
    definitions = []
    for s in services:
        items = params(s)
        checks = [c for _, _, c in items if c is not None]
        # By-value parameters the checks do not read are named in a cast so
        # that the compiler stays quiet about them.
        unused = []
        for p, _, c in items:
            name = p.split()[-1].lstrip("*")
            if c is None and not any(name + " " in check for check in checks):
                unused.append("(void)%s;" % name)
        definitions.append(STUBS.fill(
            "definitions", N=s.name, Req=s.request.name, Resp=s.response.name, request_id=s.request.type_id,
            params=param_list(items, 4), unused=unused, checks="\n        || ".join(checks),
            arguments=",\n        ".join(a for _, a, _ in items)))
    return STUBS.fill("source", sources=source, definitions=definitions,
                      entries=["&ZibKx_%s_ServiceType," % s.name for s in services]) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    catalogue, outdir = argv[1], argv[2]
    try:
        services = [s for s in read_services(catalogue) if s.has("server")]
    except TableError as e:
        sys.stderr.write("generate_server_stubs.py: %s\n" % e)
        return 1
    source = "catalogue/services.txt and types.txt"
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "zibkx_serverstubs_generated.h"), generate_header(services, source))
    write(os.path.join(outdir, "zibkx_serverstubs_generated.c"), generate_source(services, source))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
