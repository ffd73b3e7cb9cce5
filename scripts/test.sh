#!/usr/bin/env bash
# Sets everything up, then runs every test with ctest: first in the normal
# build, then in the sanitizer build (clang, ASan and UBSan, with the libFuzzer
# targets and their short runs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"

cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVT_FUZZ=ON
cmake --build "$root/build-sanitize" -j "$(nproc)"
cd "$root/build-sanitize"
ctest --output-on-failure -j "$(nproc)"
