"""Peak memory and answer times of the command bridge under load that a
hostile or careless page can make.

    xvfb-run -a dbus-run-session -- python3 bench/bridge_load_bench.py \
        --program <bridge bench program tree>

One launch of the bridge bench program (bench/bridge_page) per way below: the
script puts the model in place, notes the resident memory of the UI process
and of the web process, types the way's key and waits for the page's
"<key>.json", then prints the page's findings with both processes' memory
before and at peak:

  flood      100 concurrent `model` calls, 59 MiB model, each answer dropped
  flood-kept the same, every answer kept by the page until the last came
  json       a 200 MB JSON argument, then a small call
  bytes      1 GiB of bytes as the argument, then a small call
  sparse-2G  `model` on a 2 GiB sparse file
  sparse-15T `model` on a 15 TiB sparse file
  zero       `model` on a link to /dev/zero
  urandom    `model` on a link to /dev/urandom

Prints findings only; exit status 1 when the program or its web process died
or a way got no answer.
"""
import argparse
import json
import os
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402

MODEL_SIZE = 61_628_844  # as bench_model's model
SPARSE_SIZES = {"sparse-2G": 2 << 30, "sparse-15T": 15 << 40}


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


def web_process(pid):
    for child in harness.descendants(pid):
        if harness.command_name(child).startswith("WebKitWebProces"):
            return child
    return None


class PeakWatch:
    """The peak resident memory of some processes over one way: the kernel's
    own high-water mark after a reset where allowed, else a 2 ms sample."""

    def __init__(self, pids):
        self.pids = pids
        self.sampled = dict.fromkeys(pids, 0)
        self.resettable = {}
        for pid in pids:
            try:
                Path(f"/proc/{pid}/clear_refs").write_text("5")
                self.resettable[pid] = True
            except OSError:
                self.resettable[pid] = False
        self.running = True
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while self.running:
            for pid in self.pids:
                try:
                    self.sampled[pid] = max(self.sampled[pid], status_kib(pid, "VmRSS"))
                except (OSError, RuntimeError):
                    pass
            time.sleep(0.002)

    def stop(self):
        self.running = False
        self.thread.join()
        return {pid: status_kib(pid, "VmHWM") if self.resettable[pid] else self.sampled[pid] for pid in self.pids}


def put_model(model_dir, way, model_bytes):
    for entry in model_dir.iterdir():
        entry.unlink()
    target = model_dir / "segmentation.onnx"
    if way in ("flood", "flood-kept"):
        target.write_bytes(model_bytes)
    elif way in SPARSE_SIZES:
        with target.open("wb") as file:
            file.truncate(SPARSE_SIZES[way])
    elif way == "zero":
        target.symlink_to("/dev/zero")
    elif way == "urandom":
        target.symlink_to("/dev/urandom")


WAYS = [("flood", "f"), ("flood-kept", "k"), ("json", "j"), ("bytes", "b"),
        ("sparse-2G", "m"), ("sparse-15T", "m"), ("zero", "m"), ("urandom", "m")]


def run_way(name, key, model_bytes, timeout):
    """One way in a launch of its own: the web process lets go of memory only
    when its collector gets round to it, which would blur the next way."""
    session = harness.Session()
    try:
        program = session.launch()
        window = session.main_window()
        session.wait_for_download("ready.json", timeout=60)
        web = harness.wait_until(lambda: web_process(program.pid), 10, what="the web process")
        put_model(session.app / "share" / "morvane" / "model", name, model_bytes)
        before = {pid: status_kib(pid, "VmRSS") for pid in (program.pid, web)}
        watch = PeakWatch([program.pid, web])
        session.type_keys(window, key)
        try:
            found = session.wait_for_download(f"{key}.json", timeout=timeout)
        except TimeoutError as error:
            found = {"fatal": str(error)}
        alive = program.poll() is None and Path(f"/proc/{web}").exists()
        peaks = watch.stop() if alive else {program.pid: 0, web: 0}
        alive = program.poll() is None and Path(f"/proc/{web}").exists()
        print(f"{name:<11} {before[program.pid] / 1024:>6.0f} {peaks[program.pid] / 1024:>6.0f} "
              f"{before[web] / 1024:>6.0f} {peaks[web] / 1024:>6.0f}  "
              f"{json.dumps(found)}{'' if alive else '  (a process died)'}", flush=True)
        return alive and "fatal" not in found
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", type=Path, required=True, help="the bridge bench program's tree (bin/morvane)")
    parser.add_argument("--ways", default=",".join(name for name, _ in WAYS), help="comma-separated ways to run")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds allowed for one way")
    args = parser.parse_args()
    harness.PROGRAM_ROOT = args.program.resolve()
    chosen = args.ways.split(",")
    unknown = set(chosen) - {name for name, _ in WAYS}
    if unknown:
        parser.error(f"unknown ways: {', '.join(sorted(unknown))}")

    model_bytes = os.urandom(MODEL_SIZE)
    print(f"{'way':<11} {'UI MiB':>13} {'web MiB':>13}  page's findings")
    print(f"{'':<11} {'before  peak':>13} {'before  peak':>13}")
    failed = False
    for name, key in WAYS:
        if name in chosen:
            failed |= not run_way(name, key, model_bytes, args.timeout)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
