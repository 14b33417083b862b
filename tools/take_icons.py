#!/usr/bin/env python3
"""Copies a folder of pictures and puts the icon theme's pictures in place of
the placeholders named in the icon table.

take_icons.py <table> <theme dir> <source dir> <out dir> [<qrc file>]

Every file of <source dir>/images goes to <out dir>/images; a file that the
table names is replaced by the theme's picture of that row. A table row whose
theme picture is missing stops the build with a message naming the package.
When <qrc file> is given it is copied into <out dir> as well, so that its
relative names find the copies."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kxgen import tables  # noqa: E402


def read_table(path):
    rows = {}
    try:
        for line in tables.read(path):
            if len(line.words) != 2:
                raise line.error("expected <picture> <theme picture>")
            rows[line.words[0]] = line.words[1]
    except tables.TableError as error:
        sys.exit(str(error))
    return rows


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    table, theme, source, out = sys.argv[1:5]
    rows = read_table(table)
    images_out = os.path.join(out, "images")
    os.makedirs(images_out, exist_ok=True)
    for name in sorted(os.listdir(os.path.join(source, "images"))):
        target = os.path.join(images_out, name)
        picture = os.path.join(source, "images", name)
        if name in rows:
            picture = os.path.join(theme, rows[name])
            if not os.path.isfile(picture):
                sys.exit(f"{picture} is missing: install the package tango-icon-theme (tools/deps.sh)")
        shutil.copyfile(picture, target)
    if len(sys.argv) == 6:
        shutil.copyfile(sys.argv[5], os.path.join(out, os.path.basename(sys.argv[5])))


if __name__ == "__main__":
    main()
