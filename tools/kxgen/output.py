"""Writes generated files.

    from kxgen import output
    output.write(path, text)

The file is written only when its text differs from what it holds, so that
an unchanged output keeps its time stamp and nothing that depends on it is
rebuilt. The folder is created when missing.
"""

import os


def write(path, text):
    """Writes `text` (UTF-8) to `path` unless the file already holds it."""
    try:
        with open(path, encoding="utf-8", newline="") as f:
            if f.read() == text:
                return
    except (OSError, UnicodeDecodeError):
        pass
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
