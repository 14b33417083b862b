"""The shared modules of the build's code generators.

    tables           the one reader of every table file: lines, comments,
                     continuation, errors with file and line
    output           writes a generated file only when its text changed
    templates        fills the .tpl template files of the emitters
    catalogue        the stack's type catalogue (stack/types/catalogue)
    services         the stack's list of services (catalogue/services.txt)
    structures       the structure wrappers' table (structures.txt)
    arrays           the array families (arrays.txt) and the Variant's types
                     (variant.txt)
    sessionservices  the service objects' calls (sessionservices.txt)
    constants        the script constants' tables

A generator puts the folder above this one on its module path, imports the
readers of its tables, the writer and the templates, and keeps only its own
emitters; no generator imports another generator.
"""
