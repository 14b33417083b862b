"""The shared modules of the build's code generators.

    tables     reads every table file (lines, comments, continuation, errors
               with file and line)
    output     writes a generated file only when its text changed
    templates  fills the template files of the emitters
    catalogue  the stack's type catalogue (stack/types/catalogue), read
               through tables
    services   the stack's list of services (catalogue/services.txt)

A generator puts the folder above this one on its module path and imports
what it needs; no generator imports another generator.
"""
