#!/usr/bin/env python3
"""Measures both estimators on scenes seen through a real camera.

Renders a fixed grid with `orvelin-synth --camera`: camera yaw, pitch and
roll, lens distortion, MJPEG compression with exposure drift, motion blur,
codes off the needle's plane, the needle out of that plane, codes printed
with the standard quiet zone on white cards, a hand on the handle, each
alone and in realistic mixtures, plus a few of the side views of
scripts/accuracy.py for reference. Each scene is measured with
`orvelin-measure --summary` under both estimators; each frame's line after
the marker lock tells its own depth and whether the estimator reported it as
reliable. Without a calibration file the precise estimator tells the lens from
the codes themselves; with `--calibrate`, every scene with a lens is also
measured through a calibration fitted to chessboard views rendered through
the same lens (`orvelin-synth --chessboard`, `orvelin-cameras --calibrate 0
--from`), so that the tables show the precise estimator uncalibrated and
calibrated beside the standard one. With `--appearance` it measures a second
fixed set instead: webcam-like frames (640 x 480 and 1280 x 720, 2.5 to 5
px/mm, copper and steel handles, heavy noise, translucent silicone, shake)
through the same camera conditions. With `--seed S` either set is drawn
afresh from the same ranges, a check on scenes the estimators were never
tuned on. Writes a Markdown section for
docs/accuracy.md:

    scripts/accuracy.py > docs/accuracy.md
    scripts/accuracy_camera.py >> docs/accuracy.md
"""
import argparse
import concurrent.futures
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accuracy  # noqa: E402  (the side-view grid and its renderer)

ERROR_LIMIT_MM = 3.0
CHESSBOARD_VIEWS = 15
HAND_REACH_MM = 55.0  # fingers reach this far beside the handle


def needle(rng, shaft=None):
    shaft = shaft or rng.choice([30, 40, 50])
    return dict(shaft=shaft, depth=round(rng.uniform(5, shaft - 5)),
                angle=rng.choice([40, 50, 60, 70, 80, 90]), lean=rng.choice(["left", "right"]))


def camera_grid(seed=22):
    """(group, scene) pairs: each condition alone, then mixtures."""
    rng = random.Random(seed)
    scenes = []

    def add(group, **options):
        s = needle(rng)
        s.update(options)
        scenes.append((group, s))

    # Perspective alone: the camera at the surface's height, near and far.
    for focal in (700, 1000, 1400, 2000):
        add("perspective", focal=focal)
    for yaw in (10, -15, 20, -20):
        add("yaw", yaw=yaw)
    for pitch in (3, 5, 10, 15):
        add("pitch", pitch=pitch)
    for roll in (0.5, 1, 2, 3):
        add("roll", roll=roll)
    for k1, k2, vignetting in ((-0.25, 0, 0.4), (-0.25, 0.05, 0), (-0.1, 0, 0.2), (0.05, 0, 0)):
        add("lens", k1=k1, k2=k2, vignetting=vignetting)
    for quality in (60, 75, 90):
        add("jpeg", jpeg=quality, drift=0.1)
    for length, direction in ((4, 0), (7, 90), (5, 30)):
        add("motion blur", motion=length, motion_angle=direction)
    for offset in (15, -15, 8, -8):
        add("markers off plane", marker_offset=offset)
    for lean in (6, -10):
        add("needle out of plane", out_of_plane=lean)
    for version, quiet, margin in ((1, 4, 0), (2, 2, 0), (3, 4, 5), (4, 4, 8)):
        add("printed codes", qr_version=version, quiet=quiet, card_margin=margin)
    for grip in ("top", "lower", "top", "lower", "top", "lower", "lower", "top"):
        add("hand", hand=grip)

    # Realistic mixtures: a webcam on a stand above and beside the block.
    for i in range(20):
        add("mixture",
            yaw=round(rng.uniform(-15, 15), 1), pitch=round(rng.uniform(3, 12), 1),
            roll=round(rng.uniform(-1.5, 1.5), 1), k1=round(rng.uniform(-0.2, 0.0), 2),
            vignetting=rng.choice([0, 0.2, 0.3]), jpeg=rng.choice([65, 75, 85]),
            drift=rng.choice([0, 0.05, 0.1]), motion=rng.choice([0, 0, 2, 4]),
            marker_offset=rng.choice([0, 0, 5, -5, 10]), qr_version=rng.choice([1, 1, 2, 3]),
            quiet=rng.choice([2, 4]), card_margin=rng.choice([0, 3, 5]),
            focal=rng.choice([800, 1000, 1200]), noise=rng.choice([2, 3, 4]),
            hand=("top" if i % 2 else "lower") if i < 14 else None)
    return scenes


