"""Launch time and resident memory of the program against bare WebKitGTK.

    xvfb-run -a dbus-run-session -- python3 bench/launch_bench.py \
        --program <program tree> --bare <bare_webkit> --page <bench page folder> [--runs N]

Both programs show the same page, which saves "loaded.json" into the Downloads
folder once its load event has fired. Each launch gets a fresh temporary home
(no caches, no earlier instance); the two programs take turns going first.
A launch is timed from just before the process starts to the moment a complete
loaded.json is there, and the UI process's VmRSS is read at that moment.
Exit status 1 when a median ratio misses its goal.
"""
import argparse
import json
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402

LAUNCH_GOAL = 1.2  # ours / bare, median launch time
MEMORY_GOAL = 1.1  # ours / bare, median resident memory of the UI process
POLL_SECONDS = 0.002


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for process {pid}")


def complete_json(path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None


def measure(session, command, name, timeout):
    """Seconds from start to a complete loaded.json, and the UI process's RSS then."""
    target = session.downloads / "loaded.json"
    wall_start = time.time()
    start = time.monotonic()
    process = session._spawn(command, name)
    deadline = start + timeout
    while True:
        loaded = complete_json(target)
        if loaded is not None:
            elapsed = time.monotonic() - start
            break
        if process.poll() is not None:
            raise RuntimeError(f"{name} exited with {process.returncode}: {session.stderr_of(name)[-2000:]}")
        if time.monotonic() > deadline:
            raise TimeoutError(f"{name}: no loaded.json after {timeout} s: {session.stderr_of(name)[-2000:]}")
        time.sleep(POLL_SECONDS)
    rss = resident_kib(process.pid)
    # The page's own clock: when it asked for the download, from our start.
    page_seconds = loaded["timestamp"] / 1000.0 - wall_start
    return elapsed, rss, page_seconds


def run_once(kind, args):
    session = harness.Session()
    try:
        if kind == "ours":
            command = [str(session.app / "bin" / "morvane")]
        else:
            command = [str(args.bare), (args.page / "index.html").as_uri()]
        return measure(session, command, kind, args.timeout)
    finally:
        session.close()


def ratio_line(label, ours, bare, goal, unit, digits):
    ratio = ours / bare
    verdict = "meets" if ratio <= goal else "MISSES"
    print(f"{label}: ours {ours:.{digits}f} {unit}, bare {bare:.{digits}f} {unit}, "
          f"ratio {ratio:.3f} ({verdict} the goal of {goal}x)")
    return ratio <= goal


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", type=Path, required=True, help="the bench program's tree (bin/morvane)")
    parser.add_argument("--bare", type=Path, required=True, help="the bare_webkit executable")
    parser.add_argument("--page", type=Path, required=True, help="the bench page folder")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds allowed for one launch")
    args = parser.parse_args()
    args.page = args.page.resolve()
    harness.PROGRAM_ROOT = args.program.resolve()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    results = {"ours": [], "bare": []}
    print(f"{'run':>3} {'program':>7} {'launch s':>9} {'page s':>7} {'VmRSS KiB':>10}")
    for run in range(args.runs):
        order = ("ours", "bare") if run % 2 == 0 else ("bare", "ours")
        for kind in order:
            elapsed, rss, page_seconds = run_once(kind, args)
            results[kind].append((elapsed, rss, page_seconds))
            print(f"{run:>3} {kind:>7} {elapsed:>9.3f} {page_seconds:>7.3f} {rss:>10}", flush=True)

    def median(kind, column):
        return statistics.median(row[column] for row in results[kind])

    print(f"\nmedians over {args.runs} runs each")
    print(f"page-side load time (cross-check): ours {median('ours', 2):.3f} s, bare {median('bare', 2):.3f} s")
    time_ok = ratio_line("launch time", median("ours", 0), median("bare", 0), LAUNCH_GOAL, "s", 3)
    memory_ok = ratio_line("UI process VmRSS", median("ours", 1) / 1024, median("bare", 1) / 1024, MEMORY_GOAL, "MiB", 1)
    return 0 if time_ok and memory_ok else 1


if __name__ == "__main__":
    sys.exit(main())
