"""Background updates with real components: the program checks a loopback
feed at start, downloads and verifies a package signed by Debian's minisign,
and installs it at quit; every faulty release leaves the tree alone with one
line on standard error while the program works on."""
import hashlib
import json
import tempfile
import time
import unittest

from harness import PROGRAM_ROOT, Session, wait_until
from update_feed import ReleaseServer, SigningKey, tree_package

NEWER = "1.0.800"
RUNNING = "1.0.776"
OLDER = "1.0.700"
FEED = "/morvane/prod/latest.json"
PACKAGE = "/releases/morvane.tar.gz"

CHECK_FAILED = "Morvane: the update check failed: "
DOWNLOAD_FAILED = "Morvane: the update download failed: "


def manifest(version, signature, url):
    return json.dumps({"version": version, "notes": "test release",
                       "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}).encode()


class UpdatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.TemporaryDirectory(prefix="morvane-keys-")
        cls.addClassCleanup(cls.keys_dir.cleanup)
        cls.key = SigningKey(cls.keys_dir.name, "release")
        cls.other_key = SigningKey(cls.keys_dir.name, "other")
        cls.package = tree_package(PROGRAM_ROOT, NEWER)
        cls.signed = cls.key.sign(cls.package, f"version:{NEWER}", cls.keys_dir.name)

    def setUp(self):
        self.server = ReleaseServer()
        self.addCleanup(self.server.close)
        self.session = Session()
        self.addCleanup(self.session.close)
        self.session.env["MORVANE_E2E_UPDATE_FEED"] = self.server.url(FEED)
        self.session.env["MORVANE_E2E_UPDATE_PUBKEY"] = self.key.pubkey_base64()
        self.program_hash = hashlib.sha256((self.session.app / "bin" / "morvane").read_bytes()).hexdigest()

    def offer(self, version=NEWER, signature=None, package=None):
        self.server.routes[FEED] = (200, manifest(version, signature or self.signed, self.server.url(PACKAGE)))
        self.server.routes[PACKAGE] = package or (200, self.package)

    def reports(self):
        return len(list(self.session.downloads.glob("report*.json")))

    def start(self):
        """Starts the program and waits until its page has loaded (the page
        saves a report then), so that a quit meets a page that answers."""
        before = self.reports()
        self.program = self.session.launch()
        wait_until(lambda: self.reports() > before, 90, what="the page's report")
        self.window = self.session.main_window()

    def served(self, path):
        return [done for served_path, done in self.server.requests() if served_path == path]

    def quit(self):
        self.session.request_close(self.window)
        self.assertEqual(self.program.wait(timeout=60), 0, self.session.stderr_of())

    def assert_tree_untouched(self):
        app = self.session.app
        self.assertEqual(hashlib.sha256((app / "bin" / "morvane").read_bytes()).hexdigest(), self.program_hash)
        self.assertFalse((app / "share" / "morvane" / "release.txt").exists())
        self.assertEqual(sorted(p.name for p in app.parent.iterdir() if p.name.startswith((".app", "app"))),
                         ["app"], "nothing left beside the tree")

    def update_lines(self):
        return [line for line in self.session.stderr_of().splitlines() if "update" in line.lower()]

    def test_newer_release_installs_at_quit_and_runs_next_time(self):
        self.offer()
        self.start()
        wait_until(lambda: True in self.served(PACKAGE), 30, what="the package download")
        time.sleep(1.0)  # verification of the bytes in memory
        self.assertIsNone(self.program.poll())
        self.assertFalse((self.session.app / "share" / "morvane" / "release.txt").exists(),
                         "nothing is installed before the quit")
        self.quit()
        self.assertEqual(self.update_lines(), [])

        app = self.session.app
        self.assertEqual((app / "share" / "morvane" / "release.txt").read_text(), NEWER)
        self.assertTrue((app / "bin" / "morvane.real").exists())
        self.assertEqual(sorted(p.name for p in app.parent.iterdir() if p.name.startswith((".app", "app"))),
                         ["app"], "the old tree is removed once the new one is in place")

        # The next start runs the new tree (its launcher leaves a mark), without a feed.
        del self.session.env["MORVANE_E2E_UPDATE_FEED"]
        self.start()
        self.assertTrue((self.session.home / "new-tree-ran").exists())
        self.quit()

    def test_releases_that_are_not_newer_are_not_downloaded(self):
        for version in (RUNNING, OLDER):
            with self.subTest(version=version):
                self.offer(version=version, signature=self.key.sign(self.package, f"version:{version}",
                                                                    self.keys_dir.name))
                self.server.served.clear()
                self.start()
                wait_until(lambda: self.served(FEED), 30, what="the feed check")
                time.sleep(1.0)
                self.assertEqual(self.served(PACKAGE), [])
                self.quit()
                self.assertEqual(self.update_lines(), [])
                self.assert_tree_untouched()

    def expect_one_failure(self, prefix, contains):
        self.start()
        line = wait_until(lambda: next((l for l in self.update_lines() if l.startswith(prefix)), None), 30,
                          what=f"the line {prefix!r}")
        self.assertIn(contains, line)
        print(line)
        time.sleep(0.5)
        self.assertEqual(self.update_lines(), [line], "exactly one line about the update")
        # The program works on: still running, its window still there.
        self.assertIsNone(self.program.poll())
        self.assertIn(self.window, self.session.windows())
        self.quit()
        self.assertEqual(self.update_lines(), [line], "the quit installs nothing and says nothing")
        self.assert_tree_untouched()


    def test_bad_signature(self):
        self.offer(signature=self.key.sign(self.package + b"x", f"version:{NEWER}", self.keys_dir.name))
        self.expect_one_failure(DOWNLOAD_FAILED, "the package signature does not verify")

    def test_signature_by_another_key(self):
        self.offer(signature=self.other_key.sign(self.package, f"version:{NEWER}", self.keys_dir.name))
        self.expect_one_failure(DOWNLOAD_FAILED, "the package was signed with another key")

    def test_signature_that_does_not_vouch_for_the_version(self):
        self.offer(signature=self.key.sign(self.package, "version:1.0.801", self.keys_dir.name))
        self.expect_one_failure(DOWNLOAD_FAILED, f"does not vouch for version {NEWER}")

    def test_truncated_package(self):
        self.offer(package=("truncate", self.package))
        self.expect_one_failure(DOWNLOAD_FAILED, self.server.url(PACKAGE))

    def test_stalled_server_runs_into_the_time_out(self):
        self.offer(package=("stall", 15))
        self.expect_one_failure(DOWNLOAD_FAILED, "timed out")

    def test_malformed_manifest(self):
        self.server.routes[FEED] = (200, b'{"version": "1.0.800", ')
        self.expect_one_failure(CHECK_FAILED, "the release manifest is not a JSON object")

    def test_missing_manifest(self):
        self.expect_one_failure(CHECK_FAILED, "answered HTTP 404")


if __name__ == "__main__":
    unittest.main(verbosity=2)