def appearance_grid(seed=23):
    """(group, scene) pairs: webcam-like frames through the camera, the side
    views' range of appearance (frame size, scale, handle metal and width,
    noise, blur, lighting, translucent silicone, shake) with the pose, lens,
    compression, motion blur and hands of the mixtures above. The cards stand
    in the needle's plane, so that what is measured is the appearance."""
    rng = random.Random(seed)
    scenes = []

    def add(**options):
        s = needle(rng)
        s.update(options)
        reach = (s["shaft"] - s["depth"] + 20) * math.cos(math.radians(s["angle"]))
        if s.get("hand") and s["width"] == 640 and reach > 20:
            # Fingers beside a leaning needle and both cards need a wider
            # picture than 640 pixels at 2.5 px/mm.
            s.update(width=1280, height=720)
        frame = (s["width"], s["height"])
        scenes.append((f"{frame[0]} x {frame[1]}", s))

    # The corners first: the smallest picture, the faintest handle, the
    # heaviest noise, the clearest silicone, the steepest look down.
    add(width=640, height=480, scale=2.5, metal="copper", handle=1.0, noise=8, gradient=0.3,
        opacity=0.3, shake=2, blur=1.2, focal=600, yaw=-8.0, pitch=12.0, roll=0.8, k1=-0.15,
        jpeg=65, drift=0.05)
    add(width=640, height=480, scale=3.0, metal="copper", handle=1.2, noise=6, gradient=0.15,
        opacity=0.6, shake=1, blur=0.8, focal=600, yaw=10.0, pitch=8.0, roll=-1.0, k1=-0.1,
        jpeg=75, hand="top")
    add(width=1280, height=720, scale=5.0, metal="steel", handle=1.8, noise=2, gradient=0.5,
        opacity=0.3, shake=3, blur=1.6, focal=1000, yaw=5.0, pitch=15.0, roll=0.5, k1=-0.05,
        jpeg=85)
    add(width=1280, height=720, scale=2.5, metal="copper", handle=1.0, noise=8, gradient=0.3,
        opacity=1.0, shake=0, blur=0.8, focal=800, yaw=-12.0, pitch=6.0, roll=-1.2, k1=-0.2,
        jpeg=65, motion=4, hand="lower")
    for i in range(20):
        width, height = rng.choice([(640, 480), (640, 480), (1280, 720)])
        add(width=width, height=height, scale=rng.choice([2.5, 3.0, 3.5, 4.0, 4.5, 5.0]),
            metal=rng.choice(["steel", "copper"]), handle=rng.choice([1.0, 1.2, 1.4, 1.8]),
            noise=rng.choice([2, 3, 4, 6, 8]), gradient=rng.choice([0.0, 0.15, 0.3, 0.5]),
            opacity=rng.choice([1.0, 1.0, 0.6, 0.3]), shake=rng.choice([0, 0, 1, 2, 3]),
            blur=rng.choice([0.5, 0.8, 1.2, 1.6]),
            focal=rng.choice([500, 600, 700] if width == 640 else [800, 1000, 1200]),
            yaw=round(rng.uniform(-15, 15), 1), pitch=round(rng.uniform(3, 12), 1),
            roll=round(rng.uniform(-1.5, 1.5), 1), k1=round(rng.uniform(-0.2, 0.0), 2),
            vignetting=rng.choice([0, 0.2, 0.3]), jpeg=rng.choice([65, 75, 85]),
            drift=rng.choice([0, 0.05, 0.1]), motion=rng.choice([0, 0, 2, 4]),
            qr_version=rng.choice([1, 1, 2, 3]), quiet=rng.choice([2, 4]),
            card_margin=rng.choice([0, 3, 5]), hand=rng.choice([None, None, "top", "lower"]))
    return scenes


