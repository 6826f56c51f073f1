#!/usr/bin/env python3
"""Measures the motion analysis against rendered motion with known truth.

Renders each motion script of a fixed set once with `orvelin-synth --motion`
at 30 frames a second under one of the accuracy grid's hard conditions (scale,
noise, blur, shake, lighting, copper), and measures every frame, every second
frame and every sixth frame with `orvelin-measure --estimator precise --motion`
(30, 15 and 5 frames a second of the same motion), comparing every insertion
and lifting-thrusting episode with the truth the renderer wrote. Frames are
960 x 540 to keep the run short. Prints the Markdown tables of docs/motion.md's
accuracy section.

    scripts/motion_accuracy.py [--build build] [--jobs 2] > /tmp/motion-accuracy.md
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

RATES = [5, 15, 30]

INSERTIONS = [
    ("slowest, 2 mm/s", "hold 1.5; insert to 10 at 2; hold 1; withdraw to 0 at 40; hold 0.5"),
    ("fastest, 50 mm/s", "hold 1.5; insert to 25 at 50; hold 1; withdraw to 0 at 40; hold 0.5"),
]


def cycles_script(amplitude, frequency):
    return (f"hold 1.5; insert to 15 at 10 angle 64; hold 0.8; "
            f"lift-thrust {amplitude} at {frequency} for 4; hold 0.8")


CYCLES = [
    ("1 mm at 3 Hz", cycles_script(1, 3)),
    ("1 mm at 0.5 Hz", cycles_script(1, 0.5)),
    ("3 mm at 1 Hz", cycles_script(3, 1)),
    ("10 mm at 0.5 Hz", cycles_script(10, 0.5)),
]

FRAME = ["--width", "960", "--height", "540", "--surface-y", "450", "--insert-x", "480"]
# From the accuracy grid's hardest settings.
CONDITIONS = [
    dict(name="2.5 px/mm, noise 10, blur 2.0, shake 3",
         args=["--scale", "2.5", "--noise", "10", "--blur", "2.0", "--shake", "3",
               "--gradient", "0.3"]),
    dict(name="3.5 px/mm, noise 6, blur 1.2, shake 2, copper",
         args=["--scale", "3.5", "--noise", "6", "--blur", "1.2", "--shake", "2",
               "--gradient", "0.15", "--handle-metal", "copper"]),
    dict(name="4 px/mm, noise 4, blur 1.6, shake 1, gradient 0.5",
         args=["--scale", "4", "--noise", "4", "--blur", "1.6", "--shake", "1",
               "--gradient", "0.5"]),
]


def measure(build, folder, fps):
    measured = subprocess.run(
        [os.path.join(build, "src/tools/orvelin-measure"), "--estimator", "precise",
         "--motion", "--fps", str(fps), folder],
        check=True, capture_output=True, text=True).stdout
    insertions, episodes = [], []
    for line in measured.splitlines():
        j = json.loads(line)
        if "insertion" in j:
            insertions.append(j["insertion"])
        elif "lift_thrust" in j:
            episodes.append(j["lift_thrust"])
    return insertions, episodes


def run_case(build, script, condition, seed, pool):
    """Truth and, per frame rate, what was measured."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "motion.txt")
        with open(path, "w") as f:
            f.write(script + "\n")
        out = os.path.join(tmp, "frames")
        subprocess.run([os.path.join(build, "src/tools/orvelin-synth"), "--out", out,
                        "--motion", path, "--fps", str(max(RATES)), "--depth", "0",
                        "--angle", "70", "--seed", str(seed)] + FRAME + condition["args"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "truth.json")) as f:
            truth = json.load(f)["motion"]
        folders = {}
        names = sorted(n for n in os.listdir(out) if n.endswith(".png"))
        for fps in RATES:
            step = max(RATES) // fps
            folder = os.path.join(tmp, f"at{fps}")
            os.mkdir(folder)
            for name in names[::step]:
                os.symlink(os.path.join(out, name), os.path.join(folder, name))
            folders[fps] = folder
        measured = dict(zip(RATES, pool.map(lambda fps: measure(build, folders[fps], fps),
                                            RATES)))
    return truth, measured


