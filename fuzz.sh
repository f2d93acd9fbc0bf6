#!/bin/bash
# SPDX-License-Identifier: MIT
# Fuzzes the JPEG decoding path for the given number of seconds (default 600):
#   bash fuzz.sh 600
# Builds in build-fuzz with clang, libFuzzer, ASan and UBSan. The corpus grows
# in build-fuzz/corpus; an input that fails is saved in build-fuzz/artifacts.
set -euo pipefail

seconds=${1:-600}
root=$(cd "$(dirname "$0")" && pwd)
build=$root/build-fuzz

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWENDORA_FUZZ=ON -DWENDORA_SANITIZE=ON >/dev/null
cmake --build "$build" -j2 --target fuzz_picture fuzz_seeds

mkdir -p "$build/seeds" "$build/corpus" "$build/artifacts"
"$build/tests/fuzz_seeds" "$build/seeds"
cat >"$build/jpeg.dict" <<'DICT'
"\xFF\xD8"
"\xFF\xD9"
"\xFF\xC0"
"\xFF\xC1"
"\xFF\xC2"
"\xFF\xC4"
"\xFF\xC9"
"\xFF\xCC"
"\xFF\xDA"
"\xFF\xDB"
"\xFF\xDC"
"\xFF\xDD"
"\xFF\xD0"
"\xFF\xE0"
"\xFF\xEE"
"\xFF\xFE"
"Adobe"
DICT

# Pictures are budgeted at 256 MB inside the target, so the limits only catch
# what the program's own memory check let through.
cd "$build"
exec ./tests/fuzz_picture -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -max_len=131072 -dict=jpeg.dict -artifact_prefix=artifacts/ -print_final_stats=1 corpus seeds
