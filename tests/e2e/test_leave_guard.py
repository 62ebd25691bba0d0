"""The leave guard in a real window: unsaved work asks before quitting."""
import time
import unittest

from harness import GuardedWindowTest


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

    def test_stored_work_quits_without_dialog(self):
        self.session.type_keys(self.window, "u")
        self.session.type_keys(self.window, "s")
        self.session.request_close(self.window)
        self.assertEqual(self.program.wait(timeout=20), 0, self.session.stderr_of())


if __name__ == "__main__":
    unittest.main(verbosity=2)