def fmt(value, digits=2, sign=True):
    if value is None:
        return "–"
    return f"{value:+.{digits}f}" if sign else f"{value:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()

    cases = []
    for kind, scripts in (("insertion", INSERTIONS), ("cycles", CYCLES)):
        for label, script in scripts:
            condition = CONDITIONS[len(cases) % len(CONDITIONS)]
            cases.append((kind, label, script, condition, 11 + len(cases)))
    measures = concurrent.futures.ThreadPoolExecutor(args.jobs)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        done = list(pool.map(
            lambda c: run_case(args.build, c[2], c[3], c[4], measures), cases))
    measures.shutdown()
    results = []
    expanded = []
    for case, (truth, measured) in zip(cases, done):
        for fps in RATES:
            kind, label, script, condition, seed = case
            expanded.append((kind, label, script, fps, condition, seed))
            results.append((truth, *measured[fps]))
    cases = expanded

    ins_rows, cyc_rows = [], []
    summary = {fps: dict(speed=[], start=[], end=[], dwell=[], drift=[], amp=[], freq=[],
                         counts=0, exact=0, missed=0) for fps in RATES}
    for (kind, label, script, fps, condition, seed), (truth, insertions, episodes) in zip(
            cases, results):
        sm = summary[fps]
        for k, want in enumerate(truth["insertions"]):
            got = insertions[k] if k < len(insertions) else None
            if got is None:
                sm["missed"] += 1
                ins_rows.append(f"| {label} | {fps} | {condition['name']} | not found | | | | | |")
                continue
            speed = 100 * (got["mean_speed_mm_s"] / want["mean_speed_mm_s"] - 1)
            peak = 100 * (got["peak_speed_mm_s"] / want["peak_speed_mm_s"] - 1)
            start = got["start_s"] - want["start_s"]
            end = got["end_s"] - want["end_s"]
            drift = got["angle_drift_deg"] - want["angle_drift_deg"]
            dwell = got["dwell_s"] - want["dwell_s"]
            for key, v in (("speed", speed), ("start", start), ("end", end),
                           ("drift", drift), ("dwell", dwell)):
                sm[key].append(v)
            if kind == "insertion":
                ins_rows.append(
                    f"| {label} | {fps} | {condition['name']} | {fmt(speed, 1)} | {fmt(peak, 1)} "
                    f"| {fmt(start)} | {fmt(end)} | {fmt(drift)} | {fmt(dwell)} |")
        if len(insertions) > len(truth["insertions"]):
            sm["missed"] += len(insertions) - len(truth["insertions"])
        for k, want in enumerate(truth["lift_thrust"]):
            sm["counts"] += 1
            got = episodes[k] if k < len(episodes) else None
            if got is None or len(episodes) != len(truth["lift_thrust"]):
                cyc_rows.append(f"| {label} | {fps} | {condition['name']} | {want['cycles']} "
                                f"| {len(episodes)} episodes | | | | |")
                continue
            amp = got["amplitude_mm"] - want["amplitude_mm"]
            freq = got["frequency_hz"] - want["frequency_hz"]
            sm["amp"].append(amp)
            sm["freq"].append(freq)
            if got["cycles"] == want["cycles"]:
                sm["exact"] += 1
            cyc_rows.append(
                f"| {label} | {fps} | {condition['name']} | {want['cycles']} | {got['cycles']} "
                f"| {fmt(amp)} | {fmt(freq, 3)} | {fmt(got['amplitude_cv'], 3, False)} "
                f"| {fmt(got['period_cv'], 3, False)} |")

    def worst(values):
        return max(values, key=abs) if values else None

    print("| fps | insertion speed, worst error % | start, worst s | end, worst s "
          "| dwell, worst s | angle drift, worst ° | amplitude, worst mm | frequency, worst Hz "
          "| cycle count exact | insertions missed or extra |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for fps in RATES:
        sm = summary[fps]
        print(f"| {fps} | {fmt(worst(sm['speed']), 1)} | {fmt(worst(sm['start']))} "
              f"| {fmt(worst(sm['end']))} | {fmt(worst(sm['dwell']))} "
              f"| {fmt(worst(sm['drift']))} | {fmt(worst(sm['amp']))} "
              f"| {fmt(worst(sm['freq']), 3)} | {sm['exact']} of {sm['counts']} "
              f"| {sm['missed']} |")
    print("\n### Insertions\n")
    print("Errors are measured minus true; speed and peak speed in % of the true speed.\n")
    print("| script | fps | condition | mean speed % | peak speed % | start s | end s "
          "| angle drift ° | dwell s |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in ins_rows:
        print(r)
    print("\n### Lifting-thrusting\n")
    print("| script | fps | condition | true cycles | cycles | amplitude mm | frequency Hz "
          "| amplitude CV | period CV |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in cyc_rows:
        print(r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
