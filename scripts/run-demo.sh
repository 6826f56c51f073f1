#!/usr/bin/env bash
# Shows the trainer working without a camera: renders a short synthetic
# scene and measures it, one JSON line per frame and the medians last.
set -euo pipefail
build=${1:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/src/tools/orvelin-synth" --out "$out" --frames 12 --depth 15 --angle 70 --lean left >&2
"$build/src/tools/orvelin-measure" --summary "$out"
