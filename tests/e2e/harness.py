"""Runs the real program in a private desktop session for end-to-end tests.

Each Session gets a temporary home with its own XDG folders, a copy of the
program's install tree, and a window manager on the current X display (the
tests run under xvfb-run and dbus-run-session). Every wait is bounded and
every process started here is ended in close().
"""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

PROGRAM_ROOT = Path(os.environ.get("MORVANE_E2E_ROOT", ""))
BUILD_DIR = Path(os.environ.get("MORVANE_E2E_BUILD", ""))
CMAKE = os.environ.get("MORVANE_E2E_CMAKE", "cmake")
WINDOW_TITLE = "Morvane"


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(*command, check=True, timeout=10):
    return subprocess.run(command, capture_output=True, text=True, check=check, timeout=timeout)


def install_program(prefix, strip=False):
    """Installs the test program into `prefix` with the product's own rules
    (`cmake --install`): its tree in prefix/lib/morvane, prefix/bin/morvane a
    relative link into it. Returns the tree."""
    command = [CMAKE, "--install", str(BUILD_DIR), "--component", "morvane_e2e", "--prefix", str(prefix)]
    if strip:
        command.append("--strip")
    subprocess.run(command, check=True, capture_output=True, timeout=120)
    return Path(prefix) / "lib" / "morvane"


