#!/usr/bin/env bash
# Sets everything up, then runs the check programs from the repository root.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
cd "$root"
status=0
for program in geometry_encoding_check raster_tile_check; do
  echo "== $program"
  "build/checks/$program" || status=$?
done
exit $status
