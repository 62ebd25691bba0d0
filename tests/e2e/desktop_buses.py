"""D-Bus for the end-to-end tests: a bus daemon of the test's own (the
program takes it for its system bus) and the stand-in managers of
stand_in_managers.py, which Debian's Python runs (it has python3-gi; the
Python that runs the tests may not). Every wait is bounded and every process
started here is ended in close()."""
import json
import subprocess
import threading
from pathlib import Path

from harness import wait_until

GI_PYTHON = "/usr/bin/python3"
STAND_INS = Path(__file__).with_name("stand_in_managers.py")


class PrivateBus:
    def __init__(self, folder):
        Path(folder).mkdir(parents=True, exist_ok=True)
        with open(Path(folder) / "daemon.err", "wb") as err:
            self.process = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--print-address=1", f"--address=unix:dir={folder}"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True, start_new_session=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.close()
            raise RuntimeError("the bus daemon did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class StandIn:
    """A stand-in manager ("session" or "login") on the bus at `address`,
    with what it has reported so far."""

    def __init__(self, kind, address, *options):
        self.process = subprocess.Popen([GI_PYTHON, str(STAND_INS), kind, address, *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True)
        self._reports = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        wait_until(lambda: self._with("ready"), 15, what=f"the {kind} stand-in")

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self._reports.append(json.loads(line))

    def _with(self, key):
        with self._lock:
            return [report for report in self._reports if key in report]

    def calls(self, method, sender=None):
        """The arguments of each call of `method` so far, from `sender` when given."""
        return [report["args"] for report in self._with("call")
                if report["call"] == method and sender in (None, report["sender"])]

    def caller(self, method, matches):
        """The unique name that called `method` with arguments that `matches`."""
        return wait_until(lambda: next((report["sender"] for report in self._with("call")
                                        if report["call"] == method and matches(report["args"])), None),
                          15, what=f"a call of {method}")

    def wait_for_calls(self, method, sender, count=1, timeout=15):
        return wait_until(lambda: len(self.calls(method, sender)) >= count and self.calls(method, sender),
                          timeout, what=f"{count} call(s) of {method}")

    def released(self, holder):
        """Whether the lock handed to `holder` by Inhibit has been let go."""
        return any(report["released"] == holder for report in self._with("released"))

    def release_name(self):
        """Gives the name up; the stand-in stays on the bus and can still
        signal, as an owner that has handed its name over."""
        self.process.stdin.write(json.dumps({"release": True}) + "\n")
        self.process.stdin.flush()
        wait_until(lambda: self._with("gave_up"), 10, what="the name given up")

    def emit(self, signal, signature, *args, sender="owner", client=None, to=None):
        """Sends `signal` as the name's owner or as an impostor: to the
        unique name `to`, or to all; a session manager's on the object of
        the client `client`. Waits until it is on the bus."""
        before = len(self._with("sent"))
        command = {"signal": signal, "type": signature, "args": list(args), "as": sender, "to": to}
        if client is not None:
            command["client"] = client
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        wait_until(lambda: len(self._with("sent")) > before, 10, what=f"{signal} sent")

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
        self._reader.join(timeout=10)
        self.process.stdout.close()