def descendants(pid):
    """The process ids below `pid`, from /proc."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


class Session:
    def __init__(self, model_bytes=None, installed=False):
        """`installed`: the program installed into self.prefix as the product
        is, and started through the link self.prefix/bin/morvane; otherwise a
        copy of the program's build folder. Either way self.app is the folder
        that holds its bin/ and share/."""
        if not (PROGRAM_ROOT / "bin" / "morvane").exists():
            raise RuntimeError("MORVANE_E2E_ROOT must name the test program's tree")
        self.root = Path(tempfile.mkdtemp(prefix="morvane-e2e-"))
        self.home = self.root / "home"
        self.downloads = self.home / "Downloads"
        self.downloads.mkdir(parents=True)
        config = self.home / ".config"
        config.mkdir()
        (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        runtime = self.root / "runtime"
        runtime.mkdir(mode=0o700)
        if installed:
            self.prefix = self.root / "prefix"
            self.app = install_program(self.prefix)
            self.launcher = self.prefix / "bin" / "morvane"
        else:
            self.app = self.root / "app"
            (self.app / "bin").mkdir(parents=True)
            shutil.copy2(PROGRAM_ROOT / "bin" / "morvane", self.app / "bin" / "morvane")
            shutil.copytree(PROGRAM_ROOT / "share", self.app / "share")
            shutil.copytree(PROGRAM_ROOT / "lib", self.app / "lib")  # the page bridge
            self.launcher = self.app / "bin" / "morvane"
        model_dir = self.app / "share" / "morvane" / "model"
        model_dir.mkdir(parents=True, exist_ok=True)
        self.model_sha256 = None
        if model_bytes is not None:
            (model_dir / "segmentation.onnx").write_bytes(model_bytes)
            self.model_sha256 = hashlib.sha256(model_bytes).hexdigest()
        self.env = dict(
            os.environ,
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(config),
            XDG_DATA_HOME=str(self.home / ".local" / "share"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_RUNTIME_DIR=str(runtime),
            NO_AT_BRIDGE="1",
            # No test reaches the machine's system bus: a test that wants one
            # starts its own.
            DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.root / 'no-system-bus'}",
        )
        self.processes = []
        self.window_manager = None
        install_url_recorder(self)
        self._start_window_manager()

    # ---- processes -------------------------------------------------------------

    def _start_window_manager(self):
        # The last session's window manager was killed a moment ago; on a busy
        # machine the X server may not have let go of it yet, and a new one
        # that finds it there gives up. --replace takes over, and one that
        # ended anyway is started again until the bound runs out.
        def running():
            if self.window_manager is None or self.window_manager.poll() is not None:
                self.window_manager = self._spawn(["openbox", "--sm-disable", "--replace"], "openbox")
            return run("wmctrl", "-m", check=False).returncode == 0

        wait_until(running, 30, interval=0.2, what="the window manager")

    def _spawn(self, command, name):
        out = open(self.root / f"{name}.out", "wb")
        err = open(self.root / f"{name}.err", "wb")
        process = subprocess.Popen(command, env=self.env, stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        out.close()
        err.close()
        self.processes.append(process)
        return process

    def launch(self, *args, name="morvane"):
        return self._spawn([str(self.launcher), *args], name)

    def stderr_of(self, name="morvane"):
        return (self.root / f"{name}.err").read_text(errors="replace")

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- windows ---------------------------------------------------------------

    def windows(self):
        """Visible top-level windows titled like the product, as X ids."""
        found = run("xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$", check=False)
        return [int(w) for w in found.stdout.split()]

    def run_search(self, title_pattern):
        """Visible windows whose title matches `title_pattern`, as X ids."""
        found = run("xdotool", "search", "--onlyvisible", "--name", title_pattern, check=False)
        return [int(w) for w in found.stdout.split()]

    def main_window(self, timeout=30):
        return wait_until(lambda: (self.windows() or [None])[0], timeout, what="the main window")

    def inner_size(self, window):
        info = run("xwininfo", "-id", str(window)).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        return int(fields["Width"]), int(fields["Height"])

    def request_close(self, window):
        """A close request as the window manager sends it for the close button."""
        run("wmctrl", "-i", "-c", hex(window))

    def type_keys(self, window, *keys):
        run("xdotool", "windowactivate", "--sync", str(window), check=False)
        run("xdotool", "key", *keys)

    def send_signal(self, process, signal_number):
        os.kill(process.pid, signal_number)

    def choose_menu_item(self, window, *keys):
        """Opens the menu bar with F10 (its first menu opens, no item chosen
        yet), moves with `keys` and chooses the item with Return."""
        self.type_keys(window, "F10")
        for key in keys:
            time.sleep(0.2)
            run("xdotool", "key", key)
        time.sleep(0.2)
        run("xdotool", "key", "Return")

    # ---- downloads -------------------------------------------------------------

    def wait_for_download(self, name, timeout=60):
        path = self.downloads / name

        def complete_json():
            try:
                return json.loads(path.read_text())
            except (OSError, ValueError):
                return None

        return wait_until(complete_json, timeout, interval=0.1, what=f"the download {name}")


# ---- the system opener -------------------------------------------------------

def install_url_recorder(session):
    """Makes a recorder of ours the default handler for http and https in the
    session's XDG folders, so every address the program's opener opens lands
    in session.opened_file instead of a browser."""
    session.opened_file = session.root / "opened.txt"
    script = session.root / "record-url"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{session.opened_file}"\n')
    script.chmod(0o755)
    applications = session.home / ".local" / "share" / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    schemes = ("http", "https")
    mime_types = [f"x-scheme-handler/{scheme}" for scheme in schemes]
    (applications / "morvane-e2e-recorder.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=URL recorder\n"
        f"Exec={script} %u\nMimeType={';'.join(mime_types)};\nNoDisplay=true\n")
    defaults = "[Default Applications]\n" + "".join(
        f"{mime}=morvane-e2e-recorder.desktop\n" for mime in mime_types)
    for folder in (session.home / ".config", applications):
        (folder / "mimeapps.list").write_text(defaults)


def opened_urls(session):
    try:
        return session.opened_file.read_text().splitlines()
    except FileNotFoundError:
        return []


class GuardedWindowTest(unittest.TestCase):
    """A running program whose page has loaded, with the leave dialogs that
    open over its main window counted."""

    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.program = self.session.launch()
        self.report = self.session.wait_for_download("report.json", timeout=90)
        self.window = self.session.main_window()

    def dialogs(self):
        return [w for w in self.session.windows() if w != self.window]

    def dialog_count(self):
        return len(self.dialogs())

    def wait_for_dialogs(self, count, timeout=10):
        wait_until(lambda: self.dialog_count() == count, timeout, what=f"{count} dialog(s)")

    def dialog(self):
        return self.dialogs()[0]
