"""Reads the table of the service objects' calls
(script/services/sessionservices.txt), checked against the stack's list of
services.

    from kxgen import services, sessionservices
    rows = sessionservices.read_table("sessionservices.txt",
                                      services.read_services("<stack catalogue dir>"))
        [Row] in table order:
        r.form          "async" or "sync"
        r.object        the object whose slot it is: "Session" (default) or
                        another name given by the word "object" (Discovery)
        r.slot          the slot's name
        r.type_id       the request's DataType id (checked)
        r.service       services.Service
        r.argsource     async: the log source of the argument checks, or None
        r.empty_arrays  async: the word emptyarrays
        r.header_only   sync: the word headeronly
        r.result_status sync: the word resultstatus
        r.received      sync: the member named by the word received, or None
        r.where         "sessionservices.txt:12"

Errors are tables.TableError with the file and line.
"""

import re

from .tables import read

# The words each form takes; a word with a value takes the next word.
FLAGS = {"async": {"emptyarrays"}, "sync": {"headeronly", "resultstatus"}}
VALUES = {"async": {"argsource"}, "sync": {"object", "received"}}


class Row:
    def __init__(self, form, slot, type_id, service, where):
        self.form = form
        self.object = "Session"
        self.slot = slot
        self.type_id = type_id
        self.service = service
        self.where = where
        self.argsource = None
        self.empty_arrays = False
        self.header_only = False
        self.result_status = False
        self.received = None


def read_table(path, services):
    """The rows of the table at `path`; `services` are the stack's
    (services.read_services)."""
    by_name = {s.name: s for s in services}
    rows = []
    for line in read(path):
        words = line.quoted_words()
        form = words[0]
        if form not in FLAGS or len(words) < 4:
            raise line.error("bad row")
        slot, type_id, name = words[1], words[2], words[3]
        if not re.match(r"^[a-z]\w*$", slot):
            raise line.error("bad slot name %s" % slot)
        service = by_name.get(name)
        if service is None or not service.has(form):
            raise line.error("%s is no %s service of the stack"
                             % (name, "asynchronous" if form == "async" else "synchronous"))
        if not type_id.isdigit() or int(type_id) != service.request.type_id:
            raise line.error("%sRequest has the type id %d, not %s" % (name, service.request.type_id, type_id))
        row = Row(form, slot, int(type_id), service, line.where)
        rest = words[4:]
        while rest:
            word = rest.pop(0)
            if word in FLAGS[form]:
                setattr(row, {"emptyarrays": "empty_arrays", "headeronly": "header_only",
                              "resultstatus": "result_status"}[word], True)
            elif word in VALUES[form] and rest:
                value = rest.pop(0)
                if word == "object" and not re.match(r"^[A-Z]\w*$", value):
                    raise line.error("bad object name %s" % value)
                if word == "received" and not re.match(r"^[a-z]\w*$", value):
                    raise line.error("bad member name %s" % value)
                setattr(row, word, value)
            else:
                raise line.error("bad row")
        if any(r.slot == slot and r.object == row.object for r in rows):
            raise line.error("slot %s occurs twice" % slot)
        rows.append(row)
    return rows
