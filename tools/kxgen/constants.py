"""Reads the tables of the script constants (script/constants/catalogue):
enumerations.txt, the enumerations that scripts see as global objects, and
identifiers.txt, the entries of the global object "Identifier".

    from kxgen import constants
    enums = constants.read_enumerations(path, stack_enums)
        stack_enums: {name: [(key, value), ...]} of the stack's catalogue
        -> [Enumeration]: e.name, e.keys [(key, signed 32-bit value)],
           e.unsigned (written as 32-bit patterns), e.stack (the stack
           enumeration it copies, or None), e.named (has a name function)
    entries = constants.read_identifiers(path, builtin_keys, types, known)
        builtin_keys: {id: key} of the BuiltInType enumeration
        types: {name: (type id, binary id, XML id)}; known: type names in order
        -> [(symbol, id)] in the order they are set on "Identifier"

Errors are tables.TableError with the file and line.
"""

import re

from .tables import TableError, read

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


class Enumeration:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.keys = []            # (key, value as a signed 32-bit number)
        self.unsigned = False     # written as 32-bit patterns in the table
        self.stack = None         # name in the stack catalogue, when taken from it
        self.named = True         # has a name function


def parse_value(text, where):
    if text.lower().startswith("0x"):
        value = int(text, 16)
        if value > 0xFFFFFFFF:
            raise TableError("%s: %s is not a 32-bit pattern" % (where, text))
        return value - 2**32 if value > INT32_MAX else value, True
    value = int(text)
    if not INT32_MIN <= value <= INT32_MAX:
        raise TableError("%s: %s is not a 32-bit number" % (where, text))
    return value, False


def read_enumerations(path, stack_enums):
    enums = []
    for row in read(path):
        where, line = row.where, row.text
        if not row.indented:
            words = line.split()
            if words[0] != "enumeration" or len(words) < 2:
                raise TableError("%s: bad enumeration line" % where)
            e = Enumeration(words[1], where)
            rest = words[2:]
            if rest and rest[-1] == "no-toString":
                e.named = False
                rest = rest[:-1]
            if rest and rest[0] == "stack" and len(rest) <= 2:
                e.stack = rest[1] if len(rest) == 2 else e.name
                if e.stack not in stack_enums:
                    raise TableError("%s: the stack has no enumeration %s" % (where, e.stack))
                e.keys = list(stack_enums[e.stack])
            elif rest:
                raise TableError("%s: bad enumeration line" % where)
            enums.append(e)
        else:
            m = re.match(r"^\s+(\w+)\s+(-?\d+|0[xX][0-9A-Fa-f]+)$", line)
            if not m or not enums or enums[-1].stack:
                raise TableError("%s: bad key line" % where)
            value, pattern = parse_value(m.group(2), where)
            enums[-1].unsigned |= pattern
            enums[-1].keys.append((m.group(1), value))
    names = [e.name for e in enums]
    if names != sorted(names) or len(set(names)) != len(names):
        raise TableError("%s: enumerations must be distinct and in alphabetical order" % path)
    for e in enums:
        if not e.keys:
            raise TableError("%s: %s has no keys" % (e.where, e.name))
        if len({k for k, _ in e.keys}) != len(e.keys) or len({v for _, v in e.keys}) != len(e.keys):
            raise TableError("%s: %s has two keys of one name or value" % (e.where, e.name))
    return enums


def read_identifiers(path, builtin_keys, types, known):
    """The entries of "Identifier" in order: (symbol, id)."""
    entries = []
    for row in read(path):
        where, line, words = row.where, row.text, row.words
        if words[0] == "group" and not row.indented:
            continue
        if words == ["structures"]:
            entries += [(name, types[name][0]) for name in known]
        elif len(words) == 2 and words[0] == "encodings" and words[1] in ("DefaultXml", "DefaultBinary"):
            column = 2 if words[1] == "DefaultXml" else 1
            entries += [("%s_Encoding_%s" % (name, words[1]), types[name][column]) for name in known]
        elif len(words) in (2, 3) and re.match(r"^\w+$", words[0]) and words[1].isdigit():
            symbol, ident = words[0], int(words[1])
            if len(words) == 3:
                if words[2] != "builtin":
                    raise TableError("%s: bad entry line" % where)
                if builtin_keys.get(ident) != symbol:
                    raise TableError("%s: built-in type %d is not named %s" % (where, ident, symbol))
            entries.append((symbol, ident))
        else:
            raise TableError("%s: bad line" % where)
    seen_names, seen_ids = {}, {}
    for symbol, ident in entries:
        if not 1 <= ident <= 11237:
            raise TableError("%s: id %d of %s out of range" % (path, ident, symbol))
        if symbol in seen_names or ident in seen_ids:
            raise TableError("%s: %s %d repeats a name or an id" % (path, symbol, ident))
        seen_names[symbol], seen_ids[ident] = ident, symbol
    return entries
