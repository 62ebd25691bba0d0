"""The leave guard in a real window: unsaved work asks before quitting."""
import time
import unittest

from harness import GuardedWindowTest, run


class LeaveGuardTest(GuardedWindowTest):
    def test_unsaved_work_stay_then_leave(self):
        self.session.type_keys(self.window, "u")
        self.session.request_close(self.window)
        self.wait_for_dialogs(1)

        # A second close request while the dialog is open opens no second dialog.
        self.session.request_close(self.window)
        time.sleep(1.0)
        self.assertEqual(self.dialog_count(), 1)

        # "Stay" is the default button: Return chooses it.
        dialog = [w for w in self.session.windows() if w != self.window][0]
        self.session.type_keys(dialog, "Return")
        self.wait_for_dialogs(0)
        time.sleep(0.5)
        self.assertIsNone(self.program.poll(), "Stay must keep the program running")

        self.session.request_close(self.window)
        self.wait_for_dialogs(1)
        dialog = [w for w in self.session.windows() if w != self.window][0]
        self.session.type_keys(dialog, "Tab", "Return")
        self.assertEqual(self.program.wait(timeout=20), 0, self.session.stderr_of())

    def test_the_page_takes_no_input_while_the_question_is_open(self):
        self.session.type_keys(self.window, "u")
        self.session.request_close(self.window)
        self.wait_for_dialogs(1)

        # "s" would store the work. Typed after a click into the page (the
        # window manager hands the keyboard to the dialog), or with the
        # window's focus set directly (as a manager that does not may leave
        # it), it reaches nothing while the question is open.
        run("xdotool", "mousemove", "--window", str(self.window), "200", "200", "click", "1")
        run("xdotool", "key", "s")
        run("xdotool", "windowfocus", "--sync", str(self.window), check=False)
        run("xdotool", "key", "s")
        # A close request meanwhile opens no second dialog...
        self.session.request_close(self.window)
        time.sleep(1.0)
        self.assertEqual(self.dialog_count(), 1)
        # ...and the open one still takes its answer: "Stay".
        self.session.type_keys(self.dialog(), "Return")
        self.wait_for_dialogs(0)

        # The page's notes of what it took, asked for with a key once the
        # question is gone: the key before the question, the asking key, and
        # nothing from the time between.
        self.session.type_keys(self.window, "n")
        try:
            taken = self.session.wait_for_download("input-1.json", timeout=15)
        except TimeoutError:
            self.fail("the page takes no input once the question is gone")
        self.assertEqual(taken[1:-1], [], "while the question was open, the page took: " + ", ".join(taken[1:-1]))
        self.assertEqual(taken, ["key u", "key n"])

        # The work is still unsaved, so the next close asks again.
        self.session.request_close(self.window)
        self.wait_for_dialogs(1)
        self.session.type_keys(self.dialog(), "Return")
        self.wait_for_dialogs(0)

        # With the question gone, the page takes keys again: stored, it quits.
        self.session.type_keys(self.window, "s")
        self.session.request_close(self.window)
        self.assertEqual(self.program.wait(timeout=20), 0, self.session.stderr_of())

    def test_stored_work_quits_without_dialog(self):
        self.session.type_keys(self.window, "u")
        self.session.type_keys(self.window, "s")
        self.session.request_close(self.window)
        self.assertEqual(self.program.wait(timeout=20), 0, self.session.stderr_of())


if __name__ == "__main__":
    unittest.main(verbosity=2)
