"""The end of the desktop session and the system's shutdown over real D-Bus:
a stand-in session manager owns org.gnome.SessionManager on the test's session
bus, a stand-in login manager owns org.freedesktop.login1 on a bus daemon of
the test's own that the program takes for its system bus. With unsaved work
and a downloaded update waiting, the session's end and the shutdown end the
program at once: exit status 0, no dialog, the install tree not replaced.
Everything else still goes through the guard against unsaved work."""
import os
import tempfile
import time
import unittest
from pathlib import Path

# The module, not its test class: imported by name, unittest would run that here.
import test_updates as updates
from desktop_buses import PrivateBus, StandIn
from harness import GuardedWindowTest, Session, install_program, wait_until
from update_feed import ReleaseServer, SigningKey, tree_package

AUTOSTART_ID = "morvane-e2e-autostart"
CONFIRMED = [True, ""]
LOCK_REASON = "Ends at once when the system shuts down or restarts"


class ManagersPresent(GuardedWindowTest):
    """Both stand-ins on their buses and the program, not yet started,
    pointed at them."""
    session_manager_options = ()

    def setUp(self):
        # Installed as the product is: only an installed tree takes updates,
        # so a quit that went the guarded way would replace it.
        self.session = Session(installed=True)
        self.addCleanup(self.session.close)
        self.system_bus = PrivateBus(self.session.root / "system-bus")
        self.addCleanup(self.system_bus.close)
        self.session_manager = StandIn("session", os.environ["DBUS_SESSION_BUS_ADDRESS"],
                                       *self.session_manager_options)
        self.addCleanup(self.session_manager.close)
        self.login_manager = StandIn("login", self.system_bus.address)
        self.addCleanup(self.login_manager.close)
        self.session.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus.address
        self.session.env["DESKTOP_AUTOSTART_ID"] = AUTOSTART_ID
        self.installed = updates.snapshot(self.session.prefix)

    def start(self, pending_update=False, unsaved=True):
        """Starts the program and waits until its page has loaded and it has
        turned to both managers; with `pending_update`, also until a newer
        release is downloaded and waits for the quit."""
        if pending_update:
            server = ReleaseServer()
            self.addCleanup(server.close)
            server.routes[updates.FEED] = (200, updates.manifest(updates.NEWER, self.signature,
                                                                 server.url(updates.PACKAGE)))
            server.routes[updates.PACKAGE] = (200, self.package)
            self.session.env["MORVANE_E2E_UPDATE_FEED"] = server.url(updates.FEED)
            self.session.env["MORVANE_E2E_UPDATE_PUBKEY"] = self.key.pubkey_base64()
        self.program = self.session.launch()
        self.report = self.session.wait_for_download("report.json", timeout=90)
        self.window = self.session.main_window()
        # The program's own calls: other clients of the session bus (the
        # accessibility bus's launcher) register with a session manager too.
        self.client = self.session_manager.caller("RegisterClient", lambda args: args[0] == "morvane.desktop")
        self.lock_holder = self.login_manager.caller("Inhibit", lambda args: args[1] == "Morvane")
        if pending_update:
            wait_until(lambda: (updates.PACKAGE, True) in server.requests(), 30, what="the package download")
            # The bytes are verified in memory, with nothing to see from
            # outside when that is done: each test that waits so shows, with
            # assert_a_guarded_quit_installs, that the wait was long enough.
            time.sleep(1.0)
        if unsaved:
            self.session.type_keys(self.window, "u")
            time.sleep(0.3)

    def assert_ends_at_once(self):
        seen = []
        # A guarded quit would open the dialog and never end on its own, so the
        # bound only has to outlast a slow machine's teardown.
        wait_until(lambda: seen.append(self.dialog_count()) or self.program.poll() is not None, 20,
                   what="the program's end")
        self.assertEqual(self.program.returncode, 0, self.session.stderr_of())
        self.assertEqual(max(seen), 0, "no dialog may open")
        self.assertEqual(self.session.stderr_of(), "")

    def assert_tree_untouched(self):
        updates.UpdatesTest.assert_tree_untouched(self)

    def assert_a_guarded_quit_installs(self):
        """Starts the program again and quits it the guarded way after the
        same wait for the update: the update installs, so it was pending
        when the session's end left the tree alone."""
        self.start(pending_update=True, unsaved=False)
        self.session.type_keys(self.window, "ctrl+q")
        self.assertEqual(self.program.wait(timeout=60), 0, self.session.stderr_of())
        self.assertEqual((self.session.app / "share" / "morvane" / "release.txt").read_text(), updates.NEWER,
                         "the update was not pending yet after the wait")

    def assert_still_asks_nothing_and_runs(self):
        time.sleep(1.5)
        self.assertIsNone(self.program.poll())
        self.assertEqual(self.dialog_count(), 0)


