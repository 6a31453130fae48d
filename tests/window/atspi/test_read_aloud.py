"""The real window read over the accessibility bus, as a screen reader reads it.

Kelvaro runs on the simulated chip, under Xvfb and openbox, in a D-Bus session of its own with the
accessibility bus; an AT-SPI client drives it with synthesised keys and wheel turns and reads what
reaches the bus.

    test_read_aloud.py <TestClass>...

KELVARO_EXE names the program, SIMULATED_WRAPPER the script that puts the simulated chip under it.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import (Atspi, Desktop, describe, find, focused, has_state, labelled_by,  # noqa: E402
                     managed_windows, walk, xprop)

TITLE = "Kelvaro v1.01 - Vrelk"
LED_ITEMS = ["OFF", "ON", "TOGGLE", "BLINK SLOW", "BLINK FAST"]
# label of each list, and its items
LISTS = [("Rx LED Mode", LED_ITEMS), ("Tx LED Mode", LED_ITEMS), ("Flow Control", ["None", "/RTS, /CTS"])]


class KelvaroOnTheBus(unittest.TestCase):
    """One desktop for the cases of a class (the client library joins one accessibility bus per process),
    and a fresh chip and a fresh Kelvaro for every case."""

    accessibility = True

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)

    def setUp(self):
        self.desktop.set_accessibility(self.accessibility)
        self.start_program()
        if self.accessibility:
            self.find_window()

    def start_program(self):
        exe = os.environ["KELVARO_EXE"]
        log = os.path.join(self.desktop.home, f"{self.id()}.stderr")
        env = {"BUILD": os.path.dirname(os.path.abspath(exe)),
               "SIMCHIP_BUS": os.path.join(self.desktop.home, f"chip-{self.id()}.bus")}
        # Under AddressSanitizer (make test-sanitize), the strict string checks stop the program inside
        # libxkbcommon-x11 as Qt's X11 platform loads the keymap: it copies the keymap's names out of the
        # X server's reply with strndup and their lengths, as it may, and those names have no terminating
        # zero, which the strict checks read as an overflow. Every other check stays on.
        if "strict_string_checks=1" in os.environ.get("ASAN_OPTIONS", ""):
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"].replace("strict_string_checks=1",
                                                                     "strict_string_checks=0")
        with open(log, "w") as stderr:
            self.program = self.desktop.launch([os.environ["SIMULATED_WRAPPER"], exe], env=env,
                                               stderr=stderr)
        self.addCleanup(self.desktop.end, self.program)
        self.addCleanup(self.assert_still_running, log)

    def assert_still_running(self, log):
        if self.program.poll() is not None:
            with open(log) as stderr:
                self.fail(f"Kelvaro ended on its own ({self.program.returncode}):\n{stderr.read()}")

    def find_window(self):
        self.app = self.desktop.application(self.program.pid)
        self.window = find(self.app, "frame", TITLE)
        self.assertIsNotNone(self.window)
        self.wait_active(self.window)

    def wait_active(self, window):
        self.desktop.wait_for_event(lambda e: has_state(window, Atspi.StateType.ACTIVE),
                                    f"{describe(window)} to be active")

    def control(self, role, name):
        found = find(self.app, role, name)
        self.assertIsNotNone(found, f"no {role} {name!r}")
        return found

    def list_labelled(self, label):
        """The drop-down list whose label is `label`, found by the relation a screen reader follows."""
        for accessible in walk(self.window):
            if accessible.get_role_name() == "combo box" and label in self.label_texts(accessible):
                return accessible
        self.fail(f"no list labelled {label!r}")

    @staticmethod
    def label_texts(accessible):
        return [t.get_name() for t in labelled_by(accessible) if t.get_role_name() == "label"]

    def focus(self, accessible):
        """Moves the focus to the control, as the user would: directly, or for a list, which offers no
        focus action on this bus, with Tab from the field before the lists."""
        if has_state(accessible, Atspi.StateType.FOCUSED):
            return
        since = self.desktop.mark()
        if accessible.get_role_name() != "combo box":
            self.assertTrue(accessible.grab_focus())
            self.desktop.wait_for_event(focus_on(accessible), f"the focus on {describe(accessible)}", since)
            return
        self.focus(self.control("text", "BaudRate"))
        for _ in LISTS:
            if self.press("Tab", lambda e: e.type == "focus:", "the focus to move").source == accessible:
                return
        self.fail(f"Tab does not reach {describe(accessible)}")

    def assert_one_focus(self, expected):
        self.assertEqual(focused(self.app), [expected])

    def press(self, key, then, what):
        """Sends a key and waits for the first event after it that matches `then`."""
        since = self.desktop.mark()
        self.desktop.key(key)
        return self.desktop.wait_for_event(then, what, since)

    def press_all(self, key, *expected):
        """Sends a key and waits, in turn, for each (matches, what) among the events after it."""
        since = self.desktop.mark()
        self.desktop.key(key)
        return [self.desktop.wait_for_event(matches, what, since) for matches, what in expected]

    def assertTitleBarHasNoMaximise(self, title, minimise):
        """What the window asks of the window manager, and what openbox makes of it: neither offers
        maximise. (openbox 3.6 still draws its maximise button, which then does nothing.)"""
        windows = managed_windows(title)
        self.assertEqual(len(windows), 1, f"one managed window titled {title!r}")
        allowed = xprop("-id", windows[0], "_NET_WM_ALLOWED_ACTIONS")
        self.assertNotIn("MAXIMIZE", allowed)
        self.assertNotIn("_NET_WM_ACTION_RESIZE", allowed)
        if minimise:
            self.assertIn("_NET_WM_ACTION_MINIMIZE", allowed)
        # flags, functions, decorations: neither the maximise function (0x10) nor its button (0x40)
        hints = xprop("-id", windows[0], "_MOTIF_WM_HINTS").split("=")[1]
        flags, functions, decorations = (int(v, 16) for v in hints.split(",")[:3])
        self.assertTrue(flags & 0x1 and flags & 0x2, hints)
        self.assertFalse(functions & 0x10, hints)
        self.assertFalse(decorations & 0x40, hints)


def focus_on(accessible):
    return lambda e: e.type == "focus:" and e.source == accessible


class Lists(KelvaroOnTheBus):
    """Each list reads as its label and its value, the value follows every change, nothing goes stale."""

    def assert_reads(self, combo, label, items, value):
        self.assertEqual(combo.get_name(), value, "the list's name is its value")
        self.assertIn(label, self.label_texts(combo), "the label comes from its relation")
        rows = find(combo, "list")
        names = [rows.get_child_at_index(i).get_name() for i in range(rows.get_child_count())]
        self.assertEqual(names, items)
        marked = [(r.get_name(), has_state(r, Atspi.StateType.FOCUSED))
                  for r in walk(rows) if has_state(r, Atspi.StateType.SELECTED)]
        self.assertEqual(marked, [(value, False)], "exactly the value is selected, and not focused")

    def assert_focus_in_open_list(self, rows, row):
        """While a list is open, the focus is its highlighted row. The open list, which holds the keyboard
        focus, says so too, as a list with an active row does on this bus; nothing else claims it."""
        self.assertEqual(focused(self.app), [describe(rows), f"list item {row!r}"])

    def name_changed(self, combo, value):
        return lambda e: (e.type == "object:property-change:accessible-name" and e.source == combo and
                          e.data == value)

    def test_a_list_reads_its_label_and_value_before_it_was_ever_opened(self):
        for label, items in LISTS:
            with self.subTest(label):
                self.assert_reads(self.list_labelled(label), label, items, items[0])

    def test_keys_wheel_and_popup_each_update_the_value(self):
        for label, items in LISTS:
            with self.subTest(label):
                combo = self.list_labelled(label)
                self.focus(combo)
                self.assert_one_focus(describe(combo))

                self.press("Down", self.name_changed(combo, items[1]), f"{label} to read {items[1]}")
                self.assert_reads(combo, label, items, items[1])
                self.assert_one_focus(f"combo box {items[1]!r}")

                since = self.desktop.mark()
                self.desktop.wheel(combo, down=False)
                self.desktop.wait_for_event(self.name_changed(combo, items[0]),
                                            f"the wheel to turn {label} to {items[0]}", since)
                self.assert_reads(combo, label, items, items[0])

                # Opened, moved and chosen in the popup; then opened again, moved and left with Escape.
                rows = find(combo, "list")
                self.press("F4", focus_on(rows), f"{label} to open")
                self.press("Down", lambda e: e.type == "focus:" and e.name == items[1],
                           f"the popup's row {items[1]}")
                self.assert_focus_in_open_list(rows, items[1])
                self.press_all("Return", (self.name_changed(combo, items[1]), f"{label} to take {items[1]}"),
                               (focus_on(combo), f"the focus back on {label}"))
                self.assert_reads(combo, label, items, items[1])
                self.assert_one_focus(f"combo box {items[1]!r}")

                self.press("F4", focus_on(rows), f"{label} to open")
                self.press("Up", lambda e: e.type == "focus:" and e.name == items[0],
                           f"the popup's row {items[0]}")
                self.press_all("Escape", (focus_on(combo), f"{label} to close"),
                               (lambda e: (e.type == "object:state-changed:selected" and e.detail1 == 1 and
                                           e.name == items[1]), f"the value {items[1]} selected again"))
                self.assert_reads(combo, label, items, items[1])
                self.assert_one_focus(f"combo box {items[1]!r}")


class Texts(KelvaroOnTheBus):
    """What a screen reader reads as a control's value: its Text, whole, in attribute runs that cover it."""

    def assert_text(self, accessible, value, selected):
        self.assertEqual(Atspi.Text.get_text(accessible, 0, -1), value, describe(accessible))
        self.assertEqual(Atspi.Text.get_character_count(accessible), len(value))
        # Runs, read the way Orca reads them: from each run's end on, up to the end of the text.
        offset, runs = 0, []
        while offset < len(value):
            _, start, end = Atspi.Text.get_attribute_run(accessible, offset, False)
            self.assertLess(start, end, f"a run of no length at {offset} in {value!r}")
            self.assertLessEqual(start, offset)
            runs.append((start, end))
            offset = end
        self.assertEqual(offset, len(value), runs)
        selections = [Atspi.Text.get_selection(accessible, i)
                      for i in range(Atspi.Text.get_n_selections(accessible))]
        self.assertEqual([(r.start_offset, r.end_offset) for r in selections],
                         [(0, len(value))] if selected else [])

    def test_each_list_offers_its_value_as_a_selected_text_that_follows_it(self):
        for label, items in LISTS:
            with self.subTest(label):
                combo = self.list_labelled(label)
                self.assert_text(combo, items[0], selected=True)
                self.focus(combo)
                since = self.desktop.mark()
                self.desktop.key("Down")
                inserted = self.desktop.wait_for_event(
                    lambda e: e.type == "object:text-changed:insert" and e.source == combo,
                    f"{label}'s new text", since)
                self.assertEqual((inserted.detail1, inserted.detail2, inserted.data),
                                 (0, len(items[1]), items[1]))
                self.assert_text(combo, items[1], selected=True)
                deleted = [e for e in self.desktop.events[since:] if e.type == "object:text-changed:delete"]
                self.assertEqual(deleted, [], "no removal: it would be spoken as the selection's")

    def test_each_field_reads_whole(self):
        # (field, its text: short, empty and longer than the field shows)
        cases = [("Vendor ID", "04D8"), ("Product ID", ""), ("BaudRate", "1234567890123456789"),
                 ("IOMap bit 3", "0")]
        for name, value in cases:
            with self.subTest(name):
                edit = self.control("text", name)
                self.assertTrue(edit.set_text_contents(value))
                self.assert_text(edit, value, selected=False)