def synth_args(s, scale):
    shaft, depth, angle = s["shaft"], s["depth"], s["angle"]
    reach = (shaft - depth + 20) * math.cos(math.radians(angle))
    if s.get("width"):
        # A webcam's frame: the cards stand as close as the needle and the
        # fingers allow.
        gap = max(20.0, reach + 10.0, (reach + HAND_REACH_MM) if s.get("hand") else 0)
    else:
        gap = max(60.0, reach + 12.0, (reach + HAND_REACH_MM) if s.get("hand") else 0)
    args = ["--camera", "--scale", str(scale), "--shaft", str(shaft), "--depth", str(depth),
            "--angle", str(angle), "--lean", s["lean"], "--marker-gap", f"{gap:.1f}",
            "--noise", str(s.get("noise", 2)), "--blur", str(s.get("blur", 0.8)), "--seed", "3"]
    flags = dict(width="--width", height="--height", metal="--handle-metal",
                 handle="--handle-width", gradient="--gradient", opacity="--opacity",
                 shake="--shake",
                 focal="--focal", yaw="--yaw", pitch="--pitch", roll="--roll", k1="--k1",
                 k2="--k2", vignetting="--vignetting", jpeg="--jpeg", drift="--exposure-drift",
                 motion="--motion-blur", motion_angle="--motion-angle",
                 marker_offset="--marker-offset", out_of_plane="--out-of-plane",
                 qr_version="--qr-version", quiet="--quiet-zone", card_margin="--card-margin",
                 hand="--hand")
    for key, flag in flags.items():
        if s.get(key) is not None:
            args += [flag, str(s[key])]
    return args


def render_camera(build, out, frames, s):
    """Renders at the largest scale that fits (from the scene's own, when it
    has one); the scale, or None."""
    scales = (4.0, 3.5, 3.0, 2.5)
    if s.get("scale"):
        scales = [x for x in (5.0, 4.5, 4.0, 3.5, 3.0, 2.5) if x <= s["scale"]] or [s["scale"]]
    for scale in scales:
        cmd = [f"{build}/src/tools/orvelin-synth", "--out", out, "--frames", str(frames)]
        if accuracy.run(cmd + synth_args(s, scale), check=False).returncode == 0:
            return scale
    return None


def calibrate(build, work, s):
    """A calibration file for the scene's lens from rendered chessboard views,
    or None when the lens could not be calibrated."""
    views = os.path.join(work, "chessboard")
    config = os.path.join(work, "config")
    os.makedirs(views)
    os.makedirs(os.path.join(config, "ORVELIN", "calibration"))
    lens = ["--focal", str(s.get("focal", 1000)), "--k1", str(s.get("k1", 0)),
            "--k2", str(s.get("k2", 0))]
    size = (s.get("width", 1280), s.get("height", 720))
    lens += ["--width", str(size[0]), "--height", str(size[1])]
    accuracy.run([f"{build}/src/tools/orvelin-synth", "--out", views, "--chessboard",
                  str(CHESSBOARD_VIEWS)] + lens)
    fitted = subprocess.run([f"{build}/src/tools/orvelin-cameras", "--calibrate", "0", "--from",
                             views, "--board", "9x6", "--square", "20"],
                            capture_output=True, text=True,
                            env=dict(os.environ, XDG_CONFIG_HOME=config))
    path = os.path.join(config, "ORVELIN", "calibration", f"camera-0-{size[0]}x{size[1]}.yml")
    if fitted.returncode != 0 or not os.path.exists(path):
        print(f"calibration failed: {fitted.stderr.strip()}", file=sys.stderr)
        return None
    return path


def measure(build, folder, shaft, estimator, calibration=None):
    """The scene's summary, its frames after the lock, and the depths of those
    the estimator reports as reliable."""
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".png"))
    command = [f"{build}/src/tools/orvelin-measure", "--shaft", str(shaft), "--estimator",
               estimator, "--summary"]
    if calibration:
        command += ["--calibration", calibration]
    lines = [json.loads(l) for l in accuracy.run(command + [folder]).stdout.splitlines()]
    frames, summary = lines[:-1], lines[-1]["summary"]
    lens_k = lines[-1].get("lens_k")
    locked = [l for l in frames if l.get("qr_detected")]
    found = [l for l in locked if l.get("needle_detected")]
    # The standard estimator judges no frame: every frame with a needle counts.
    reliable = [line["raw_insertion_mm"] for line in found
                if line.get("raw_insertion_mm") is not None and line.get("reliable", True)]
    return {"summary": summary, "found": len(found), "locked": len(locked),
            "reliable": reliable, "lens_k": lens_k}


def count_bad_frames(m, true_depth):
    """Frames reported as reliable with a depth error over the limit."""
    return sum(abs(depth - true_depth) > ERROR_LIMIT_MM for depth in m["reliable"])