class SessionEndTest(ManagersPresent):
    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.TemporaryDirectory(prefix="morvane-keys-")
        cls.addClassCleanup(cls.keys_dir.cleanup)
        cls.key = SigningKey(cls.keys_dir.name, "release")
        release_tree = install_program(Path(cls.keys_dir.name) / "release", strip=True)
        cls.package = tree_package(release_tree, updates.NEWER)
        cls.signature = cls.key.sign(cls.package, f"version:{updates.NEWER}", cls.keys_dir.name)

    # ---- the session manager ----------------------------------------------------------

    def test_query_then_end_session_are_confirmed_and_end_at_once(self):
        self.start(pending_update=True)
        self.assertEqual(self.session_manager.calls("RegisterClient", self.client), [["morvane.desktop", AUTOSTART_ID]])

        self.session_manager.emit("QueryEndSession", "(u)", 0, client=self.client)
        self.assertEqual(self.session_manager.wait_for_calls("EndSessionResponse", self.client), [CONFIRMED])
        self.assert_still_asks_nothing_and_runs()

        self.session_manager.emit("EndSession", "(u)", 0, client=self.client)
        self.assert_ends_at_once()
        self.assertEqual(self.session_manager.calls("EndSessionResponse", self.client), [CONFIRMED, CONFIRMED],
                         "the answer goes out before the program ends")
        self.assert_tree_untouched()
        self.assert_a_guarded_quit_installs()

    def test_stop_ends_at_once(self):
        self.start(pending_update=True)
        self.session_manager.emit("Stop", "()", client=self.client)
        self.assert_ends_at_once()
        self.assert_tree_untouched()
        self.assert_a_guarded_quit_installs()

    def test_cancelled_end_changes_nothing_and_a_close_request_still_asks(self):
        self.start()
        self.session_manager.emit("QueryEndSession", "(u)", 1, client=self.client)
        self.session_manager.wait_for_calls("EndSessionResponse", self.client)
        self.session_manager.emit("CancelEndSession", "()", client=self.client)
        self.assert_still_asks_nothing_and_runs()

        self.session.request_close(self.window)
        self.wait_for_dialogs(1)
        self.session.type_keys(self.dialog(), "Return")  # "Stay"
        self.wait_for_dialogs(0)
        time.sleep(0.5)
        self.assertIsNone(self.program.poll(), "Stay must keep the program running")

    # ---- the login manager ------------------------------------------------------------

    def test_prepare_for_shutdown_ends_at_once_and_lets_the_lock_go(self):
        self.start(pending_update=True)
        self.assertEqual(self.login_manager.calls("Inhibit", self.lock_holder),
                         [["shutdown", "Morvane", LOCK_REASON, "delay"]])
        self.assertFalse(self.login_manager.released(self.lock_holder), "the lock is held while the program runs")

        self.login_manager.emit("PrepareForShutdown", "(b)", True)
        self.assert_ends_at_once()
        wait_until(lambda: self.login_manager.released(self.lock_holder), 10, what="the lock's end")
        self.assert_tree_untouched()
        self.assert_a_guarded_quit_installs()

    # ---- other senders -----------------------------------------------------------------
    # (Other arguments are the signal table's, in the unit tests.)

    def test_signals_from_others_change_nothing(self):
        self.start()
        for to in (self.client, None):
            self.session_manager.emit("EndSession", "(u)", 0, sender="impostor", client=self.client, to=to)
            self.session_manager.emit("Stop", "()", sender="impostor", client=self.client, to=to)
        for to in (self.lock_holder, None):
            self.login_manager.emit("PrepareForShutdown", "(b)", True, sender="impostor", to=to)

        self.assert_still_asks_nothing_and_runs()
        self.assertEqual(self.session_manager.calls("EndSessionResponse", self.client), [])
        self.assertFalse(self.login_manager.released(self.lock_holder))

        # Still listening to the managers themselves.
        self.login_manager.emit("PrepareForShutdown", "(b)", True)
        self.assert_ends_at_once()

    # ---- names that change hands ----------------------------------------------------------

    def test_a_session_manager_that_takes_the_name_over_is_registered_with_and_heard(self):
        self.start()
        old = self.session_manager
        old.release_name()
        new = StandIn("session", os.environ["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(new.close)
        client = new.caller("RegisterClient", lambda args: args[0] == "morvane.desktop")
        self.assertEqual(client, self.client, "the program itself registers again")
        self.assertEqual(new.calls("RegisterClient", client), [["morvane.desktop", AUTOSTART_ID]])

        old.emit("EndSession", "(u)", 0, client=self.client)
        self.assert_still_asks_nothing_and_runs()
        self.assertEqual(old.calls("EndSessionResponse", self.client), [], "the old owner is not answered")

        new.emit("EndSession", "(u)", 0, client=client)
        self.assert_ends_at_once()
        self.assertEqual(new.calls("EndSessionResponse", client), [CONFIRMED])

    def test_a_login_manager_that_takes_the_name_over_gets_the_lock_and_is_heard(self):
        self.start()
        old = self.login_manager
        old.release_name()
        new = StandIn("login", self.system_bus.address)
        self.addCleanup(new.close)
        holder = new.caller("Inhibit", lambda args: args[1] == "Morvane")
        self.assertEqual(new.calls("Inhibit", holder), [["shutdown", "Morvane", LOCK_REASON, "delay"]])
        wait_until(lambda: old.released(self.lock_holder), 10, what="the old lock's end")

        old.emit("PrepareForShutdown", "(b)", True)
        self.assert_still_asks_nothing_and_runs()
        self.assertFalse(new.released(holder), "the new lock is held while the program runs")

        new.emit("PrepareForShutdown", "(b)", True)
        self.assert_ends_at_once()


class SilentSessionManagerTest(ManagersPresent):
    """A session manager that never answers RegisterClient."""
    session_manager_options = ("--never-answer",)

    def test_it_blocks_neither_start_up_nor_quit(self):
        self.start(unsaved=False)
        self.assertEqual(self.session_manager.calls("RegisterClient", self.client), [["morvane.desktop", AUTOSTART_ID]])
        self.session.type_keys(self.window, "ctrl+q")
        self.assertEqual(self.program.wait(timeout=20), 0, self.session.stderr_of())
        self.assertEqual(self.session.stderr_of(), "")

if __name__ == "__main__":
    unittest.main(verbosity=2)