class Focus(KelvaroOnTheBus):
    """Exactly one object has the focus, in the window and in its message boxes."""

    def test_tab_moves_one_focus_through_the_window(self):
        self.assert_one_focus("text 'Vendor ID'")
        seen = ["Vendor ID"]
        for _ in range(25):
            event = self.press("Tab", lambda e: e.type == "focus:", "the focus to move")
            self.assertEqual(focused(self.app), [describe(event.source)])
            seen.append(event.name)
        self.assertEqual(seen[-1], "Vendor ID", "all the way round")
        self.assertEqual(len(seen), 26)

    def test_a_message_box_has_one_focus_and_hands_it_back(self):
        # (the field, what makes it fail, the box's text)
        cases = [("Vendor ID", "zz", "VendorID is non hexadecimal value!"),
                 ("Product ID", "g", "ProductID is non hexadecimal value!"),
                 ("BaudRate", "96k", "Baud Rate is non decimal value!")]
        button = self.control("push button", "Configure and Connect")
        for field, text, message in cases:
            with self.subTest(field):
                edit = self.control("text", field)
                old = edit.get_text(0, -1)
                self.assertTrue(edit.set_text_contents(text))
                self.focus(button)
                event = self.press("space", lambda e: e.type == "focus:" and e.role == "push button" and
                                   e.name == "OK", "the message box's OK to take the focus")
                box = event.source.get_parent()
                while box.get_role_name() not in ("alert", "dialog"):
                    box = box.get_parent()
                self.wait_active(box)
                self.assertIsNotNone(find(box, "label", message))
                self.assert_one_focus("push button 'OK'")
                self.assertTitleBarHasNoMaximise(box.get_name(), minimise=False)

                self.press("Return", focus_on(button), "the focus back on the button")
                self.assert_one_focus("push button 'Configure and Connect'")
                self.assertTrue(edit.set_text_contents(old))

