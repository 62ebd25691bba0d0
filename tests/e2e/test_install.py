"""The desktop finds an installed program in any prefix: `cmake --install`
into a prefix whose bin/ is not on PATH writes a desktop entry that names the
program by its path there, and refreshes the prefix's desktop database, so
GIO hands the link scheme to the installed program. A packager's DESTDIR
install and a machine without the desktop's tools get the entry all the same
and leave the caches alone, saying so."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

from desktop_buses import GI_PYTHON
from harness import BUILD_DIR, CMAKE, descendants, wait_until

SCHEME = os.environ["MORVANE_DEEP_LINK_SCHEME"]
ENTRY = os.environ["MORVANE_DESKTOP_ENTRY"]
GIO = shutil.which("gio")
UPDATE_DESKTOP_DATABASE = shutil.which("update-desktop-database")
ICON_CACHE = shutil.which("gtk-update-icon-cache")

# Prints the command line GLib reads from an entry, split as GLib splits it.
EXEC_ARGV = """
import json, sys
from gi.repository import GLib
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
print(json.dumps(GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))[1]))
"""


def install(prefix, destdir=None, path=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = str(destdir)
    if path is not None:
        env["PATH"] = path
    return subprocess.run([CMAKE, "--install", str(BUILD_DIR), "--component", "morvane_e2e", "--prefix", str(prefix)],
                          env=env, capture_output=True, text=True, check=True, timeout=120).stdout


def ended(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def exec_argv(entry):
    found = subprocess.run([GI_PYTHON, "-c", EXEC_ARGV, str(entry)], capture_output=True, text=True, timeout=30)
    if found.returncode != 0:
        raise AssertionError(f"GLib cannot read the entry's Exec: {found.stderr}")
    return json.loads(found.stdout)


@unittest.skipUnless(GIO and UPDATE_DESKTOP_DATABASE,
                     "needs GIO's gio tool (libglib2.0-bin) and update-desktop-database (desktop-file-utils)")
class InstallTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="morvane-install-"))
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        home = self.root / "home"
        runtime = self.root / "runtime"
        runtime.mkdir(mode=0o700)
        (home / ".config").mkdir(parents=True)
        # The desktop sees only the prefix: no user or system entries, no
        # default-application lists, and the prefix's bin/ is not on PATH.
        self.desktop_env = dict(
            os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
            XDG_CONFIG_DIRS=str(self.root / "no-config-dirs"),
            XDG_DATA_HOME=str(home / ".local" / "share"), XDG_CACHE_HOME=str(home / ".cache"),
            XDG_RUNTIME_DIR=str(runtime), NO_AT_BRIDGE="1", LC_ALL="C.UTF-8",
            DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.root / 'no-system-bus'}")

    def gio(self, prefix, *args):
        env = dict(self.desktop_env, XDG_DATA_DIRS=str(prefix / "share"))
        self.assertNotIn(str(prefix / "bin"), env["PATH"].split(os.pathsep))
        # To files, not pipes: a program gio starts keeps its output open.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            ended = subprocess.run([GIO, *args], env=env, stdout=out, stderr=err, timeout=30)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(ended.args, ended.returncode, out.read(), err.read())

    def assert_entry_names_the_program(self, entry, prefix):
        argv = exec_argv(entry)
        self.assertEqual(argv, [str(prefix / "bin" / "morvane"), "%u"], entry.read_text())
        return argv

    def test_gio_hands_the_scheme_to_the_installed_program_in_any_prefix(self):
        cases = [
            ("a folder of its own, as /opt/morvane", "opt/morvane"),
            ("a prefix with the characters Exec quotes", "Dr. O'Neil's \"apps\" (2) $HOME `id` & <x> ~ | * ? #"),
        ]
        for name, folder in cases:
            with self.subTest(name):
                prefix = self.root / folder
                output = install(prefix)
                self.assertIn(f"Refreshing the desktop database: {prefix}/share/applications", output)
                # GIO takes the entry only when its database lists it and GIO
                # finds the program it names.
                mime = self.gio(prefix, "mime", f"x-scheme-handler/{SCHEME}")
                self.assertEqual(mime.returncode, 0, mime.stderr)
                default = mime.stdout.splitlines()[0]
                self.assertTrue(default.startswith("Default application for") and default.endswith(f": {ENTRY}"),
                                mime.stdout)

                entry = prefix / "share" / "applications" / ENTRY
                self.assert_entry_names_the_program(entry, prefix)
                self.assertTrue(os.access(prefix / "bin" / "morvane", os.X_OK))
                self.assertEqual((prefix / "bin" / "morvane").resolve(),
                                 (prefix / "lib" / "morvane" / "bin" / "morvane").resolve())

                # GIO starts the installed program with the link.
                link = f"{SCHEME}://auth?ott=install-test-{len(folder)}&region=eu&challenge=c"
                self.addCleanup(self.end_program, link)
                opened = self.gio(prefix, "open", link)
                self.assertEqual(opened.returncode, 0, opened.stderr)
                argv = wait_until(lambda: self.program_with(link), 30, what="the program GIO started")[1]
                self.assertEqual(argv, [str(prefix / "bin" / "morvane"), link])
                self.end_program(link)

    def program_with(self, link):
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    argv = (entry / "cmdline").read_bytes().decode(errors="replace").split("\0")[:-1]
                except OSError:
                    continue
                if argv[-1:] == [link] and len(argv) == 2:
                    return int(entry.name), argv
        return None

    def end_program(self, link):
        found = self.program_with(link)
        if found is None:
            return
        pid = found[0]
        for process in [pid, *descendants(pid)]:
            try:
                os.kill(process, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_until(lambda: ended(pid), 10, what="the program's end")

    def test_destdir_install_names_the_final_prefix_and_leaves_the_caches_to_the_package(self):
        prefix = Path("/opt/morvane-install-test")
        destdir = self.root / "package"
        output = install(prefix, destdir=destdir)
        self.assertIn("DESTDIR is set: the desktop database and icon cache are left to the package's triggers", output)
        staged = destdir / prefix.relative_to("/")
        self.assert_entry_names_the_program(staged / "share" / "applications" / ENTRY, prefix)
        self.assertEqual(sorted(p.name for p in (staged / "share" / "applications").iterdir()), [ENTRY])
        self.assertFalse(prefix.exists(), "nothing outside DESTDIR")

    def test_without_the_desktop_tools_the_install_succeeds_and_says_what_it_skipped(self):
        # A PATH with none of the tools: the install refers to cmake by its full path.
        prefix = self.root / "prefix"
        hicolor = prefix / "share" / "icons" / "hicolor"
        hicolor.mkdir(parents=True)
        (hicolor / "index.theme").write_text("[Icon Theme]\nName=Hicolor\nDirectories=\n")
        output = install(prefix, path=str(self.root / "no-tools"))
        self.assertIn("update-desktop-database not found", output)
        self.assertIn("gtk-update-icon-cache not found", output)
        self.assert_entry_names_the_program(prefix / "share" / "applications" / ENTRY, prefix)
        self.assertEqual(sorted(p.name for p in (prefix / "share" / "applications").iterdir()), [ENTRY])
        self.assertFalse((hicolor / "icon-theme.cache").exists())

    @unittest.skipUnless(ICON_CACHE, "needs gtk-update-icon-cache")
    def test_the_icon_cache_is_refreshed_only_where_the_theme_has_its_index(self):
        for has_index in (False, True):
            with self.subTest(index=has_index):
                prefix = self.root / f"prefix-{has_index}"
                hicolor = prefix / "share" / "icons" / "hicolor"
                if has_index:
                    hicolor.mkdir(parents=True)
                    (hicolor / "index.theme").write_text(
                        "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps,128x128/apps\n\n"
                        "[32x32/apps]\nSize=32\n\n[128x128/apps]\nSize=128\n")
                install(prefix)
                self.assertTrue((hicolor / "32x32" / "apps" / "morvane.png").is_file())
                self.assertEqual((hicolor / "icon-theme.cache").exists(), has_index)


if __name__ == "__main__":
    unittest.main(verbosity=2)
