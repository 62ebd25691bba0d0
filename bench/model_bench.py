"""The `model` command against fetch() of an embedded asset of the same size.

    xvfb-run -a dbus-run-session -- python3 bench/model_bench.py \
        --program <model bench program tree> --model <generated model.bin> [--runs N]

The model bench program embeds the generated file as /bench/model.bin; this
script puts the very same bytes into the program tree's share/morvane/model/ as
the model file. The page times both ways in alternating rounds and saves the
times as "model.json". The fetch() side includes decompressing the embedded
asset, which the asset table does on every request. Exit status 1 when the
median ratio misses its goal or the two ways deliver different bytes.
"""
import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import harness  # noqa: E402

MODEL_SIZE = 61_628_844
RATIO_GOAL = 1.5  # model command / fetch of the embedded asset, median over rounds


def run_once(model_bytes, timeout):
    session = harness.Session(model_bytes=model_bytes)
    try:
        session.launch()
        report = session.wait_for_download("model.json", timeout=timeout)
    finally:
        session.close()
    if "fatal" in report:
        raise RuntimeError(f"the page failed: {report['fatal']}")
    wrong = [entry for entry in report["lengths"] if entry != {"command": MODEL_SIZE, "fetch": MODEL_SIZE}]
    if wrong or not report.get("identical"):
        raise RuntimeError(f"the two ways delivered different bytes: lengths {report['lengths']}, "
                           f"identical {report.get('identical')}")
    return report["rounds"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", type=Path, required=True, help="the model bench program's tree (bin/morvane)")
    parser.add_argument("--model", type=Path, required=True, help="the generated file that the program embeds")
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
    print(f"{'run':>3} {'round':>5} {'first':>7} {'model ms':>9} {'fetch ms':>9} {'ratio':>6}")
    for run in range(args.runs):
        for number, entry in enumerate(run_once(model_bytes, args.timeout)):
            ratio = entry["commandMs"] / entry["fetchMs"]
            rounds.append((entry["commandMs"], entry["fetchMs"], ratio))
            first = "model" if entry["commandFirst"] else "fetch"
            print(f"{run:>3} {number:>5} {first:>7} {entry['commandMs']:>9.0f} {entry['fetchMs']:>9.0f} {ratio:>6.3f}",
                  flush=True)

    command_ms = statistics.median(row[0] for row in rounds)
    fetch_ms = statistics.median(row[1] for row in rounds)
    ratio = statistics.median(row[2] for row in rounds)
    verdict = "meets" if ratio <= RATIO_GOAL else "MISSES"
    print(f"\n{MODEL_SIZE} bytes, medians over {len(rounds)} rounds")
    print(f"model command: {command_ms:.0f} ms ({MODEL_SIZE / command_ms / 1000:.1f} MB/s)")
    print(f"fetch() of the embedded asset, brotli decompression included: {fetch_ms:.0f} ms "
          f"({MODEL_SIZE / fetch_ms / 1000:.1f} MB/s)")
    print(f"median ratio model / fetch: {ratio:.3f} ({verdict} the goal of {RATIO_GOAL}x)")
    return 0 if ratio <= RATIO_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
