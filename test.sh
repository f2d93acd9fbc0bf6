#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: the normal build, then the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, then the tests that
# run the decode-ahead worker or split a decode under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

"$root/setup.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")

"$root/setup.sh" "$root/build-asan" -DWENDORA_SANITIZE=ON
(cd "$root/build-asan" && ctest --output-on-failure -j"$(nproc)")

# Only these targets are built: a whole ThreadSanitizer build costs CI time
# that the other tests would not repay.
threaded=(tst_decodeahead tst_slowmedia tst_slideshow tst_commands tst_banddecode)
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDORA_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j"$(nproc)" --target "${threaded[@]}"
(cd "$root/build-tsan" && ctest --output-on-failure -j"$(nproc)" -R "^($(IFS='|'; echo "${threaded[*]}"))\$")