def describe(s):
    keys = ["metal", "handle", "noise", "blur", "gradient", "opacity", "shake", "focal", "yaw", "pitch", "roll", "k1", "k2", "vignetting", "jpeg", "drift", "motion",
            "marker_offset", "out_of_plane", "qr_version", "quiet", "card_margin", "hand"]
    names = dict(handle="handle mm", gradient="light", focal="f", drift="drift", motion="blur px", marker_offset="offset",
                 out_of_plane="out of plane", qr_version="v", quiet="quiet",
                 card_margin="margin", vignetting="vign")
    parts = [f"{names.get(k, k)} {s[k]}" for k in keys
             if s.get(k) not in (None, 0) and not (k == "opacity" and s[k] == 1.0)]
    return ", ".join(parts) or "–"


def summarise(results, estimator, groups):
    rows = [r for r in results if r["group"] in groups]
    measured = [r for r in rows if r[estimator]["depth"] is not None]
    depth = [r[estimator]["depth"] - r["depth"] for r in measured]
    angle = [r[estimator]["angle"] - r["angle"] for r in measured]
    on_plane = [d for r, d in zip(measured, depth) if r["group"] != "markers off plane"]
    bad = sum(r[estimator]["bad_frames"] for r in rows)
    fmt = lambda v: f"{v:.2f}" if v is not None else "–"
    return {
        "scenes": len(rows),
        "no_readout": len(rows) - len(measured),
        "depth_mae": fmt(statistics.mean(abs(d) for d in depth) if depth else None),
        "depth_worst": fmt(max((abs(d) for d in on_plane), default=None)),
        "angle_mae": fmt(statistics.mean(abs(a) for a in angle) if angle else None),
        "bad": str(bad),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--frames", type=int, default=10)
    ap.add_argument("--side-views", type=int, default=6)
    ap.add_argument("--jobs", type=int, default=2, help="scenes measured at once")
    ap.add_argument("--only", help="measure only the scenes of these conditions (comma-separated)")
    ap.add_argument("--calibrate", action="store_true",
                    help="also measure each scene with a lens through its calibration")
    ap.add_argument("--seed", type=int,
                    help="draw the scenes afresh from this seed (a check that the estimators "
                         "are not fitted to the fixed sets)")
    ap.add_argument("--appearance", action="store_true",
                    help="measure the webcam-like appearance set instead of the grid")
    args = ap.parse_args()
    estimators = ["standard", "precise"] + (["calibrated"] if args.calibrate else [])

    grid = appearance_grid if args.appearance else camera_grid
    drawn = grid() if args.seed is None else grid(args.seed)
    work = [(g, s) for g, s in drawn]
    if args.only:
        work = [(g, s) for g, s in work if g in args.only.split(",")]
    if not args.appearance:
        work += [("side view", dict(s, side=True)) for s in accuracy.scene_grid(args.side_views)]
    def one(number, group, s):
        with tempfile.TemporaryDirectory() as out:
            if s.get("side"):
                scale = s["scale"] if accuracy.render(args.build, out, args.frames, s) else None
            else:
                scale = render_camera(args.build, out, args.frames, s)
            if scale is None:
                print(f"scene {number} fits no scale: {s}", file=sys.stderr)
                return None
            row = dict(number=number, group=group, scene=s, scale=scale, depth=s["depth"],
                       angle=s["angle"])
            for e in estimators:
                if e == "calibrated":
                    # A scene without a lens needs no calibration: as uncalibrated.
                    if not (s.get("k1") or s.get("k2")):
                        row[e] = row["precise"]
                        continue
                    with tempfile.TemporaryDirectory() as work:
                        path = calibrate(args.build, work, s)
                        m = measure(args.build, out, s["shaft"], "precise", path)
                        bad = count_bad_frames(m, s["depth"])
                else:
                    m = measure(args.build, out, s["shaft"], e)
                    bad = count_bad_frames(m, s["depth"])
                summary = m["summary"]
                row[e] = dict(
                    depth=summary["depth"] if summary else None,
                    angle=summary["angle"] if summary else None,
                    found=f"{m['found']}/{m['locked']}",
                    bad_frames=bad, lens_k=m["lens_k"])
            print(f"scene {number} {group}: done", file=sys.stderr)
            return row

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        rows = pool.map(lambda item: one(item[0], *item[1]), enumerate(work, 1))
        results = [r for r in rows if r is not None]

    order = []
    for group, _ in work:
        if group not in order:
            order.append(group)
    if args.appearance:
        print("\n## Webcam-like appearance through the camera\n")
        print(f"Generated by `scripts/accuracy_camera.py --appearance --frames {args.frames}`: "
              "frames of 640 x 480 and 1280 x 720 at 2.5 to 5 px/mm, copper and steel handles "
              "1.0 to 1.8 mm wide, noise 2 to 8, blur, a lighting gradient, translucent "
              "silicone, shake, with the camera's pose, lens, compression, motion blur and "
              "hands of the mixtures; the cards stand in the needle's plane. Columns as in "
              "\"Through a real camera\" below; *A* numbers the set's scenes.\n")
    else:
        print("\n# Through a real camera\n")
    print(f"Generated by `scripts/accuracy_camera.py --frames {args.frames}` (it takes a few "
          "minutes on an idle machine). The scenes are rendered by `orvelin-synth --camera`: "
          "a pinhole "
          "camera turned about the insertion point, radial lens distortion, MJPEG "
          "compression, a hand, and codes printed as users print them. Without yaw, pitch "
          "and roll the camera looks at the block's front from the surface's height, so "
          "the *perspective* scenes differ from the side views only by perspective. "
          "A scene's read-out is the `--summary` median of its frames after the marker lock "
          "(the precise estimator leaves out the frames it marks unreliable); *no read-out* "
          "counts scenes where that median does not exist. *Reliable frames over 3 mm* "
          "counts the frames after the lock that an estimator reported (for the standard "
          "estimator every frame with a needle; for the precise estimator those its line "
          "gives as `\"reliable\": true`) whose own depth is more than 3 mm off. The worst depth error leaves out the scenes with the markers "
          "off the needle's plane, which have their own row.\n")
    if args.calibrate:
        print("*precise* is the precise estimator without a calibration file (the lens told "
              "from the codes themselves); *calibrated* the same through the calibration of "
              "the scene's lens from 15 rendered chessboard views (scenes without a lens as "
              "*precise*).\n")
    print("| condition | scenes | estimator | no read-out | depth MAE mm | depth worst mm "
          "| angle MAE ° | reliable frames over 3 mm |")
    print("|---|---|---|---|---|---|---|---|")
    groups = [[g] for g in order] + [[g for g in order if g not in ("side view",)]]
    for g in groups:
        label = g[0] if len(g) == 1 else (
            "**all appearance scenes**" if args.appearance else "**all camera scenes**")
        for e in estimators:
            s = summarise(results, e, g)
            worst = s["depth_worst"] if g != ["markers off plane"] else "(apart)"
            if g == ["markers off plane"]:
                measured = [abs(r[e]["depth"] - r["depth"]) for r in results
                            if r["group"] in g and r[e]["depth"] is not None]
                worst = f"{max(measured):.2f} (apart)" if measured else "–"
            print(f"| {label} | {s['scenes']} | {e} | {s['no_readout']} | {s['depth_mae']} "
                  f"| {worst} | {s['angle_mae']} | {s['bad']} |")
    print("\n## Camera scenes\n")
    print("Columns: the condition, the scale at the insertion point (px/mm), shaft, true "
          "depth (mm) and angle (°), lean, what differs from a side-on camera; then per "
          "estimator the depth and angle errors and the frames with a needle of those "
          "after the lock; last, the radial coefficient the precise estimator told from the "
          "codes (radii in half-diagonals; the renderer's k1 times (half-diagonal / focal "
          "length)^2 is the truth).\n")
    heads = "".join(f" {e} depth | {e} angle | {e} found |" for e in estimators)
    print("| # | condition | scale | shaft | depth | angle | lean | settings |" + heads +
          " lens k from the codes |")
    print("|---" * (9 + 3 * len(estimators)) + "|")
    for r in results:
        s = r["scene"]
        cells = []
        for e in estimators:
            m = r[e]
            if m["depth"] is None:
                cells += ["–", "–", m["found"]]
            else:
                cells += [f"{m['depth'] - r['depth']:+.2f}", f"{m['angle'] - r['angle']:+.2f}",
                          m["found"]]
        settings = "side view" if s.get("side") else describe(s)
        k = r["precise"].get("lens_k")
        cells.append(f"{k:+.3f}" if k else "0")
        number = f"A{r['number']}" if args.appearance else r["number"]
        print(f"| {number} | {r['group']} | {r['scale']} | {s['shaft']} | {s['depth']} "
              f"| {s['angle']} | {s['lean']} | {settings} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
