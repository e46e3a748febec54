#!/usr/bin/python3
"""How scripts/soak-remote-load recognises the start-up's pages: by what
does not change on them (the tab and the labels), so that a page showing
other values (the date page shows the live date, the home page the supply)
is still the page, and no page is taken for another.

  tests/scripts/SoakPagesTest.py [path/to/soak-remote-load]
"""
import importlib.machinery
import importlib.util
import os
import shutil
import sys
import tempfile
import unittest

from PIL import Image, ImageDraw

SCRIPT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "soak-remote-load"))

loader = importlib.machinery.SourceFileLoader("soak", SCRIPT)
spec = importlib.util.spec_from_loader("soak", loader)
soak = importlib.util.module_from_spec(spec)
loader.exec_module(soak)


class SoakPages(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="soakpages.", dir=os.environ.get("MOX_TEST_TMPDIR") or None)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def reference(self, name):
        return os.path.join(soak.REFERENCE, name + ".png")

    def drawn_over(self, name, fields):
        """The reference with other values written in the given fields."""
        path = os.path.join(self.tmp, name + ".png")
        with Image.open(self.reference(name)) as im:
            im = im.convert("RGB")
            draw = ImageDraw.Draw(im)
            for box, text in fields:
                draw.rectangle(box, fill=(255, 255, 255))
                draw.text((box[0] + 2, box[1] + 1), text, fill=(0, 0, 0))
            im.save(path)
        return path

    def test_each_reference_is_its_own_page_and_no_other(self):
        for family in soak.FAMILIES.values():
            refs = soak.references(family)
            for page, key, _, _ in refs:
                with self.subTest(page=page):
                    self.assertEqual(soak.page_shown(self.reference(page), refs), (page, key))

    def test_pages_with_other_values_are_still_recognised(self):
        larger = soak.references(soak.FAMILIES["larger"])
        smaller = soak.references(soak.FAMILIES["smaller"])
        cases = [
            # The live date and time, not the pictures' 01/01/2026 00:00:00.
            ("velmor_set_date", [((68, 86, 88, 101), "18"), ((106, 86, 126, 101), "12"),
                                 ((144, 86, 184, 101), "2027"), ((68, 148, 88, 163), "06"),
                                 ((106, 148, 126, 163), "04"), ((144, 148, 164, 163), "05")], larger, "f5"),
            ("velmor_home", [((200, 22, 310, 200), "other values")], larger, None),
            ("tesska_home", [((200, 30, 318, 130), "other values")], smaller, None),
        ]
        for page, fields, refs, key in cases:
            with self.subTest(page=page):
                self.assertEqual(soak.page_shown(self.drawn_over(page, fields), refs), (page, key))

    def test_other_screens_are_no_start_up_page(self):
        for name, family in (("velmor_add_asset", "larger"), ("velmor_class1_passed", "larger"),
                             ("tesska_setup", "smaller"), ("power_down", "smaller")):
            with self.subTest(screen=name):
                self.assertIsNone(soak.page_shown(self.reference(name), soak.references(soak.FAMILIES[family])))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
