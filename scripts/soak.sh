#!/usr/bin/env bash
# Long-run check of the application: drives the real main window on the
# simulated camera under a virtual X server for [minutes] (default 10),
# cycling practice, test and a full exam, and summarises memory and frame
# rate. Builds nothing: $BUILD (default build) must hold orvelin-soak.
#
#   scripts/soak.sh [minutes] [orvelin-soak options...]
#   scripts/soak.sh 10
#   scripts/soak.sh 1 --mode practice                # practice frame rate alone
#   scripts/soak.sh 1 --mode practice --literal-qr --one-core --on-gui-thread  # the same, as first written
#
# Writes $OUT.csv (one sample every few seconds), $OUT.log (the driver's
# log) and $OUT.txt (the summary, also printed); $OUT defaults to
# soak-<date-time> in the current folder. Exits with the driver's code:
# 0 completed, 1 something unexpected happened, 3 stuck.
set -euo pipefail

minutes=${1:-10}
shift || true
build=${BUILD:-build}
bin="$build/src/dev/orvelin-soak"
out=${OUT:-soak-$(date +%Y%m%d-%H%M%S)}

if [[ ! -x "$bin" ]]; then
  echo "soak.sh: $bin not found; build the orvelin-soak target first" >&2
  exit 2
fi

# The main window is at least 1400 x 900: the default 640 x 480 screen of
# xvfb-run would not hold it.
set +e
QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$bin" --minutes "$minutes" --out "$out.csv" "$@" 2> "$out.log"
code=$?
set -e

python3 - "$out.csv" > "$out.txt" <<'EOF'
import csv
import statistics
import sys

rows = list(csv.DictReader(open(sys.argv[1], newline="")))
if not rows:
    sys.exit("no samples")
for row in rows:
    row["t"] = float(row["elapsed_s"])
    row["rss"] = int(row["rss_kb"])

# Warmed up after the first whole cycle (practice, test, exam); a run that
# never starts a second cycle counts from a quarter of its length.
warm = next((r for r in rows if int(r["cycle"]) >= 2), None)
if warm is None:
    warm = next(r for r in rows if r["t"] >= rows[-1]["t"] / 4)
after = [r for r in rows if r["t"] >= warm["t"]]
end = rows[-1]
peak = max(after, key=lambda r: r["rss"])
minutes = (end["t"] - warm["t"]) / 60
# Least-squares slope of RSS over time after warm-up: a leak shows as a
# steady climb, while allocator noise does not.
if len(after) > 2 and minutes > 0:
    ts = [r["t"] for r in after]
    ys = [r["rss"] for r in after]
    mt, my = statistics.fmean(ts), statistics.fmean(ys)
    slope = sum((t - mt) * (y - my) for t, y in zip(ts, ys)) / sum((t - mt) ** 2 for t in ts)
    slope_text = f"{slope * 60 / 1024:+.2f} MB/min"
else:
    slope_text = "n/a"

mb = lambda kb: kb / 1024
print(f"duration           {end['t'] / 60:.1f} min, {int(end['cycle'])} cycle(s), {len(rows)} samples")
print(f"RSS at start       {mb(rows[0]['rss']):.1f} MB")
print(f"RSS after warm-up  {mb(warm['rss']):.1f} MB (at {warm['t']:.0f} s)")
print(f"RSS at end         {mb(end['rss']):.1f} MB (change {mb(end['rss'] - warm['rss']):+.1f} MB)")
print(f"RSS max growth     {mb(peak['rss'] - warm['rss']):+.1f} MB after warm-up (peak at {peak['t']:.0f} s)")
print(f"RSS trend          {slope_text} after warm-up")
print(f"widgets            {rows[0]['widgets']} at start, {warm['widgets']} after warm-up, {end['widgets']} at end")

# Frame rate: the status bar's count of the last second, skipping each
# screen's first two seconds and the seconds around a pause.
# The process's CPU time per frame shown (the simulated camera's rendering
# included) says what a frame costs even when other work on the machine
# holds the frame rate down; the load average says how busy the machine was.
print("per mode           mode      samples  FPS median  min  max  CPU ms/frame  load")
for mode in ("practice", "test", "exam"):
    sel = [r for r in rows if r["mode"] == mode and r["fps"] != ""
           and float(r["mode_age_s"]) >= 2 and r["paused"] == "0"]
    if not sel:
        continue
    fps = [int(r["fps"]) for r in sel]
    per_frame = [float(r["cpu_pct"]) * 10 / int(r["fps"]) for r in sel if int(r["fps"]) > 0]
    load = [float(r["load1"]) for r in sel]
    cost = f"{statistics.median(per_frame):>12.1f}" if per_frame else f"{'n/a':>12}"
    print(f"                   {mode:<9} {len(fps):>7}  {statistics.median(fps):>10g}  {min(fps):>3}  "
          f"{max(fps):>3}  {cost}  {statistics.median(load):>4.1f}")
EOF
cat "$out.txt"
tail -n 3 "$out.log"
exit $code
