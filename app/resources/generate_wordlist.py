#!/usr/bin/env python3
"""Writes the script editor's completion word list from the catalogues.

Line format: CR LF after every line, 7-bit text, no blanks around an entry.
First the plain words of wordlist_words.txt beside this script (constructor
names, array constructors, script words, status tests, field names), then,
after a blank line, "Object/member" entries grouped by object in the order
of GROUPS, each group followed by an empty line; "Identifier" comes last.

usage: generate_wordlist.py <stack catalogue dir> <status-code table .inc> <output>
                            [<qrc template> <qrc output> <resource dir> [<script constants catalogue dir>]]
When the script constants' catalogue exists its enumerations are the
groups (the stack's enumerations otherwise) and its identifiers the
"Identifier" group.
With the last three it also writes the application's resource file, naming
the images in <resource dir> and the word list just written.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from kxgen import catalogue, constants  # noqa: E402
from kxgen.output import write  # noqa: E402
from kxgen.tables import TableError  # noqa: E402

WORDS_FILE = os.path.join(HERE, "wordlist_words.txt")
SECURITY_NAMES = os.path.join(HERE, "..", "..", "script", "services", "kxsecuritynames.h")
# The global objects whose members the popup offers after a dot, in the
# order it lists them.
GROUPS = ["AccessLevel", "ApplicationType", "Attribute", "AttributeWriteMask", "BrowseDirection",
          "BrowseResultMask", "BuiltInType", "ComplianceLevel", "DataChangeTrigger", "DeadbandType",
          "DiagnosticsMask", "EnumeratedTestType", "EventNotifier", "ExceptionDeviationFormat",
          "ExtensionObjectEncoding", "FilterOperator", "HistoryUpdateType", "IdentifierType",
          "MessageSecurityMode", "MinimumSamplingInterval", "ModelChangeStructureVerbMask", "MonitoringMode",
          "NodeAttributesMask", "NodeClass", "RedundancySupport", "SecurityPolicy", "SecurityTokenRequestType",
          "ServerState", "StackStatusCode", "StatusCode", "TimestampsToReturn", "UserTokenType", "ValueRank",
          "VariantArrayType", "WriteAccessMask"]


def plain_words(path):
    """The sections of plain words: lists of words split at empty lines."""
    sections = [[]]
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line.startswith("#"):
                continue
            if not line:
                if sections[-1]:
                    sections.append([])
                continue
            sections[-1].append(line)
    return [s for s in sections if s]


def security_policy_names(path):
    """The members of the script's "SecurityPolicy" object, from its enumeration."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"enum SecurityPolicy\s*:\s*int\s*\{([^}]*)\}", text)
    if not m:
        return []
    return [item.split("=")[0].strip() for item in m.group(1).split(",") if item.strip()]


def status_code_names(path):
    names = []
    with open(path, encoding="ascii") as f:
        for line in f:
            m = re.match(r'KX_STATUS_CODE_NAME\(0x[0-9A-Fa-f]+u, "(\w+)"\)', line.strip())
            if m:
                names.append(m.group(1))
    return names


def constants_catalogue(directory, cat):
    """The script enumerations (name -> keys) and the identifier symbols of
    the script constants' catalogue, or (None, None) without one. Both are
    read by the script constants' readers (tools/kxgen/constants.py)."""
    enum_file = os.path.join(directory, "enumerations.txt") if directory else ""
    if not os.path.isfile(enum_file):
        return None, None
    enums = constants.read_enumerations(enum_file, {e.name: list(e.values) for e in cat.enums})
    identifiers = []
    id_file = os.path.join(directory, "identifiers.txt")
    if os.path.isfile(id_file):
        builtin = {e.name: e for e in enums}.get("BuiltInType")
        builtin_keys = {v: k for k, v in builtin.keys} if builtin else {}
        types = {t.name: (t.type_id, t.binary_id, t.xml_id) for t in cat.types}
        # The list offers the structures in the order of the types' table.
        entries = constants.read_identifiers(id_file, builtin_keys, types, [t.name for t in cat.types])
        identifiers = [symbol for symbol, _ in entries]
    return {e.name: [key for key, _ in e.keys] for e in enums}, identifiers


def main():
    catalogue_dir, status_table, output = sys.argv[1:4]
    constants_dir = sys.argv[7] if len(sys.argv) > 7 else None
    cat = catalogue.load(catalogue_dir)

    lines = []
    for section in plain_words(WORDS_FILE):
        lines += section
        lines.append("")

    try:
        script_enums, identifiers = constants_catalogue(constants_dir, cat)
    except TableError as e:
        sys.stderr.write("generate_wordlist.py: %s\n" % e)
        return 1
    groups = {}
    if script_enums is None:
        for e in cat.enums:
            groups[e.name] = sorted({name for name, _ in e.values})
        groups["StatusCode"] = sorted(set(status_code_names(status_table)))
    else:
        for name, keys in script_enums.items():
            groups[name] = sorted(set(keys))
    if os.path.isfile(SECURITY_NAMES):
        groups["SecurityPolicy"] = security_policy_names(SECURITY_NAMES)
    for name in GROUPS:
        if not groups.get(name):
            continue
        for member in groups[name]:
            lines.append("%s/%s" % (name, member))
        lines.append("")
    if identifiers:
        seen = set()
        for symbol in identifiers:
            if symbol not in seen:
                seen.add(symbol)
                lines.append("Identifier/%s" % symbol)
        lines.append("")

    text = "".join(line + "\r\n" for line in lines)
    text.encode("ascii")
    write(output, text)

    if len(sys.argv) >= 7:
        template, qrc, resources = sys.argv[4:7]
        with open(template, encoding="utf-8") as f:
            text = f.read().replace("@KX_RESOURCES@", resources).replace("@KX_WORDLIST@", os.path.abspath(output))
        write(qrc, text)


if __name__ == "__main__":
    sys.exit(main())
