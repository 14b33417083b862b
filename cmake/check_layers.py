#!/usr/bin/env python3
"""Checks that no target links a target of a higher layer.

The layers come from a file of lines "<layer> <target>", from the bottom up:
a layer's place is where its name first appears. A target may link targets
of its own layer and of the layers below it, never of a layer above.

The edges come from CMake's graphviz output of the build tree. The build
writes a list of its own targets beside it ("<name> <type> <folder>"): each
library and program must have a layer, except those of the test tree
(tests/, benchmarks/, fuzz/), which are at the top when the file does not
name them. Targets of outside packages (Qt5::Widgets, ...) are checked only
when the file gives them a layer.

Usage: check_layers.py <layers file> <graphviz file> <targets file>
       check_layers.py <layers file> --build <build tree> <targets file>
The second form runs "cmake --graphviz" on the build tree first.
"""
import os
import re
import subprocess
import sys

TEST_FOLDERS = ("tests", "benchmarks", "fuzz")
CHECKED_TYPES = {"EXECUTABLE", "STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY",
                 "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}


class LayerError(Exception):
    pass


def read_layers(path):
    """Returns (the layer names in order, target -> layer index)."""
    order = []
    layer_of = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 2:
                raise LayerError(f"{path}:{number}: expected '<layer> <target>', found '{line.strip()}'")
            layer, target = words
            if target in layer_of:
                raise LayerError(f"{path}:{number}: {target} has a layer already")
            if layer not in order:
                order.append(layer)
            layer_of[target] = order.index(layer)
    if not order:
        raise LayerError(f"{path}: no layers")
    return order, layer_of


def read_targets(path):
    """Returns target -> folder below the source tree, for libraries and programs."""
    targets = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) == 3 and words[1] in CHECKED_TYPES:
                targets[words[0]] = words[2]
    return targets


NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def read_edges(path):
    names = {}
    edges = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = NODE.match(line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = EDGE.match(line)
            if m:
                edges.append((m.group(1), m.group(2)))
    return sorted({(names[a], names[b]) for a, b in edges})


def check(layers_path, graph_path, targets_path):
    """Returns the list of faults, empty when the graph keeps to the layers."""
    order, layer_of = read_layers(layers_path)
    targets = read_targets(targets_path)
    top = len(order) - 1
    faults = []
    for name, folder in sorted(targets.items()):
        if name in layer_of:
            continue
        if folder.split("/", 1)[0] in TEST_FOLDERS:
            layer_of[name] = top
        else:
            faults.append(f"{name} (in {folder}/) has no layer: give it one in {layers_path}")
    for source, dest in read_edges(graph_path):
        if source not in layer_of or dest not in layer_of:
            continue
        if layer_of[dest] > layer_of[source]:
            faults.append(f"{source} ({order[layer_of[source]]}) links {dest} "
                          f"of the higher layer {order[layer_of[dest]]}")
    return faults


def main(argv):
    if len(argv) == 5 and argv[2] == "--build":
        layers_path, build, targets_path = argv[1], argv[3], argv[4]
        folder = os.path.join(build, "layers")
        os.makedirs(folder, exist_ok=True)
        graph_path = os.path.join(folder, "targets.dot")
        cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        run = subprocess.run([cmake, f"--graphviz={graph_path}", build], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            print(f"cmake --graphviz failed:\n{run.stderr}", file=sys.stderr)
            return 2
    elif len(argv) == 4:
        layers_path, graph_path, targets_path = argv[1:]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        faults = check(layers_path, graph_path, targets_path)
    except (LayerError, OSError) as e:
        print(e, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("Every target links its own layer or the layers below.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