class TitleBar(KelvaroOnTheBus):
    def test_the_window_offers_minimise_and_no_maximise(self):
        self.assertTitleBarHasNoMaximise(TITLE, minimise=True)


class Status(KelvaroOnTheBus):
    """Every status, the same one again too, reaches the bus as a notification being shown."""

    def configure(self):
        since = self.desktop.mark()
        self.press("space", lambda e: e.type == "object:state-changed:showing" and e.detail1 == 1 and
                   e.role == "notification", "the status to be shown")
        return [e for e in self.desktop.events[since:] if e.role == "notification"]

    def test_each_configure_announces_its_status(self):
        bar = self.control("status bar", "Status")
        panel = bar.get_child_at_index(0)
        self.assertEqual(describe(panel), "notification 'Not Connected'")
        self.focus(self.control("push button", "Configure and Connect"))
        ids = self.control("text", "Vendor ID")
        # (vendor id, the status it leads to)
        steps = [("04D8", "Connected"), ("04D8", "Connected"), ("1234", "Not Connected"),
                 ("1234", "Not Connected"), ("04D8", "Connected")]
        for vendor, status in steps:
            with self.subTest(vendor=vendor, status=status):
                self.assertTrue(ids.set_text_contents(vendor))
                events = self.configure()
                shown = [e for e in events if e.type == "object:state-changed:showing" and e.detail1 == 1]
                self.assertEqual(len(shown), 1, events)
                self.assertEqual(shown[0].name, status)
                self.assertEqual(panel.get_name(), status)
                self.assert_one_focus("push button 'Configure and Connect'")


