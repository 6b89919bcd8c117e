#!/usr/bin/env python3
"""Checks that a shared library exports every function its installed headers declare.

    check-exports.py [--cxx clang++] INCLUDE_DIR LIBRARY

Every header below INCLUDE_DIR is parsed with clang (its JSON syntax tree gives
each declaration's mangled name); each function, constructor, destructor and
member function declared there and not defined in the header must be a defined
symbol in the dynamic symbol table of LIBRARY (nm -D). Prints the functions
found, header by header, and every missing one; exits 1 when one is missing.
"""
import argparse
import json
import os
import subprocess
import sys

FUNCTION_KINDS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl"}


def declared_functions(cxx, include_dir):
    headers = sorted(
        os.path.relpath(os.path.join(folder, name), include_dir)
        for folder, _, names in os.walk(include_dir)
        for name in names
        if name.endswith(".h"))
    source = "".join('#include "%s"\n' % h for h in headers)
    dump = subprocess.run(
        [cxx, "-std=c++17", "-x", "c++", "-fsyntax-only", "-I", include_dir, "-Xclang", "-ast-dump=json", "-"],
        input=source, capture_output=True, text=True, check=True).stdout
    tree = json.loads(dump)

    # The dump names a node's file only where it differs from the node printed
    # before it, so the current file is carried along in document order.
    current = [None]

    def note(location):
        for part in (location, location.get("spellingLoc", {}), location.get("expansionLoc", {})):
            if "file" in part:
                current[0] = part["file"]

    functions = {}

    def walk(node):
        note(node.get("loc", {}))
        here = current[0]
        extent = node.get("range", {})
        note(extent.get("begin", {}))
        note(extent.get("end", {}))
        if (node.get("kind") in FUNCTION_KINDS and here and os.path.commonpath([here, include_dir]) == include_dir
                and "mangledName" in node and not node.get("isImplicit") and not node.get("inline")
                and not node.get("pure") and "explicitlyDeleted" not in node and "explicitlyDefaulted" not in node
                and not any(child.get("kind") == "CompoundStmt" for child in node.get("inner", []))):
            functions[node["mangledName"]] = (os.path.relpath(here, include_dir), node["name"])
        for child in node.get("inner", []):
            walk(child)

    walk(tree)
    return headers, functions


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cxx", default="clang++")
    parser.add_argument("include_dir")
    parser.add_argument("library")
    args = parser.parse_args()
    include_dir = os.path.realpath(args.include_dir)

    headers, functions = declared_functions(args.cxx, include_dir)
    symbols = set(subprocess.run(["nm", "-D", "--defined-only", args.library], capture_output=True, text=True,
                                 check=True).stdout.split())
    missing = sorted((where, mangled) for mangled, where in functions.items() if mangled not in symbols)

    by_header = {}
    for header, name in functions.values():
        by_header.setdefault(header, set()).add(name)
    print("%d functions declared in %d installed headers" % (len(functions), len(headers)))
    for header in headers:
        print("  %-24s %s" % (header, ", ".join(sorted(by_header.get(header, []))) or "(types and constants only)"))
    for (header, name), mangled in missing:
        print("not exported: %s in %s (%s)" % (name, header, mangled))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
