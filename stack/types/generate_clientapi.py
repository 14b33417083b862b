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
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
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
    out = ["    request.RequestHeader = *a_RequestHeader;"]
    for f in service.request_fields:
        if f.is_array:
            out.append("    request.NoOf%s = %s;" % (f.name, arg("NoOf" + f.name)))
            out.append("    request.%s = (%s*)%s;" % (f.name, c_type(f), arg(f.name)))
        elif by_value(f):
            out.append("    request.%s = %s;" % (f.name, arg(f.name)))
        else:
            out.append("    request.%s = *%s;" % (f.name, arg(f.name)))
    return out


def condition_block(conds):
    text = "    if (" + conds[0]
    for c in conds[1:]:
        piece = " ||\n        " + c
        text += piece
    return text + ") {\n        return ZibKx_BadInvalidArgument;\n    }"


def generate_async(service):
    name = "ZibKx_ClientApi_Begin" + service.name
    req = service.request.name
    body = [signature(name, async_params(service)), "{",
            condition_block(request_checks(service)),
            "    /* A shallow copy: the caller keeps owning what the fields point to. */",
            "    ZibKx_%s request;" % req,
            "    ZibKx_%s_Initialize(&request);" % req]
    body += fill_request(service)
    body += ["    return ZibKx_Channel_BeginInvokeService(a_Channel, \"%s\", &request, &ZibKx_%s_EncodeableType,"
             % (service.name, req),
             "                                            a_Callback, a_CallbackData);",
             "}"]
    return "\n".join(body)


def generate_sync(service):
    name = "ZibKx_ClientApi_" + service.name
    req, resp = service.request.name, service.response.name
    conds = request_checks(service) + ["a_ResponseHeader == NULL"]
    for f in service.response_fields:
        if f.is_array:
            conds.append("(%s != NULL && %s == NULL)" % (arg("NoOf" + f.name), arg(f.name)))
        else:
            conds.append("%s == NULL" % arg(f.name))
    body = [signature(name, sync_params(service)), "{",
            condition_block(conds),
            "    ZibKx_%s request;" % req,
            "    ZibKx_%s_Initialize(&request);" % req]
    body += fill_request(service)
    body += ["    void* object = NULL;",
             "    ZibKx_EncodeableType* type = NULL;",
             "    ZibKx_StatusCode status = ZibKx_Channel_InvokeService(a_Channel, \"%s\", &request,"
             % service.name,
             "                                                          &ZibKx_%s_EncodeableType, &object, &type);"
             % req,
             "    if (ZibKx_IsBad(status)) {",
             "        return status;",
             "    }",
             "    ZibKx_Boolean fault = false;",
             "    status = CheckResponse(&object, type, &ZibKx_%s_EncodeableType, &fault);" % resp,
             "    if (ZibKx_IsBad(status)) {",
             "        return status;",
             "    }",
             "    ZibKx_%s* response = (ZibKx_%s*)object;" % (resp, resp),
             "    TakeHeader(&response->ResponseHeader, a_ResponseHeader);"]
    if service.response_fields:
        body.append("    if (!fault) {")
        for f in service.response_fields:
            if f.is_array:
                body += ["        if (%s != NULL) {" % arg(f.name),
                         "            if (%s != NULL) {" % arg("NoOf" + f.name),
                         "                *%s = response->NoOf%s;" % (arg("NoOf" + f.name), f.name),
                         "            }",
                         "            *%s = response->%s;" % (arg(f.name), f.name),
                         "            response->NoOf%s = 0;" % f.name,
                         "            response->%s = NULL;" % f.name,
                         "        }"]
            else:
                body += ["        *%s = response->%s;" % (arg(f.name), f.name),
                         "        memset(&response->%s, 0, sizeof(response->%s));" % (f.name, f.name)]
        body.append("    }")
    body += ["    /* What was not handed out goes with the response. */",
             "    ZibKx_EncodeableObject_Delete(type, &object);",
             "    return ZibKx_Good;",
             "}"]
    return "\n".join(body)


