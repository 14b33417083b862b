#!/usr/bin/env python3
"""Generates the service objects' classes and slots from their table.

Usage: generate_session.py <sessionservices.txt> <kx<object>class.h.in>... <catalogue dir> <output dir>

Each template kx<object>class.h.in (kxsessionclass.h.in, kxdiscoveryclass.h.in)
becomes kx<object>class_generated.h: the template with the slot declarations
of the object's rows in place of its marker line, the synchronous ones
first. kxsessionslots_generated.cpp holds per row a row type and the slot
that runs it: KxSession_asyncCall (kxsession.h) for async rows,
KxService_syncCall (kxsynccall.h) for sync rows.

The C++ text of the slots comes from the template file kxsessionslots.tpl
beside this script (tools/kxgen/templates.py); the script computes what goes
into it.
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from kxgen import templates  # noqa: E402
from kxgen.output import write  # noqa: E402
from kxgen.services import by_value, read_services  # noqa: E402
from kxgen.sessionservices import read_table  # noqa: E402
from kxgen.tables import TableError  # noqa: E402

MARKER = "    // @SLOTS@"

# How a sync row that converts its header only reads a request field
# through its property, by the catalogue's script kind of the field.
PROPERTY_READS = {"bool": "r->%s = w.get%s() ? 1 : 0;", "int": "r->%s = w.get%s();"}


def declarations(rows):
    out = []
    for form in ("sync", "async"):
        if out and any(r.form == form for r in rows):
            out.append("")
        for r in rows:
            if r.form == form:
                n = r.service.name
                out.append("    KxStatusCodeClass* %s(Kx%sRequestClass* pRequest, Kx%sResponseClass* pResponse);"
                           % (r.slot, n, n))
    return out


def begin_arguments(service):
    args = []
    for f in service.request_fields:
        if f.is_array:
            args.append("r.NoOf%s" % f.name)
            args.append("r.%s" % f.name)
        elif by_value(f):
            args.append("r.%s" % f.name)
        else:
            args.append("&r.%s" % f.name)
    return args


SLOTS = templates.beside(__file__, "kxsessionslots.tpl")


def call_arguments(service):
    """The synchronous call's arguments after the channel: the request's
    fields of `r`, then outputs into the response's fields of `s`."""
    args = ["&r.RequestHeader"] + begin_arguments(service)
    args.append("&s.ResponseHeader")
    for f in service.response_fields:
        if f.is_array:
            args += ["&s.NoOf%s" % f.name, "&s.%s" % f.name]
        else:
            args.append("&s.%s" % f.name)
    return args


def sync_copy_to(r):
    if not r.header_only:
        return SLOTS.fill("copy_to_converted")
    reads = []
    for f in r.service.request_fields:
        kind = f.builtin.script_kind if f.kind == "builtin" and not f.is_array else None
        if kind not in PROPERTY_READS:
            raise TableError("%s: headeronly: %s.%s is not read through a property" % (r.where, r.service.name,
                                                                                       f.name))
        reads.append(PROPERTY_READS[kind] % (f.name, f.name))
    return SLOTS.fill("copy_to_header_only", properties=reads)


def source(rows):
    includes = ['#include "kxsynccall.h"'] if any(r.form == "sync" for r in rows) else []
    includes += ['#include "kx%s.h"' % o.lower() for o in sorted({r.object for r in rows} - {"Session"})]
    out = [SLOTS.fill("source", includes=includes), ""]
    for r in rows:
        n = r.service.name
        if r.form == "async":
            src = "KxSession::%s()" % r.slot
            out += [SLOTS.fill(
                "async_row", S=r.slot, N=n, source=src, argument_source=r.argsource or src, request_id=r.type_id,
                response_id=r.service.response.type_id,
                copy_to=SLOTS.fill("copy_to_empty_arrays" if r.empty_arrays else "copy_to_converted"),
                arguments="".join(a + ", " for a in begin_arguments(r.service))), ""]
        else:
            received = ("static void received(Kx%sClass* object, const CResponse& s) { object->%s(s); }"
                        % (r.object, r.received) if r.received else
                        "static void received(Kx%sClass*, const CResponse&) {}" % r.object)
            out += [SLOTS.fill(
                "sync_row", S=r.slot, N=n, O=r.object, result_status="true" if r.result_status else "false",
                copy_to=sync_copy_to(r), received=received,
                call=templates.fit("return ZibKx_ClientApi_%s(" % n, ["channel"] + call_arguments(r.service), ");",
                                   width=112)), ""]
    return "\n".join(out)


def class_header(template, rows):
    """The class of the object of `template` (kx<object>class.h.in)."""
    with open(template, encoding="utf-8") as f:
        text = f.read()
    if text.count(MARKER + "\n") != 1:
        raise TableError("%s: the template needs one marker line" % os.path.basename(template))
    note = ("// Generated by generate_session.py from %s and sessionservices.txt; do not edit.\n"
            % os.path.basename(template))
    return note + text.replace(MARKER + "\n", "".join(line + "\n" for line in declarations(rows)))


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    table, class_templates, catalogue, outdir = argv[1], argv[2:-2], argv[-2], argv[-1]
    try:
        rows = read_table(table, read_services(catalogue))
        objects = {}
        for template in class_templates:
            m = re.match(r"^kx(\w+)class\.h\.in$", os.path.basename(template))
            if not m:
                raise TableError("%s: a class template is named kx<object>class.h.in" % template)
            objects[m.group(1)] = template
        headers = {}
        for name, template in objects.items():
            headers["kx%sclass_generated.h" % name] = class_header(
                template, [r for r in rows if r.object.lower() == name])
        for r in rows:
            if r.object.lower() not in objects:
                raise TableError("%s: no class template for the object %s" % (r.where, r.object))
        slots = source(rows)
    except TableError as e:
        sys.stderr.write("generate_session.py: %s\n" % e)
        return 1
    os.makedirs(outdir, exist_ok=True)
    for name, text in headers.items():
        write(os.path.join(outdir, name), text)
    write(os.path.join(outdir, "kxsessionslots_generated.cpp"), slots)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
