#!/usr/bin/env python3
"""Runs a script against the loopback test server.

Usage: run_server_script.py <kxtestserver> <kxscriptrun> <script.js> <expected.out>

Starts the test server with the options of the script's first line when it
reads "// server: <options>" (default "--policy none"), gives kxscriptrun the
options of a line "// runner: <options>" among the script's first lines
(such as "--trace-level 10"), prepends the line
    var url = "zib.tcp://127.0.0.1:<port>";
to the script, runs it with kxscriptrun and compares its standard output
with the expected file, and its log lines on standard error with
<name>.log beside it when there is one; the log is shown on failure.
The server stops when its standard input closes.
"""

import os
import shlex
import subprocess
import sys
import tempfile


def main(argv):
    server_program, runner, script, expected_path = argv[1:5]
    with open(script, encoding="utf-8") as f:
        text = f.read()
    options = ["--policy", "none"]
    first = text.split("\n", 1)[0]
    if first.startswith("// server:"):
        options = shlex.split(first[len("// server:"):])
    runner_options = []
    for line in text.split("\n")[:3]:
        if line.startswith("// runner:"):
            runner_options = shlex.split(line[len("// runner:"):])
    server = subprocess.Popen([server_program] + options, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    try:
        port = server.stdout.readline().decode().strip()
        if not port.isdigit():
            sys.stderr.write("the test server did not start: %s\n" % server.stderr.read().decode())
            return 1
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, os.path.basename(script))
            with open(path, "w", encoding="utf-8") as f:
                f.write('var url = "zib.tcp://127.0.0.1:%s";\n' % port)
                f.write(text)
            run = subprocess.run([runner] + runner_options + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    finally:
        server.stdin.close()
        server.wait(timeout=60)
    actual = run.stdout.decode("utf-8")
    with open(expected_path, encoding="utf-8") as f:
        expected = f.read()
    log = run.stderr.decode("utf-8")
    log_path = os.path.splitext(expected_path)[0] + ".log"
    expected_log = None
    if os.path.exists(log_path):
        with open(log_path, encoding="utf-8") as f:
            expected_log = f.read()
    if run.returncode != 0 or actual != expected or (expected_log is not None and log != expected_log):
        sys.stderr.write("%s: exit %d\n--- expected\n%s--- actual\n%s--- expected log\n%s--- log\n%s" %
                         (script, run.returncode, expected, actual, expected_log or "", log))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
