"""Background updates with real components: the program, installed with
`cmake --install` into a prefix that other programs share, checks a loopback
feed at start, downloads and verifies a package signed by Debian's minisign,
and installs it at quit into its own tree only; every faulty release leaves
the prefix alone with one line on standard error while the program works on."""
import hashlib
import json
import os
import tempfile
import time
import unittest
from pathlib import Path

from harness import Session, install_program, wait_until
from update_feed import ReleaseServer, SigningKey, tree_package



def older_than(major, minor, patch):
    """A release version that orders below major.minor.patch."""
    if patch:
        return f"{major}.{minor}.{patch - 1}"
    if minor:
        return f"{major}.{minor - 1}.0"
    return f"{major - 1}.0.0" if major else "0.0.0-0"


# The running program's version is the one the build was configured with
# (project(morvane VERSION ...)); the releases are made around it.
RUNNING = os.environ["MORVANE_E2E_VERSION"]
_major, _minor, _patch = (int(part) for part in RUNNING.split("."))
NEWER = f"{_major}.{_minor}.{_patch + 24}"
NEWER_BUT_ONE = f"{_major}.{_minor}.{_patch + 25}"
OLDER = older_than(_major, _minor, _patch)
FEED = "/morvane/prod/latest.json"
PACKAGE = "/releases/morvane.tar.gz"

CHECK_FAILED = "Morvane: the update check failed: "
DOWNLOAD_FAILED = "Morvane: the update download failed: "
INSTALLED_MODEL = b"the installed tree's model"
RELEASE_MODEL = b"the release's model"


