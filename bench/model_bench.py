"""The `model` command against a plain program's read() of the same file.

    xvfb-run -a dbus-run-session -- python3 bench/model_bench.py \
        --program <model bench program tree> --model <generated model.bin> \
        --read-bench <read_file_bench> [--runs N]

The model bench program embeds the generated file as /bench/model.bin; this
script puts the very same bytes into the program tree's share/morvane/model/ as
the model file. In each launch the page times the `model` command (the bytes
reach a page ArrayBuffer) and, for comparison, fetch() of the embedded asset,
in alternating rounds, and saves the times as "model.json"; then, in the same
run, read_file_bench reads the very file that the program answered with into a
freshly allocated buffer, as often. The goal is the median `model` time
against the median read() time. Exit status 1 when the median ratio misses its
goal or the two page ways deliver different bytes.
"""
import argparse
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402

MODEL_SIZE = 61_628_844
RATIO_GOAL = 1.5  # model command / read() in a plain program, medians


def read_times(read_bench, path, rounds):
    done = subprocess.run([str(read_bench), str(path), str(rounds)], capture_output=True, text=True,
                          check=True, timeout=120)
    times = []
    for line in done.stdout.split("\n"):
        if line.strip():
            ms, length = line.split()
            if int(length) != MODEL_SIZE:
                raise RuntimeError(f"read_file_bench read {length} bytes, not {MODEL_SIZE}")
            times.append(float(ms))
    return times


def run_once(model_bytes, read_bench, timeout):
    session = harness.Session(model_bytes=model_bytes)
    try:
        session.launch()
        report = session.wait_for_download("model.json", timeout=timeout)
        model_file = session.app / "share" / "morvane" / "model" / "segmentation.onnx"
        if "fatal" not in report:
            reads = read_times(read_bench, model_file, len(report["rounds"]))
    finally:
        session.close()
    if "fatal" in report:
        raise RuntimeError(f"the page failed: {report['fatal']}")
    wrong = [entry for entry in report["lengths"] if entry != {"command": MODEL_SIZE, "fetch": MODEL_SIZE}]
    if wrong or not report.get("identical"):
        raise RuntimeError(f"the two ways delivered different bytes: lengths {report['lengths']}, "
                           f"identical {report.get('identical')}")
    return report["rounds"], reads


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", type=Path, required=True, help="the model bench program's tree (bin/morvane)")
    parser.add_argument("--model", type=Path, required=True, help="the generated file that the program embeds")
    parser.add_argument("--read-bench", type=Path, required=True, help="the read_file_bench program")
    parser.add_argument("--runs", type=int, default=2, help="launches; the page times several rounds in each")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds allowed for one launch's rounds")
    args = parser.parse_args()
    harness.PROGRAM_ROOT = args.program.resolve()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    model_bytes = args.model.read_bytes()
    if len(model_bytes) != MODEL_SIZE:
        parser.error(f"{args.model} holds {len(model_bytes)} bytes, not {MODEL_SIZE}")

    rounds = []
    print(f"{'run':>3} {'round':>5} {'first':>7} {'model ms':>9} {'fetch ms':>9} {'read ms':>8} {'ratio':>6}")
    for run in range(args.runs):
        page_rounds, reads = run_once(model_bytes, args.read_bench, args.timeout)
        for number, (entry, read_ms) in enumerate(zip(page_rounds, reads)):
            ratio = entry["commandMs"] / read_ms
            rounds.append((entry["commandMs"], entry["fetchMs"], read_ms, ratio))
            first = "model" if entry["commandFirst"] else "fetch"
            print(f"{run:>3} {number:>5} {first:>7} {entry['commandMs']:>9.0f} {entry['fetchMs']:>9.0f} "
                  f"{read_ms:>8.0f} {ratio:>6.2f}", flush=True)

    command_ms = statistics.median(row[0] for row in rounds)
    fetch_ms = statistics.median(row[1] for row in rounds)
    read_ms = statistics.median(row[2] for row in rounds)
    ratio = command_ms / read_ms
    verdict = "meets" if ratio <= RATIO_GOAL else "MISSES"
    print(f"\n{MODEL_SIZE} bytes, medians over {len(rounds)} rounds")
    print(f"model command to a page ArrayBuffer: {command_ms:.0f} ms ({MODEL_SIZE / command_ms / 1000:.0f} MB/s)")
    print(f"read() into a fresh buffer, plain program: {read_ms:.0f} ms ({MODEL_SIZE / read_ms / 1000:.0f} MB/s)")
    print(f"fetch() of the embedded asset, brotli decompression included: {fetch_ms:.0f} ms "
          f"({MODEL_SIZE / fetch_ms / 1000:.0f} MB/s)")
    print(f"ratio of medians model / read(): {ratio:.2f} ({verdict} the goal of {RATIO_GOAL}x)")
    return 0 if ratio <= RATIO_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
