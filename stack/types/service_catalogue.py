"""The stack's list of services (catalogue/services.txt) with the request and
response types of each, for the generators of the client API and of the
server's service stubs.

    import service_catalogue
    services = service_catalogue.read_services("<catalogue dir>")
    for s in services:
        s.name, s.request, s.response   # request/response: catalogue_reader.Type
        s.has("async")                  # forms: "server", "async", "sync"

A service's request type is <Name>Request, its response type <Name>Response;
the first field of each is its RequestHeader or ResponseHeader, the fields
after it are the call's arguments (Service.request_fields and
Service.response_fields). Errors name the catalogue line (CatalogueError).
"""

import os
import re

import catalogue_reader
from catalogue_reader import CatalogueError, catalogue_lines

FORMS = ("server", "async", "sync")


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


def service_paths(catalogue_dir):
    """The files a generator that reads the services depends on."""
    return catalogue_reader.catalogue_paths(catalogue_dir) + [os.path.join(catalogue_dir, "services.txt")]


def read_services(catalogue_dir, catalogue=None):
    """The services in file order, checked against the type catalogue (loaded
    from `catalogue_dir` unless `catalogue` is given)."""
    if catalogue is None:
        catalogue = catalogue_reader.load(catalogue_dir)
    by_name = {t.name: t for t in catalogue.types}
    services = []
    for where, line in catalogue_lines(os.path.join(catalogue_dir, "services.txt")):
        m = re.match(r"^service (\w+)((?:\s+\w+)+)$", line)
        if not m:
            raise CatalogueError("%s: bad service line" % where)
        name, forms = m.group(1), m.group(2).split()
        for form in forms:
            if form not in FORMS:
                raise CatalogueError("%s: unknown form '%s'" % (where, form))
        if len(set(forms)) != len(forms):
            raise CatalogueError("%s: a form occurs twice" % where)
        if "sync" in forms and "async" not in forms:
            raise CatalogueError("%s: a synchronous call needs its asynchronous form" % where)
        if any(s.name == name for s in services):
            raise CatalogueError("%s: service %s occurs twice" % (where, name))
        pair = []
        for suffix, header in (("Request", "RequestHeader"), ("Response", "ResponseHeader")):
            t = by_name.get(name + suffix)
            if t is None:
                raise CatalogueError("%s: no type %s%s in types.txt" % (where, name, suffix))
            first = t.fields[0] if t.fields else None
            if first is None or first.kind != "struct" or first.target != header or first.is_array:
                raise CatalogueError("%s: %s must begin with its %s" % (where, t.name, header))
            pair.append(t)
        services.append(Service(name, forms, pair[0], pair[1], where))
    return services
