#!/usr/bin/env python3
"""The rules of scripts/check-doc-paths, on a small tree of its own.

One document holds a line per case; the script must name exactly the lines
whose path is not in the tree, and pass a document that names only paths
that are there.

  tests/docs/CheckDocPathsTest.py [path/to/check-doc-paths]
"""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-doc-paths")

TREE = ["core/Foo.h", "core/Bar.cpp", "scripts/run", "tests/support/Sim.h",
        "ui/texts/english.txt", "docs/images/home.png", "docs/other.md"]

# (line of the document, the path the script must name, or None when the line is fine)
CASES = [
    ("the base: `core/Foo.h`", None),
    ("drift: `core/Gone.h`", "core/Gone.h"),
    ("a class by its files: `core/Foo`, `core/Bar`", None),
    ("a class with no files: `core/Gon`", "core/Gon"),
    ("a script: `scripts/run`", None),
    ("a file asked for as a folder: `scripts/run/`", "scripts/run/"),
    ("a folder: `tests/support/`", None),
    ("a folder gone: `tests/nothing/`", "tests/nothing/"),
    ("a placeholder: `ui/texts/<language>.txt`", None),
    ("a placeholder that matches nothing: `ui/texts/<language>.csv`", "ui/texts/<language>.csv"),
    ("a wildcard: `ui/texts/*.txt` and `tests/...`", None),
    ("a wildcard that matches nothing: `core/*.def`", "core/*.def"),
    ("a folder that went away, by its suffix: `oldfolder/Thing.h`", "oldfolder/Thing.h"),
    ("outside the tree: /data0/screens/x.bmp, `<root>/core/x.h`, ROOT/core/y.h, $MOX_ROOT/core/z.h", None),
    ("the build folder: `build/bin/moxsim`, build-asan/bin/x.h", None),
    ("in prose, ended by a full stop: see core/Foo.h.", None),
    ("in prose, ended by a full stop: see core/Lost.h.", "core/Lost.h"),
    ("links from docs/: [a](other.md#anchor), ![b](images/home.png)", None),
    ("a link gone: [c](images/away.png)", "images/away.png"),
    ("a URL: [d](https://example.org/core/Gone.h), https://example.org/core/Gone.h", None),
]


def run(root, doc):
    return subprocess.run([sys.executable, SCRIPT, "--root", root, doc], cwd=root,
                          capture_output=True, text=True)


def main():
    base = os.environ.get("MOX_TEST_TMPDIR") or None
    root = tempfile.mkdtemp(prefix="docpaths.", dir=base)
    failures = []
    try:
        for path in TREE:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            open(os.path.join(root, path), "w").close()
        with open(os.path.join(root, "docs", "cases.md"), "w") as f:
            f.write("".join(line + "\n" for line, _ in CASES))
        result = run(root, "docs/cases.md")
        named = sorted(l for l in result.stderr.splitlines() if l.endswith(": not in the tree"))
        expected = sorted(f"docs/cases.md:{n}: {path}: not in the tree"
                          for n, (_, path) in enumerate(CASES, 1) if path)
        if result.returncode != 1:
            failures.append(f"exit status {result.returncode} with missing paths, want 1")
        for line in sorted(set(expected) - set(named)):
            failures.append(f"not named: {line}")
        for line in sorted(set(named) - set(expected)):
            failures.append(f"named though in the tree or no path of it: {line}")

        with open(os.path.join(root, "docs", "clean.md"), "w") as f:
            f.write("".join(line + "\n" for line, path in CASES if not path))
        result = run(root, "docs/clean.md")
        if result.returncode != 0:
            failures.append(f"a document naming only paths in the tree: status "
                            f"{result.returncode}\n{result.stderr}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"CheckDocPathsTest: {len(CASES)} cases, {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
