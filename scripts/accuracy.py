#!/usr/bin/env python3
"""Measures both estimators against synthetic scenes with known truth.

Renders each scene of a fixed grid with orvelin-synth (scale, handle metal and
width, translucent silicone, shake, noise, blur, lighting gradient, both
leans, 25 to 90 degrees, depths from 5 mm to nearly the whole shaft), measures
it with orvelin-measure under --estimator standard and --estimator precise,
and writes a Markdown report: per scene the truth and both estimators'
errors, then mean absolute error, bias and worst case per estimator.

Each estimator's depth and angle for a scene are the medians that
`--summary` prints (the evaluation medians over the frames with a needle; the
precise estimator leaves out frames it marks unreliable).

    scripts/accuracy.py [--build build] [--frames 10] [--scenes 48] > docs/accuracy.md
"""
import argparse
import json
import math
import random
import statistics
import subprocess
import sys
import tempfile

SCALES = [2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0]
ANGLES = [25, 30, 40, 50, 60, 70, 80, 85, 90]
SHAFTS = [30, 40, 50, 60]
NOISES = [1, 2, 4, 6, 8, 10]
BLURS = [0.5, 0.8, 1.2, 1.6, 2.0]
GRADIENTS = [0.0, 0.15, 0.3, 0.5]
HANDLE_WIDTHS = [1.0, 1.2, 1.4, 1.8]
SHAKES = [0, 0, 1, 2, 3]
OPACITIES = [1.0, 1.0, 0.6, 0.3]
# Frame sizes tried in turn until the scene fits: width, height, surface row.
FRAMES = [(1280, 720, 600), (1920, 1080, 960)]
WARMUP_FRAMES = 5  # the marker tracker locks at the sixth frame with both codes


def scene_grid(count, seed=15):
    """A fixed grid: the corners that matter first, then seeded variety."""
    rng = random.Random(seed)
    scenes = [
        # smallest scale, heaviest noise, vertical, lowest angle
        dict(scale=2.5, angle=60, lean="left", shaft=40, depth=15, noise=4, blur=1.2,
             gradient=0.15, metal="steel", handle=1.4, shake=0, opacity=1.0),
        dict(scale=4.0, angle=70, lean="right", shaft=40, depth=20, noise=10, blur=1.0,
             gradient=0.3, metal="copper", handle=1.4, shake=2, opacity=1.0),
        dict(scale=5.0, angle=90, lean="right", shaft=50, depth=25, noise=2, blur=0.8,
             gradient=0.15, metal="steel", handle=1.2, shake=0, opacity=1.0),
        dict(scale=3.0, angle=25, lean="left", shaft=30, depth=10, noise=2, blur=0.8,
             gradient=0.15, metal="steel", handle=1.4, shake=0, opacity=0.6),
        dict(scale=6.0, angle=45, lean="right", shaft=40, depth=5, noise=2, blur=1.6,
             gradient=0.5, metal="copper", handle=1.8, shake=3, opacity=1.0),
        dict(scale=3.5, angle=80, lean="left", shaft=60, depth=57, noise=6, blur=2.0,
             gradient=0.0, metal="steel", handle=1.0, shake=1, opacity=0.3),
    ]
    while len(scenes) < count:
        shaft = rng.choice(SHAFTS)
        depth_choice = rng.random()
        depth = 5 if depth_choice < 0.2 else (shaft - 3 if depth_choice > 0.85
                                              else round(rng.uniform(5, shaft - 3)))
        scenes.append(dict(
            scale=rng.choice(SCALES), angle=rng.choice(ANGLES), lean=rng.choice(["left", "right"]),
            shaft=shaft, depth=depth, noise=rng.choice(NOISES), blur=rng.choice(BLURS),
            gradient=rng.choice(GRADIENTS), metal=rng.choice(["steel", "copper"]),
            handle=rng.choice(HANDLE_WIDTHS), shake=rng.choice(SHAKES),
            opacity=rng.choice(OPACITIES)))
    return scenes[:count]


