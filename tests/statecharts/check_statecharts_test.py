#!/usr/bin/env python3
"""scripts/check-statecharts against faults made on a copy of the tree.

Each case copies the controllers' folders and docs/statecharts.md into a
scratch folder, changes the code or the document, and runs the checker
there: a drift must fail and name what it found, a split of a handler into
its own function (onState) must still pass. The insulation controller's
abort wait, idle start and measuring events live in its base
(control/SingleTestController): the base's code counts for the controller,
with the hooks it answers and the states it hands the base.

  tests/statecharts/check_statecharts_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ("core", "clock", "app", "control", "measurement", "flows", "screens", "storage", "ui", "docs")
RISO = "control/MoxRisoController.cpp"
DOC = "docs/statecharts.md"
# A document edit names a section and the start of one of its rows, which it
# changes whole (None takes the row out), so that the rows' wording may change.
RISO_DOC = DOC + "#MoxRisoController"
BOND_DOC = DOC + "#BondTest"
RISO_H = "control/MoxRisoController.h"
BASE = "control/SingleTestController.cpp"
WAIT_IDLE = """        case WaitForTestIdle:
            return waitEvent();
"""

# (name, [(file, old, new)], expected exit status, words the output must hold)
CASES = [
    ("unchanged", [], 0, ["rows match the code"]),
    ("a new transition without a row",
     [(RISO, WAIT_IDLE, WAIT_IDLE.replace("            return waitEvent();\n",
                                          "            if (isCurrentEvent(EvMoxUiOkKey::Id)) {\n"
                                          "                backToIdle();\n"
                                          "                return eventConsumed;\n"
                                          "            }\n"
                                          "            return waitEvent();\n"))],
     1, ["MoxRisoController", "WaitForTestIdle names EvMoxUiOkKey"]),
    ("a transition gone from the code",
     [(BASE, " && !isCurrentEvent(EvNext::Id)", "")], 1,
     ["| WaitForTestIdle | EvNext |", "event EvNext is not named in the code that handles WaitForTestIdle"]),
    ("a row's next state no longer entered",
     [(BOND_DOC, "| RelayCheck | EvTestContinue |", "| RelayCheck | EvTestContinue | — | `Bond1Step` | Bond2 |")], 1,
     ["BondTest", "next state Bond2 is not entered in the code that handles RelayCheck"]),
    ("a row taken out of the document",
     [(RISO_DOC, "| WaitForTestIdle | EvNext |", None)], 1,
     ["MoxRisoController", "WaitForTestIdle names EvNext, which has no row"]),
    ("a state renamed in the enum",
     [("control/MoxRisoController.h", "BackToIdle = 18", "ReturnToIdle = 18")], 1,
     ["state BackToIdle is not in the state enum", "state ReturnToIdle has no row"]),
    ("an event the tree does not define",
     [(RISO_DOC, "| WaitForTestIdle | EvNext |", "| WaitForTestIdle | EvNextOne | — | — | same |")], 1,
     ["event EvNextOne is defined nowhere in the tree"]),
    ("an action the code does not have",
     [(BOND_DOC, "| RelayCheck | EvTestContinue |", "| RelayCheck | EvTestContinue | — | `bondStepOne` | same |")], 1,
     ["BondTest", "action bondStepOne is neither a function nor called in the code of BondTest"]),
    ("a controller without a section",
     [(DOC, "## VisualTest\n", "## VisualTests\n")], 1,
     ["VisualTest: (section): controller has no section", "VisualTests: (section): section names no class"]),
    ("a handler split into onState keeps its rows",
     [(RISO, WAIT_IDLE, "        case WaitForTestIdle:\n            return onWaitForTestIdle();\n"),
      (RISO, "// ------------------------------------------------------------------ actions\n",
       "int MoxRisoController::onWaitForTestIdle() {\n"
       "    return waitEvent();\n"
       "}\n\n"
       "// ------------------------------------------------------------------ actions\n")],
     0, ["rows match the code"]),
    # Base classes: the states below are handled only in SingleTestController.
    ("a row of a state handled only in the base, with a next state entered nowhere",
     [(RISO_DOC, "| Measuring | EvTestPause |", "| Measuring | EvTestPause | — | `pause` | Test / Finished |")], 1,
     ["MoxRisoController", "next state Finished is not entered in the code that handles Measuring"]),
    ("a state the controller no longer hands the base",
     [(RISO, "{Test, Measuring, Interim, Paused, WaitForContinue}", "{Test, Measuring, Interim, Paused, Continued}")],
     1, ["next state WaitForContinue is not entered in the code that handles Measuring"]),
    ("a hook the controller no longer answers",
     [(RISO_H, "    void startRun() override { checkParams(); }\n", "")], 1,
     ["| Idle | EvRisoStart |", "next state CheckParams is not entered in the code that handles Idle"]),
]


def edit_row(text, section, start, new):
    """Replaces (or, new None, removes) the one row of the section that begins with start."""
    head = "\n## %s\n" % section
    if text.count(head) != 1:
        return text, False
    a = text.index(head) + len(head)
    b = text.find("\n## ", a)
    b = len(text) if b < 0 else b
    lines = text[a:b].split("\n")
    hits = [i for i, line in enumerate(lines) if line.startswith(start)]
    if len(hits) != 1:
        return text, False
    if new is None:
        del lines[hits[0]]
    else:
        lines[hits[0]] = new
    return text[:a] + "\n".join(lines) + text[b:], True


def run_case(source, name, edits, status, words):
    with tempfile.TemporaryDirectory(dir=os.environ.get("MOX_TEST_TMPDIR")) as root:
        for folder in FOLDERS:
            shutil.copytree(os.path.join(source, folder), os.path.join(root, folder))
        for path, old, new in edits:
            path, _, section = path.partition("#")
            full = os.path.join(root, path)
            with open(full, encoding="utf-8") as f:
                text = f.read()
            if section:
                text, changed = edit_row(text, section, old, new)
            else:
                changed = text.count(old) == 1
                text = text.replace(old, new)
            if not changed:
                return ["%s: the text to change is not once in %s: %r" % (name, path, old[:60])]
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        p = subprocess.run([sys.executable, os.path.join(source, "scripts", "check-statecharts"), "--root", root],
                           capture_output=True, text=True)
        out = p.stdout + p.stderr
        faults = []
        if p.returncode != status:
            faults.append("%s: exit %d, wanted %d" % (name, p.returncode, status))
        faults += ["%s: the output lacks %r" % (name, w) for w in words if w not in out]
        if faults:
            faults.append(out)
        return faults


def main():
    source = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    faults = []
    for case in CASES:
        faults += run_case(source, *case)
    for f in faults:
        print(f)
    print("%d cases, %s" % (len(CASES), "failed" if faults else "passed"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
