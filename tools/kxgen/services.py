"""The stack's list of services (catalogue/services.txt) with the request and
response types of each, for the generators of the client API and of the
server's service stubs.

    from kxgen import services
    for s in services.read_services("<catalogue dir>"):
        s.name, s.request, s.response   # request/response: catalogue.Type
        s.has("async")                  # forms: "server", "async", "sync"
    services.by_value(field)            # a call passes the field by value

A service's request type is <Name>Request, its response type <Name>Response;
the first field of each is its RequestHeader or ResponseHeader, the fields
after it are the call's arguments (Service.request_fields and
Service.response_fields). Errors name the catalogue line (tables.TableError).
"""

import os
import re

from . import catalogue as _catalogue
from .tables import TableError, read

FORMS = ("server", "async", "sync")

def by_value(field):
    """True when a call passes a single value of `field` by value: an
    enumeration, or a built-in type whose "call" column says value."""
    return field.kind == "enum" or (field.kind == "builtin" and field.builtin.passed_by_value)


class Service:
    def __init__(self, name, forms, request, response, where):
        self.name = name
        self.forms = forms
        self.request = request
        self.response = response
        self.where = where

    def has(self, form):
        return form in self.forms

    @property
    def request_fields(self):
        """The request's fields after its RequestHeader."""
        return self.request.fields[1:]

    @property
    def response_fields(self):
        """The response's fields after its ResponseHeader."""
        return self.response.fields[1:]


def read_services(catalogue_dir, catalogue=None):
    """The services in file order, checked against the type catalogue (loaded
    from `catalogue_dir` unless `catalogue` is given)."""
    if catalogue is None:
        catalogue = _catalogue.load(catalogue_dir)
    by_name = {t.name: t for t in catalogue.types}
    services = []
    for row in read(os.path.join(catalogue_dir, "services.txt")):
        where, line = row.where, row.text
        m = re.match(r"^service (\w+)((?:\s+\w+)+)$", line)
        if not m:
            raise TableError("%s: bad service line" % where)
        name, forms = m.group(1), m.group(2).split()
        for form in forms:
            if form not in FORMS:
                raise TableError("%s: unknown form '%s'" % (where, form))
        if len(set(forms)) != len(forms):
            raise TableError("%s: a form occurs twice" % where)
        if "sync" in forms and "async" not in forms:
            raise TableError("%s: a synchronous call needs its asynchronous form" % where)
        if any(s.name == name for s in services):
            raise TableError("%s: service %s occurs twice" % (where, name))
        pair = []
        for suffix, header in (("Request", "RequestHeader"), ("Response", "ResponseHeader")):
            t = by_name.get(name + suffix)
            if t is None:
                raise TableError("%s: no type %s%s in types.txt" % (where, name, suffix))
            first = t.fields[0] if t.fields else None
            if first is None or first.kind != "struct" or first.target != header or first.is_array:
                raise TableError("%s: %s must begin with its %s" % (where, t.name, header))
            pair.append(t)
        services.append(Service(name, forms, pair[0], pair[1], where))
    return services
