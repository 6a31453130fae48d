"""The real window as Orca speaks it.

Orca (see screenreader.py) runs on the same private desktop as Kelvaro on the simulated chip; the keys
are the user's, and what is checked is every string Orca sends to speech, in order: each announcement
exactly, so that a cut value, a value said twice, a stale word about the control just left or a noise
word fails.

    test_spoken.py <TestClass>...

KELVARO_EXE names the program, SIMULATED_WRAPPER the script that puts the simulated chip under it.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from screenreader import ScreenReader  # noqa: E402
from test_read_aloud import LISTS, TITLE, KelvaroOnTheBus  # noqa: E402

IO_BIT = "1 input, 0 output; each key moves to the next bit."
ID_FIELD = "hexadecimal, up to 4 digits."
# What Orca says as the window opens, the focus on Vendor ID.
OPENED = [f"{TITLE} frame.", "VID / PID panel.", "Vendor ID text.", "04D8.", ID_FIELD]


class SpokenByOrca(KelvaroOnTheBus):
    """One Orca for the cases of a class, a fresh Kelvaro for each case."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.reader = ScreenReader(cls.desktop)
        cls.reader.__enter__()
        cls.addClassCleanup(cls.reader.close)

    def setUp(self):
        since = self.reader.mark()
        super().setUp()
        # From the window's opening on: what Orca said of the window before this case is no part of it.
        opened = self.reader.wait_for(lambda text: text == OPENED[0], "Orca to present the window", since)
        self.heard = since + opened.index(OPENED[0])
        self.hear([], OPENED, "the window opening")

    def hear(self, keys, expected, what):
        """Sends the keys and asserts that Orca says exactly `expected` next, and nothing before it."""
        for key in keys:
            self.desktop.key(key)
        said = self.reader.expect(expected, self.heard, what)
        self.assertEqual(said, expected, what)
        self.heard += len(expected)

    def tab_to(self, steps):
        """Tabs along the window, asserting each announcement: [(what it reaches, what Orca says)]."""
        for reached, expected in steps:
            with self.subTest(reached):
                self.hear(["Tab"], expected, f"Tab to {reached}")

    # The window's tab order from Vendor ID to the lists, and what each stop says.
    TO_THE_LISTS = [("Product ID", ["Product ID text.", "00DF selected.", ID_FIELD]),
                    ("Configure and Connect", ["Configure and Connect push button."]),
                    ("IOMap bit 7", ["Settings panel.", "IOMap bit 7 text.", "0 selected.", IO_BIT])]
    TO_THE_LISTS += [(f"IOMap bit {bit}", [f"IOMap bit {bit} text.", "0 selected.", IO_BIT])
                     for bit in range(6, 0, -1)]
    TO_THE_LISTS += [("IOMap bit 0", ["IOMap bit 0 text.", "0 selected.", "1 input, 0 output."]),
                     ("BaudRate", ["BaudRate text.", "9600 selected."])]


class Focus(SpokenByOrca):
    def test_each_field_and_list_is_spoken_once_whole_with_its_label(self):
        self.tab_to(self.TO_THE_LISTS)
        self.tab_to([(label, [f"{label} combo box.", f"{items[0]}."]) for label, items in LISTS])


class Lists(SpokenByOrca):
    def test_every_change_of_a_list_is_spoken_and_opening_says_the_current_item(self):
        self.tab_to(self.TO_THE_LISTS)
        for label, items in LISTS:
            with self.subTest(label):
                combo = self.list_labelled(label)
                first, second = items[0], items[1]
                self.hear(["Tab"], [f"{label} combo box.", f"{first}."], "the focus on the list")
                # On the closed list: the arrows, Where Am I and the wheel.
                self.hear(["Down"], [second], "Down on the closed list")
                self.hear(["KP_Enter"], [f"{label} combo box.", f"{second}."], "Where Am I")
                self.hear(["Up"], [first], "Up on the closed list")
                self.desktop.wheel(combo, down=True)
                self.hear([], [second], "the wheel on the closed list")
                # Opened each way, the current row first; a choice made with Return, a row left with Escape.
                count = f"List with {len(items)} items."
                self.hear(["F4"], [count, f"{second}."], "F4 opening the list")
                self.hear(["Up"], [f"{first}."], "Up in the open list")
                self.hear(["Return"], [f"{label} combo box.", f"{first}."], "the choice made with Return")
                self.hear(["alt+Down"], [count, f"{first}."], "Alt+Down opening the list")
                self.hear(["Down"], [f"{second}."], "Down in the open list")
                self.hear(["Escape"], [f"{label} combo box.", f"{first}."], "Escape keeping the value")
                self.hear(["space"], [count, f"{first}."], "Space opening the list")
                self.hear(["Escape"], [f"{label} combo box.", f"{first}."], "Escape keeping the value")


class Status(SpokenByOrca):
    def test_each_press_of_configure_speaks_its_status_as_it_is(self):
        self.tab_to(self.TO_THE_LISTS[:2])
        ids = self.control("text", "Vendor ID")
        # (vendor id, the status it leads to), each pressed twice
        for vendor, status in [("04D8", "Connected."), ("1234", "Not Connected.")]:
            with self.subTest(vendor):
                self.assertTrue(ids.set_text_contents(vendor))
                self.hear(["space"], [status], "the first press")
                self.hear(["space"], [status], "the same status again")

    def test_a_message_box_is_spoken_as_it_is(self):
        self.tab_to(self.TO_THE_LISTS[:2])
        self.assertTrue(self.control("text", "BaudRate").set_text_contents("96k"))
        self.hear(["space"], ["alert Kelvaro.", "Baud Rate is non decimal value!", "OK push button."],
                  "the message box")
        self.hear(["Return"], [f"{TITLE} frame.", "Configure and Connect push button."],
                  "the window again, and the focus back on the button")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