NOTES = """
## How the precise estimator measures

- **Markers.** When OpenCV's search over the whole frame gives no pair of
  two codes (it works on a copy 512 pixels high, which turns a small code's
  modules into 2 to 3 pixels that blur and noise merge), the same one-code
  search runs on square tiles 384 pixels wide that overlap by half, so each
  tile is enlarged by 4/3 and every code up to 192 pixels high lies whole in
  one of them. A code found there counts only when its three finder patterns
  measure (below). Frames whose whole-frame search finds both codes cost
  nothing more; frames larger than 1920 x 1080 get no tiles.
- **Scale.** Not the marker boxes' height (whole pixels, widened by blur) but
  the centres of each code's three finder patterns: the darkness-weighted
  centre of a square target stays put under any symmetric blur and averages
  the noise of hundreds of pixels. Two finder centres of a code N modules
  across lie N - 7 modules apart, and the code is 35 mm high; N follows from
  the finders' spacing against the box. Both codes are measured every frame
  and their scales must agree within 3 %.
- **Depth without a junction.** The needle's whole length is known (shaft +
  20 mm handle), so depth = whole length - the length seen between the
  handle's upper end and the point where the needle's axis crosses the
  surface. The handle/shaft junction, the handle scale and the fixed 5 mm
  offset of the standard estimator play no part.
- **Finding the needle.** Above the surface, each row's background level (its
  median) is subtracted from the brightest colour channel (so copper counts
  like steel); the largest elongated object brighter than four noise
  deviations, clear of the region's sides and steeper than 15°, is the
  needle. Its axis is fitted through all its pixels, the faint shaft
  included, weighted by brightness, which works the same for vertical
  needles and 3-pixel-wide handles.
- **Sub-pixel ends.** The handle's end is where the brightness profile up the
  axis falls through half the handle's level, interpolated between samples
  half a pixel apart; the surface is where the rows' level passes halfway from
  the dark space to the block, measured on both sides of the needle and
  interpolated to it, so a slightly tilted picture is followed. A symmetric
  blur moves neither halfway point.
- **Quality.** A frame is marked unreliable (and left out of the evaluation
  medians and the read-out) when the two markers' scales disagree, the
  handle's end is not seen inside the search area, its contrast is weak, or
  the visible length is shorter than the handle or longer than the needle.
- **Read-out.** Smoothed over time, not frames: the median of the last 0.3 s
  while the needle moves, the mean since it stopped once it is still, and a
  hysteresis of 0.15 around each rounding boundary, so the shown numbers
  settle within about 0.35 s at 5 to 30 frames a second and do not flicker.

## Why the standard estimator reads low

It adds a fixed 5 mm to every exposed length (for the part of a real shaft
hidden in the handle; a rendered needle has none), takes its scale from the
handle length between its top and junction estimates, and finds the surface
3 to 4 rows inside the silicone (the background mask's closing and dilation).
At small scales and with thin handles its junction search finds no width
step, and at some scales the Hough line search misses the needle.

## Limits

The scenes come from this project's own renderer; the precise estimator uses
no constant fitted to it (levels are read from each frame, lengths are in
millimetres through the measured scale), but a renderer or a rig with a
handle darker than the background, a cap on the handle's end or markers that
are not QR codes is outside what was measured here.
"""


def run(cmd, check=True):
    return subprocess.run(cmd, check=check, capture_output=True, text=True)