def generate(catalogue, out_dir):
    services = read_services(catalogue)
    header = ["/* Generated by generate_clientapi.py from services.txt and types.txt; do not edit. */",
              "/*",
              " * zibkx_clientapi.h - one typed call per service on a client channel",
              " * (zibkx_channel.h). Arguments: the channel, the RequestHeader and the request's",
              " * fields in order (numbers, Boolean, StatusCode, DateTime and enumerations by",
              " * value, other values by pointer, arrays as count and elements); the request is",
              " * a shallow copy, so the caller keeps owning what it passes.",
              " *",
              " * ZibKx_ClientApi_Begin<Service>: sends the request and returns; the callback",
              " * gets the response (see ZibKx_Channel_BeginInvokeService).",
              " * ZibKx_ClientApi_<Service>: waits for the response and moves its fields into the",
              " * outputs (an array as count and elements; an array pair given as two null",
              " * pointers is skipped). A ServiceFault answer returns Good with only the",
              " * ResponseHeader filled (its ServiceResult tells the failure); an answer of",
              " * another type is BadUnknownResponse. What is handed out belongs to the caller.",
              " *",
              " * BadInvalidArgument: a null RequestHeader or pointer argument, an array with a",
              " * count above 0 and no elements, and in the synchronous form a null",
              " * ResponseHeader or single output or an array count output without its element",
              " * output; nothing is sent then. Otherwise the channel's statuses.",
              " */",
              "#ifndef ZIBKX_CLIENTAPI_H",
              "#define ZIBKX_CLIENTAPI_H",
              "",
              "#include \"zibkx_channel.h\"",
              "#include \"zibkx_types_generated.h\"",
              "",
              "#ifdef __cplusplus",
              "extern \"C\" {",
              "#endif",
              ""]
    for s in services:
        if s.has("async"):
            header.append(signature("ZibKx_ClientApi_Begin" + s.name, async_params(s)) + ";")
            header.append("")
    for s in services:
        if s.has("sync"):
            header.append(signature("ZibKx_ClientApi_" + s.name, sync_params(s)) + ";")
            header.append("")
    header += ["#ifdef __cplusplus", "}", "#endif", "", "#endif /* ZIBKX_CLIENTAPI_H */", ""]

    source = ["/* Generated by generate_clientapi.py from services.txt and types.txt; do not edit. */",
              "#include \"zibkx_clientapi.h\"",
              "",
              "#include <stdbool.h>",
              "#include <string.h>",
              "",
              "#include \"zibkx_typeregistry.h\"",
              "",
              "/* The response must be of the expected type or a ServiceFault; anything else",
              " * is deleted and refused, since its fields would be read as another type's. */",
              "static ZibKx_StatusCode CheckResponse(void** object, ZibKx_EncodeableType* type,",
              "                                      const ZibKx_EncodeableType* expected, ZibKx_Boolean* fault)",
              "{",
              "    if (*object == NULL || type == NULL) {",
              "        return ZibKx_BadUnknownResponse;",
              "    }",
              "    *fault = type->TypeId == ZibKx_ServiceFault_EncodeableType.TypeId;",
              "    if (!*fault && type->TypeId != expected->TypeId) {",
              "        ZibKx_EncodeableObject_Delete(type, object);",
              "        return ZibKx_BadUnknownResponse;",
              "    }",
              "    return ZibKx_Good;",
              "}",
              "",
              "/* Moves the ResponseHeader out (every response begins with it). */",
              "static void TakeHeader(ZibKx_ResponseHeader* from, ZibKx_ResponseHeader* to)",
              "{",
              "    *to = *from;",
              "    memset(from, 0, sizeof(*from));",
              "}",
              ""]
    for s in services:
        if s.has("async"):
            source.append(generate_async(s))
            source.append("")
    for s in services:
        if s.has("sync"):
            source.append(generate_sync(s))
            source.append("")
    for name, text in ((HEADER, header), (SOURCE, source)):
        write(os.path.join(out_dir, name), "\n".join(text))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        generate(sys.argv[1], sys.argv[2])
    except TableError as e:
        sys.exit("generate_clientapi.py: %s" % e)