def manifest(version, signature, url):
    return json.dumps({"version": version, "notes": "test release",
                       "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}).encode()


def snapshot(folder, leave_out=None):
    """Every entry under `folder` (but `leave_out` and what it holds): its
    kind, access, and bytes or link target, so that any change shows."""
    entries = {}
    for top, folders, files in os.walk(folder):
        folders[:] = [name for name in folders if Path(top, name) != leave_out]
        for name in folders + files:
            path = Path(top, name)
            info = path.lstat()
            if path.is_symlink():
                content = os.readlink(path)
            elif path.is_file():
                content = hashlib.sha256(path.read_bytes()).hexdigest()
            else:
                content = ""
            entries[str(path.relative_to(folder))] = (info.st_mode, content)
    return entries


def models(tree):
    """The model files of an install tree, by name, with their bytes."""
    return {path.name: path.read_bytes() for path in (Path(tree) / "share" / "morvane" / "model").glob("*.onnx")}


def give_model(tree, data):
    """A model in the tree, as a build that ships one installs it; a tree
    whose build already shipped one keeps that."""
    if not models(tree):
        (Path(tree) / "share" / "morvane" / "model" / "segmentation.onnx").write_bytes(data)


def fill_with_other_programs(prefix):
    """What a shared prefix such as ~/.local holds beside Morvane."""
    for relative, data in (("bin/other-tool", b"#!/bin/sh\necho other\n"),
                           ("share/other-app/settings.json", b'{"theme": "dark"}'),
                           ("share/keyrings/login.keyring", b"secret"),
                           ("lib/other/libother.so", b"library")):
        path = prefix / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


class UpdatesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.TemporaryDirectory(prefix="morvane-keys-")
        cls.addClassCleanup(cls.keys_dir.cleanup)
        cls.key = SigningKey(cls.keys_dir.name, "release")
        cls.other_key = SigningKey(cls.keys_dir.name, "other")
        # Made as a maker makes a release: a stripped install of a build that
        # ships the model, its tree packed.
        release_tree = install_program(Path(cls.keys_dir.name) / "release", strip=True)
        give_model(release_tree, RELEASE_MODEL)
        cls.release_models = models(release_tree)
        cls.package = tree_package(release_tree, NEWER)
        cls.signed = cls.key.sign(cls.package, f"version:{NEWER}", cls.keys_dir.name)

    def setUp(self):
        self.server = ReleaseServer()
        self.addCleanup(self.server.close)
        self.session = Session(installed=True, model_bytes=INSTALLED_MODEL)
        self.addCleanup(self.session.close)
        self.session.env["MORVANE_E2E_UPDATE_FEED"] = self.server.url(FEED)
        self.session.env["MORVANE_E2E_UPDATE_PUBKEY"] = self.key.pubkey_base64()
        fill_with_other_programs(self.session.prefix)
        self.installed = snapshot(self.session.prefix)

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
        """The tree, the link, the other programs' files: all as installed,
        and nothing left beside the tree."""
        self.assertFalse((self.session.app / "share" / "morvane" / "release.txt").exists())
        self.assertEqual(snapshot(self.session.prefix), self.installed)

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
        self.assertTrue((app / "morvane-install-tree").is_file(), "the next update finds the marker")
        self.assertTrue(models(app), "the tree still holds a model")
        self.assertEqual(models(app), self.release_models, "the package's model replaces the old one")
        # Only the tree changed: the link, the desktop entry, the icons and the
        # other programs' files are byte for byte as installed, and the old
        # tree is removed once the new one is in place; the updater's lock
        # file stays beside the tree.
        outside = {path: entry for path, entry in self.installed.items()
                   if not path.startswith("lib/morvane/") and path != "lib/morvane"}
        after = snapshot(self.session.prefix, leave_out=app)
        self.assertIsNotNone(after.pop("lib/.morvane.update.lock", None))
        self.assertEqual(after, outside)
        self.assertEqual(sorted(p.name for p in app.parent.iterdir()), [".morvane.update.lock", "morvane", "other"])

        # The next start through <prefix>/bin/morvane runs the new tree (its
        # launcher leaves a mark), without a feed.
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
        print(line[:300])
        time.sleep(0.5)
        self.assertEqual(self.update_lines(), [line], "exactly one line about the update")
        # The program works on: still running, its window still there.
        self.assertIsNone(self.program.poll())
        self.assertIn(self.window, self.session.windows())
        self.quit()
        self.assertEqual(self.update_lines(), [line], "the quit installs nothing and says nothing")
        self.assert_tree_untouched()
        return line

    def test_bad_signature(self):
        self.offer(signature=self.key.sign(self.package + b"x", f"version:{NEWER}", self.keys_dir.name))
        self.expect_one_failure(DOWNLOAD_FAILED, "the package signature does not verify")

    def test_signature_by_another_key(self):
        self.offer(signature=self.other_key.sign(self.package, f"version:{NEWER}", self.keys_dir.name))
        self.expect_one_failure(DOWNLOAD_FAILED, "the package was signed with another key")

    def test_signature_that_does_not_vouch_for_the_version(self):
        self.offer(signature=self.key.sign(self.package, f"version:{NEWER_BUT_ONE}", self.keys_dir.name))
        self.expect_one_failure(DOWNLOAD_FAILED, f"does not vouch for version {NEWER}")

    def test_truncated_package(self):
        # The package's address carries credentials, a query and a fragment:
        # the line names the package without them.
        address = self.server.url(PACKAGE).replace("http://", "http://user:secret@") + "?token=abc#part"
        self.server.routes[FEED] = (200, manifest(NEWER, self.signed, address))
        self.server.routes[PACKAGE + "?token=abc"] = ("truncate", self.package)
        line = self.expect_one_failure(DOWNLOAD_FAILED, self.server.url(PACKAGE) + ": ")
        for secret in ("user:", "secret", "token", "#part"):
            self.assertNotIn(secret, line)

    def test_stalled_server_runs_into_the_time_out(self):
        # Judged by a stall, with a limit shorter than the test program's usual one.
        self.session.env["MORVANE_E2E_UPDATE_TIMEOUT_SECONDS"] = "4"
        self.offer(package=("stall", 15))
        self.expect_one_failure(DOWNLOAD_FAILED, "timed out after 4")

    def test_feed_text_stays_on_one_line(self):
        # A version with a line of its own, a terminal sequence and a megabyte
        # (the manifest's own bound is a mebibyte).
        version = "1.0.800\nMorvane: fake line\x1b[2J" + "9" * 1_000_000
        self.server.routes[FEED] = (200, manifest(version, self.signed, self.server.url(PACKAGE)))
        line = self.expect_one_failure(CHECK_FAILED, "is not a semantic version")
        self.assertIn('"1.0.800\\nMorvane: fake line\\x1b[2J999', line)
        self.assertLess(len(line.encode()), 1100)
        self.assertNotIn("\x1b", self.session.stderr_of())
        self.assertNotIn("\nMorvane: fake line", self.session.stderr_of())

    def test_malformed_manifest(self):
        self.server.routes[FEED] = (200, b'{"version": "1.0.800", ')
        self.expect_one_failure(CHECK_FAILED, "the release manifest is not a JSON object")

    def test_missing_manifest(self):
        self.expect_one_failure(CHECK_FAILED, "answered HTTP 404")


if __name__ == "__main__":
    unittest.main(verbosity=2)
