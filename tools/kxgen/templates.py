"""Fills the template files of the generators' emitters.

A template file holds named blocks of output text:

    Lines before the first block describe the file; they are not output.
    @@ family_class
    class ${F}Class : public QObject {
        $members
    };
    @@ next_block
    ...

    from kxgen import templates
    t = templates.load("kxarrays.tpl")
    text = t.fill("family_class", F="KxInt32s", members=["int a;", "int b;"])

Filling a block:
  - $name and ${name} take the value's text ($$ is a dollar sign);
  - a line that holds nothing but one placeholder (after its indentation)
    takes a value of several lines, a list or a text with line breaks, and
    indents every line of it alike; an empty value removes the line;
  - every placeholder needs a value, and every value given must be used:
    either mistake is a TemplateError naming the file, the block and the
    line, so a template and its emitter cannot drift apart silently.
The text of a block runs to the next block with its trailing blank lines
dropped; fill returns it without a final line break.
"""

import os
import re
import string

_LINE_PLACEHOLDER = re.compile(r"^(\s*)\$(?:(\w+)|\{(\w+)\})$")


class TemplateError(Exception):
    """A template and the values given to it do not fit."""


class Templates:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self.blocks = {}   # name -> (first line number, [lines])
        current = None
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f.read().split("\n"), 1):
                if raw.startswith("@@"):
                    name = raw[2:].strip()
                    if not re.match(r"^\w+$", name) or name in self.blocks:
                        raise TemplateError("%s:%d: bad or repeated block name '%s'" % (self.name, number, name))
                    current = []
                    self.blocks[name] = (number + 1, current)
                elif current is not None:
                    current.append(raw)
        for _, lines in self.blocks.values():
            while lines and not lines[-1].strip():
                lines.pop()

    def fill(self, block, **values):
        """The text of `block` with `values` in its placeholders."""
        if block not in self.blocks:
            raise TemplateError("%s: no block '%s'" % (self.name, block))
        first, lines = self.blocks[block]
        used = set()
        out = []
        for offset, line in enumerate(lines):
            where = "%s:%d (%s)" % (self.name, first + offset, block)
            m = _LINE_PLACEHOLDER.match(line)
            if m:
                key = m.group(2) or m.group(3)
                value = self._value(values, key, where)
                used.add(key)
                items = value if isinstance(value, (list, tuple)) else str(value).split("\n") if value != "" else []
                for item in items:
                    for part in str(item).split("\n"):
                        out.append(m.group(1) + part if part else "")
                continue
            try:
                template = string.Template(line)
                keys = {g[1] or g[2] for g in template.pattern.findall(line) if g[1] or g[2]}
                for key in keys:
                    self._value(values, key, where)
                used |= keys
                out.append(template.substitute({k: self._text(values[k], k, where) for k in keys}))
            except ValueError as e:
                raise TemplateError("%s: %s" % (where, e))
        unused = set(values) - used
        if unused:
            raise TemplateError("%s: block '%s' has no place for %s" % (self.name, block, ", ".join(sorted(unused))))
        return "\n".join(out)

    @staticmethod
    def _value(values, key, where):
        if key not in values:
            raise TemplateError("%s: no value for $%s" % (where, key))
        return values[key]

    @staticmethod
    def _text(value, key, where):
        if isinstance(value, (list, tuple)):
            raise TemplateError("%s: $%s takes a list but does not stand alone on its line" % (where, key))
        return str(value)


_loaded = {}


def load(path):
    """The templates of the file at `path` (read once per run)."""
    key = os.path.abspath(path)
    if key not in _loaded:
        _loaded[key] = Templates(path)
    return _loaded[key]


def beside(script, name):
    """The templates of the file `name` in the folder of `script` (a
    generator's __file__)."""
    return load(os.path.join(os.path.dirname(os.path.abspath(script)), name))


def fit(head, items, tail="", width=120, indent=None):
    """`head`, the `items` joined by ", " and `tail` on one line when that
    fits in `width` columns; otherwise the items flow over further lines,
    each line as full as it can be, indented by `indent` spaces (by default
    under the first item). For parameter lists, initialisers and calls that
    would not fit a line."""
    one = head + ", ".join(items) + tail
    if len(one) <= width:
        return one
    pad = " " * (len(head) if indent is None else indent)
    lines, line = [], head
    for i, item in enumerate(items):
        piece = item + (", " if i + 1 < len(items) else tail)
        if line.strip() and len(line) + len(piece.rstrip()) > width and line != head:
            lines.append(line.rstrip())
            line = pad
        line += piece
    lines.append(line)
    return "\n".join(lines)
