"""Launches in a careless environment: no display at all, a setup that fails,
and something other than a running instance at the single-instance socket
path."""
import os
import resource
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import PROGRAM_ROOT, Session

IDENTIFIER = os.environ["MORVANE_IDENTIFIER"]


def allow_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


class NoDisplayTest(unittest.TestCase):
    def test_without_a_display_the_program_ends_with_status_1_and_no_core(self):
        with tempfile.TemporaryDirectory(prefix="morvane-nodisplay-") as root:
            runtime = Path(root) / "runtime"
            runtime.mkdir(mode=0o700)
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(HOME=root, XDG_CONFIG_HOME=f"{root}/.config", XDG_RUNTIME_DIR=str(runtime))
            # Core dumps allowed, so that an abort would leave one behind.
            ended = subprocess.run([str(PROGRAM_ROOT / "bin" / "morvane")], env=env, cwd=root,
                                   capture_output=True, text=True, timeout=60,
                                   preexec_fn=allow_core_dumps)
            print("status:", ended.returncode, "stderr:", ended.stderr.strip())
            self.assertEqual(ended.returncode, 1, ended.stderr)
            self.assertIn("error while building Morvane: cannot open the display", ended.stderr)
            self.assertEqual([p.name for p in Path(root).glob("core*")], [])


class SetupFailureTest(unittest.TestCase):
    """The real window shell with a setup step that fails, as the shell's does
    when the window "main" cannot be built: the step's error follows "Failed
    to setup app: ", the status is 1, and the run goes no further."""

    def test_a_failed_setup_ends_the_program_with_its_error(self):
        with tempfile.TemporaryDirectory(prefix="morvane-setup-") as root:
            runtime = Path(root) / "runtime"
            runtime.mkdir(mode=0o700)
            env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=f"{root}/.config",
                       XDG_DATA_HOME=f"{root}/.local/share", XDG_RUNTIME_DIR=str(runtime), NO_AT_BRIDGE="1")
            ended = subprocess.run([str(PROGRAM_ROOT / "bin" / "setup-failure")], env=env, cwd=root,
                                   capture_output=True, text=True, timeout=60)
            self.assertEqual(ended.returncode, 1, ended.stderr)
            self.assertEqual(ended.stderr.splitlines()[-1:],
                             ["Failed to setup app: the window `main` could not be built"], ended.stderr)


class SocketPathTest(unittest.TestCase):
    """Whatever holds the socket path without answering, the first launch takes
    the role and a second launch brings that window forward: one window."""

    def launch_twice(self, occupy):
        session = Session()
        self.addCleanup(session.close)
        occupant = occupy(session.root / "runtime" / f"{IDENTIFIER}.sock")
        if occupant is not None:
            self.addCleanup(occupant.close)
        first = session.launch()
        session.main_window()
        started = time.monotonic()
        second = session.launch(name="second")
        self.assertEqual(second.wait(timeout=30), 0, session.stderr_of("second"))
        print(f"second launch ended after {time.monotonic() - started:.2f} s")
        time.sleep(0.5)
        self.assertEqual(len(session.windows()), 1)
        self.assertIsNone(first.poll(), session.stderr_of())

    def test_a_stray_regular_file(self):
        def occupy(path):
            path.write_text("stray")
        self.launch_twice(occupy)

    def test_a_listener_that_never_answers(self):
        def occupy(path):
            hung = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            hung.bind(str(path))
            hung.listen(8)
            return hung
        self.launch_twice(occupy)


if __name__ == "__main__":
    unittest.main(verbosity=2)
