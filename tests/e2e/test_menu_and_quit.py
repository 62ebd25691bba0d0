"""The menu bar and quit requests from outside, in a real window: Ctrl+Q and
the menu's items go through the leave guard, SIGTERM is an ordinary quit,
SIGHUP (the session has ended) quits at once."""
import signal
import time
import unittest

from harness import GuardedWindowTest, opened_urls, wait_until

# The test program's sign-in origin is on loopback, where nobody listens.
SIGN_IN_START = "https://127.0.0.1:39446/morvane/oauth-start?challenge="


class MenuAndQuitTest(GuardedWindowTest):
    def leave_unsaved_work(self):
        self.session.type_keys(self.window, "u")

    def assert_exits_with_zero(self, timeout=20):
        self.assertEqual(self.program.wait(timeout=timeout), 0, self.session.stderr_of())

    # ---- the bar -------------------------------------------------------------------

    def test_the_bar_adds_to_the_window_and_the_page_keeps_its_size(self):
        self.assertEqual((self.report["innerWidth"], self.report["innerHeight"]), (1280, 840))
        width, height = self.session.inner_size(self.window)
        self.assertEqual(width, 1280)
        self.assertGreater(height, 840)

    def test_about_opens_its_dialog(self):
        self.session.choose_menu_item(self.window, "Down")  # Morvane > About Morvane
        wait_until(lambda: self.session.run_search("^About Morvane$"), 10, what="the About dialog")
        self.assertIsNone(self.program.poll())

    # ---- Ctrl+Q and the menu's items --------------------------------------------------

    def test_ctrl_q_with_nothing_unsaved_exits_with_zero(self):
        self.session.type_keys(self.window, "ctrl+q")
        self.assert_exits_with_zero()

    def test_ctrl_q_with_unsaved_work_asks_first(self):
        self.leave_unsaved_work()
        self.session.type_keys(self.window, "ctrl+q")
        self.wait_for_dialogs(1)
        self.assertIsNone(self.program.poll())
        self.session.type_keys(self.dialog(), "Tab", "Return")  # "Leave"
        self.assert_exits_with_zero()

    def test_close_window_item_is_the_guarded_quit(self):
        self.leave_unsaved_work()
        self.session.choose_menu_item(self.window, "Right", "Up")  # File > Close Window
        self.wait_for_dialogs(1)
        self.session.type_keys(self.dialog(), "Return")  # "Stay"
        self.wait_for_dialogs(0)
        time.sleep(0.5)
        self.assertIsNone(self.program.poll(), "Stay must keep the program running")

    def test_your_patients_without_a_region_opens_the_sign_in_start(self):
        # The probe page may have started a sign-in of its own while loading.
        time.sleep(1.0)
        before = len(opened_urls(self.session))
        self.session.choose_menu_item(self.window, "Right", "Right", "Right", "Down")  # Account > Your patients
        wait_until(lambda: len(opened_urls(self.session)) > before, 15, what="an address opened in the browser")
        time.sleep(0.5)
        opened = opened_urls(self.session)[before:]
        self.assertEqual(len(opened), 1, opened)
        self.assertTrue(opened[0].startswith(SIGN_IN_START), opened[0])
        self.assertIsNone(self.program.poll())

    # ---- signals -----------------------------------------------------------------------

    def test_sigterm_with_nothing_unsaved_exits_with_zero(self):
        self.session.send_signal(self.program, signal.SIGTERM)
        self.assert_exits_with_zero()

    def test_sigterm_with_unsaved_work_asks_and_a_storm_opens_no_second_dialog(self):
        self.leave_unsaved_work()
        self.session.send_signal(self.program, signal.SIGTERM)
        self.wait_for_dialogs(1)

        for _ in range(20):
            self.session.send_signal(self.program, signal.SIGTERM)
            self.session.send_signal(self.program, signal.SIGINT)
        # The keyboard is the dialog's while it is open; Ctrl+Q there still
        # reaches the shell, which only brings the window forward.
        self.session.type_keys(self.dialog(), "ctrl+q")
        time.sleep(1.0)
        self.assertEqual(self.dialog_count(), 1)
        self.assertIsNone(self.program.poll())

        # The open dialog still takes the user's choice.
        self.session.type_keys(self.dialog(), "Return")  # "Stay"
        self.wait_for_dialogs(0)
        time.sleep(0.5)
        self.assertIsNone(self.program.poll(), "Stay must keep the program running")

        self.session.send_signal(self.program, signal.SIGTERM)
        self.wait_for_dialogs(1)
        self.session.type_keys(self.dialog(), "Tab", "Return")  # "Leave"
        self.assert_exits_with_zero()

    def test_sighup_with_unsaved_work_ends_at_once_without_a_dialog(self):
        self.leave_unsaved_work()
        time.sleep(0.3)
        self.session.send_signal(self.program, signal.SIGHUP)
        seen = []
        # A guarded quit would open the dialog and never end on its own, so the
        # bound only has to outlast a slow machine's teardown.
        wait_until(lambda: seen.append(self.dialog_count()) or self.program.poll() is not None, 20,
                   what="the program's end")
        self.assertEqual(self.program.returncode, 0, self.session.stderr_of())
        self.assertEqual(max(seen), 0, "no dialog may open")

    def test_sighup_while_the_dialog_is_open_ends_at_once(self):
        self.leave_unsaved_work()
        self.session.send_signal(self.program, signal.SIGTERM)
        self.wait_for_dialogs(1)
        self.session.send_signal(self.program, signal.SIGHUP)
        self.assert_exits_with_zero()


if __name__ == "__main__":
    unittest.main(verbosity=2)
