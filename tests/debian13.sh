#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs both README commands on a fresh Debian 13 (trixie) system, as a new user
# there would: builds a root with debootstrap from the Debian archive this
# machine's apt already uses, clones the committed HEAD of this checkout into it
# and runs `bash run.sh` and `bash test.sh` there as root. Too slow for every
# submission; run it (as root) before changing the build, Qt's use or the package.
#
#   bash tests/debian13.sh [DIR]
#
# Without DIR the root is made in a temporary folder and removed afterwards.
# With DIR it is kept there, and a root already in DIR is used again (its
# packages stay installed; the project is cloned afresh).
set -euo pipefail
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "debian13.sh: must run as root (debootstrap, chroot, mount)" >&2; exit 2; }

keep=1
if [ $# -ge 1 ]; then
    target=$(mkdir -p "$1" && cd "$1" && pwd)
else
    keep=0
    target=$(mktemp -d /var/tmp/wendora-debian13.XXXXXX)
fi
log=$target.log
mounted=()

cleanup() {
    # Whatever the commands left running in the root (a viewer, Xvfb, Weston)
    # would keep the mounts busy.
    local pid
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$target" ] && kill -9 "${pid#/proc/}" 2>/dev/null || true
    done
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    if [ "$keep" -eq 0 ]; then
        # Only remove the root once nothing is mounted in it any more.
        if ! grep -q " $target/" /proc/self/mounts; then rm -rf --one-file-system "$target"; fi
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

if [ ! -x "$target/usr/bin/apt-get" ] || ! grep -q '^13\|^trixie' "$target/etc/debian_version" 2>/dev/null; then
    # The archive apt reaches here; its security archive is a different tree.
    mirror=$(apt-get indextargets --format '$(REPO_URI)' | grep -E '/debian/?$' | head -n 1)
    [ -n "$mirror" ] || { echo "debian13.sh: no Debian archive in apt's sources" >&2; exit 2; }
    echo "debootstrap trixie from $mirror into $target"
    start=$SECONDS
    debootstrap --variant=minbase trixie "$target" "$mirror" >"$log" 2>&1 \
        || { tail -n 20 "$log"; exit 1; }
    echo "debootstrap: $((SECONDS - start)) s"
fi
cp /etc/resolv.conf "$target/etc/resolv.conf"

for m in proc dev dev/pts dev/shm sys; do
    mountpoint -q "/$m" || continue
    mkdir -p "$target/$m"
    mount --bind "/$m" "$target/$m"
    mounted+=("$target/$m")
done

head=$(git -C "$checkout" rev-parse HEAD)
rm -rf "$target/root/wendora"
git clone -q --no-checkout "$checkout" "$target/root/wendora"
git -C "$target/root/wendora" checkout -q --detach "$head"
echo "Cloned $head ($(git -C "$checkout" log -1 --format=%s "$head"))"

inroot() {
    chroot "$target" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "$1"
}

status=0
start=$SECONDS
# Each command waited for in the background, so that a signal ends the run at
# once (the cleanup ends what runs in the root).
inroot 'mkdir -p /root/pictures && cd /root/pictures && bash /root/wendora/run.sh' 2>&1 | tee -a "$log" &
wait $! || status=1
run_line=$(grep -v '^\s*$' "$log" | tail -n 1)
echo "run.sh: $((SECONDS - start)) s"
if [ "$status" -eq 0 ]; then
    start=$SECONDS
    : >"$log.test"
    inroot 'cd /root/wendora && bash test.sh' 2>&1 | tee "$log.test" &
    wait $! || status=1
    echo "test.sh: $((SECONDS - start)) s"
fi

echo
echo "Debian $(cat "$target/etc/debian_version"), $(inroot 'dpkg-query -W -f="Qt \${Version}" libqt6core6t64 2>/dev/null || true'), $(inroot 'g++ --version | head -n 1')"
echo "bash run.sh: $run_line"
if [ -s "$log.test" ]; then
    echo "bash test.sh:"
    # Each ctest's summary and the tests it names as failed.
    awk '/tests passed/ { print; next }
         /The following tests FAILED/ { f = 1; print; next }
         f && /^[ \t]+[0-9]+ - / { print; next }
         { f = 0 }' "$log.test"
    grep -v '^\s*$' "$log.test" | tail -n 1
fi
[ "$status" -eq 0 ] && echo "Debian 13: both README commands passed" || echo "Debian 13: FAILED"
exit "$status"
