#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

"$root/setup.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)")

"$root/setup.sh" "$root/build-asan" -DWENDORA_SANITIZE=ON
(cd "$root/build-asan" && ctest --output-on-failure -j"$(nproc)")
