#!/usr/bin/env bash
# Times this library's tile encoder and GDAL's MVT writer side by side on the
# generated data: the zoom-0 tile, every feature, no size limit.
#
#   bench/compare_with_gdal.sh [BUILD_DIR] [RUNS]
#
# Both sides are whole processes timed by /usr/bin/time, from start to exit,
# on the same GeoJSON file:
#   ours  build/bench/encode_tile: loads mapnik's GeoJSON input plugin, which
#         reads and parses the file; encodes the tile (multiplier 16, extent
#         4096, tolerance 0: every vertex kept); serialises it and writes it.
#   GDAL  ogr2ogr -f MVT at zoom 0 only, without simplification, size or
#         feature limits, nor compression: reads and parses the file, writes
#         the tile (and GDAL's metadata.json) into a directory.
# Each side runs RUNS times (default 3), alternately; the medians are shown.
# For scale, each side's reading of the file alone is timed too: ours as
# encode_tile on a tile far from every feature (z 30 at the north-west
# corner), GDAL's as ogr2ogr into its Memory driver.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-3}"

cmake --build "$build" --target encode_tile bench_data >/dev/null
data="$build/bench/world.geojson"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs a command under /usr/bin/time and appends "seconds kilobytes" to $1.
timed() {
  local record="$1"
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/output" 2>&1 || {
    cat "$work/output" >&2
    exit 1
  }
  cat "$work/time" >>"$record"
}

for ((i = 0; i < runs; i++)); do
  timed "$work/ours.times" "$build/bench/encode_tile" --out "$work/ours.pbf" "$data" 0 0 0 256 1
  rm -rf "$work/gdal"
  timed "$work/gdal.times" ogr2ogr -f MVT "$work/gdal" "$data" \
    -dsco MINZOOM=0 -dsco MAXZOOM=0 -dsco SIMPLIFICATION=0 \
    -dsco MAX_SIZE=100000000 -dsco MAX_FEATURES=10000000 -dsco COMPRESS=NO
  timed "$work/ours_reading.times" "$build/bench/encode_tile" "$data" 0 0 30 256 1
  timed "$work/gdal_reading.times" ogr2ogr -f Memory "$work/memory" "$data"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours_s=$(cut -d' ' -f1 "$work/ours.times" | median)
ours_kb=$(cut -d' ' -f2 "$work/ours.times" | median)
gdal_s=$(cut -d' ' -f1 "$work/gdal.times" | median)
gdal_kb=$(cut -d' ' -f2 "$work/gdal.times" | median)
features() { ogrinfo -ro -al -so "$1" 2>/dev/null | awk '/Feature Count/ { n += $3 } END { print n + 0 }'; }

echo "data: $data ($(stat -c %s "$data") bytes), zoom-0 tile, $runs runs each, medians"
printf '%-6s %8s s %10s KB peak RSS %10s bytes %7s features\n' \
  ours "$ours_s" "$ours_kb" "$(stat -c %s "$work/ours.pbf")" "$(features "$work/ours.pbf")"
printf '%-6s %8s s %10s KB peak RSS %10s bytes %7s features\n' \
  GDAL "$gdal_s" "$gdal_kb" "$(stat -c %s "$work/gdal/0/0/0.pbf")" "$(features "$work/gdal/0/0/0.pbf")"
printf 'reading the file alone: ours %s s, GDAL %s s\n' \
  "$(cut -d' ' -f1 "$work/ours_reading.times" | median)" "$(cut -d' ' -f1 "$work/gdal_reading.times" | median)"
awk -v o="$ours_s" -v g="$gdal_s" -v om="$ours_kb" -v gm="$gdal_kb" 'BEGIN {
  printf "time: GDAL / ours = %.1fx (goal: at least 10x)\n", g / o
  printf "peak memory: ours / GDAL = %.2f (goal: at most 1)\n", om / gm
}'
