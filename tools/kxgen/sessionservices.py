"""Reads the table of the session object's services
(script/services/sessionservices.txt), checked against the stack's list of
services.

    from kxgen import services, sessionservices
    rows = sessionservices.read_table("sessionservices.txt",
                                      services.read_services("<stack catalogue dir>"))
        [Row] in table order: r.slot, r.type_id (the request's DataType id),
        r.service (services.Service), r.argsource (or None), r.empty_arrays,
        r.where

Errors are tables.TableError with the file and line.
"""

import re

from .tables import TableError, read


class Row:
    def __init__(self, slot, type_id, service, argsource, where, empty_arrays=False):
        self.slot = slot
        self.empty_arrays = empty_arrays
        self.type_id = type_id
        self.service = service
        self.argsource = argsource
        self.where = where


def read_table(path, services):
    """The rows of the table at `path`; `services` are the stack's
    (services.read_services)."""
    by_name = {s.name: s for s in services}
    rows = []
    for line in read(path):
        where = line.where
        words = line.quoted_words()
        empty_arrays = "emptyarrays" in words[4:]
        if empty_arrays:
            words.remove("emptyarrays")
        if len(words) not in (4, 6) or words[0] != "async" or (len(words) == 6 and words[4] != "argsource"):
            raise TableError("%s: bad row" % where)
        slot, type_id, name = words[1], words[2], words[3]
        if not re.match(r"^[a-z]\w*$", slot):
            raise TableError("%s: bad slot name %s" % (where, slot))
        service = by_name.get(name)
        if service is None or not service.has("async"):
            raise TableError("%s: %s is no asynchronous service of the stack" % (where, name))
        if not type_id.isdigit() or int(type_id) != service.request.type_id:
            raise TableError("%s: %sRequest has the type id %d, not %s"
                             % (where, name, service.request.type_id, type_id))
        if any(r.slot == slot for r in rows):
            raise TableError("%s: slot %s occurs twice" % (where, slot))
        argsource = words[5] if len(words) == 6 else None
        rows.append(Row(slot, int(type_id), service, argsource, where, empty_arrays))
    return rows
