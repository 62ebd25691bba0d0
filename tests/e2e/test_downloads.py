"""Saves as the page makes them: several started in one task (one address
saved several times among them), one whose folder goes away while it is
written, and where files go when the Downloads folder is missing or cannot be
used. The file manager's reveal requests are read off
the session bus."""
import errno
import os
import shutil
import signal
import time
import unittest
from urllib.parse import unquote

from harness import Session, command_name, descendants, run, wait_until

REPORT = "report.json"


def make_unwritable(test, folder):
    """Makes `folder` refuse new files: read-only for a user; immutable for
    root, whom permission bits do not stop. Answers the undoing, which also
    runs when the test ends, before the session's files are removed."""
    if os.geteuid() == 0:
        made = run("chattr", "+i", str(folder), check=False)
        if made.returncode != 0:
            test.skipTest(f"no way to make a folder unwritable to root here: {made.stderr.strip()}")

        def undo():
            run("chattr", "-i", str(folder), check=False)
    else:
        folder.chmod(0o555)

        def undo():
            folder.chmod(0o755)
    test.addCleanup(undo)
    return undo


class DownloadsTest(unittest.TestCase):
    def start(self, prepare=None):
        self.session = Session()
        self.addCleanup(self.session.close)
        if prepare:
            prepare(self.session)
        self.monitor = self.session._spawn(
            ["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.FileManager1'"],
            "dbus-monitor")
        # The monitor gives up its bus name once it watches: from then on no
        # reveal can slip past it.
        wait_until(lambda: "member=NameLost" in self.monitor_output(), 30, what="the D-Bus monitor")
        self.program = self.session.launch()
        self.window = self.session.main_window()

    def monitor_output(self):
        return (self.session.root / "dbus-monitor.out").read_text(errors="replace")

    def revealed(self):
        """What the program asked the file manager to show, as file paths."""
        return unquote(self.monitor_output())

    def failures(self):
        return [line for line in self.session.stderr_of().splitlines() if line.startswith("Morvane: could not save")]

    def test_saves_started_in_one_task_all_land(self):
        self.start()
        self.session.wait_for_download(REPORT, timeout=90)

        def numbered(stem, contents):
            names = [f"{stem}.json"] + [f"{stem} ({n}).json" for n in range(1, len(contents))]
            return list(zip(names, contents))

        cases = [
            # the page's key, then each save in click order: its file name, what it holds
            ("t", numbered("batch", [{"part": 1}, {"part": 2}, {"part": 3}])),
            ("r", numbered("repeat", [{"copy": "shared"}] * 5 + [{"copy": 1}, {"copy": 2}, {"copy": 3}])),
            # Control characters reach the disk as "_": a line feed or carriage
            # return would make the save vanish inside WebKit, a NUL cut the name.
            ("c", [("line_feed.json", {"control": 0}), ("carriage_return.json", {"control": 1}),
                   ("tab_stop.json", {"control": 2}), ("nul_byte.json", {"control": 3}),
                   ("escape_key.json", {"control": 4}), ("delete_key.json", {"control": 5}),
                   ("__both.json", {"control": 6})]),
        ]
        for key, saves in cases:
            with self.subTest(key):
                before = set(os.listdir(self.session.downloads))
                self.session.type_keys(self.window, key)
                saved = [(name, self.session.wait_for_download(name)) for name, _ in saves]
                self.assertEqual(saved, saves)
                for name, _ in saves:
                    path = str(self.session.downloads / name)
                    wait_until(lambda: path in self.revealed(), 10, what=f"{name} revealed")
                added = set(os.listdir(self.session.downloads)) - before
                self.assertEqual(added, {name for name, _ in saves})
        self.assertEqual(self.failures(), [])
        self.assertNotIn("soup_message_headers_append", self.session.stderr_of())

    def test_a_save_whose_folder_goes_away_is_reported_as_failed(self):
        self.start()
        self.session.wait_for_download(REPORT, timeout=90)
        wait_until(lambda: REPORT in self.revealed(), 10, what="the report revealed")
        target = self.session.downloads / "large.bin"
        self.session.type_keys(self.window, "l")
        wait_until(target.exists, 60, interval=0.001, what="the large save to begin")
        # Held still while its folder goes, so the save cannot finish first.
        writers = [pid for pid in descendants(self.program.pid) if command_name(pid).startswith("WebKitNetwork")]
        self.assertTrue(writers)
        for pid in writers:
            os.kill(pid, signal.SIGSTOP)
        try:
            shutil.rmtree(self.session.downloads)
        finally:
            for pid in writers:
                os.kill(pid, signal.SIGCONT)
        wait_until(self.failures, 60, what="the failure on standard error")
        time.sleep(1)
        failures = self.failures()
        print("\n".join(failures))
        self.assertEqual(len(failures), 1, failures)
        self.assertTrue(failures[0].startswith(f"Morvane: could not save {target}: "), failures[0])
        self.assertNotIn("large.bin", self.revealed())

    def test_without_a_usable_downloads_folder_nothing_is_lost_or_replaced(self):
        def no_user_dirs(session):
            (session.home / ".config" / "user-dirs.dirs").unlink()
            shutil.rmtree(session.downloads)

        def a_file_in_its_place(session):
            shutil.rmtree(session.downloads)
            session.downloads.write_text("not a folder")

        undo = []

        def a_folder_that_cannot_be_written(session):
            undo.append(make_unwritable(self, session.downloads))

        def a_link_to_a_folder_that_cannot_be_written(session):
            shutil.rmtree(session.downloads)
            read_only = session.home / "read-only"
            read_only.mkdir()
            session.downloads.symlink_to(read_only)
            undo.append(make_unwritable(self, read_only))

        cases = [
            ("no user-dirs.dirs", no_user_dirs),
            ("a file where the folder should be", a_file_in_its_place),
            ("a folder that cannot be written", a_folder_that_cannot_be_written),
            ("a link to a folder that cannot be written", a_link_to_a_folder_that_cannot_be_written),
        ]
        for label, prepare in cases:
            with self.subTest(label):
                def with_users_own_file(session):
                    prepare(session)
                    (session.home / "plan.json").write_text('{"users": "own"}')
                self.start(with_users_own_file)
                home = self.session.home
                wait_until(lambda: (home / REPORT).exists(), 90, what="the report in the home folder")
                wait_until(lambda: (home / "plan (2).json").exists(), 30, what="both plans in the home folder")
                time.sleep(0.5)
                self.assertEqual((home / "plan.json").read_text(), '{"users": "own"}')
                saved = sorted((home / name).read_text() for name in ("plan (1).json", "plan (2).json"))
                self.assertEqual(saved, ['{"plan": 1}', '{"plan": 2}'])
                self.assertEqual(self.failures(), [])
                while undo:
                    undo.pop()()
                self.session.close()

    def test_a_save_with_nowhere_to_go_names_the_reason(self):
        # Neither the Downloads folder nor the home folder takes files: WebKit
        # calls that a cancelled load; the line names the system's refusal.
        def nothing_writable(session):
            make_unwritable(self, session.downloads)
            make_unwritable(self, session.home)

        self.start(nothing_writable)
        wait_until(lambda: len(self.failures()) >= 3, 90, what="the page's three saves to fail")
        time.sleep(0.5)
        reason = os.strerror(errno.EPERM if os.geteuid() == 0 else errno.EACCES)
        # The plans' names depend on whether the first had failed before the
        # second was named; each line names a file in the home folder.
        names = [line.removeprefix(f"Morvane: could not save {self.session.home}/").removesuffix(f": {reason}")
                 for line in self.failures()]
        self.assertEqual(len(names), 3, self.failures())
        self.assertIn(REPORT, names, self.failures())
        for name in names:
            self.assertRegex(name, r"^(report|plan( \(1\))?)\.json$", self.failures())

    def test_a_missing_downloads_folder_is_made(self):
        self.start(lambda session: shutil.rmtree(session.downloads))
        self.session.wait_for_download(REPORT, timeout=90)
        self.assertEqual(self.failures(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