class Names(KelvaroOnTheBus):
    """Every control has a label of its own; the id and IO-map fields say what they take."""

    def test_every_control_the_keyboard_reaches_has_a_label_of_its_own(self):
        labels = []
        for accessible in walk(self.window):
            if not has_state(accessible, Atspi.StateType.FOCUSABLE) or accessible.get_role_name() in (
                    "list", "list item", "label"):
                continue
            if accessible.get_role_name() == "combo box":
                own = self.label_texts(accessible)
                self.assertEqual(len(own), 1, describe(accessible))
                labels.append(own[0])
            else:
                labels.append(accessible.get_name())
        self.assertEqual(len(labels), 25)
        self.assertEqual(len(set(labels)), 25, labels)
        self.assertNotIn("", labels)

    def test_descriptions_say_what_the_fields_take(self):
        cases = [("Vendor ID", "hexadecimal, up to 4 digits"), ("Product ID", "hexadecimal, up to 4 digits")]
        cases += [(f"IOMap bit {bit}", "1 input, 0 output; each key moves to the next bit")
                  for bit in range(7, 0, -1)]
        cases += [("IOMap bit 0", "1 input, 0 output")]
        for name, description in cases:
            with self.subTest(name):
                self.assertEqual(self.control("text", name).get_description(), description)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
