"""Reads the table files of the generators: the stack's catalogue, the
script tables (structures.txt, arrays.txt, variant.txt, sessionservices.txt)
and the script constants' tables.

Every table shares one line syntax:
  - "#" starts a comment that runs to the end of the line;
  - lines that are blank once the comment is gone are dropped;
  - a line that ends in a backslash continues on the next line (the
    backslash and the line break become one blank), so a long row can be
    split; the joined line keeps the place of its first line;
  - a line that begins with white space is "indented": tables use that for
    the lines that belong to the block above (a type's fields, a
    structure's lines, an enumeration's values).

    from kxgen import tables
    for line in tables.read("structures.txt"):
        line.where      "structures.txt:12", the file's name and the line number
        line.text       the line without its comment and trailing blanks
        line.indented   True when the line begins with white space
        line.words      line.text split at white space
        line.quoted_words()  the same, with "double quoted" words kept whole
        raise line.error("bad row")   TableError "structures.txt:12: bad row"

Every error of a table is a TableError whose text begins with the place it
concerns, so that the generator can print it as it is.
"""

import os
import shlex


class TableError(Exception):
    """A table does not say what its generator needs; the text names the file
    and the line."""


class Line:
    """One line of a table, continuation lines joined."""

    def __init__(self, path, number, text):
        self.path = path
        self.number = number
        self.text = text

    @property
    def where(self):
        return "%s:%d" % (os.path.basename(self.path), self.number)

    @property
    def indented(self):
        return self.text[:1].isspace()

    @property
    def words(self):
        return self.text.split()

    def quoted_words(self):
        """The words of the line; a "double quoted" word may hold blanks."""
        try:
            return shlex.split(self.text, comments=False)
        except ValueError as e:
            raise self.error("unbalanced quotes (%s)" % e)

    def error(self, message):
        return TableError("%s: %s" % (self.where, message))


def read(path):
    """The lines of the table at `path` that hold more than a comment, in
    file order. TableError when the file cannot be read or its last line
    continues past the end."""
    try:
        with open(path, encoding="utf-8") as f:
            raw_lines = f.read().split("\n")
        if raw_lines[-1] == "":
            raw_lines.pop()  # the break that ends the last line starts none
    except (OSError, UnicodeDecodeError) as e:
        raise TableError("%s: cannot be read (%s)" % (os.path.basename(path), e))
    lines = []
    pending = None   # (first line number, text so far) of a continued line
    for number, raw in enumerate(raw_lines, 1):
        text = raw.split("#", 1)[0].rstrip()
        if pending is not None:
            first, before = pending
            text = (before + " " + text.lstrip()).rstrip()
            number = first
        if text.endswith("\\"):
            pending = (number, text[:-1].rstrip())
            continue
        pending = None
        if text.strip():
            lines.append(Line(path, number, text))
    if pending is not None:
        raise TableError("%s:%d: the last line continues past the end of the file"
                         % (os.path.basename(path), pending[0]))
    return lines
