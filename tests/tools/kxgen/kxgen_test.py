"""The generators' shared modules: what a table line is and that every error
names the file and the line, the writer that leaves unchanged files alone,
and the template filler."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from kxgen import catalogue, output, services, sessionservices, tables, templates  # noqa: E402

CATALOGUE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "stack", "types", "catalogue")


class TableFile:
    """A table written into a fresh folder for one test."""

    def __init__(self, text, name="rows.txt"):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, name)
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        self.folder.cleanup()


class ReaderTest(unittest.TestCase):
    def lines(self, text):
        with TableFile(text) as path:
            return [(l.where, l.text, l.indented) for l in tables.read(path)]

    def test_lines_comments_blanks_and_indentation(self):
        self.assertEqual(self.lines("# heading\n\ntype A 1  # trailing\n    Field  Int32\n   \n"),
                         [("rows.txt:3", "type A 1", False), ("rows.txt:4", "    Field  Int32", True)])

    def test_continued_line_is_one_line_at_its_first_place(self):
        cases = [
            ("a b \\\n  c\nd\n", [("rows.txt:1", "a b c"), ("rows.txt:3", "d")]),
            ("  x \\   # a comment after the backslash\n  y \\\n z\n", [("rows.txt:1", "  x y z")]),
            ("a\\\n\nb\n", [("rows.txt:1", "a"), ("rows.txt:3", "b")]),
        ]
        for text, wanted in cases:
            with self.subTest(text=text):
                self.assertEqual([(w, t) for w, t, _ in self.lines(text)], wanted)

    def test_quoted_words_keep_blanks(self):
        with TableFile('async modify 791 Modify argsource "Kx::a b()"\n') as path:
            line = tables.read(path)[0]
            self.assertEqual(line.quoted_words(), ["async", "modify", "791", "Modify", "argsource", "Kx::a b()"])
            self.assertEqual(line.words[-1], 'b()"')

    def test_errors_name_file_and_line(self):
        cases = [
            ("ok\n\nbad \"quote\n", lambda path: tables.read(path)[1].quoted_words(), r"^rows\.txt:3: unbalanced"),
            ("ok\nlast \\\n", tables.read, r"^rows\.txt:2: the last line continues past the end"),
            ("a\nb\n", lambda path: (_ for _ in ()).throw(tables.read(path)[1].error("bad row")),
             r"^rows\.txt:2: bad row$"),
        ]
        for text, action, pattern in cases:
            with self.subTest(pattern=pattern), TableFile(text) as path:
                with self.assertRaisesRegex(tables.TableError, pattern):
                    action(path)

    def test_missing_file_is_a_table_error(self):
        with self.assertRaisesRegex(tables.TableError, r"^absent\.txt: cannot be read"):
            tables.read(os.path.join(tempfile.gettempdir(), "no such folder", "absent.txt"))


class WriterTest(unittest.TestCase):
    def test_writes_only_changed_text(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "sub", "out.h")
            output.write(path, "one\r\n")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"one\r\n")
            os.utime(path, (1, 1))
            output.write(path, "one\r\n")
            self.assertEqual(os.stat(path).st_mtime, 1)
            output.write(path, "two\n")
            self.assertNotEqual(os.stat(path).st_mtime, 1)


class BuiltinColumnsTest(unittest.TestCase):
    """The facts of the built-in types are columns of builtins.txt."""

    def test_columns_reach_the_records(self):
        cat = catalogue.load(CATALOGUE)
        facts = {b.name: (b.passed_by_value, b.script_kind, b.script_storage, b.number_text) for b in cat.builtins}
        self.assertEqual(facts["Boolean"], (True, "bool", "quint8", "integer"))
        self.assertEqual(facts["SByte"], (True, "int", "qint8", "character"))
        self.assertEqual(facts["Float"], (True, "float", "double", "real"))
        self.assertEqual(facts["ByteString"], (False, "bytes", None, None))
        self.assertEqual(facts["DateTime"], (True, None, None, None))

    def test_bad_rows_are_refused_at_their_line(self):
        cases = [
            ("Boolean           1  ZibKx_Boolean  value  1  1  bool  -  value  flag  quint8  integer",
             "unknown script kind"),
            ("Boolean           1  ZibKx_Boolean  value  1  1  bool  -  value  bool  -  integer",
             "a plain script kind needs its storage"),
            ("Boolean           1  ZibKx_Boolean  value  1  1  bool  -  byref  bool  quint8  integer",
             "bad built-in line"),
        ]
        for row, message in cases:
            with self.subTest(message=message), tempfile.TemporaryDirectory() as folder:
                copy = os.path.join(folder, "catalogue")
                shutil.copytree(CATALOGUE, copy)
                path = os.path.join(copy, "builtins.txt")
                with open(path, encoding="utf-8") as f:
                    lines = f.read().split("\n")
                number = next(i for i, line in enumerate(lines) if line.startswith("Boolean "))
                lines[number] = row
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(lines))
                with self.assertRaisesRegex(tables.TableError, r"^builtins\.txt:%d: %s" % (number + 1, message)):
                    catalogue.load(copy)


class SessionRowsTest(unittest.TestCase):
    """The rows of the service objects' table, and what the session
    generator refuses."""

    SERVICES = None

    def rows(self, text):
        if SessionRowsTest.SERVICES is None:
            SessionRowsTest.SERVICES = services.read_services(CATALOGUE)
        with TableFile(text, "calls.txt") as path:
            return sessionservices.read_table(path, SessionRowsTest.SERVICES)

    def test_sync_rows_take_their_words(self):
        rows = self.rows("sync closeSession 471 CloseSession headeronly resultstatus\n"
                         "sync createSession 459 CreateSession received takeSessionIdentity\n"
                         "sync findServers 420 FindServers object Discovery\n"
                         "async read 629 Read\n")
        self.assertEqual([(r.form, r.object, r.slot, r.header_only, r.result_status, r.received) for r in rows],
                         [("sync", "Session", "closeSession", True, True, None),
                          ("sync", "Session", "createSession", False, False, "takeSessionIdentity"),
                          ("sync", "Discovery", "findServers", False, False, None),
                          ("async", "Session", "read", False, False, None)])

    def test_bad_rows_are_refused_at_their_line(self):
        cases = [
            ("sync read 629 Read\n", r"^calls\.txt:1: Read is no synchronous service of the stack"),
            ("async read 629 Read\nasync read 629 Read\n", r"^calls\.txt:2: slot read occurs twice"),
            ("sync cancel 477 Cancel emptyarrays\n", r"^calls\.txt:1: bad row"),
            ("async read 629 Read object Discovery\n", r"^calls\.txt:1: bad row"),
            ("sync cancel 477 Cancel received\n", r"^calls\.txt:1: bad row"),
            ("sync cancel 477 Cancel object discovery\n", r"^calls\.txt:1: bad object name discovery"),
        ]
        for text, pattern in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(tables.TableError, pattern):
                    self.rows(text)

    def test_generator_refuses_what_it_cannot_write(self):
        here = os.path.dirname(os.path.abspath(__file__))
        generator = os.path.join(here, "..", "..", "..", "script", "services", "generate_session.py")
        session = os.path.join(os.path.dirname(generator), "kxsessionclass.h.in")
        cases = [
            ("sync findServers 420 FindServers headeronly\n",
             "calls.txt:1: headeronly: FindServers.EndpointUrl is not read through a property"),
            ("sync findServers 420 FindServers object Discovery\n",
             "calls.txt:1: no class template for the object Discovery"),
        ]
        for text, message in cases:
            with self.subTest(text=text), TableFile(text, "calls.txt") as path:
                run = subprocess.run([sys.executable, generator, path, session, CATALOGUE,
                                      os.path.join(os.path.dirname(path), "out")],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)


class GeneratedCTest(unittest.TestCase):
    def test_type_tables_fit_120_columns(self):
        generator = os.path.join(os.path.dirname(CATALOGUE), "generate_types.py")
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([sys.executable, generator, CATALOGUE, folder], check=True)
            for name in ("zibkx_types_generated.c", "zibkx_types_generated.h"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    long_lines = [line for line in f.read().split("\n") if len(line) > 120]
                self.assertEqual(long_lines, [], name)


class TemplateTest(unittest.TestCase):
    TEXT = ("What the file holds.\n"
            "@@ cls\n"
            "class ${N}Class {\n"
            "    $members\n"
            "    $optional\n"
            "};\n"
            "\n"
            "@@ cost\n"
            "costs $$$price\n")

    def fill(self, block, **values):
        with TableFile(self.TEXT, "t.tpl") as path:
            return templates.Templates(path).fill(block, **values)

    def test_fills_text_and_line_placeholders(self):
        cases = [
            (dict(N="Kx", members=["int a;", "int b;"], optional=""), "class KxClass {\n    int a;\n    int b;\n};"),
            (dict(N="Kx", members=[], optional="void f();\n\nvoid g();"),
             "class KxClass {\n    void f();\n\n    void g();\n};"),
            (dict(N="Kx", members="int c;", optional=""), "class KxClass {\n    int c;\n};"),
        ]
        for values, wanted in cases:
            with self.subTest(values=values):
                self.assertEqual(self.fill("cls", **values), wanted)
        self.assertEqual(self.fill("cost", price=3), "costs $3")

    def test_values_and_placeholders_must_fit(self):
        cases = [
            (dict(N="Kx", members=[]), r"^t\.tpl:5 \(cls\): no value for \$optional"),
            (dict(N="Kx", members=[], optional="", extra=1), r"block 'cls' has no place for extra"),
            (dict(N=["a"], members=[], optional=""), r"\$N takes a list but does not stand alone"),
        ]
        for values, pattern in cases:
            with self.subTest(pattern=pattern):
                with self.assertRaisesRegex(templates.TemplateError, pattern):
                    self.fill("cls", **values)
        with self.assertRaisesRegex(templates.TemplateError, r"no block 'absent'"):
            self.fill("absent")


if __name__ == "__main__":
    unittest.main()