def render(build, out, frames, s):
    """Renders the scene at the first frame size it fits; False if none."""
    for width, height, surface in FRAMES:
        visible = (s["shaft"] - s["depth"] + 20) * s["scale"]
        reach_mm = visible * math.cos(math.radians(s["angle"])) / s["scale"]
        gap = max(60.0, reach_mm + 12.0)
        cmd = [f"{build}/src/tools/orvelin-synth", "--out", out, "--frames", str(frames),
               "--width", str(width), "--height", str(height), "--surface-y", str(surface),
               "--insert-x", str(width // 2), "--marker-gap", f"{gap:.1f}",
               "--scale", str(s["scale"]), "--shaft", str(s["shaft"]),
               "--depth", str(s["depth"]), "--angle", str(s["angle"]), "--lean", s["lean"],
               "--noise", str(s["noise"]), "--blur", str(s["blur"]),
               "--gradient", str(s["gradient"]), "--handle-metal", s["metal"],
               "--handle-width", str(s["handle"]), "--shake", str(s["shake"]),
               "--opacity", str(s["opacity"]), "--seed", "3"]
        if run(cmd, check=False).returncode == 0:
            return f"{width}x{height}"
    return None


def measure(build, folder, shaft, estimator):
    lines = [json.loads(l) for l in run(
        [f"{build}/src/tools/orvelin-measure", "--shaft", str(shaft), "--estimator", estimator,
         "--summary", folder]).stdout.splitlines()]
    frames, summary = lines[:-1], lines[-1]["summary"]
    locked = [l for l in frames if l.get("qr_detected")]
    found = [l for l in locked if l.get("needle_detected")]
    return {"found": len(found), "locked": len(locked), "summary": summary}


def stats(errors):
    if not errors:
        return "–", "–", "–"
    mae = statistics.mean(abs(e) for e in errors)
    bias = statistics.mean(errors)
    worst = max(errors, key=abs)
    return f"{mae:.2f}", f"{bias:+.2f}", f"{worst:+.2f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--frames", type=int, default=10)
    ap.add_argument("--scenes", type=int, default=48)
    args = ap.parse_args()

    estimators = ["standard", "precise"]
    errors = {e: {"depth": [], "angle": []} for e in estimators}
    missed = {e: 0 for e in estimators}
    unlocked = {e: 0 for e in estimators}
    rows = []
    for number, s in enumerate(scene_grid(args.scenes), 1):
        with tempfile.TemporaryDirectory() as out:
            size = render(args.build, out, args.frames, s)
            if size is None:
                print(f"scene {number} fits no frame size: {s}", file=sys.stderr)
                continue
            cells = []
            for e in estimators:
                m = measure(args.build, out, s["shaft"], e)
                if m["locked"] == 0:
                    unlocked[e] += 1
                elif m["found"] < m["locked"]:
                    missed[e] += 1
                if m["summary"] is None:
                    cells += ["–", "–", f"{m['found']}/{m['locked']}"]
                    continue
                de = m["summary"]["depth"] - s["depth"]
                ae = m["summary"]["angle"] - s["angle"]
                errors[e]["depth"].append(de)
                errors[e]["angle"].append(ae)
                cells += [f"{de:+.2f}", f"{ae:+.2f}", f"{m['found']}/{m['locked']}"]
        rows.append(
            f"| {number} | {size} | {s['scale']} | {s['shaft']} | {s['depth']} | {s['angle']} "
            f"| {s['lean']} | {s['metal']} {s['handle']} | {s['noise']} | {s['blur']} "
            f"| {s['gradient']} | {s['shake']} | {s['opacity']} | " + " | ".join(cells) + " |")

    print("# Accuracy of the two estimators on synthetic scenes\n")
    print(f"Generated by `scripts/accuracy.py --frames {args.frames} --scenes {args.scenes}` "
          "(run it from the source folder after building `orvelin-synth` and "
          "`orvelin-measure`; it takes a few minutes). Each scene is rendered by "
          f"`orvelin-synth` as {args.frames} frames, the first {WARMUP_FRAMES} of which the "
          "marker tracker needs to lock, and measured by `orvelin-measure --summary` with "
          "each estimator. A scene's depth and angle are the evaluation medians over its "
          "frames with a needle (the precise estimator leaves out the frames it marks "
          "unreliable); errors are measured minus truth.\n")
    print("## Summary\n")
    print("| estimator | scenes measured | markers never locked | needle missed in "
          "| depth MAE mm | depth bias mm | depth worst mm | angle MAE ° | angle bias ° "
          "| angle worst ° |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for e in estimators:
        d, a = stats(errors[e]["depth"]), stats(errors[e]["angle"])
        print(f"| {e} | {len(errors[e]['depth'])} of {len(rows)} | {unlocked[e]} | {missed[e]} | "
              f"{d[0]} | {d[1]} | {d[2]} | {a[0]} | {a[1]} | {a[2]} |")
    print("\n*Markers never locked* counts the scenes in which the marker search never "
          "found both codes, so that nothing could be measured. OpenCV's QR search over "
          "the whole frame, which both estimators run first, shrinks a 1280 x 720 frame "
          "to 0.71 of its size; at 2.5 px/mm a code is 87 pixels high, and with blur and "
          "noise that search gives up. The precise estimator then searches again in "
          "overlapping tiles that OpenCV enlarges instead (see below). *Needle missed in* "
          "counts the scenes in which some frame after the markers locked had no needle.\n")
    print("## Scenes\n")
    print("Columns: frame size, scale (px/mm), shaft, true depth (mm), true angle (°), lean, "
          "handle metal and width (mm), noise sigma (grey levels), blur sigma (px), lighting "
          "gradient, shake (px), silicone opacity; then per estimator the depth error (mm), "
          "the angle error (°) and the frames with a needle of those after the lock.\n")
    print("| # | frame | scale | shaft | depth | angle | lean | handle | noise | blur | gradient "
          "| shake | opacity | standard depth | standard angle | standard found "
          "| precise depth | precise angle | precise found |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(r)
    print(NOTES)
    return 0


if __name__ == "__main__":
    sys.exit(main())
